#include "host/DryDelay.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** Feeds a ramp (sample k has the value k + 1) through a line in blocks of the given sizes, in place, and returns
    the left channel out; the right channel carries the ramp negated. */
std::vector<float> rampThrough (DryDelay& line, const std::vector<int>& blockSizes, const std::vector<int>& delays)
{
    std::vector<float> out;
    juce::AudioBuffer<float> b (2, 4096);
    int k = 0;
    for (size_t i = 0; i < blockSizes.size(); ++i)
    {
        const int n = blockSizes[i];
        for (int s = 0; s < n; ++s)
        {
            b.setSample (0, s, (float) (k + s + 1));
            b.setSample (1, s, -(float) (k + s + 1));
        }
        line.process (b, 0, b, 0, n, delays[i]);
        for (int s = 0; s < n; ++s)
        {
            EXPECT_EQ (b.getSample (1, s), -b.getSample (0, s));
            out.push_back (b.getSample (0, s));
        }
        k += n;
    }
    return out;
}
} // namespace

// A line is as long as its longest delay and block ask, not rounded up: its reads and writes wrap at that length,
// over blocks of every size a host sends and delays that change from block to block.
TEST (DryDelay, HoldsEachSampleBackByTheDelayAcrossTheLinesEnd)
{
    struct Case
    {
        int maxDelay, maxBlock;
        std::vector<int> blocks, delays;
    };
    const std::vector<Case> cases{
        {100, 64, {64, 1, 63, 17, 64, 64, 64, 33, 64, 5, 64, 64}, {37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37}},
        {100, 64, {64, 64, 64, 64, 64, 64, 64, 64}, {0, 0, 100, 100, 12, 12, 99, 99}},
        {4800, 2048, {2048, 1000, 2048, 2048, 7, 2048, 2048, 2048, 2048}, {4800, 4800, 4800, 4800, 4800, 4800, 4800, 3, 3}},
    };
    for (const auto& c : cases)
    {
        DryDelay line;
        line.prepare (2, c.maxDelay, c.maxBlock);
        EXPECT_EQ (line.getMaxDelay(), c.maxDelay + c.maxBlock - 1);
        const auto out = rampThrough (line, c.blocks, c.delays);
        int k = 0;
        for (size_t i = 0; i < c.blocks.size(); ++i)
            for (int s = 0; s < c.blocks[i]; ++s, ++k)
            {
                const int source = k - c.delays[i];
                ASSERT_EQ (out[(size_t) k], source >= 0 ? (float) (source + 1) : 0.0f)
                    << "max delay " << c.maxDelay << ", block " << i << ", sample " << s;
            }
    }
}

// A change of the delay crossfades from the old delay's samples to the new one's, then holds the new one.
TEST (DryDelay, AChangeOfTheDelayFadesAcrossTheLinesEnd)
{
    DryDelay line;
    line.prepare (2, 90, 32);
    line.setChangeFade (40);
    std::vector<int> blocks (20, 32), delays (20, 10);
    for (size_t i = 8; i < delays.size(); ++i)
        delays[i] = 75;
    const auto out = rampThrough (line, blocks, delays);
    const int change = 8 * 32;
    for (int k = change; k < (int) out.size(); ++k)
    {
        const float oldSide = (float) (k - 10 + 1), newSide = (float) (k - 75 + 1);
        if (k >= change + 40)
            ASSERT_EQ (out[(size_t) k], newSide) << k;
        else
        {
            ASSERT_LE (out[(size_t) k], oldSide) << k;
            ASSERT_GE (out[(size_t) k], newSide) << k;
        }
    }
}
