// The reverb's partitioned convolution: against a plain convolution in the time domain (head and tail levels,
// blocks of any length), its transform against a plain DFT, and every SIMD width against the plain loops.

#include <gtest/gtest.h>

#include "dsp/PartitionedConvolver.h"
#include "support/SimdLevels.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace quintara::test;

namespace
{
std::vector<float> randomSignal (int length, int seed, float scale = 1.0f)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) length);
    for (auto& v : x)
        v = scale * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

/** y[n] = sum of h[k] x[n - latency - k], in doubles. */
std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h, int latency)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k + (size_t) latency <= n; ++k)
            y[n] += (double) h[k] * (double) x[n - (size_t) latency - k];
    return y;
}

/** Runs a stereo signal (right = left reversed in sign and scaled) through the engine in blocks cycling
    through the given lengths; returns both outputs. */
std::vector<std::vector<float>> runInBlocks (PartitionedConvolver& engine, const std::vector<float>& x,
                                             const std::vector<int>& blocks)
{
    std::vector<std::vector<float>> out (2, std::vector<float> (x.size()));
    std::vector<float> left (x), right (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        right[i] = -0.5f * x[i];
    size_t done = 0;
    for (size_t b = 0; done < x.size(); ++b)
    {
        const int n = (int) std::min<size_t> ((size_t) blocks[b % blocks.size()], x.size() - done);
        // In place, as the processor runs it.
        std::copy (left.begin() + (long) done, left.begin() + (long) done + n, out[0].begin() + (long) done);
        std::copy (right.begin() + (long) done, right.begin() + (long) done + n, out[1].begin() + (long) done);
        float* channels[2] = {out[0].data() + done, out[1].data() + done};
        engine.process (channels, channels, 2, n);
        done += (size_t) n;
    }
    return out;
}
} // namespace

TEST (PartitionedConvolver, MatchesADirectConvolutionForBlocksOfAnyLength)
{
    struct Case
    {
        int responseLength, latency;
        std::vector<int> blocks;
        std::vector<PartitionedConvolver::LevelShape> shape; // empty: the engine's own choice
    };
    // Blocks of one sample, odd lengths, the latency itself, and blocks many times the latency; responses from
    // one sample (the head alone) to long enough for levels of partitions many times the latency.
    const Case cases[] = {
        {1, 64, {1}, {}},
        {100, 64, {1, 7, 64}, {}},
        {700, 128, {333, 5}, {}},
        {5000, 64, {64, 1000, 1}, {}},
        {12000, 64, {4096, 17, 256}, {}},
        {9000, 256, {256}, {}},
        // Three levels, each starting as soon as its shares allow, and one starting later than it must.
        {20000, 64, {1, 100, 64, 3000}, {{1, 2}, {2, 6}, {8, 38}}},
        {30000, 128, {128, 77}, {{1, 30}, {4, 8}, {32, 6}}},
    };
    bool sawTailLevels = false;
    for (const auto& c : cases)
    {
        const auto h = randomSignal (c.responseLength, c.responseLength, 0.05f);
        PartitionedConvolver engine;
        engine.prepare (h.data(), (int) h.size(), c.latency, c.shape);
        ASSERT_EQ (engine.getLatency(), c.latency);
        const auto shape = engine.getShape();
        sawTailLevels = sawTailLevels || shape.size() >= 3;
        int covered = 0;
        for (const auto& level : shape)
            covered += level.ratio * c.latency * level.count;
        EXPECT_GE (covered, c.responseLength);

        const auto x = randomSignal (c.responseLength + 6 * c.latency + 3000, 99);
        const auto y = runInBlocks (engine, x, c.blocks);
        const auto expected = directConvolution (x, h, c.latency);
        double worst = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            worst = std::max (worst, std::abs (y[0][i] - expected[i]));
            worst = std::max (worst, std::abs (y[1][i] + 0.5 * expected[i]));
        }
        EXPECT_LT (worst, 2.0e-5) << c.responseLength << " samples at latency " << c.latency;

        // After a reset it starts again from silence: the same input gives the same output.
        engine.reset();
        const auto again = runInBlocks (engine, x, {c.latency});
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (again[0][i], y[0][i], 1.0e-6f) << i;
    }
    EXPECT_TRUE (sawTailLevels) << "no case used more than one level of longer partitions";
}

