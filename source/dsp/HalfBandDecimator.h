#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** The way down of a single-stage 2x juce::dsp::Oversampling of type filterHalfBandFIREquiripple at
    maximum quality: the same filter, giving the same samples, eight or four output samples at a time.

    juce's stage shifts its whole filter history by two samples for every output sample and sums its taps
    one output at a time; here the history lies in a line that is moved once per block, and eight (or four)
    outputs are summed side by side, each with the same operations in the same order. */
class HalfBandDecimator
{
public:
    /** Designs the filter and makes room for blocks of up to maxOutputSamples (allocates). */
    void prepare (int numChannels, int maxOutputSamples);

    /** False until prepared, or when the designed filter has a shape this class does not take. */
    bool isPrepared() const noexcept { return prepared; }

    /** The longest block (in output samples) it was prepared for. */
    int getMaxSamples() const noexcept { return prepared ? maxSamples : 0; }

    /** Back to silence, as the oversampler's reset. */
    void reset() noexcept;

    /** Reads 2 * numSamples samples of each channel and writes numSamples (numChannels and numSamples
        within what it was prepared for). Audio thread: no allocation. */
    void process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept;

    /** The filter's taps, as juce's oversampler designs them for the way down. */
    static juce::dsp::FIR::Coefficients<float>::Ptr designFilter();

private:
    std::vector<float> taps;
    int length = 0, half = 0, quarter = 0;
    /** Even input samples held before a block starts: the oldest one the first output reads. */
    int evenHistory = 0;
    /** How many samples late the odd input samples reach the centre tap. */
    int oddDelay = 0;
    int maxSamples = 0;
    bool prepared = false;
    std::vector<std::vector<float>> evens, odds;
};
