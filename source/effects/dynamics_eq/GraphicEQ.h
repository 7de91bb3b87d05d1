#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

#include "dsp/TripleBuffer.h"
#include "host/InternalPlugin.h"
#include "synth/FFT.h"

/**
    The graphic equalizer (type 42): adjacent bands on the mel-spaced grid of the frequency controls, one gain per
    band, and an analyser of the output for the editor's spectrum view.

    The bands are complementary: with LP_c the second-order low-pass at crossover c (c = 1 ... n-1, at "Q"), band k
    is LP_{k+1} - LP_k, the first band LP_1 and the last x - LP_{n-1}. Their sum is the input itself whatever the
    filters do, so every band at the same gain is exactly flat; the whole equalizer is
        y = g_{n-1} x + sum_c (g_{c-1} - g_c) LP_c(x),
    which needs one low-pass per crossover and channel, run side by side on the same input.

    Threads: the audio thread filters and ramps the gains; coefficient sets are designed on the message thread
    (after a change of "Q") or while preparing and reach the audio thread through a triple buffer, so the audio
    thread never reads a set that is being written and never waits. A change of "Q" only raises a flag and wakes
    the message thread.
*/
class GraphicEQProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 42;
    static constexpr int factoryBands = 31;
    static constexpr int maxBands = 256;
    static constexpr int mixIndex = 0;
    static constexpr int qIndex = 1;
    static constexpr int firstBandIndex = 2;
    static constexpr double rampSeconds = 0.01;

    /** One band: its linear gain, ramped over 10 ms from block to block. The filters that shape the band are the
        low-passes at its two edges, held by the processor because neighbouring bands share them. */
    struct EQBand
    {
        LinearRamp gain;
    };

    explicit GraphicEQProcessor (int numBands);
    ~GraphicEQProcessor() override;

    const juce::String getName() const override { return "Graphic Equalizer"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    void* getPlatformSpecificData() override { return nullptr; }
    juce::Component* createNativeUI() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void loadScene (juce::ValueTree) override {}
    void saveScene (juce::ValueTree) override {}

    /** Sets the gain of a band in dB (its parameter's plain value); an index outside the bands does nothing. */
    void setGain (int band, float gainDb);

    /** Designs every crossover from the stored sample rate and "Q" and hands the set to the audio thread, which
        also lets every band jump to its gain. Any thread but the audio thread. */
    void rebuildAllBands();

    int getNumBands() const noexcept { return numBands; }
    /** Frequency of crossover c (1 ... n-1) of n bands; c = n gives the top of the range. */
    static float crossoverFrequency (int c, int n);

    FFTProcessor analyser;

private:
    static constexpr int lanes = 4;

    /** One coefficient set for every crossover, padded to whole lanes (the padding filters have zero
        coefficients and zero weight). */
    struct Design
    {
        std::vector<double> b0, b1, b2, a1, a2;
        int rampLength = 0;
        bool valid = false;
    };

    /** Wakes the message thread for a rebuild after "Q" moved. */
    struct RebuildPoster : juce::AsyncUpdater
    {
        explicit RebuildPoster (GraphicEQProcessor& p)
            : owner (p)
        {
        }
        void handleAsyncUpdate() override;
        GraphicEQProcessor& owner;
    };

    void takeNewDesign();
    void processChannel (float* samples, int channel, int numSamples, bool ramping);
    void processStereo (float* left, float* right, int numSamples, bool ramping);
    template <bool ramping>
    void runStereo (float* left, float* right, int numSamples);
    /** runStereo two crossovers at a time, on processors that have the wider registers. */
    template <bool ramping>
    void runStereoWide (float* left, float* right, int numSamples);

    const int numBands;
    const int numCrossovers;
    const int paddedCrossovers;
    std::atomic<int> storedRate{0};

    juce::OwnedArray<EQBand> bands;
    TripleBuffer<Design> designs;
    const Design* current = nullptr; // the audio thread's set

    // Audio thread: filter state per crossover and channel (interleaved L, R), and the crossover weights of the
    // block.
    std::vector<double> state1, state2;
    std::vector<double> weights, weightSteps;
    // b0, b1, b2, a1, a2, weight and weight step of every crossover, each value twice (for L and R side by side),
    // one row per coefficient: what the wide path loads.
    std::vector<double> pairedCoefficients;
    float lastGainStart = 0.0f, lastGainEnd = 0.0f; // the top band's gain over the block
    /** Set while every band has the same gain and holds it: the crossovers then add nothing and are not run,
        and their states start from rest when a band moves again. */
    bool crossoversAtRest = false;

    std::atomic<bool> rebuildPending{false};
    RebuildPoster rebuildPoster{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQProcessor)
};
