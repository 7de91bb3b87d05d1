#pragma once

#include "host/InternalPlugin.h"

#include <functional>

namespace quintara::test
{
/** How many wave generators in the processor's saved state, as a host gets it, have this wave type:
    a wave picked in an editor counts only once it is in what the host saves. */
inline int savedWaves (InternalPlugin& p, int waveType)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    int count = 0;
    std::function<void (const juce::ValueTree&)> visit = [&] (const juce::ValueTree& t)
    {
        if (t.hasProperty ("waveType") && (int) t["waveType"] == waveType)
            ++count;
        for (const auto& child : t)
            visit (child);
    };
    visit (juce::ValueTree::readFromData (state.getData(), state.getSize()));
    return count;
}
} // namespace quintara::test
