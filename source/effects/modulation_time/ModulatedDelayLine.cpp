/*
 * Keeps a circular stereo line with a write head and a fractional read head, and turns an LFO
 * curve into read-head steps for the resampler. A block goes through writeToDelayLine() first and
 * readFromDelayLine() second; the second call moves both heads, so each write needs its read.
 * Exact head positions stay private, and rounded copies are published at the end of each read and
 * prepare.
 */
#include "effects/modulation_time/ModulatedDelayLine.h"
#include "dsp/TouchedBuffer.h"

#include <cmath>

ModulatedDelayLine::ModulatedDelayLine()
{
    // These sizes agree with blockCapacity and delayLength below, so the object is consistent
    // before its first prepare.
    delayBuffer.setSize (2, 2048);
    delayBuffer.clear();
    wetBuffer.setSize (2, 512);
    wetBuffer.clear();
    readSteps.insertMultiple (0, 0.0f, 512);
    blockCapacity = 512;
    delayLength = 2048;
}

ModulatedDelayLine::~ModulatedDelayLine() = default;

void ModulatedDelayLine::prepareDelayLine (int lineLength, int maxBlock)
{
    lineLength = juce::jmax (1, lineLength);
    maxBlock = juce::jmax (1, maxBlock);

    // Measured before delayLength changes, because the distance is taken modulo the old length.
    const double distance = getHeadDistance();
    if (delayBuffer.getNumChannels() != 2 || delayBuffer.getNumSamples() != lineLength)
        delayBuffer.setSize (2, lineLength);
    clearTouchingEveryPage (delayBuffer);
    delayLength = lineLength;

    // Compared with blockCapacity, since each read sets wetBuffer's own sample count to the block
    // just processed.
    if (wetBuffer.getNumChannels() != 2 || blockCapacity != maxBlock)
        wetBuffer.setSize (2, maxBlock);
    wetBuffer.clear();
    readSteps.ensureStorageAllocated (maxBlock);
    readSteps.resize (maxBlock);
    blockCapacity = maxBlock;

    // The heads keep their distance inside the new length.
    writeHead %= lineLength;
    readHead = std::fmod ((double) writeHead - std::fmod (distance, (double) lineLength) + lineLength, (double) lineLength);
    publishPositions();
    resampler.prepareToPlay (0);
}

float ModulatedDelayLine::getHeadDistance() const noexcept
{
    // Adding the length handles a write head that has wrapped: write 100, read 86300 and length
    // 88200 give 2000.
    const double length = (double) juce::jmax (1, delayLength.load());
    return (float) std::fmod ((double) writePosition.load() - (double) readPosition.load() + length, length);
}

void ModulatedDelayLine::publishPositions() noexcept
{
    writePosition.store ((float) writeHead, std::memory_order_relaxed);
    readPosition.store ((float) readHead, std::memory_order_relaxed);
}

void ModulatedDelayLine::writeToDelayLine (const juce::AudioBuffer<float>& input, int numSamples)
{
    const int length = delayBuffer.getNumSamples();
    numSamples = juce::jmin (numSamples, input.getNumSamples());
    if (length <= 0 || numSamples <= 0)
        return;

    // A block that crosses the end is split: with length 88200 and w = 88000, 512 samples become
    // 200 at the end and 312 at the start.
    const int w = writeHead % length;
    for (int c = 0; c < juce::jmin (2, input.getNumChannels()); ++c)
    {
        const float* in = input.getReadPointer (c);
        int done = 0, at = w;
        while (done < numSamples)
        {
            const int run = juce::jmin (numSamples - done, length - at);
            delayBuffer.copyFrom (c, at, in + done, run);
            done += run;
            at = 0;
        }
    }
}

void ModulatedDelayLine::readFromDelayLine (const float* lfo, int numSamples, float baseDelay, float targetDepth)
{
    const int length = delayBuffer.getNumSamples();
    numSamples = juce::jmin (numSamples, blockCapacity);
    if (length <= 0 || numSamples <= 0 || lfo == nullptr)
        return;

    // A non-finite depth would be kept in lastDepthSamples and spoil the following blocks too, so
    // the previous depth is held.
    if (!std::isfinite (targetDepth))
        targetDepth = lastDepthSamples;

    // The last argument keeps the existing allocation, which is large enough because numSamples is
    // limited to blockCapacity.
    wetBuffer.setSize (2, numSamples, false, false, true);
    wetBuffer.clear();

    // Read-head positions, the read head expressed on the write head's side of the wrap.
    const double L = (double) length;
    double w = (double) writeHead;
    double p = readHead;
    const double start = p;
    const float d0 = lastDepthSamples;
    float* steps = readSteps.getRawDataPointer();
    for (int i = 0; i < numSamples; ++i)
    {
        // Without this shift the wrap would look like a jump of a whole line. With w = 100, p =
        // 86299 and L = 88200, p becomes -1901; an unmodulated distance of 2000 gives q = -1900
        // and a step of 1.
        if (p > w)
            p -= L;
        // Gliding from 0 to 100 over four samples gives 0, 25, 50 and 75; the target itself is
        // where the next block begins.
        const float d = d0 + ((float) i / (float) numSamples) * (targetDepth - d0);
        const double q = w - (double) baseDelay - (double) (d * (1.0f - lfo[i]));
        steps[i] = (float) (q - p);
        p = q;
        w += 1.0;
    }
    // Brings a position that ran below zero back into the line; a non-finite one from bad LFO
    // values restarts at 0.
    readHead = std::fmod (p + L, L);
    if (!std::isfinite (readHead) || readHead < 0.0)
        readHead = 0.0;
    writeHead = (int) std::fmod (w + L, L);

    resampler.resampleFromCircularBuffer (delayBuffer, wetBuffer, steps, (float) start, numSamples);
    lastDepthSamples = targetDepth;

    // A jump of the read head: the old head carries on at its old speed and fades out while the new one
    // fades in. The jumps come in ascending order, so one running sum serves them all.
    double travelled = 0.0;
    int summedUpTo = 0;
    for (const float jump : resampler.jumpPositions)
    {
        const int b = juce::jlimit (0, numSamples, (int) jump);
        while (summedUpTo < b)
            travelled += (double) steps[summedUpTo++];
        // The step just before the jump is the old head's speed. A jump at sample 0 has no earlier
        // step here, so its speed is 0.
        const float speed = b > 0 ? steps[b - 1] : 0.0f;
        const double position = std::fmod (std::trunc (start + travelled), L);
        skipFader.addFade (position, delayBuffer, 1.0f, speed, b);
    }
    skipFader.processFades (juce::dsp::AudioBlock<float> (wetBuffer).getSubBlock (0, (size_t) numSamples));

    publishPositions();
}
