#pragma once

#include "effects/modulation_time/WaveGenProcessor.h"

/** The tremolo (type 37, "Tremolo"): the stereo signal times a gain that its LFO moves between 1 - depth
    and 1. "Depth" is the LFO's amplitude, "Freq" its rate (tempo-synced by default, a cycle of 0.1 measure
    on the "common" beat grid), "Skew" its warp; "Mix" is the framework's dry/wet. */
class TremoloProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 37;

    enum ParamIndex
    {
        mixIndex = 0,
        depthIndex,
        freqIndex,
        skewIndex
    };

    TremoloProcessor();
    ~TremoloProcessor() override;

    const juce::String getName() const override { return "Tremolo"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void valueChanged (juce::Value& value) override { InternalPlugin::valueChanged (value); }
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    WaveGenProcessor lfo;

private:
    int blockCapacity = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TremoloProcessor)
};
