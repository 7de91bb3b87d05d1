#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

#include "dsp/FilterBand.h"
#include "host/InternalPlugin.h"
#include "synth/FFT.h"

/**
    The four-band equaliser and band splitter (internal effect type 5, "MultiBand EQ"): bands "Low", "Mid",
    "Mid Hi" and "Hi" split at "Freq Lo", the geometric mean of the two crossovers and "Freq Hi" by
    fourth-order Linkwitz-Riley sections, each band scaled by its gain and the bands added back together (without
    phase correction). Other effects embed it; the Multiband Compressor uses its crossovers to split a block into
    bands of its own.

    Threads: everything but the parameters belongs to the audio thread; new crossover designs reach the filter
    bands through their lock-free mailboxes.
*/
class MultiBandEQProcessor : public InternalPlugin
{
public:
    static constexpr int internalType = 5;
    static constexpr int numBands = 4;
    static constexpr float crossoverQ = 0.70710677f;

    enum ParamIndex
    {
        mixIndex = 0,
        lowIndex,
        midIndex,
        midHiIndex,
        hiIndex,
        freqLoIndex,
        freqHiIndex,
        numParameters
    };

    /** One band: a low-pass slot and a high-pass slot in series; an unconfigured slot passes audio unchanged. */
    struct Band
    {
        FilterBand lowPass, highPass;
    };

    MultiBandEQProcessor();
    ~MultiBandEQProcessor() override;

    const juce::String getName() const override { return "MultiBand EQ"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    juce::Component* createNativeUI() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Designs the six crossover slots from the current rate and the glided crossover frequencies. */
    void rebuildFilters();

    /** Follows "Freq Lo" and "Freq Hi" for a block of n samples, redesigning while they glide (audio thread). */
    void updateCrossovers (int n);
    /** Runs band b's two slots over the stereo buffer in place (no gain): the band alone. */
    void filterBand (int b, juce::AudioBuffer<float>& stereo);

    std::array<Band, numBands> bandFilters;
    FFTProcessor analyser;
    juce::AudioBuffer<float> bandBuffer{2, 0};
    juce::AudioBuffer<float> accumulator{2, 0};
    std::array<juce::SmoothedValue<float>, numBands> gainSmoothers;
    juce::SmoothedValue<float> freqLoSmoother, freqHiSmoother;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQProcessor)
};
