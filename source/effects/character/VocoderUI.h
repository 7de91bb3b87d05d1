#pragma once

#include "effects/character/Vocoder.h"
#include "ui/VM_Slider.h"

/** The Vocoder's editor: one knob per parameter ("Mix", "Pitch Shift", "Pitch Shift 2"), laid out
    again whenever the processor reports a change. Message thread only. */
class VocoderUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit VocoderUI (Vocoder* processor);
    ~VocoderUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void refreshUI() { resized(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { resized(); }

    Vocoder* processor;
    juce::OwnedArray<VM_Slider> knobs;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VocoderUI)
};
