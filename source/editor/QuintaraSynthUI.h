#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

class QuintaraSynthAP;

/** The synthesizer's own user interface inside the editor frame: for now its name and an on-screen
    keyboard that plays it (the keyboard feeds the processor's keyboard state, whose notes join the
    host's MIDI). It holds the processor by reference and only reads it. */
class QuintaraSynthUI : public juce::Component
{
public:
    explicit QuintaraSynthUI (QuintaraSynthAP& processorToShow);
    ~QuintaraSynthUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    QuintaraSynthAP& processor;
    juce::MidiKeyboardComponent keyboard;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuintaraSynthUI)
};
