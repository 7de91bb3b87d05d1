#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"
#include "ui/WaveGeneratorUI.h"

class ChorusProcessor;

/** The chorus's editor: the LFO's wave over a row of knobs, with two marks over the wave: the centre
    and where the read head lies behind the write head. Reads the heads through the atomics the
    processor publishes. The processor outlives it. */
class ChorusUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::Timer
{
public:
    explicit ChorusUI (ChorusProcessor* processor);
    ~ChorusUI() override;

    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button*) override {}
    void timerCallback() override { repaint(); }

    /** Where the read-head mark falls across a width: the centre with no delay, two widths left per
        second of delay. */
    static int readMarkX (float writePosition, float readPosition, float lineLength, int width);

    ChorusProcessor* processor;
    juce::OwnedArray<VM_Slider> sliders;
    std::unique_ptr<WaveGeneratorGraph> lfoGraph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusUI)
};
