#pragma once

#include "effects/modulation_time/ModulatedDelayLine.h"
#include "effects/modulation_time/WaveGenProcessor.h"

/** The vibrato (type 38, "Vibrato"): the input read back from a two-second line at a distance that its LFO
    sweeps between 0 and twice "Depth" × "Delay", so the pitch wavers. The output is the delayed signal
    alone; "Mix" is the framework's dry/wet. */
class VibratoProcessor : public InternalPlugin, public ModulatedDelayLine
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 38;

    enum ParamIndex
    {
        mixIndex = 0,
        delayIndex,
        depthIndex,
        freqIndex,
        skewIndex
    };

    VibratoProcessor();
    ~VibratoProcessor() override;

    const juce::String getName() const override { return "Vibrato"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The modulation depth in samples that "Depth" and "Delay" ask for at the processor's rate. */
    float getDepthSamples() const noexcept;

    WaveGenProcessor lfo;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VibratoProcessor)
};
