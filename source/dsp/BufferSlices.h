#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Runs fn on consecutive pieces of the buffer of at most maxPiece samples each (views, no copies), so
    that a block longer than the buffers were prepared for is processed without allocating. */
template <typename Fn>
void forEachPiece (juce::AudioBuffer<float>& buffer, int maxPiece, Fn&& fn)
{
    const int n = buffer.getNumSamples();
    if (n <= maxPiece || maxPiece < 1)
    {
        fn (buffer);
        return;
    }
    for (int start = 0; start < n; start += maxPiece)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (maxPiece, n - start));
        fn (piece);
    }
}

/** Runs `process` on consecutive pieces of at most `longest` samples of the buffer and returns true; returns
    false, running nothing, when the buffer is not that long. The effects use it for blocks longer than they
    were prepared for. */
template <typename Process>
bool processInPieces (juce::AudioBuffer<float>& buffer, int longest, Process&& process)
{
    if (longest <= 0 || buffer.getNumSamples() <= longest)
        return false;
    forEachPiece (buffer, longest, process);
    return true;
}
