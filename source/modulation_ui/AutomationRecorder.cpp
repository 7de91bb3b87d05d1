/*
 * Draws and runs the recording controls of an InternalPlugin. A click goes to the processor
 * through setRecordMods, and the button's watch reads recordModulators back through readShown, so
 * the toggle follows the flag whoever changed it. What readShown reports comes from the same
 * showsRing, barFraction and ringColour that paint uses, which keeps the watch and the picture in
 * step. A null plugin is allowed: the ring stays hidden and clearing does nothing.
 */
#include "modulation_ui/AutomationRecorder.h"

#include "host/InternalPlugin.h"
#include "modulation/SeqMod.h"
#include "modulation_ui/ModSlots.h"

AutomationRecorder::RecButton::RecButton (InternalPlugin* p)
    : juce::DrawableButton ("Rec", juce::DrawableButton::ImageFitted)
    , plugin (p)
    , watch (*this, RefreshClock::ticksPerSecond / 10, [this] (std::vector<float>& v) { readShown (v); })
{
}

AutomationRecorder::RecButton::~RecButton() = default;

bool AutomationRecorder::RecButton::showsRing() const
{
    if (plugin == nullptr)
        return false;
    // Held for the whole walk, so that the list can't change under the loop.
    const juce::ScopedLock sl (plugin->modulators.getLock());
    for (auto* m : plugin->modulators)
        if (m != nullptr && m->type.load() == AutoMod::SEQUENCER)
            return true;
    return false;
}

float AutomationRecorder::RecButton::barFraction() const
{
    if (plugin == nullptr)
        return 0.0f;
    const auto position = plugin->getInstancePlayHead().getPosition();
    const auto ppq = position.hasValue() ? position->getPpqPosition() : juce::Optional<double>();
    // A bar counts as 4 quarter notes: position 6 gives 1.5 bars, of which modf leaves 0.5.
    // Without a position the fraction is 0.
    const double b = ppq.hasValue() ? *ppq / 4.0 : 0.0;
    double whole = 0.0;
    return (float) std::modf (b, &whole);
}

juce::Colour AutomationRecorder::RecButton::ringColour() const
{
    // While recording, the brightness climbs from 0.4 at the start of the bar towards 0.8 at its
    // end, then drops back.
    if (plugin != nullptr && plugin->recordModulators.load())
        return juce::Colours::orange.withBrightness (0.4f + 0.4f * barFraction());
    return juce::Colours::grey.withBrightness (0.4f);
}

void AutomationRecorder::RecButton::paint (juce::Graphics& g)
{
    juce::DrawableButton::paint (g);
    if (! showsRing())
        return;

    const float f = barFraction();
    juce::Path ring;
    // The inner circle takes 0.66 of the size, which leaves a band; at half a bar it spans half a
    // turn from the top.
    ring.addPieSegment (getLocalBounds().toFloat(), 0.0f, f * juce::MathConstants<float>::twoPi, 0.66f);
    g.setColour (ringColour());
    g.fillPath (ring);
}

void AutomationRecorder::RecButton::readShown (std::vector<float>& shown)
{
    // The record flag is the processor's: the button follows it (a host or another panel may change it).
    if (plugin != nullptr)
    {
        const bool recording = plugin->recordModulators.load();
        // Set without a notification, so following the flag doesn't run onClick and write it back
        // to the processor.
        if (getToggleState() != recording)
            setToggleState (recording, juce::dontSendNotification);
    }
    const bool ring = showsRing();
    // A hidden ring reports zeros, so a moving play head causes no repaints while there is nothing
    // to show.
    shown.insert (shown.end(), {getToggleState() ? 1.0f : 0.0f, ring ? 1.0f : 0.0f, ring ? barFraction() : 0.0f,
                                ring ? (float) ringColour().getARGB() : 0.0f});
}

//==================================================================================================
AutomationRecorder::AutomationRecorder (InternalPlugin* p)
    : plugin (p)
    , lengthSlider (p != nullptr ? &p->recordLength : nullptr)
    , syncSlider (p != nullptr ? &p->recordSync : nullptr)
    , recButton (p)
{
    addAndMakeVisible (recButton);
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        recButton.setImages (sheet->getIcon (3), nullptr, nullptr, nullptr, sheet->getIcon (4));
    // The button flips its state before onClick runs, so the handler below reads the new state.
    recButton.setClickingTogglesState (true);
    if (p != nullptr)
        recButton.setToggleState (p->recordModulators.load(), juce::dontSendNotification);
    recButton.onClick = [this]
    {
        if (plugin != nullptr)
            plugin->setRecordMods (recButton.getToggleState());
    };

    addAndMakeVisible (clearButton);
    clearButton.onClick = [this] { clearRecorded(); };

    for (auto [slider, name] : {std::pair<VM_Slider*, const char*> {&lengthSlider, "Len"}, {&syncSlider, "sync"}})
    {
        addAndMakeVisible (*slider);
        // The label is rebuilt only for a slider that doesn't carry its name yet.
        if (slider->getName() != name)
        {
            slider->setName (name);
            slider->refreshLabel();
        }
    }
    setAlwaysOnTop (true);
}

AutomationRecorder::~AutomationRecorder() = default;

void AutomationRecorder::clearRecorded()
{
    if (plugin == nullptr)
        return;
    // Counts down, so that the slots still to be visited keep their index if a removal shifts the
    // later ones.
    for (int i = plugin->getNumMods(); --i >= 0;)
    {
        auto m = ModSlots::fetch (*plugin, i);
        auto* seq = dynamic_cast<SeqMod*> (m.get());
        // Both the class and the current type must say sequencer before the slot is touched.
        if (seq == nullptr || m->type.load() != AutoMod::SEQUENCER)
            continue;
        if (seq->wasRecorded.load())
            plugin->removeMod (i);
        plugin->sendChangeMessage();
    }
}

void AutomationRecorder::resized()
{
    const int W = getWidth(), H = getHeight();
    if (W < H)
    {
        const int s = H / 2;
        recButton.setBounds (0, 0, s, s);
        clearButton.setBounds (s, 0, s, s);
        lengthSlider.setBounds (0, s, s, s);
        syncSlider.setBounds (s, s, s, s);
        return;
    }
    // In the wide layout a height of 30 gives squares of 28, at x 12, 40, 69 and 98.
    const int a = H - 2;
    recButton.setBounds (12, 1, a, a);
    clearButton.setBounds (recButton.getRight(), 1, a, a);
    lengthSlider.setBounds (clearButton.getRight() + 1, 1, a, a);
    syncSlider.setBounds (lengthSlider.getRight() + 1, 1, a, a);
}
