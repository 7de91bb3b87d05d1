#pragma once

#include "effects/modulation_time/WaveGenProcessor.h"

#include <array>

/** The tremolo (type 37, "Tremolo"): the stereo signal times a gain that its LFO moves between 1 - depth
    and 1, whatever the LFO's shape (a band-limited square or saw rings past its level), its steps ramped. "Depth" is the LFO's amplitude, "Freq" its rate (tempo-synced by default, a cycle of 0.1 measure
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

    /** The time a gain edge takes to cross the whole range 0 to 1: a square or saw LFO steps its gain,
        and a step in the gain of audio clicks. */
    static constexpr double edgeSeconds = 0.002;

private:
    int blockCapacity = 0;
    /** Largest change of the gain from one sample to the next. */
    float maxGainStep = 1.0f;
    /** The gain of the last sample per channel; negative before the first block. */
    std::array<float, 2> lastGain{-1.0f, -1.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TremoloProcessor)
};
