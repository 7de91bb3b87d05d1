#pragma once

#include "ui/RefreshClock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"

class InternalPlugin;

/** The recording strip of the modulator toolbar: while its record button is on, a gesture on one of
    the processor's parameters records that parameter's movement into a step sequencer. Holds the
    record button, a clear button "X" that removes the sequencers the recorder made, and the knobs of
    the record length ("Len") and sync ("sync"). Message thread only. */
class AutomationRecorder : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    /** The record toggle; a ring around it shows the position within the current bar while the
        processor has a step sequencer. It follows the processor's record flag. */
    class RecButton : public juce::DrawableButton
    {
    public:
        explicit RecButton (InternalPlugin* plugin);
        ~RecButton() override;

        void paint (juce::Graphics& g) override;
        /** Follows the processor's record flag, and gives what the ring shows (for the watch). */
        void readShown (std::vector<float>& shown);

        /** The position within the current bar (4 quarter notes) on the processor's instance play head. */
        float barFraction() const;
        /** The ring's colour: orange while recording, grey otherwise. */
        juce::Colour ringColour() const;
        /** Whether the ring is drawn: only while the processor has a step sequencer. */
        bool showsRing() const;

        InternalPlugin* plugin;
        juce::SharedResourcePointer<MySharedData> shared;
        /** Ten looks a second at the flag and the ring: a repaint only when they changed. */
        WatchedView watch;
    };

    explicit AutomationRecorder (InternalPlugin* plugin);
    ~AutomationRecorder() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    /** Removes every step sequencer the recorder made (the "X" action). */
    void clearRecorded();

    InternalPlugin* plugin;
    juce::TextButton clearButton{"X"};
    VM_Slider lengthSlider;
    VM_Slider syncSlider;
    RecButton recButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutomationRecorder)
};
