#pragma once

#include <juce_core/juce_core.h>

#include <random>

namespace quintara::test
{
/** The i-th of a series of damaged states a restore must survive: even i gives up to maxRandomSize
    random bytes, odd i the good state cut at a random length with a few bytes changed. */
inline juce::MemoryBlock damagedState (const juce::MemoryBlock& good, std::mt19937& rng, int i,
                                       size_t maxRandomSize = 400, int changedBytes = 1)
{
    juce::MemoryBlock data;
    if (i % 2 == 0)
    {
        data.setSize ((size_t) (rng() % maxRandomSize));
        for (size_t k = 0; k < data.getSize(); ++k)
            data[k] = (char) rng();
        return data;
    }
    data = good;
    data.setSize (good.getSize() > 0 ? (size_t) (rng() % good.getSize()) : 0);
    for (int k = 0; k < changedBytes && data.getSize() > 0; ++k)
        data[(size_t) (rng() % data.getSize())] = (char) rng();
    return data;
}
} // namespace quintara::test
