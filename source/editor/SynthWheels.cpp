/*
 * Draws two faders and a layer of circles for the sounding notes, and feeds the pitch fader's
 * position to a synthesiser. ModWheel paints both faders; PitchWheel adds a timer that starts with
 * a press, sends the position at each tick and, once the button is up, shrinks the value until it
 * stops itself at zero. MPE_NoteDisplay gets its notes through notesOf: refreshTick leads to
 * lookAtNotes, which asks for a repaint when they changed, and paint then takes a snapshot of its
 * own.
 */
#include "editor/SynthWheels.h"

#include "synth/Quintara_MPE.h"
#include "ui/VM_keyboard.h"

#include <cmath>

//==================================================================================================
ModWheel::ModWheel (MidiParam* p)
    : VM_Slider (p)
{
    style = juce::Slider::LinearVertical;
    setOpaque (true);
    hideLabels();
}

ModWheel::~ModWheel() = default;

void ModWheel::paint (juce::Graphics& g)
{
    refreshColors();
    // A name given after construction is taken off here; the test keeps the label from being
    // rebuilt at every paint.
    if (getName().isNotEmpty())
    {
        setName ({});
        refreshLabel();
    }

    const float w = (float) getWidth(), h = (float) getHeight();
    auto* p = param.get();
    const float v = p != nullptr ? juce::jlimit (0.0f, 1.0f, p->getValue()) : 0.5f;
    // The handle is 20 high and stops 2 pixels short of either end: at h = 100, v = 1 gives y = 2
    // and v = 0 gives y = 78.
    const float y = (1.0f - v) * (h - 24.0f) + 12.0f - 10.0f;

    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    g.setColour (findColour (StyleSheet::backgroundColourId));
    g.fillRect (2.0f, y, w - 4.0f, 20.0f);
    g.setColour (findColour (StyleSheet::edgeColourId));
    g.drawRect (2.0f, y, w - 4.0f, 20.0f, 1.0f);
    g.setColour (findColour (StyleSheet::controlColourId));
    g.drawRect (0.0f, 0.0f, w, h, 2.0f);
}

//==================================================================================================
PitchWheel::PitchWheel (juce::String, MidiParam* p, juce::MPESynthesiser* s)
    : ModWheel (p)
    , synthesiser (s)
{
    // The slider's timer is the wheel's return: it runs from the first press only, so that opening
    // the editor sends nothing to the synthesiser.
    stopTimer();
}

PitchWheel::~PitchWheel()
{
    stopTimer();
}

void PitchWheel::mouseDown (const juce::MouseEvent&)
{
    startTimer (50);
}

void PitchWheel::mouseUp (const juce::MouseEvent&)
{
    startTimer (50);
}

void PitchWheel::timerCallback()
{
    auto* p = param.get();
    if (p != nullptr && ! isMouseButtonDown())
    {
        const float v = p->getParamValue();
        // From 1 the value shrinks to 0.7, 0.49, 0.343 and so on; after 13 ticks it is about
        // 0.0097, and the next tick sets exact zero and stops the timer. A value that is not
        // finite goes straight to zero, as scaling could never bring it back.
        if (std::abs (0.9f * v) < 0.01f || ! std::isfinite (v))
        {
            p->setParamValue (0.0f);
            stopTimer();
        }
        else
        {
            p->setParamValue (0.7f * v);
        }
        repaint();
    }
    // Sent after the value has changed, so the tick that stops the timer still delivers the centre
    // position.
    updatePitchWheelInSynth();
}

void PitchWheel::updatePitchWheelInSynth()
{
    auto* p = param.get();
    if (synthesiser == nullptr || p == nullptr)
        return;
    // The normalised value is cut, not rounded: 0.25 gives 4095. The limits keep the result within
    // 14 bits.
    const int position = juce::jlimit (0, 16383, (int) (p->getValue() * 16383.0f));
    auto* own = dynamic_cast<Quintara_Synthesiser*> (synthesiser);
    auto send = [&] (int channel)
    {
        if (own != nullptr)
            own->postPitchWheel (channel, position);
        else
            synthesiser->handleMidiEvent (juce::MidiMessage::pitchWheel (channel, position));
    };
    if (synthesiser->isLegacyModeEnabled())
        for (int channel = 1; channel <= 16; ++channel)
            send (channel);
    else
        send (1);
}

