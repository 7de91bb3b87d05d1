#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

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
        fadeLeft = 0;
        startAnew();
    }

    bool isPrepared() const noexcept { return ring.getNumSamples() > 1; }

    /** The delay a line holds beyond what is asked for now: a lookahead an effect grows to while it plays (a
        compressor's 10 ms) and the latency of an effect loaded later (an oversampler's block) fit without a new line.
        A new line starts silent: its first samples would be a gap in the dry signal, where a line that was fed all
        along plays its recent past (a longer line made while the sound plays takes it over: continueFrom). */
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
        startAnew();
    }

    /** Takes over another line's recent past and where it stands (its delay, a change still fading), so that this
        line plays on from the sample where that one stopped: a longer line made while the sound plays. Keeps its
        own length and fade (no allocation); a line that was never prepared hands over nothing. */
    void continueFrom (const DryDelay& other) noexcept
    {
        const int length = ring.getNumSamples(), otherLength = other.ring.getNumSamples();
        if (length <= 1 || otherLength <= 1)
            return;
        ring.clear();
        const int kept = juce::jmin (length - 1, otherLength);
        const int oldest = wrap (other.writePos - kept, otherLength);
        for (int ch = 0; ch < juce::jmin (ring.getNumChannels(), other.ring.getNumChannels()); ++ch)
        {
            const int first = juce::jmin (kept, otherLength - oldest);
            juce::FloatVectorOperations::copy (ring.getWritePointer (ch), other.ring.getReadPointer (ch, oldest), first);
            if (kept > first)
                juce::FloatVectorOperations::copy (ring.getWritePointer (ch, first), other.ring.getReadPointer (ch), kept - first);
        }
        writePos = kept;
        // Beyond what was kept lies a past this line never heard: a longer delay waits until the line holds it.
        filled = juce::jmin (other.filled, kept);
        startingAnew = other.startingAnew;
        heldDelay = juce::jmin (other.heldDelay, length - 1);
        fadeFrom = juce::jmin (other.fadeFrom, length - 1);
        fadeLeft = juce::jmin (other.fadeLeft, changeFade);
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
        // A line that starts anew holds silence, the same at every delay: it takes its first delay at once.
        if (startingAnew)
        {
            startingAnew = false;
            heldDelay = delay;
            fadeLeft = 0;
        }
        // A delay reaching further back than the past this line holds (one that took over a shorter line's) waits
        // until it does: played now, it would be a gap in the dry signal.
        if (delay > filled)
            delay = heldDelay;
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
        heard (n);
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
        heard (n);
    }

    /** After a prepare or a clear the line holds silence, which is the true past at every delay it has room for. */
    void startAnew() noexcept
    {
        filled = ring.getNumSamples();
        startingAnew = true;
    }

    void heard (int n) noexcept { filled = juce::jmin (ring.getNumSamples(), filled + n); }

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
    /** How far back the line holds the true past (a delay up to this reads what was played). */
    int filled = 0;
    bool startingAnew = true;
};

/** A DryDelay that the audio thread runs while other threads give it room for longer delays (a chain whose slots'
    latency grows past the line's spare room). A longer line is made off the audio thread and taken over at the
    start of the audio thread's next block with the old line's recent past, so that the dry side plays on without a
    step or a gap. The audio thread never allocates, locks or waits here; a thread that gives room waits, at most
    for one hand-over (a copy of the old line), for the audio thread. */
class GrowingDryDelay
{
public:
    /** Any thread but the audio thread: a silent line with room for delays up to maxDelay over blocks of maxBlock,
        whose changes of delay fade over changeFade samples (a new rate or block size: no past is carried). The audio
        thread takes it at its next block. */
    void prepare (int numChannels, int maxDelay, int maxBlock, int changeFade)
    {
        const Exclusive spare (*this);
        fadeSamples = changeFade;
        spare.post (numChannels, maxDelay, maxBlock, false);
    }

    /** Any thread but the audio thread: the fade of lines prepared from now on. */
    void setChangeFade (int samples)
    {
        const Exclusive spare (*this);
        fadeSamples = samples;
    }

    /** Any thread but the audio thread: room for delays up to maxDelay, made before a delay that long is asked for.
        A line too short is replaced by one with spare room (DryDelay::roomFor at sampleRate), which takes over at the
        audio thread's next block and plays on from this one's past. */
    void makeRoom (int numChannels, int maxDelay, int maxBlock, double sampleRate)
    {
        const Exclusive spare (*this);
        const auto& heard = lines[(size_t) (spare.wasPosted() ? 1 - live : live)];
        if (heard.isPrepared() && heard.fits (numChannels, maxDelay, maxBlock))
            return;
        spare.post (numChannels, juce::jmax (maxDelay, DryDelay::roomFor (sampleRate)), maxBlock, true);
    }

    /** Audio thread: DryDelay::process, on the longest line handed over so far. */
    void process (const juce::AudioBuffer<float>& in, int inStart, juce::AudioBuffer<float>& out, int outStart, int n,
                  int delay) noexcept
    {
        takeOver();
        lines[(size_t) live].process (in, inStart, out, outStart, n, delay);
    }

    /** Audio thread: the line forgets its past (what it held before a pause is not played after it). */
    void clear() noexcept
    {
        takeOver();
        lines[(size_t) live].clear();
    }

private:
    enum HandOver
    {
        idle,    // the spare line is no one's
        posted,  // the spare line waits for the audio thread
        taking,  // the audio thread takes the spare line over
        writing  // another thread prepares the spare line
    };

    /** A thread other than the audio thread holding the spare line, for as long as it lives. */
    class Exclusive
    {
    public:
        explicit Exclusive (GrowingDryDelay& o) : owner (o)
        {
            for (int state = owner.handOver.load();;)
            {
                if ((state == idle || state == posted)
                    && owner.handOver.compare_exchange_weak (state, writing, std::memory_order_acquire))
                {
                    before = state;
                    return;
                }
                std::this_thread::yield();
                state = owner.handOver.load();
            }
        }

        ~Exclusive() { owner.handOver.store (before, std::memory_order_release); }

        bool wasPosted() const noexcept { return before == posted; }

        /** Prepares the spare line and hands it to the audio thread. A line posted before and not yet taken is
            replaced; if it started anew, so does this one. */
        void post (int numChannels, int maxDelay, int maxBlock, bool carry) const
        {
            auto& spare = owner.lines[(size_t) (1 - owner.live)];
            spare.prepare (numChannels, maxDelay, maxBlock);
            spare.setChangeFade (owner.fadeSamples);
            owner.carryPast = carry && (before != posted || owner.carryPast);
            before = posted;
        }

    private:
        GrowingDryDelay& owner;
        mutable int before = idle;
    };

    void takeOver() noexcept
    {
        int expected = posted;
        if (! handOver.compare_exchange_strong (expected, taking, std::memory_order_acquire))
            return;
        auto& next = lines[(size_t) (1 - live)];
        if (carryPast)
            next.continueFrom (lines[(size_t) live]);
        live = 1 - live;
        handOver.store (idle, std::memory_order_release);
    }

    std::array<DryDelay, 2> lines;
    /** The line the audio thread runs; changed only by the audio thread while it takes the spare over. */
    int live = 0;
    std::atomic<int> handOver{idle};
    /** Of the posted line: it plays on from the live line's past (else it starts silent). */
    bool carryPast = false;
    int fadeSamples = 0;
};
