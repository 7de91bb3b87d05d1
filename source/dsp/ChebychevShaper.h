#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/**
    Distorts a signal through one Chebyshev polynomial of order 2 to 5, which turns a full-scale sine into its
    second to fifth harmonic.

    The polynomial runs at four times the block's rate: Lagrange interpolation raises the rate, a Butterworth
    low-pass at the block's own Nyquist frequency removes the interpolation images, the polynomial is applied, two
    sections of the same low-pass limit the new harmonics, and Lagrange interpolation lowers the rate again. Even orders
   would add a level-dependent DC offset; a DC blocker removes it.

    `setOrder` may be called from the message thread while `processBlock` runs: the order and a request to clear
    the filter state are handed over through atomics, so the audio thread neither waits nor allocates.
*/
class ChebyshevWaveShaper
{
public:
    ChebyshevWaveShaper();
    ~ChebyshevWaveShaper();

    /** The owner's prepare step: tunes the DC blocker to the rate. */
    void setSampleRate (int rate);

    /** Chooses the polynomial; orders other than 2 to 5 make `processBlock` a pass-through. */
    void setOrder (int newOrder);
    int getOrder() const noexcept { return order.load(); }

    /** Shapes the first two channels of the buffer in place. */
    void processBlock (juce::AudioBuffer<float>& buffer);

    /** Runs the anti-image low-pass in place over each channel (at most two) of the buffer. */
    void postFilter (juce::AudioBuffer<float>& buffer);

    struct BiquadState
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    struct DcBlockerState
    {
        double x1 = 0, y1 = 0;
    };

    /** b0, b1, b2, a0 (stored as 1, unused), a1, a2 of the low-pass at one eighth of the oversampled rate. */
    std::array<double, 6> lowPassCoefficients{};

    static constexpr int oversamplingFactor = 4;
    static constexpr int numChannels = 2;
    /** Blocks longer than this are shaped in pieces, so the work buffer never grows on the audio thread. */
    static constexpr int chunkLength = 1024;
    static constexpr double dcBlockerFrequency = 5.0;

    juce::AudioBuffer<float> oversampled;
    std::array<juce::LagrangeInterpolator, numChannels> upsamplers, downsamplers;
    std::array<BiquadState, numChannels> lowPassStates;
    std::array<std::array<BiquadState, numChannels>, 2> antiAliasStates; // two sections before the rate is lowered
    std::array<DcBlockerState, numChannels> dcBlockerStates;
    std::atomic<int> order{0};

private:
    void clearFilterStates();
    void runLowPass (juce::AudioBuffer<float>& buffer, int channels, int numSamples,
                     std::array<BiquadState, numChannels>& states) const;
    void shapeChunk (float* const* channels, int channelCount, int numSamples, int chunkOrder);

    std::atomic<bool> clearRequested{false};
    std::atomic<double> dcBlockerPole{0.0};
};
