// Each effect's sound against a render stored before its processing was made cheaper: the same noise through
// the same settings must come out the same, to within what reordered float arithmetic may change.

#include "support/EffectRenderCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace quintara::fixtures;

namespace
{
/** Far below anything audible (-100 dBFS) and far above the rounding of a float sample near full scale
    (6e-8), which a reordered sum or a filter run two channels at a time may change. */
constexpr float tolerance = 1.0e-5f;

juce::File storedRender (const char* name)
{
    return juce::File (QUINTARA_TEST_SUPPORT_DIR).getSiblingFile ("effects_more").getChildFile ("data").getChildFile (juce::String (name) + ".f32");
}

class StoredRenders : public testing::TestWithParam<RenderCase>
{
};
} // namespace

TEST_P (StoredRenders, SoundStaysAsStored)
{
    const auto& c = GetParam();
    // A deliberate change of sound (a mended fault) is stored again with QUINTARA_STORE_RENDERS=1. Such a run
    // compares nothing with what was stored before: it only stores a render that repeats, and counts as skipped.
    if (juce::SystemStats::getEnvironmentVariable ("QUINTARA_STORE_RENDERS", {}) == "1")
    {
        const auto first = render (c), second = render (c);
        ASSERT_FALSE (first.empty());
        ASSERT_EQ (first, second) << c.name << " does not render the same twice: there is nothing to store";
        ASSERT_TRUE (writeRender (storedRender (c.name), first));
        GTEST_SKIP() << c.name << " stored anew; run again without QUINTARA_STORE_RENDERS to compare";
    }
    const auto expected = readRender (storedRender (c.name));
    ASSERT_FALSE (expected.empty()) << "no stored render for " << c.name;

    const auto actual = render (c);
    ASSERT_EQ (actual.size(), expected.size());

    size_t worst = 0;
    float worstDifference = 0.0f;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (actual[i])) << "sample " << i;
        const float difference = std::abs (actual[i] - expected[i]);
        if (difference > worstDifference)
        {
            worstDifference = difference;
            worst = i;
        }
    }
    EXPECT_LE (worstDifference, tolerance) << c.name << ": kept sample " << worst << " is " << actual[worst]
                                           << ", stored " << expected[worst];
}

INSTANTIATE_TEST_SUITE_P (Effects, StoredRenders, testing::ValuesIn (effectRenderCases()),
                          [] (const testing::TestParamInfo<RenderCase>& test) { return std::string (test.param.name); });

namespace
{
struct StereoImage
{
    double leftRms = 0.0, rightRms = 0.0, correlation = 0.0, monoRms = 0.0;
};

/** What a stereo render does to the image, after its first quarter (kept samples, left and right
    interleaved): the sides' levels, how alike they are, and the level of their mono sum. */
StereoImage imageOf (const std::vector<float>& kept)
{
    double ll = 0.0, rr = 0.0, lr = 0.0, mm = 0.0;
    size_t count = 0;
    for (size_t i = kept.size() / 4 & ~(size_t) 1; i + 1 < kept.size(); i += 2, ++count)
    {
        const double l = kept[i], r = kept[i + 1];
        ll += l * l;
        rr += r * r;
        lr += l * r;
        mm += 0.25 * (l + r) * (l + r);
    }
    return {std::sqrt (ll / (double) count), std::sqrt (rr / (double) count), lr / std::sqrt (ll * rr), std::sqrt (mm / (double) count)};
}
} // namespace

// The Stereoizer's turns became a causal filter (nothing of a sample before the reported latency) and its angles
// are drawn per instance, so its right side is no longer the overlapping frames' sample for sample. Against a
// render made with the frames (the same noise, width and angles): the left side is the same, and the right side
// widens the image as it did, within what the filter's finite response changes.
TEST (StoredStereoizer, TheCausalTurnWidensTheImageAsTheFramesDid)
{
    const RenderCase c{"stereoizer_wide_frames", StereoizerProcessor::typeNumber,
                       [] (InternalPlugin& fx)
                       {
                           // The angles the frames' render turned.
                           auto& phases = dynamic_cast<StereoizerProcessor&> (fx).randomPhases;
                           for (size_t i = 0; i < phases.size(); ++i)
                               phases[i] = 3.0f * std::sin (0.7f * (float) i + 0.3f);
                           setPlain (fx, StereoizerProcessor::widthIndex, 1.0f);
                       },
                       {},
                       nullptr};
    const auto frames = readRender (storedRender (c.name));
    const auto now = render (c);
    ASSERT_EQ (now.size(), frames.size());
    // The frames' render was made while an effect's gain stages still faded in from silence over its first 100 ms
    // (they now start at their level), heard after its latency: the left side is compared after that.
    const auto fadedIn = (size_t) std::ceil (0.15 * c.settings.rate / c.settings.keepEvery);
    for (size_t i = 2 * fadedIn; i < now.size(); i += 2)
        ASSERT_NEAR (now[i], frames[i], tolerance) << "left, kept sample " << i / 2;

    const auto before = imageOf (frames), after = imageOf (now);
    const auto db = [] (double x) { return 20.0 * std::log10 (x); };
    EXPECT_NEAR (db (after.rightRms / after.leftRms), db (before.rightRms / before.leftRms), 1.0);
    EXPECT_NEAR (after.correlation, before.correlation, 0.15);
    EXPECT_NEAR (db (after.monoRms / after.leftRms), db (before.monoRms / before.leftRms), 0.5);
    std::cout << "[ image    ] right/left " << db (before.rightRms / before.leftRms) << " -> " << db (after.rightRms / after.leftRms)
              << " dB, correlation " << before.correlation << " -> " << after.correlation << ", mono/left "
              << db (before.monoRms / before.leftRms) << " -> " << db (after.monoRms / after.leftRms) << " dB\n";
}
