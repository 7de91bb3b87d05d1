#pragma once

#include "synth/AutoFilter.h"

#include <atomic>
#include <memory>

/** The reverb (type 10, "Reverb"): a `juce::Reverb` on a copy of the input, the reverberation through a
    filter (its own `AutoFilterProcessor`, whose cut-off an LFO modulator of the reverb sweeps), delayed by
    "PreDelay" and added at half gain to the untouched input; the processor's own "Mix" (applied by the
    framework) then sets how much of it is heard: output = input + 0.5 × Mix / 100 × wet.

    The engine is tuned to the prepared sample rate, so a room decays in the same time at every rate.
    "Size", "Damping", "Width" and "Freeze" are read by the audio thread at the start of every block (the
    values are atomics) and handed to the engine there only when they changed; no other thread touches it. */
class ReverbProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 10;
    static constexpr double preDelaySeconds = 0.5;

    enum ParamIndex
    {
        mixIndex = 0,
        preDelayIndex,
        sizeIndex,
        dampingIndex,
        widthIndex,
        freezeIndex,
        filterEnabledIndex,
        filterMixIndex,
        filterFreqIndex,
        filterResIndex,
        filterGainIndex,
        lfoFreqIndex,
        lfoAmountIndex,
        lfoSkewIndex,
        lfoPhaseIndex,
        numParams
    };

    ReverbProcessor();
    ~ReverbProcessor() override;

    const juce::String getName() const override { return "Reverb"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The engine settings the parameters ask for now: wet only, room, damping, width and freeze. */
    juce::Reverb::Parameters parametersFromControls() const noexcept;
    /** The settings last handed to the engine (audio thread). */
    const juce::Reverb::Parameters& getEngineParameters() const noexcept { return engineParameters; }
    /** The sample rate the engine is tuned to. */
    double getEngineRate() const noexcept { return engineRate; }

    MidiParam& parameter (int index) const { return *params.getUnchecked (index); }

    std::unique_ptr<juce::Reverb> engine;
    AutoFilterProcessor filter;
    juce::AudioBuffer<float> wetBuffer, preDelayBuffer;
    int preDelayWritePosition = 0;

private:
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void applyControlsToEngine (bool force) noexcept;

    juce::Reverb::Parameters engineParameters;
    double engineRate = 44100.0;
    int blockCapacity = 0;
    /** Set by parameter changes from any thread; the audio thread hands the engine its settings again. */
    std::atomic<bool> engineParametersPending{true};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbProcessor)
};
