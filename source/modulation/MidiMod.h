#pragma once

#include "modulation/AutoMod.h"
#include "modulation/Curve.h"

/**
    MIDI modulator (type 7): turns the value of one MIDI source of a playing note into a modulation value through
    a response curve. The synthesizer owns one array of these, one per source; each voice runs all of them on
    states of its own and fills each state's input level with the source value of the modulator's position.
*/
class MidiMod : public AutoMod, public juce::ChangeListener, public juce::ChangeBroadcaster
{
public:
    enum MidiType
    {
        Velocity = 0,
        Aftertouch = 1,
        MPE_X = 2,
        MPE_Y = 3,
        Note = 4,
        Release = 5
    };

    using ModArray = juce::ReferenceCountedArray<AutoMod, juce::CriticalSection>;

    MidiMod();
    MidiMod (MidiType sourceType, ModArray* array);
    ~MidiMod() override;

    void processAutomation (AutoMod::ModState* state) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The editor of the whole array this modulator belongs to; the blank editor when it belongs to none. */
    juce::Component* getEditor() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The editor labels of the sources, in MidiType order. */
    static juce::StringArray getSourceNames();

    Curve curve;
    MidiType midiType = Velocity;
    ModArray* modArray = nullptr;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMod)
};
