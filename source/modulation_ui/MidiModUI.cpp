/*
 * Lets the user pick one of several MIDI modulators and edit its response curve. Construction
 * shows the first element of the array, and a button click leads to selectSource, which swaps the
 * modulator and hands its curve to the editor. The array is read under its lock, and what is taken
 * from it is held by reference, so the lock is free again before the interface is touched. The
 * base class's mod keeps the shown modulator alive; shownMod is a plain pointer to the same object
 * and has to change together with it.
 */
#include "modulation_ui/MidiModUI.h"

#include "modulation/MidiMod.h"
#include "ui/Style.h"

namespace
{
// The result takes its reference while the lock is held, so the element survives even if it leaves
// the array right after.
juce::ReferenceCountedObjectPtr<AutoMod> firstOf (MidiModUI::ModArray* array)
{
    if (array == nullptr)
        return nullptr;
    const juce::ScopedLock sl (array->getLock());
    return array->isEmpty() ? nullptr : array->getFirst();
}

Curve* curveOf (AutoMod* m)
{
    auto* midi = dynamic_cast<MidiMod*> (m);
    return midi != nullptr ? &midi->curve : nullptr;
}
} // namespace

// The base class is initialised first, so shownMod and the curve can both be taken from the
// reference it holds. An element that is not a MidiMod gives null for both.
MidiModUI::MidiModUI (ModArray* array)
    : AutoModUI (firstOf (array))
    , shownMod (dynamic_cast<MidiMod*> (mod.get()))
    , curveEditor (curveOf (mod.get()))
    , modArray (array)
{
    addAndMakeVisible (curveEditor);

    static constexpr const char* names[] = {"Velocity", "Aftertouch", "MPE X", "MPE Y", "Note", "Release"};
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    for (int i = 0; i < 6; ++i)
    {
        auto* b = sourceButtons.add (new juce::DrawableButton (names[i], juce::DrawableButton::ImageFitted));
        b->setClickingTogglesState (true);
        juce::DrawablePath normal, on;
        // Without the style sheet or the icon the paths stay empty, and the button works without a
        // picture.
        if (auto* icon = sheet != nullptr ? sheet->getIcon (67 + i) : nullptr)
        {
            normal.setPath (icon->getPath());
            on.setPath (icon->getPath());
        }
        normal.setFill (juce::Colours::white.withAlpha (0.6f));
        on.setFill (juce::Colours::purple);
        b->setImages (&normal, nullptr, nullptr, nullptr, &on);
        b->setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
        b->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
        b->setTooltip (juce::String (names[i]) + " Modulation Source");
        b->onClick = [this, i] { selectSource (i); };
        addAndMakeVisible (b);
    }
    updateButtonStates();
}

MidiModUI::~MidiModUI() { sourceButtons.clear(); }

void MidiModUI::selectSource (int i)
{
    if (modArray != nullptr)
    {
        juce::ReferenceCountedObjectPtr<AutoMod> element;
        {
            const juce::ScopedLock sl (modArray->getLock());
            // An index outside the array leaves element null, and the view stays as it was.
            if (juce::isPositiveAndBelow (i, modArray->size()))
                element = (*modArray)[i];
        }
        if (auto* midi = dynamic_cast<MidiMod*> (element.get()))
        {
            shownMod = midi;
            mod = element;
            curveEditor.setCurve (&midi->curve);
        }
    }
    // The click has already flipped the button itself. Setting the states again keeps the shown
    // source lit when it is clicked a second time, and takes the light off a button whose element
    // could not be shown.
    updateButtonStates();
}

void MidiModUI::updateButtonStates()
{
    for (int i = 0; i < sourceButtons.size(); ++i)
        sourceButtons[i]->setToggleState (shownMod != nullptr && (int) shownMod->midiType == i,
                                          juce::dontSendNotification);
}

void MidiModUI::resized()
{
    const auto b = getLocalBounds();
    const int W = juce::jmax (b.getWidth() - 4, 0), H = juce::jmax (b.getHeight() - 4, 0);
    // Six square cells share the height. At 300 by 188, H is 184 and r is 30, so buttons are 26
    // wide and the curve starts at 36 and ends at 294, 6 short of the right edge.
    const int r = H / 6, k = juce::jmin (W, r);
    int y = b.getY() + 2, left = H;
    for (auto* button : sourceButtons)
    {
        const int cell = juce::jmin (r, left);
        button->setBounds (b.getX() + 2 + 2, y + 2, juce::jmax (k - 4, 0), juce::jmax (cell - 4, 0));
        y += cell;
        left -= cell;
    }
    curveEditor.setBounds (b.getX() + 2 + k + 4, b.getY() + 6, juce::jmax (W - k - 8, 0), juce::jmax (b.getHeight() - 12, 0));
}
