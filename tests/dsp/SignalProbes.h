/*
 * Sines are generated from phase zero at the start of the buffer, and a stretch of one channel is
 * reduced to an amplitude or a mean, which toDb can express as a level. The measurements do no
 * range checks: start + length must lie inside the buffer and length must not be zero, since both
 * divide by it.
 */
#pragma once

// Signal makers and measurements shared by the effect DSP tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace quintara::test
{
inline juce::AudioBuffer<float> makeSine (int channels, int length, double frequency, double sampleRate,
                                          float amplitude = 1.0f)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (
                c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
    return buffer;
}

/** Amplitude of the component at `frequency` over samples [start, start + length) of one channel (a single-bin
    DFT; choose lengths that hold whole periods). */
inline double amplitudeAt (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double frequency,
                           double sampleRate)
{
    double re = 0.0, im = 0.0;
    const float* data = buffer.getReadPointer (channel);
    for (int i = 0; i < length; ++i)
    {
        // The phase counts from the start of the buffer, not of the window. The result is a
        // magnitude, so a phase shift of the signal does not change it.
        const double phase = juce::MathConstants<double>::twoPi * frequency * (start + i) / sampleRate;
        re += data[start + i] * std::cos (phase);
        im += data[start + i] * std::sin (phase);
    }
    // Over whole periods a unit sine correlates to length / 2, so the factor 2 / length gives back
    // 1.
    return 2.0 * std::sqrt (re * re + im * im) / length;
}

inline double meanOf (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += buffer.getSample (channel, i);
    return sum / length;
}

// Takes an amplitude ratio, not a power ratio: 0.5 gives about -6.02 dB. Zero gives minus infinity
// and a negative ratio gives NaN.
inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace quintara::test
