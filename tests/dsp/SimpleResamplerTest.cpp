#include <gtest/gtest.h>

#include "dsp/Resampler.h"

#include <cmath>
#include <vector>

namespace
{
const float ramp4[] = {0.0f, 1.0f, 2.0f, 3.0f};

std::vector<float> readAtConstantSpeed (SimpleResampler& r, float speed, int count, bool wrap, float start = 0.0f)
{
    juce::Array<float> speeds;
    speeds.insertMultiple (0, speed, count);
    std::vector<float> out ((size_t) count, -99.0f);
    r.resample (out.data(), ramp4, 4, start, speeds, wrap);
    return out;
}

juce::Array<float> sineTable (int n, float phase = 0.0f)
{
    juce::Array<float> t;
    for (int i = 0; i < n; ++i)
        t.add (std::sin (juce::MathConstants<float>::twoPi * (float) i / (float) n + phase));
    return t;
}
} // namespace

TEST (SimpleResampler, HalfSpeedWithAndWithoutWrap)
{
    struct Case
    {
        bool wrap;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {false, {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.0f}},
        {true, {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 1.5f}},
    };
    for (const auto& c : cases)
    {
        SimpleResampler r;
        r.preFilterEnabled = false;
        r.reset (0.0f);
        juce::Array<float> speeds;
        speeds.insertMultiple (0, 0.5f, 8);
        std::vector<float> out (8);
        EXPECT_DOUBLE_EQ (r.resample (out.data(), ramp4, 4, 0.0f, speeds, c.wrap), 4.0);
        EXPECT_EQ (out, c.expected) << "wrap " << c.wrap;

        SimpleResampler constant;
        constant.preFilterEnabled = false;
        std::vector<float> out2 (8);
        EXPECT_DOUBLE_EQ (constant.resampleConstantRate (out2.data(), ramp4, 4, 0.0f, 8, 0.5f, c.wrap), 4.0);
        EXPECT_EQ (out2, c.expected) << "constant rate, wrap " << c.wrap;
    }
}

TEST (SimpleResampler, BackwardReadsHitSamplesExactlyAtWholePositions)
{
    SimpleResampler r;
    r.preFilterEnabled = false;
    const auto out = readAtConstantSpeed (r, -0.5f, 6, true, 3.0f);
    const std::vector<float> expected{3.0f, 2.5f, 2.0f, 1.5f, 1.0f, 0.5f};
    EXPECT_EQ (out, expected);

    // Wrapping backwards past the start continues at the end.
    SimpleResampler w;
    w.preFilterEnabled = false;
    const auto wrapped = readAtConstantSpeed (w, -1.0f, 3, true, 1.0f);
    EXPECT_EQ (wrapped, (std::vector<float>{1.0f, 0.0f, 3.0f}));
}

