/*
 * Runs audio through three shelving filters in series, each channel with its own filter state;
 * design sets the coefficients that process then applies.
 */
#include "dsp/RIAA.h"

RiaaShelves::RiaaShelves (Side s)
    : side (s)
{
}

void RiaaShelves::design (double sampleRate)
{
    // A zero or negative rate leaves the earlier design and state as they were.
    if (sampleRate <= 0.0)
        return;

    for (int k = 0; k < numBands; ++k)
        for (auto& filter : bands[(size_t) k])
        {
            // Keeps the corner below half the rate: at 4000 Hz, 2122 becomes 1800.
            const float corner = juce::jmin (cornerFrequencies[(size_t) k], (float) (0.45 * sampleRate));
            filter.coefficients =
                side == Side::low
                    ? juce::dsp::IIR::Coefficients<float>::makeLowShelf (sampleRate, corner, shelfQ, shelfGain)
                    : juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, corner, shelfQ, shelfGain);
            filter.reset();
        }
}

void RiaaShelves::reset()
{
    for (auto& band : bands)
        for (auto& filter : band)
            filter.reset();
}

void RiaaShelves::process (juce::AudioBuffer<float>& buffer, int startSample)
{
    // Each band holds just two filters, so further channels pass unchanged.
    const int channels = juce::jmin (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    if (startSample < 0 || startSample >= numSamples)
        return;

    for (int c = 0; c < channels; ++c)
    {
        float* data = buffer.getWritePointer (c);
        for (int i = startSample; i < numSamples; ++i)
        {
            float x = data[i];
            // Per band, the shelved side ends at 0.5 * 1.4125 = 0.706 (-3 dB), the other at +3 dB.
            for (auto& band : bands)
                x = band[(size_t) c].processSample (x) * makeUpGain;
            data[i] = x;
        }
    }
}
