#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"
#include "ui/WaveGeneratorUI.h"

class VibratoProcessor;

/** The vibrato's editor: the LFO's wave over a row of five knobs. Dragging the wave moves the
    vibrato's "Freq" across and its "Depth" upwards. The processor outlives it. */
class VibratoUI : public ColorShiftingComponent
{
public:
    explicit VibratoUI (VibratoProcessor* processor);
    ~VibratoUI() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    VibratoProcessor* processor;
    juce::OwnedArray<VM_Slider> sliders;
    std::unique_ptr<WaveGeneratorGraph> graph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VibratoUI)
};
