#pragma once

#include "dsp/LiveResampler.h"
#include "dsp/SkipFader.h"

#include <atomic>

/** The modulated delay line of the chorus, the flanger and the vibrato.

    A block is written at an integer write head; the read head trails it by a base distance plus
    d × (1 - λ), where λ is the LFO's value for the sample and d a depth in samples that glides linearly
    across the block from the previous block's value to the new one. The read is interpolated by a
    `LiveResampler`, which gets one read-head increment per sample; a jump of more than 64 samples in
    one sample is covered by a `SkipFader` crossfade that carries the old read head on.

    Each wet sample is read at the position computed for the sample before it (the resampler reads, then
    steps), so with no modulation the wet signal is the input one sample (plus the base distance) late.

    The heads are kept in double precision between blocks, so the read position stays exact to well
    below a sample however long the line; the resampler takes its increments as floats. Only the
    owner's audio thread (and its prepare) touches the line; the positions are published as atomics
    for editors. */
class ModulatedDelayLine
{
public:
    ModulatedDelayLine();
    virtual ~ModulatedDelayLine();

    /** Sizes the line to lineLength samples (cleared) and the block arrays to maxBlock samples. The heads
        keep their distance; they are brought inside the new length. */
    void prepareDelayLine (int lineLength, int maxBlock);

    /** Writes numSamples of the first two channels of input at the write head (the head does not move). */
    void writeToDelayLine (const juce::AudioBuffer<float>& input, int numSamples);

    /** Fills numSamples of wetBuffer from the line. lfo holds one value per sample; baseDelay is the fixed
        part of the distance; targetDepth is d at the end of the block. Moves both heads on. */
    void readFromDelayLine (const float* lfo, int numSamples, float baseDelay, float targetDepth);

    /** The line's length in samples, readable from any thread. */
    int getDelayLineLength() const noexcept { return delayLength.load (std::memory_order_relaxed); }
    /** The distance between the write head and the read head after the last block, in samples. */
    float getHeadDistance() const noexcept;
    /** The most samples one block may have without being split. */
    int getBlockCapacity() const noexcept { return blockCapacity; }

    LiveResampler resampler;
    SkipFader skipFader;
    juce::AudioBuffer<float> delayBuffer;
    juce::AudioBuffer<float> wetBuffer;
    juce::Array<float> readSteps;
    /** Where the next block is written and where the read head stood after the last block; published for
        editors (the audio thread keeps its own exact copies). */
    std::atomic<float> writePosition{0.0f}, readPosition{0.0f};
    float lastDepthSamples = 0.0f;

private:
    void publishPositions() noexcept;

    int writeHead = 0;
    double readHead = 0.0;
    int blockCapacity = 0;
    std::atomic<int> delayLength{0};

    JUCE_DECLARE_NON_COPYABLE (ModulatedDelayLine)
};
