#pragma once

#include "host/InternalPlugin.h"
#include "support/MessagePump.h"

namespace quintara::test
{
/** Keeps processing blocks (as a running host does) until every requested restore of the processor
    has been applied; false when that takes longer than timeoutMs. */
inline bool processUntilRestored (InternalPlugin& p, int blockSize, int timeoutMs = 20000)
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    return pumpUntil (
        [&]
        {
            b.clear();
            p.processBlock (b, m);
            return ! p.isRestorePending() && ! p.getLoadSaveThread()->isThreadRunning();
        },
        timeoutMs);
}
} // namespace quintara::test
