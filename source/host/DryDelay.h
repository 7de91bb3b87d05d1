#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** Holds the dry side of a mix back by a whole number of samples, so that it meets a wet side that
    arrives that much later (an effect's lookahead, a convolution's block, a chain of such effects).
    The delay may change from block to block.

    Storage is made by prepare (off the audio thread); process never allocates. A delay longer than
    the storage allows is held at the longest one it has room for. */
class DryDelay
{
public:
    /** Room for delays up to maxDelay samples over blocks of up to maxBlock samples (allocates). */
    void prepare (int numChannels, int maxDelay, int maxBlock)
    {
        // Exactly as long as asked: a chain slot's line at the oversampled rate is a quarter of a megabyte, and
        // rounding it up to a power of two made each instance write through 40% more.
        const int length = juce::jmax (1, maxDelay) + juce::jmax (1, maxBlock);
        ring.setSize (juce::jmax (1, numChannels), length);
        ring.clear();
        writePos = 0;
    }

    bool isPrepared() const noexcept { return ring.getNumSamples() > 1; }

    /** The delay a line holds beyond what is asked for now: a lookahead an effect grows to while it plays (a
        compressor's 10 ms) and the latency of an effect loaded later (an oversampler's block) fit without a new line.
        A new line starts silent: its first samples would be a gap in the dry signal, where a line that was fed all
        along plays its recent past. */
    static int roomFor (double sampleRate) noexcept { return (int) std::ceil (sampleRate * 0.05); }

    /** The longest delay this storage holds. */
    int getMaxDelay() const noexcept { return juce::jmax (0, ring.getNumSamples() - 1); }

    /** Whether delays up to maxDelay over blocks of maxBlock fit without a new prepare. */
    bool fits (int numChannels, int maxDelay, int maxBlock) const noexcept
    {
        return ring.getNumChannels() >= numChannels && ring.getNumSamples() >= juce::jmax (1, maxDelay) + juce::jmax (1, maxBlock);
    }

    void clear() noexcept
    {
        ring.clear();
        writePos = 0;
        fadeLeft = 0;
    }

    /** Over how many samples a change of the delay crossfades from the old delay's samples to the new one's,
        instead of jumping (a jump is a click in a sound that plays on); 0, the default, jumps. */
    void setChangeFade (int samples) noexcept { changeFade = juce::jmax (0, samples); }

    /** Takes n samples of `in` from inStart into the line and writes the samples of `delay` samples
        ago to `out` from outStart (in and out may be the same buffer, at the same place). Channels
        beyond the line's pass undelayed. */
    void process (const juce::AudioBuffer<float>& in, int inStart, juce::AudioBuffer<float>& out, int outStart, int n,
                  int delay) noexcept
    {
        const int length = ring.getNumSamples();
        if (length <= 1 || n <= 0)
            return;
        delay = juce::jlimit (0, length - 1, delay);
        // A change that comes while one fades waits for that fade's end: a fade started over from where the first
        // was heading would jump from the blend heard now (several slots' delays change one after another).
        if (fadeLeft == 0 && delay != heldDelay)
        {
            if (changeFade > 0)
            {
                fadeFrom = heldDelay;
                fadeLeft = changeFade;
            }
            heldDelay = delay;
        }
        if (fadeLeft > 0)
        {
            fadeBetween (in, inStart, out, outStart, n, heldDelay);
            return;
        }
        const int channels = juce::jmin (in.getNumChannels(), out.getNumChannels());
        const int lineChannels = juce::jmin (channels, ring.getNumChannels());

        // Pieces no longer than the line's length minus the delay: each piece is written in first and
        // then read out, and its reads never reach a place this piece has overwritten.
        for (int done = 0; done < n;)
        {
            const int piece = juce::jmin (n - done, length - delay);
            const int readPos = wrap (writePos - delay, length);
            for (int ch = 0; ch < lineChannels; ++ch)
            {
                copyIn (ch, writePos, in.getReadPointer (ch, inStart + done), piece);
                copyOut (ch, readPos, out.getWritePointer (ch, outStart + done), piece);
            }
            for (int ch = lineChannels; ch < channels; ++ch)
                if (&in != &out || inStart != outStart)
                    out.copyFrom (ch, outStart + done, in, ch, inStart + done, piece);
            writePos = wrap (writePos + piece, length);
            done += piece;
        }
    }

private:
    /** process, sample by sample, while a change of the delay crossfades. */
    void fadeBetween (const juce::AudioBuffer<float>& in, int inStart, juce::AudioBuffer<float>& out, int outStart, int n,
                      int delay) noexcept
    {
        const int length = ring.getNumSamples();
        const int channels = juce::jmin (in.getNumChannels(), out.getNumChannels());
        const int lineChannels = juce::jmin (channels, ring.getNumChannels());
        const int from = juce::jlimit (0, length - 1, fadeFrom);
        int left = fadeLeft;
        for (int ch = 0; ch < lineChannels; ++ch)
        {
            auto* line = ring.getWritePointer (ch);
            const auto* src = in.getReadPointer (ch, inStart);
            auto* dest = out.getWritePointer (ch, outStart);
            int pos = writePos;
            left = fadeLeft;
            for (int i = 0; i < n; ++i)
            {
                line[pos] = src[i];
                const auto oldSide = line[wrap (pos - from, length)];
                const auto newSide = line[wrap (pos - delay, length)];
                const auto t = left > 0 ? 1.0f - (float) left / (float) changeFade : 1.0f;
                dest[i] = oldSide + t * (newSide - oldSide);
                if (left > 0)
                    --left;
                if (++pos == length)
                    pos = 0;
            }
        }
        for (int ch = lineChannels; ch < channels; ++ch)
            if (&in != &out || inStart != outStart)
                out.copyFrom (ch, outStart, in, ch, inStart, n);
        writePos = (writePos + n) % length;
        fadeLeft = lineChannels > 0 ? left : juce::jmax (0, fadeLeft - n);
    }

    /** A position within the line, from one at most a line's length before or after it. */
    static int wrap (int pos, int length) noexcept { return pos < 0 ? pos + length : (pos >= length ? pos - length : pos); }

    void copyIn (int ch, int pos, const float* src, int count) noexcept
    {
        const int first = juce::jmin (count, ring.getNumSamples() - pos);
        auto* dest = ring.getWritePointer (ch);
        juce::FloatVectorOperations::copy (dest + pos, src, first);
        if (count > first)
            juce::FloatVectorOperations::copy (dest, src + first, count - first);
    }

    void copyOut (int ch, int pos, float* dest, int count) const noexcept
    {
        const int first = juce::jmin (count, ring.getNumSamples() - pos);
        const auto* src = ring.getReadPointer (ch);
        juce::FloatVectorOperations::copy (dest, src + pos, first);
        if (count > first)
            juce::FloatVectorOperations::copy (dest + first, src, count - first);
    }

    juce::AudioBuffer<float> ring;
    int writePos = 0;
    int changeFade = 0, heldDelay = 0, fadeFrom = 0, fadeLeft = 0;
};