TEST (PartitionedConvolver, EveryTickCarriesAboutItsShareOfTheLongTransforms)
{
    // Two seconds at 96 kHz behind a latency of 1024, laid out as the engine chooses and with the longest
    // partitions of the comparison layouts: once every level runs, no tick does much more than the average.
    const int length = 192000, latency = 1024;
    const auto h = randomSignal (length, 3, 0.01f);
    const std::vector<std::vector<PartitionedConvolver::LevelShape>> shapes{{}, {{1, 14}, {8, 22}}, {{1, 6}, {4, 14}, {32, 4}}};
    for (const auto& shape : shapes)
    {
        PartitionedConvolver engine;
        engine.prepare (h.data(), length, latency, shape);
        const int longest = engine.getShape().back().ratio;
        std::vector<float> left ((size_t) latency, 0.1f), right ((size_t) latency, -0.1f);
        float* io[2] = {left.data(), right.data()};
        for (int block = 0; block < 2 * longest; ++block)
            engine.process (io, io, 2, latency);
        long long most = 0, total = 0;
        for (int block = 0; block < 4 * longest; ++block)
        {
            engine.process (io, io, 2, latency);
            most = std::max (most, engine.getUnitsOfLastTick());
            total += engine.getUnitsOfLastTick();
        }
        const double mean = (double) total / (4.0 * longest);
        EXPECT_LT ((double) most, 1.2 * mean) << "the longest partitions are " << longest << " ticks long";
    }
}

TEST (PartitionedConvolver, TransformMatchesAPlainDftAndInvertsItself)
{
    for (const int n : {8, 16, 128, 2048})
    {
        const auto xr = randomSignal (n, n), xi = randomSignal (n, n + 1);
        std::vector<float> re (xr), im (xi);
        PartitionedConvolver::transformForTest (n, re.data(), im.data(), false);
        for (int k = 0; k < n; k += (n > 16 ? 7 : 1))
        {
            double sr = 0.0, si = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double angle = -2.0 * 3.14159265358979323846 * (double) k * i / n;
                sr += xr[(size_t) i] * std::cos (angle) - xi[(size_t) i] * std::sin (angle);
                si += xr[(size_t) i] * std::sin (angle) + xi[(size_t) i] * std::cos (angle);
            }
            ASSERT_NEAR (re[(size_t) k], sr, 2.0e-6 * n) << n << " " << k;
            ASSERT_NEAR (im[(size_t) k], si, 2.0e-6 * n) << n << " " << k;
        }
        PartitionedConvolver::transformForTest (n, re.data(), im.data(), true);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (re[(size_t) i] / (float) n, xr[(size_t) i], 1.0e-5f) << n << " " << i;
            ASSERT_NEAR (im[(size_t) i] / (float) n, xi[(size_t) i], 1.0e-5f) << n << " " << i;
        }
    }
}

TEST (PartitionedConvolver, EveryWidthGivesThePlainLoopsValuesToTheBit)
{
    // The delay line's multiply-add against a response kept by halves, over ranges of its packed bins that start
    // and end inside octaves and leave every remainder, assigning and accumulating.
    const int n = 256, packed = n / 2 + 1;
    const auto hRe = randomSignal (packed, 1), hIm = randomSignal (packed, 2), xRe = randomSignal (n, 3), xIm = randomSignal (n, 4);
    const auto start = randomSignal (n, 5);
    auto multiplyAt = [&] (SimdLevel level, std::pair<int, int> range, bool assign)
    {
        ScopedSimdLimit limit (level);
        std::vector<float> re (start), im (start);
        PartitionedConvolver::multiplyAddMirrored (re.data(), im.data(), hRe.data(), hIm.data(), xRe.data(), xIm.data(),
                                                   range.first, range.second, assign);
        re.insert (re.end(), im.begin(), im.end());
        return re;
    };
    // The whole engine (transforms with their vectorised stages, the delay line, the levels).
    const auto h = randomSignal (6000, 6, 0.05f);
    const auto x = randomSignal (12000, 7);
    auto engineAt = [&] (SimdLevel level)
    {
        ScopedSimdLimit limit (level);
        PartitionedConvolver engine;
        engine.prepare (h.data(), (int) h.size(), 64);
        return runInBlocks (engine, x, {100, 3})[0];
    };

    // The transforms alone, both ways, at a length whose stages use every loop.
    auto transformAt = [&] (SimdLevel level, bool inverse)
    {
        ScopedSimdLimit limit (level);
        auto re = randomSignal (256, 8), im = randomSignal (256, 9);
        PartitionedConvolver::transformForTest (256, re.data(), im.data(), inverse);
        re.insert (re.end(), im.begin(), im.end());
        return re;
    };

    const auto plainEngine = engineAt (SimdLevel::scalar);
    for (const auto level : everySimdLevel)
    {
        for (const auto& range : {std::pair{0, packed}, std::pair{0, 1}, std::pair{1, 20}, std::pair{13, 47}, std::pair{40, packed}})
            for (const bool assign : {true, false})
                EXPECT_EQ (multiplyAt (level, range, assign), multiplyAt (SimdLevel::scalar, range, assign))
                    << nameOf (levelTakenAt (level)) << " " << range.first << " to " << range.second
                    << (assign ? " assigning" : " adding");
        for (const bool inverse : {false, true})
            EXPECT_EQ (transformAt (level, inverse), transformAt (SimdLevel::scalar, inverse))
                << nameOf (levelTakenAt (level)) << (inverse ? " inverse" : " forward");
        EXPECT_EQ (engineAt (level), plainEngine) << nameOf (levelTakenAt (level));
    }
}
