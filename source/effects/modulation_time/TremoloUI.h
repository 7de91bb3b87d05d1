#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"
#include "ui/WaveGeneratorUI.h"

class TremoloProcessor;

/** The tremolo's editor: the LFO's wave with "Depth" beside it and "Freq" under it, "Skew" and
    "Mix" above. Dragging the wave moves "Freq" across and "Depth" upwards. The processor outlives it. */
class TremoloUI : public ColorShiftingComponent, public juce::Value::Listener, public juce::SettableTooltipClient
{
public:
    explicit TremoloUI (TremoloProcessor* processor);
    ~TremoloUI() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void valueChanged (juce::Value&) override {}

    TremoloProcessor* processor;
    juce::OwnedArray<VM_Slider> sliders;
    std::unique_ptr<WaveGeneratorGraph> graph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TremoloUI)
};
