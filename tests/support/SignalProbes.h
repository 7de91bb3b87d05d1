#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace quintara::test
{
/** Frequency of the strongest partial of count samples (at most 2^order): Hann window, FFT of size
    2^order, parabolic interpolation of the log magnitudes around the peak. 0 without samples. */
inline double strongestPartialHz (const float* samples, int count, double sampleRate, int order)
{
    const int size = 1 << order;
    count = juce::jmin (count, size);
    if (samples == nullptr || count < 2)
        return 0.0;
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    for (int i = 0; i < count; ++i)
        data[(size_t) i] = samples[i] * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (count - 1)));
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    int best = 1;
    for (int k = 2; k < size / 2 - 1; ++k)
        if (data[(size_t) k] > data[(size_t) best])
            best = k;
    const double a = std::log (data[(size_t) best - 1] + 1e-12), b = std::log (data[(size_t) best] + 1e-12),
                 c = std::log (data[(size_t) best + 1] + 1e-12);
    const double denominator = a - 2.0 * b + c;
    const double shift = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return (best + shift) * sampleRate / size;
}
} // namespace quintara::test
