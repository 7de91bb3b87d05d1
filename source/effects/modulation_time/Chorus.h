#pragma once

#include "effects/modulation_time/ModulatedDelayLine.h"
#include "effects/modulation_time/WaveGenProcessor.h"

/** The chorus (type 15, "Chorus"): the input read back from a one-second line at a distance that its LFO
    swings about "Depth" × "Delay"; the output is 0.7 × (dry + wet). "Freq" and "Depth" are the LFO's rate
    (tempo-synced, a quarter measure) and amplitude; "Stereo" only sets the LFO's stereo flag (its second
    channel, which the chorus does not read). "Mix" is the framework's dry/wet. */
class ChorusProcessor : public InternalPlugin, public ModulatedDelayLine
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 15;

    enum ParamIndex
    {
        mixIndex = 0,
        freqIndex,
        delayIndex,
        depthIndex,
        stereoIndex
    };

    ChorusProcessor();
    ~ChorusProcessor() override;

    const juce::String getName() const override { return "Chorus"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void* getPlatformSpecificData() override { return nullptr; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The delay in samples that "Delay" asks for at the processor's rate. */
    double getDelaySamples() const noexcept;

    WaveGenProcessor lfo;

private:
    void setDepthRange();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusProcessor)
};
