#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "host/InternalPlugin.h"

/** The gain effect (type 43): one parameter "Gain", -100 to 24 dB with 0 dB at the centre of the
    control, applied in place with one linear ramp per block from the previous block's gain. A new
    effect therefore ramps up from silence over its first block. */
class GainProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 43;

    GainProcessor();
    ~GainProcessor() override;

    const juce::String getName() const override { return "Gain"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void* getPlatformSpecificData() override { return nullptr; }
    void prepareToPlay_internal (double, int) override {}
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void valueChanged (juce::Value&) override {}
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree) override {}
    void saveScene (juce::ValueTree) override {}

private:
    double previousGain = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainProcessor)
};

/** The gain effect's editor: one knob per host parameter, the first centred. */
class GainUI : public juce::Component
{
public:
    explicit GainUI (GainProcessor* processor);
    ~GainUI() override;

    void resized() override;

    juce::Component* getKnob (int i) const { return knobs[i]; }
    int getNumKnobs() const { return knobs.size(); }

private:
    GainProcessor* processor;
    juce::OwnedArray<juce::Component> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainUI)
};
