#pragma once

#include "effects/character/OscScope.h"
#include "effects/character/Overdrive.h"
#include "ui/VM_Slider.h"

/** The Vovizezuz 5's editor in three sections: "Distortion" (a scope of the output over the gain and
    harmonic knobs), "Equalizer" (the embedded four-band EQ's own editor) and "Compressor" (the
    embedded compressor's curve graph with its threshold, ratio, output gain and mix bars).
    Message thread only; the scope reads the output node's queue. */
class OverdriveUI : public ColorShiftingComponent, public juce::Value::Listener
{
public:
    explicit OverdriveUI (OverdriveProcessor* processor);
    ~OverdriveUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void valueChanged (juce::Value&) override {}

    OverdriveProcessor* processor;
    juce::OwnedArray<VM_Slider> knobs;
    OscScope scope;
    std::unique_ptr<juce::Component> compressorGraph;
    std::unique_ptr<juce::Component> eqEditor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverdriveUI)
};
