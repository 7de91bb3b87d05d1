#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/Goniometer.h"
#include "ui/VM_Slider.h"

class StereoizerProcessor;

/** The stereo widener's editor: its output on a goniometer that fills the panel above a row of
    its four parameters' knobs. The processor outlives it. */
class StereoizerUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit StereoizerUI (StereoizerProcessor* processor);
    ~StereoizerUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    StereoizerProcessor* processor;
    juce::OwnedArray<VM_Slider> sliders;
    std::unique_ptr<Goniometer> goniometer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoizerUI)
};
