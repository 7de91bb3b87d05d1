/*
 * Crossfades over a jump with a ring that holds the decaying old signal and a gain that raises the
 * live signal in decibels. `addFade` writes the tail relative to `writePosition`, so it has to run
 * before `processFades` handles the block in which the jump lies. `processFades` mixes the ring
 * in, zeroes what it has played and moves the position on; `ringToClear` tells it when the ring is
 * silent again and a block can pass untouched.
 */
#include "dsp/SkipFader.h"

namespace
{
float gainFromDb (float db)
{
    // Gives exactly 0 at the silence floor and exactly 1 at 0 dB, which the test for an untouched
    // block relies on; -20 dB gives 0.1.
    return db <= SkipFader::silenceDb ? 0.0f : std::pow (10.0f, db / 20.0f);
}
} // namespace

SkipFader::SkipFader()
{
    setFadeLength (fadeLength);
}

SkipFader::~SkipFader() = default;

void SkipFader::setFadeLength (int samples)
{
    fadeLength = juce::jmax (0, samples);
    fadeBuffer.setSize (2, ringFades * fadeLength);
    fadeBuffer.clear();
    ringToClear = 0;
    fadeGainDb.reset (fadeLength);
    fadeGainDb.setCurrentAndTargetValue (0.0f);

    // A shorter ring would leave the mix position outside it, and the fader would stop working for good.
    const int ringLength = fadeBuffer.getNumSamples();
    writePosition = ringLength > 0 ? writePosition % ringLength : 0;
}

void SkipFader::addFade (double startPosition, const juce::AudioBuffer<float>& source, float level, float speed,
                         int writeOffset)
{
    if (fadeLength < 1)
    {
        fadeGainDb.setCurrentAndTargetValue (0.0f);
    }
    else
    {
        // Restarts the ramp from -80 dB: with 2000 samples it climbs 0.04 dB per sample and stands
        // at -40 dB halfway. This comes before the checks below, so the live signal fades in even
        // when no tail is captured.
        fadeGainDb.setCurrentAndTargetValue (fadeInStartDb);
        fadeGainDb.setTargetValue (0.0f);
    }

    const int n = source.getNumSamples();
    const int ringLength = fadeBuffer.getNumSamples();
    // Written as a negated comparison so that a NaN level is rejected too.
    if (!std::isfinite (startPosition) || !std::isfinite (speed) || !(level >= 0.0001f) || startPosition < 0.0
        || startPosition >= n || std::abs (speed) < 0.001f || ringLength == 0)
        return;

    // The tail ends early where the source does: 5000 samples read from 4000 leave 1000 of a 2000
    // sample fade, and the fade-out is compressed into them.
    const int length = (double) fadeLength + startPosition < n ? fadeLength : (int) (n - startPosition);
    if (length < 50)
        return;

    ringToClear = ringLength;
    const float startDb = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), silenceDb) : silenceDb;
    const int channels = juce::jmin (source.getNumChannels(), fadeBuffer.getNumChannels());

    double p = startPosition;
    for (int k = 0; k < length; ++k)
    {
        // Advanced before reading, because the sample at the start position itself has already
        // been played.
        p += speed;
        // Interpolation needs the sample after `p` as well. Skipped rather than ended, and the
        // ring slot keeps what it held.
        if (p < 0.0 || p + 1.0 > n - 1)
            continue;

        // A straight line in decibels: from level 1 over 2000 samples, k = 1000 gives -50 dB, a
        // gain of about 0.003.
        const float db = startDb + (silenceDb - startDb) * (float) k / (float) length;
        const float gain = gainFromDb (db);
        // writeOffset may be any int; keep the index inside the ring whatever its sign.
        const int ringIndex =
            (int) (((long long) writeOffset + k + writePosition) % ringLength + ringLength) % ringLength;

        const int i0 = (int) p;
        const float frac = (float) (p - (double) i0);
        for (int c = 0; c < channels; ++c)
        {
            const float* src = source.getReadPointer (c);
            const float value = frac == 0.0f ? src[i0] : src[i0] + frac * (src[i0 + 1] - src[i0]);
            fadeBuffer.setSample (c, ringIndex, value * gain);
        }
    }
}

void SkipFader::processFades (juce::dsp::AudioBlock<float> block)
{
    const int ringLength = fadeBuffer.getNumSamples();
    const int numSamples = (int) block.getNumSamples();
    // Also covers a fade length of 0, where the ring is empty and position 0 is already past its
    // end.
    if (writePosition >= ringLength || numSamples == 0)
        return;

    const int numChannels = (int) block.getNumChannels();
    float* ring0 = fadeBuffer.getWritePointer (0);
    float* ring1 = fadeBuffer.getWritePointer (1);
    float* out0 = numChannels > 0 ? block.getChannelPointer (0) : nullptr;
    float* out1 = numChannels > 1 && !skipSecondChannel ? block.getChannelPointer (1) : nullptr;

    // Between fades the gain stands still: it is worked out once for the block instead of once a sample.
    if (! fadeGainDb.isSmoothing())
    {
        const float gain = gainFromDb (fadeGainDb.getCurrentValue());
        if (ringToClear == 0 && gain == 1.0f)
        {
            // Nothing to mix in and a gain of one: the block stays as it is; only the ring's position moves on.
            writePosition = (int) (((long long) writePosition + numSamples) % ringLength);
            return;
        }
        ringToClear = juce::jmax (0, ringToClear - numSamples);
        for (int done = 0; done < numSamples;)
        {
            // Cuts the block where the ring wraps: at position 19900 of 20000, a block of 512 runs
            // as 100 and then 412 samples.
            const int run = juce::jmin (numSamples - done, ringLength - writePosition);
            for (auto [out, ring] : {std::pair<float*, float*> (out0, ring0), std::pair<float*, float*> (out1, ring1)})
                if (out != nullptr)
                {
                    float* o = out + done;
                    float* r = ring + writePosition;
                    for (int j = 0; j < run; ++j)
                        o[j] = o[j] * gain + r[j];
                    std::fill (r, r + run, 0.0f);
                }
            done += run;
            writePosition += run;
            if (writePosition >= ringLength)
                writePosition = 0;
        }
        return;
    }

    ringToClear = juce::jmax (0, ringToClear - numSamples);
    for (int j = 0; j < numSamples; ++j)
    {
        const float gain = gainFromDb (fadeGainDb.getNextValue());
        if (out0 != nullptr)
        {
            out0[j] = out0[j] * gain + ring0[writePosition];
            // Zeroed once played, or the tail would sound again when the position next comes
            // round.
            ring0[writePosition] = 0.0f;
        }
        if (out1 != nullptr)
        {
            out1[j] = out1[j] * gain + ring1[writePosition];
            ring1[writePosition] = 0.0f;
        }
        if (++writePosition >= ringLength)
            writePosition = 0;
    }
}

void SkipFader::processFades (juce::AudioBuffer<float>& buffer)
{
    processFades (juce::dsp::AudioBlock<float> (buffer));
}
