// Each effect's sound against a render stored before its processing was made cheaper: the same noise through
// the same settings must come out the same, to within what reordered float arithmetic may change.

#include "support/EffectRenderCases.h"

#include <gtest/gtest.h>

#include <cmath>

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
    // A deliberate change of sound (a mended fault) is stored again with QUINTARA_STORE_RENDERS=1.
    if (juce::SystemStats::getEnvironmentVariable ("QUINTARA_STORE_RENDERS", {}) == "1")
        ASSERT_TRUE (writeRender (storedRender (c.name), render (c)));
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