//==================================================================================================
MPE_NoteDisplay::MPE_NoteDisplay (juce::MPEInstrument* i, VM_MidiKeyboardComponent* k)
    : instrument (i)
    , keyboard (k)
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
    // Room for the count and four values per note, so that a look at the notes need not allocate.
    shown.reserve (4 * Quintara_MPEInstrument::maxPublishedNotes + 1);
    startRefreshing();
}

MPE_NoteDisplay::~MPE_NoteDisplay() = default;

namespace
{
Quintara_MPEInstrument::NoteSnapshot notesOf (juce::MPEInstrument* instrument)
{
    if (auto* own = dynamic_cast<Quintara_MPEInstrument*> (instrument))
        return own->getPublishedNotes();
    // Another instrument publishes nothing that could be read safely while it plays.
    return {};
}
} // namespace

void MPE_NoteDisplay::paint (juce::Graphics& g)
{
    refreshColors();
    if (keyboard == nullptr || instrument == nullptr)
        return;

    const int w = getWidth(), h = getHeight();
    const float p0 = (float) keyboard->getKeyStartPosition (0);
    const float p127 = (float) keyboard->getKeyStartPosition (127);
    if (p127 <= p0 || w <= 0)
        return;
    // The note shown at pixel x, linear between the start positions of notes 0 and 127.
    const float notesPerPixel = 127.0f / (p127 - p0);
    // With note 0 at pixel 0, note 127 at 1270 and w = 635, the layer spans notes 0 to 63.5, and
    // note 60 is centred at x = 600.
    const float nL = (0.0f - p0) * notesPerPixel;
    const float nR = ((float) w - p0) * notesPerPixel;

    const auto snapshot = notesOf (instrument);
    const auto base = findColour (StyleSheet::highlightColourId).withAlpha (0.5f);
    for (int i = 0; i < snapshot.count; ++i)
    {
        const auto& note = snapshot.notes[(size_t) i];
        const float m = (float) note.initialNote + note.totalPitchbendInSemitones;
        // Written as a negation so that a pitch that is not a number is skipped too.
        if (! (nL < m && m < nR))
            continue;
        const float r = note.pressure * (float) (h / 4);
        const float t = note.timbre;
        g.setColour (base.withRotatedHue (r / 150.0f));
        g.fillEllipse ((m - nL) * (float) w / (nR - nL) - r, (float) ((2 * h) / 3) - (float) (h / 3) * t - r, 2.0f * r,
                       2.0f * r);
    }
}

// The counter wraps without upsetting the rhythm, since the range of an unsigned int is a multiple
// of four.
void MPE_NoteDisplay::refreshTick (double)
{
    // Every fourth tick of the display's rate: the 66 ms the notes were looked at before.
    if ((++ticks & 3) == 0 && RefreshClock::isOnDisplay (*this))
        lookAtNotes();
}

void MPE_NoteDisplay::lookAtNotes()
{
    const auto snapshot = notesOf (instrument);
    lastNoteCount = snapshot.count;
    shown.clear();
    // The count leads the list, so with no notes it still holds one value.
    shown.push_back ((float) snapshot.count);
    for (int i = 0; i < snapshot.count; ++i)
    {
        const auto& note = snapshot.notes[(size_t) i];
        shown.insert (shown.end(), {(float) note.initialNote, note.totalPitchbendInSemitones, note.pressure, note.timbre});
    }
    if (drawn.changed (shown))
    {
        repaint();
        RefreshClock::getInstance().keepAwake();
    }
}
