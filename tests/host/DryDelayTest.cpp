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

// A line grown while the sound plays (a chain's slots outgrowing its spare room) takes over the shorter line's past:
// every sample out is one the line was fed, at the old delay, the new one or a blend of the two, never a gap. A new
// delay within the past carried over fades in at once; one reaching further back waits until the line holds it.
TEST (DryDelay, ALongerLinePlaysOnFromTheShorterOnesPast)
{
    struct Case
    {
        const char* name;
        int grownDelay;
        /** Samples after the change until the new delay holds. */
        int heldFrom;
    };
    // The first line holds 100 + 32 samples, all carried over at block 10; a delay of 400 waits 9 blocks for its past.
    const std::vector<Case> cases{{"within the carried past", 120, 40}, {"beyond it", 400, 9 * 32 + 40}};
    constexpr int block = 32, fade = 40, change = 10 * block;
    for (const auto& c : cases)
    {
        GrowingDryDelay line;
        line.prepare (2, 100, block, fade);
        std::vector<float> out;
        juce::AudioBuffer<float> b (2, block);
        for (int k = 0; k < 40 * block; k += block)
        {
            if (k == change)
                line.makeRoom (2, c.grownDelay, block, 0.0);
            const int delay = k < change ? 50 : c.grownDelay;
            for (int s = 0; s < block; ++s)
            {
                b.setSample (0, s, (float) (k + s + 1));
                b.setSample (1, s, -(float) (k + s + 1));
            }
            line.process (b, 0, b, 0, block, delay);
            for (int s = 0; s < block; ++s)
                out.push_back (b.getSample (0, s));
        }
        for (int k = 50; k < (int) out.size(); ++k)
        {
            const float oldSide = (float) (k - 50 + 1), newSide = (float) (k - c.grownDelay + 1);
            if (k >= change + c.heldFrom)
                ASSERT_EQ (out[(size_t) k], newSide) << c.name << ", sample " << k;
            else
            {
                ASSERT_LE (out[(size_t) k], oldSide) << c.name << ", sample " << k;
                ASSERT_GE (out[(size_t) k], juce::jmax (1.0f, newSide)) << c.name << ", sample " << k;
            }
        }
    }
}

// A prepared line starts silent at its first delay (the past before the first block is silence), without fading in
// from the undelayed input; prepared again (a new rate), it carries nothing over.
TEST (DryDelay, APreparedLineStartsSilentAtItsFirstDelay)
{
    GrowingDryDelay line;
    for (int round = 0; round < 2; ++round)
    {
        line.prepare (2, 100, 32, 40);
        juce::AudioBuffer<float> b (2, 32);
        for (int k = 0; k < 4 * 32; k += 32)
        {
            for (int s = 0; s < 32; ++s)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, s, (float) (k + s + 1));
            line.process (b, 0, b, 0, 32, 70);
            for (int s = 0; s < 32; ++s)
                ASSERT_EQ (b.getSample (0, s), k + s >= 70 ? (float) (k + s - 70 + 1) : 0.0f) << round << ": " << k + s;
        }
    }
}
