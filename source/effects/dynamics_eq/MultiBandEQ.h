#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

#include "dsp/FilterBand.h"
#include "host/InternalPlugin.h"
#include "synth/FFT.h"

/**
    The four-band equaliser and band splitter (internal effect type 5, "Multi Band EQ"): bands "Low", "Mid",
    "Mid Hi" and "Hi" split at "Freq Lo", the geometric mean of the two crossovers and "Freq Hi" by
    fourth-order Linkwitz-Riley sections, each band scaled by its gain and the bands added back together. Other
    effects embed it; the Multiband Compressor uses its crossovers to split a block into bands of its own.

    The bands form a tree: the middle crossover splits the signal in two halves, each half is split again at its
    outer crossover, and each half also passes the all-pass that the other half's split amounts to. Every band
    then carries the same phase, and their sum has a flat magnitude at every frequency (an all-pass of the input).
    With every gain at 0 dB the equaliser passes its input unchanged (after a short crossfade). It applies its own
    "Mix", with its dry signal given the bands' phase, so that the blend never combs.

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

    /** One band: three filters in series. */
    struct Band
    {
        /** Low-pass (the two lower bands) or high-pass (the two upper ones) at the middle crossover. */
        FilterBand middleSplit;
        /** The band's own split of its half: at "Freq Lo" for the lower bands, at "Freq Hi" for the upper ones. */
        FilterBand outerSplit;
        /** The all-pass of the other half's split, which lines the band's phase up with the other half's. */
        FilterBand compensation;
    };

    MultiBandEQProcessor();
    ~MultiBandEQProcessor() override;

    /** The picker's label: a chain slot knows an effect it holds by the name in its description. */
    const juce::String getName() const override { return "Multi Band EQ"; }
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

    /** Audio thread: true while all four gains rest at exactly 0 dB. */
    bool gainsAreUnity() const noexcept;

    std::array<Band, numBands> bandFilters;
    FFTProcessor analyser;
    juce::AudioBuffer<float> bandBuffer{2, 0};
    juce::AudioBuffer<float> accumulator{2, 0};
    std::array<juce::SmoothedValue<float>, numBands> gainSmoothers;
    juce::SmoothedValue<float> freqLoSmoother, freqHiSmoother;
    /** 1 while the input passes unchanged (all gains at 0 dB), 0 while the bands are heard; ramps between. */
    juce::SmoothedValue<float> passThrough;
    /** Set while the input passes unchanged and stays so: the bands are not heard and are not run; when they
        are heard again their filters start from rest, under the 10 ms crossfade. */
    bool bandsAtRest = false;
    /** The all-passes of the three crossovers: the phase the bands' sum carries, given to the dry signal
        that "Mix" blends in, so that the two add without combing. */
    std::array<FilterBand, 3> dryAlignment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQProcessor)
};
