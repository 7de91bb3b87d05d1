#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"
#include "ui/RefreshClock.h"
#include "ui/DrawnValues.h"

class VM_MidiKeyboardComponent;

/** A vertical wheel-like fader on one parameter: a bar with a sliding handle; a press or drag sets
    the position to the pointer's height. Everything else (menu, learn, automation) is the slider's. */
class ModWheel : public VM_Slider
{
public:
    explicit ModWheel (MidiParam* param);
    ~ModWheel() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModWheel)
};

/** The wheel on "Pitch Bend" (-1 to 1): springs back to the centre after release and sends its
    position to the synthesiser as pitch-wheel messages every 50 ms while it moves or is held.

    The messages never reach the synthesiser from the message thread: for the synthesizer's own
    synthesiser they go through its lock-free queue, which the audio thread drains at the start of
    its next block. A synthesiser of another kind gets them directly (only safe while it does not
    render). */
class PitchWheel : public ModWheel, public juce::Timer
{
public:
    PitchWheel (juce::String name, MidiParam* param, juce::MPESynthesiser* synthesiser);
    ~PitchWheel() override;

    /** Sends the wheel's position as a 14-bit pitch-wheel value: on channels 1 to 16 in legacy mode,
        on channel 1 in MPE mode. */
    void updatePitchWheelInSynth();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    /** The wheel's return towards the centre after it is let go. */
    void timerCallback() override;

    juce::MPESynthesiser* synthesiser = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchWheel)
};

/** A transparent layer over the on-screen keyboard with one circle per playing note of the MPE
    instrument: across at the note's pitch (bend included), up by its timbre, sized by its pressure.

    It reads the notes the audio thread publishes after each block (a fixed-size snapshot), never
    the instrument's own note list. It looks at them on every fourth tick of the shared refresh
    clock (15 times a second) and repaints only when a note came, went or moved in pitch, pressure
    or timbre; held notes that do not change cost no repaint. */
class MPE_NoteDisplay : public ColorShiftingComponent, public RefreshClock::Client
{
public:
    MPE_NoteDisplay (juce::MPEInstrument* instrument, VM_MidiKeyboardComponent* keyboard);
    ~MPE_NoteDisplay() override;

    void paint (juce::Graphics& g) override;
    /** Looks at the published notes now (the clock calls it; tests call it to skip the wait). */
    void lookAtNotes();
    void refreshTick (double now) override;

    juce::MPEInstrument* instrument = nullptr;
    VM_MidiKeyboardComponent* keyboard = nullptr;
    int lastNoteCount = 0;

private:
    DrawnValues drawn;
    std::vector<float> shown;
    unsigned ticks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MPE_NoteDisplay)
};
