// The two-channel biquad at every width this processor runs: the plain loop, which the narrowest limit takes,
// steps one sample at a time; the vector loops step two at once and must agree with it to double rounding.

#include "dsp/BiquadPair.h"
#include "dsp/FilterBand.h"

#include "support/SimdLevels.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quintara::test;

namespace
{
// What one run leaves behind: both channels' output and the two recursion states of each, so that
// a test can compare the states as well as the samples.
struct PairRun
{
    std::vector<float> left, right;
    double leftState[2]{}, rightState[2]{};
};

// Filters both inputs at the given limit, from fixed starting states. The loop counts by inL
// alone, so inR must be at least as long, and each call reads and updates the run's states in
// place.
PairRun runAt (SimdLevel level, const std::vector<float>& inL, const std::vector<float>& inR, const double* c, bool snap)
{
    const ScopedSimdLimit limit (level);
    PairRun run;
    run.left.resize (inL.size());
    run.right.resize (inR.size());
    // One nonzero state in each channel, in different slots and of different sign, shows up a loop
    // that swaps the channels or the two states.
    run.leftState[0] = 0.01;
    run.rightState[1] = -0.02;
    // In pieces of uneven lengths, as a gliding band runs it, the states carried from piece to piece.
    size_t done = 0;
    for (int piece = 0; done < inL.size(); ++piece)
    {
        // The lengths go 1, 8, 15, 22, 6, 13 and so on within 1 to 23, odd and even, so a two-step
        // loop also has to finish single samples. The minimum cuts the last piece to what is left.
        const auto length = std::min<size_t> ((size_t) (1 + (piece * 7) % 23), inL.size() - done);
        runBiquadPair (inL.data() + done, inR.data() + done, run.left.data() + done, run.right.data() + done, (int) length,
                       c, run.leftState, run.rightState, snap);
        done += length;
    }
    return run;
}
} // namespace

TEST (BiquadPair, EveryWidthGivesThePlainOneSampleStep)
{
    juce::Random random (62);
    std::vector<float> inL (2000), inR (2000);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = random.nextFloat() * 2.0f - 1.0f;
        inR[i] = random.nextFloat() * 2.0f - 1.0f;
    }
    const FilterBand::Coefficients designs[] = {FilterBand::designCoefficients (1, 96000.0, 8000.0, 1.0, 1.0),
                                                FilterBand::designCoefficients (3, 44100.0, 200.0, 9.0, 1.0),
                                                FilterBand::designCoefficients (6, 48000.0, 12000.0, 0.7, 3.0)};
    for (const auto& c : designs)
    {
        // The plain form, one sample at a time: the scalar level must be exactly this.
        double l1 = 0.01, l2 = 0.0, r1 = 0.0, r2 = -0.02;
        // Putting y = x * b0 + l1 into the usual update l1 = x * b1 - y * a1 + l2 gives x * (b1 -
        // a1 * b0) + l2 - l1 * a1. With k1 and k2 worked out beforehand, the next states depend on
        // the input and the old states, not on the output.
        const double b0 = c[0], a1 = c[3], a2 = c[4], k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
        std::vector<float> plainL (inL.size()), plainR (inR.size());
        for (size_t i = 0; i < inL.size(); ++i)
        {
            const double xL = inL[i], xR = inR[i];
            plainL[i] = (float) (xL * b0 + l1);
            plainR[i] = (float) (xR * b0 + r1);
            // l2 and r2 need the old l1 and r1, so the new first states wait in locals until both
            // are done. The brackets fix the order of rounding, which the exact scalar comparison
            // depends on.
            const double nextL1 = (xL * k1 + l2) - l1 * a1, nextR1 = (xR * k1 + r2) - r1 * a1;
            l2 = xL * k2 - l1 * a2;
            r2 = xR * k2 - r1 * a2;
            l1 = nextL1;
            r1 = nextR1;
        }

        const auto scalar = runAt (SimdLevel::scalar, inL, inR, c.data(), false);
        EXPECT_EQ (scalar.left, plainL);
        EXPECT_EQ (scalar.right, plainR);
        EXPECT_EQ (scalar.leftState[0], l1);
        EXPECT_EQ (scalar.rightState[1], r2);

        for (const auto level : everySimdLevel)
        {
            SCOPED_TRACE (nameOf (levelTakenAt (level)));
            const auto run = runAt (level, inL, inR, c.data(), false);
            for (size_t i = 0; i < inL.size(); ++i)
            {
                // Samples are compared as floats to 1e-6, the double states below to 1e-9:
                // grouping the steps changes the rounding, and the recursion carries it onward.
                ASSERT_NEAR (run.left[i], plainL[i], 1.0e-6f) << i;
                ASSERT_NEAR (run.right[i], plainR[i], 1.0e-6f) << i;
            }
            EXPECT_NEAR (run.leftState[0], l1, 1.0e-9);
            EXPECT_NEAR (run.leftState[1], l2, 1.0e-9);
            EXPECT_NEAR (run.rightState[0], r1, 1.0e-9);
            EXPECT_NEAR (run.rightState[1], r2, 1.0e-9);
        }
    }
}

TEST (BiquadPair, OneChannelFourStepsAtEveryWidthGiveThePlainOneSampleStep)
{
    juce::Random random (620);
    std::vector<float> input (2003);
    for (auto& x : input)
        x = random.nextFloat() * 2.0f - 1.0f;
    const FilterBand::Coefficients designs[] = {FilterBand::designCoefficients (1, 96000.0, 8000.0, 1.0, 1.0),
                                                FilterBand::designCoefficients (2, 44100.0, 30.0, 12.0, 1.0),
                                                FilterBand::designCoefficients (7, 48000.0, 12000.0, 0.7, 3.0)};
    for (const auto& c : designs)
    {
        // The plain form, one sample at a time, from states that are not zero.
        double s1 = 0.01, s2 = -0.02;
        const double b0 = c[0], a1 = c[3], a2 = c[4], k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
        std::vector<float> plain (input.size());
        for (size_t i = 0; i < input.size(); ++i)
        {
            const double x = input[i];
            plain[i] = (float) (x * b0 + s1);
            const double next = (x * k1 + s2) - s1 * a1;
            s2 = x * k2 - s1 * a2;
            s1 = next;
        }

        for (const auto level : everySimdLevel)
        {
            SCOPED_TRACE (nameOf (levelTakenAt (level)));
            const ScopedSimdLimit limit (level);
            std::vector<float> output (input.size());
            double state[2] = {0.01, -0.02};
            // In pieces of uneven lengths (some shorter than a step), the states carried from piece to piece.
            size_t done = 0;
            for (int piece = 0; done < input.size(); ++piece)
            {
                // The lengths run 1, 12, 23, 34, 8, 19, 30, 4 and so on within 1 to 37, leaving
                // every remainder from 0 to 3 after four-sample steps.
                const auto length = std::min<size_t> ((size_t) (1 + (piece * 11) % 37), input.size() - done);
                runBiquadMono (input.data() + done, output.data() + done, (int) length, c.data(), state, false);
                done += length;
            }
            // A limit may come down to the plain loop, and there the results must match bit for
            // bit; elsewhere the tolerances below apply.
            if (levelTakenAt (level) == SimdLevel::scalar)
            {
                EXPECT_EQ (output, plain);
                EXPECT_EQ (state[0], s1);
                EXPECT_EQ (state[1], s2);
                continue;
            }
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_NEAR (output[i], plain[i], 1.0e-6f) << i;
            EXPECT_NEAR (state[0], s1, 1.0e-9);
            EXPECT_NEAR (state[1], s2, 1.0e-9);
        }
    }
}
