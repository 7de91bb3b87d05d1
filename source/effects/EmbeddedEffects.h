#pragma once

#include "host/InternalPlugin.h"

/** A two-channel view of the first samples of storage (prepared for the longest block) holding channels 0 and 1
    of the block; a one-channel block feeds both. Nothing is allocated. */
inline juce::AudioBuffer<float> stereoWorkCopy (juce::AudioBuffer<float>& storage, const juce::AudioBuffer<float>& block)
{
    const int n = block.getNumSamples();
    juce::AudioBuffer<float> work (storage.getArrayOfWritePointers(), 2, 0, n);
    work.copyFrom (0, 0, block, 0, 0, n);
    work.copyFrom (1, 0, block, 1 % block.getNumChannels(), 0, n);
    return work;
}

/** Copies the work back into the block's channels 0 and 1 (as many as it has). */
inline void copyStereoBack (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& work)
{
    for (int c = 0; c < juce::jmin (2, block.getNumChannels()); ++c)
        block.copyFrom (c, 0, work, c, 0, block.getNumSamples());
}
