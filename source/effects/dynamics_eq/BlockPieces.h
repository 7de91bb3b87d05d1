#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Runs `process` on consecutive pieces of at most `longest` samples of the buffer (views into it: nothing is
    copied or allocated) and returns true; returns false, running nothing, when the buffer is not that long. The
    effects use it for blocks longer than they were prepared for. */
template <typename Process>
bool processInPieces (juce::AudioBuffer<float>& buffer, int longest, Process&& process)
{
    const int n = buffer.getNumSamples();
    if (longest <= 0 || n <= longest)
        return false;
    for (int start = 0; start < n; start += longest)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (longest, n - start));
        process (piece);
    }
    return true;
}