TEST (SimpleResampler, EmptySlowAndInvalidSpeeds)
{
    SimpleResampler r;
    r.preFilterEnabled = false;
    float out[2] = {7.0f, 7.0f};
    EXPECT_EQ (r.resample (out, ramp4, 4, 0.0f, {}, false), 0.0);
    EXPECT_EQ (out[0], 7.0f);

    const float ones[] = {1.0f, 1.0f, 1.0f, 1.0f};
    juce::Array<float> speeds{0.005f, 0.0f};
    r.resample (out, ones, 4, 1.0f, speeds, true); // from 1: index 0 would read the reset value
    EXPECT_FLOAT_EQ (out[0], 0.5f);
    EXPECT_FLOAT_EQ (out[1], 0.0f);

    // A speed or start that is not a number must not poison the reader (filters on, as a voice uses it).
    SimpleResampler filtered;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    juce::Array<float> bad{nan, 2.0f, 0.5f, nan, 1.0f};
    std::vector<float> result (5);
    filtered.resample (result.data(), ramp4, 4, nan, bad, true);
    filtered.resample (result.data(), ramp4, 4, 1.0f, bad, true);
    for (float v : result)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (SimpleResampler, ResetValueServesTheFirstReadOfIndexZero)
{
    SimpleResampler r;
    r.preFilterEnabled = false;
    r.reset (5.0f);
    EXPECT_EQ (r.previousIndex, 0);
    EXPECT_EQ (r.nextIndex, 0);
    const auto out = readAtConstantSpeed (r, 0.5f, 2, false);
    EXPECT_EQ (out[0], 5.0f); // index 0 was "loaded" by the reset
}

TEST (SimpleResampler, FiltersFollowTheSpeedWithFivePercentHysteresis)
{
    SimpleResampler r;
    r.refreshCoefficients (1.0f);
    EXPECT_DOUBLE_EQ (r.currentRatio, 1.0);
    r.refreshCoefficients (1.04f);
    EXPECT_DOUBLE_EQ (r.currentRatio, 1.0);
    r.refreshCoefficients (1.06f);
    EXPECT_FLOAT_EQ ((float) r.currentRatio, 1.06f);

    // The section list always matches the design, also after a design with fewer sections.
    for (float speed : {64.0f, 1.0f, 8.0f, 1.0f})
    {
        r.refreshCoefficients (speed);
        EXPECT_EQ (r.sectionFilters.size(), r.filterDesign.size()) << speed;
        EXPECT_GT (r.filterDesign.size(), 0);
    }
}

TEST (SimpleResampler, ReadingFastStaysBoundedAndFinite)
{
    // A 1 kHz-ish sine table read at several fast speeds, with the source pre-filter on: output stays finite
    // and within the source's range (plus filter overshoot).
    const auto table = sineTable (2048);
    for (float speed : {1.5f, 7.0f, 40.0f, -3.0f})
    {
        SimpleResampler r;
        r.reset (0.0f);
        std::vector<float> out (4096);
        r.resampleConstantRate (out.data(), table.getRawDataPointer(), table.size(), 100.0f, 4096, speed, true);
        for (float v : out)
        {
            ASSERT_TRUE (std::isfinite (v)) << speed;
            ASSERT_LT (std::abs (v), 1.5f) << speed;
        }
    }
}

TEST (SimpleResampler, ResampleBufferEdgeCases)
{
    SimpleResampler r;
    juce::Array<float> destination{1.0f, 2.0f, 3.0f};
    EXPECT_EQ (r.resampleBuffer (destination, {}), 0.0);
    EXPECT_EQ (destination, (juce::Array<float>{1.0f, 2.0f, 3.0f}));

    juce::Array<float> constant;
    constant.insertMultiple (0, 0.7f, 1024);
    juce::Array<float> eighth;
    eighth.insertMultiple (0, 9.0f, 128);
    EXPECT_EQ (r.resampleBuffer (eighth, constant), 128.0);
    for (float v : eighth)
        EXPECT_NEAR (v, 0.0f, 1.0e-5f);
}

// The shorter copies must play the same cycle in the same phase, or switching between them clicks.
TEST (SimpleResampler, ResampleBufferKeepsOnePeriodInPhase)
{
    const auto table = sineTable (1024);
    for (int divisor : {8, 64})
    {
        SimpleResampler r;
        juce::Array<float> copy;
        copy.insertMultiple (0, 0.0f, 1024 / divisor);
        r.resampleBuffer (copy, table);
        float worst = 0.0f;
        for (int k = 0; k < copy.size(); ++k)
            worst = juce::jmax (worst, std::abs (copy[k] - table[k * divisor]));
        EXPECT_LT (worst, 0.12f) << "1/" << divisor;
    }
}

TEST (SimpleResampler, FastReadsMatchTheSourceRunThroughTwoLibraryLowPasses)
{
    // Reference: the source walked index by index through two juce::dsp::StateVariableTPTFilter low-passes at
    // the design's cutoff, the output interpolated between the filtered samples that enclose each position.
    // The speeds put the cutoff from the highest the design allows (0.45 of the rate) down to 1/16 of it.
    juce::Random random (7);
    std::vector<float> table (1000);
    for (auto& x : table)
        x = random.nextFloat() * 2.0f - 1.0f;

    for (const float speed : {1.0625f, 2.5f, 8.0f})
    {
        SimpleResampler r;
        r.refreshCoefficients (speed);
        r.reset (0.0f);
        const int count = 2000; // at least twice round the table
        std::vector<float> out ((size_t) count);
        r.resampleConstantRate (out.data(), table.data(), (int) table.size(), 0.0f, count, speed, true);

        juce::dsp::StateVariableTPTFilter<float> filters[2];
        for (auto& f : filters)
        {
            f.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
            f.prepare ({48000.0, 1024, 1});
            f.setCutoffFrequency (r.smoothingFilters[0]->getCutoffFrequency());
        }
        std::vector<float> walked (1, 0.0f); // step 0 is the reset value
        for (int step = 1; step <= (int) (count * speed) + 1; ++step)
            walked.push_back (
                filters[1].processSample (0, filters[0].processSample (0, table[(size_t) step % table.size()])));

        for (int i = 0; i < count; ++i)
        {
            const double p = i * (double) speed;
            const auto i0 = (size_t) p;
            const auto t = (float) (p - (double) i0);
            const float expected = t == 0.0f ? walked[i0] : walked[i0] + t * (walked[i0 + 1] - walked[i0]);
            ASSERT_NEAR (out[(size_t) i], expected, 1.0e-5f) << speed << " " << i; // rounding differences only
        }
    }
}

TEST (SimpleResampler, FiltersAreLeftOutOnlyWhereTheSourceHoldsNothingNearTheirCutoff)
{
    // A table holding partial 1 only, read at speed 3: the filters (cutoff 1/6 cycle per sample) have nothing
    // to remove once the table says so, and the output is the plain interpolation. A table of the same length
    // that says it reaches its Nyquist frequency is filtered.
    const auto table = sineTable (1024);
    auto read = [&table] (float bandwidth, float speed)
    {
        SimpleResampler r;
        r.sourceBandwidth = bandwidth;
        r.reset (0.0f);
        std::vector<float> out (600);
        r.resampleConstantRate (out.data(), table.getRawDataPointer(), table.size(), 10.0f, 600, speed, true);
        return out;
    };

    struct Case
    {
        float bandwidth, speed;
        bool plain;
    };
    // Cutoffs: 1/6 cycle per source sample at speed 3; at speed 0.5 the output filter's cutoff is 0.25
    // cycle per output sample, where content of 0.2 cycle per source sample lies at 0.1.
    const Case cases[] = {{1.0f / 1024.0f, 3.0f, true},  {0.04f, 3.0f, true},  {0.05f, 3.0f, false},
                          {0.5f, 3.0f, false},           {0.1f, 0.5f, true},   {0.2f, 0.5f, false}};
    for (const auto& c : cases)
    {
        const auto out = read (c.bandwidth, c.speed);
        float worst = 0.0f;
        for (int i = 1; i < 600; ++i)
        {
            double p = std::fmod (10.0 + i * (double) c.speed, 1024.0);
            const int i0 = (int) p;
            const auto t = (float) (p - i0);
            const float a = table[i0], b = table[(i0 + 1) % 1024];
            worst = juce::jmax (worst, std::abs (out[(size_t) i] - (a + t * (b - a))));
        }
        if (c.plain)
            EXPECT_LT (worst, 1.0e-6f) << c.bandwidth << " " << c.speed;
        else
            EXPECT_GT (worst, 1.0e-4f) << c.bandwidth << " " << c.speed;
    }
}

TEST (SimpleResampler, PeriodicCacheReadsWhatTheSettledFiltersRead)
{
    // Two readers of the same full-band tables, one with the cache: once the plain reader's filters have
    // settled from their reset, both give the same samples, also across a change of the table's content, a
    // read at varying speeds (which leaves the cache) and a table longer than the cache.
    juce::Random random (11);
    std::vector<float> table (1000), longTable (3000);
    for (auto* t : {&table, &longTable})
        for (auto& x : *t)
            x = random.nextFloat() * 2.0f - 1.0f;

    SimpleResampler cached, plain;
    cached.reservePeriodicCache (1024);
    cached.reset (0.0f);
    plain.reset (0.0f);
    double position = 0.0;

    auto readBoth = [&] (const std::vector<float>& source, const juce::Array<float>& speeds)
    {
        std::vector<float> a ((size_t) speeds.size()), b ((size_t) speeds.size());
        const int n = (int) source.size();
        cached.resample (a.data(), source.data(), n, (float) position, speeds, true);
        const double moved = plain.resample (b.data(), source.data(), n, (float) position, speeds, true);
        position = std::fmod (position + moved, (double) n);
        float worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            worst = juce::jmax (worst, std::abs (a[i] - b[i]));
        return worst;
    };
    juce::Array<float> steady;
    steady.insertMultiple (0, 2.5f, 256);

    readBoth (table, steady); // the plain reader's filters settle here
    for (int call = 0; call < 3; ++call)
        EXPECT_LT (readBoth (table, steady), 1.0e-5f) << call;

    // New content in place: the serial says so.
    for (auto& x : table)
        x = -x;
    ++cached.sourceSerial;
    readBoth (table, steady);
    EXPECT_LT (readBoth (table, steady), 1.0e-5f);

    juce::Array<float> gliding;
    for (int i = 0; i < 256; ++i)
        gliding.add (2.5f + 0.001f * (float) i);
    EXPECT_LT (readBoth (table, gliding), 1.0e-5f);
    // The glide moved the design by more than 5 %: back at 2.5 the plain reader's filters take a moment to
    // settle on the new coefficients, the cache is made for them at once.
    readBoth (table, steady);
    EXPECT_LT (readBoth (table, steady), 1.0e-5f);

    position = 0.0;
    readBoth (longTable, steady);
    EXPECT_LT (readBoth (longTable, steady), 1.0e-5f);
}
