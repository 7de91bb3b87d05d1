#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/Goniometer.h"
#include "ui/VM_Slider.h"
#include "ui/WaveGeneratorUI.h"

class FlangerProcessor;

/** The flanger's editor: on the left the LFO's wave between a "Depth" bar and a "Freq" bar with a
    row of four knobs under it; on the right a goniometer of the wet signal between a "Spread" bar and
    a "Feedback" bar. The processor outlives it. */
class FlangerUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::SettableTooltipClient
{
public:
    explicit FlangerUI (FlangerProcessor* processor);
    ~FlangerUI() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void buttonClicked (juce::Button*) override {}

    FlangerProcessor* processor;
    juce::OwnedArray<VM_Slider> sliders;
    std::unique_ptr<WaveGeneratorGraph> lfoGraph;
    Goniometer goniometer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerUI)
};
