#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

/**
    Three shelving bands at the RIAA turnover frequencies (50, 500 and 2122 Hz), two channels each: all low shelves
    for the recording curve (bass down, treble up) or all high shelves for the playback curve (the mirror image).
    Each band is a -6.02 dB shelf followed by +3 dB, so the curve runs from about -9 dB to +9 dB and the two curves
    in series stay flat.
*/
class RiaaShelves
{
public:
    enum class Side
    {
        low,
        high
    };

    explicit RiaaShelves (Side side);

    /** Designs the three bands for the rate and clears their state. Allocates: call from the prepare step. */
    void design (double sampleRate);

    /** Clears the filter state; the design stays. */
    void reset();

    /** Filters channels 0 and 1 of the buffer in place from startSample to its end. */
    void process (juce::AudioBuffer<float>& buffer, int startSample);

    std::array<juce::dsp::IIR::Filter<float>, 2>& operator[] (int band) { return bands[(size_t) band]; }

    static constexpr int numBands = 3;
    static constexpr std::array<float, numBands> cornerFrequencies{50.0f, 500.0f, 2122.0f};
    static constexpr float shelfGain = 0.5f;
    static constexpr float makeUpGain = 1.4125376f; // +3 dB
    static constexpr float shelfQ = 0.70710677f;

private:
    Side side;
    std::array<std::array<juce::dsp::IIR::Filter<float>, 2>, numBands> bands;
};
