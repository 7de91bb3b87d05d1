/*
 * Checks the conversion of file-style names into display names, first with a table of inputs and
 * expected results, then on one very long name. The table feeds a single parameterized test that
 * compares whole strings, while the long name stands apart because its test also bounds the
 * processor time spent.
 */
#include <gtest/gtest.h>

#include "web/ProperName.h"
#include "support/LoadFreeClock.h"

namespace
{
struct ProperNameCase
{
    const char* input;
    const char* expected;
};

void PrintTo (const ProperNameCase& c, std::ostream* os)
{
    *os << '"' << c.input << '"';
}

class ProperName : public ::testing::TestWithParam<ProperNameCase>
{
};

TEST_P (ProperName, TurnsFileNamesIntoDisplayNames)
{
    EXPECT_EQ (toProperName (juce::String::fromUTF8 (GetParam().input)), juce::String::fromUTF8 (GetParam().expected));
}

// A run of separators counts once ("a__ \tb" gives "A B") and trailing ones vanish, but a leading
// one stays as a space: "_pad" gives " Pad".
INSTANTIATE_TEST_SUITE_P (
    Table, ProperName,
    ::testing::Values (ProperNameCase{"my_drum loop", "My Drum Loop"}, ProperNameCase{"myDrumLoop", "My Drum Loop"},
                       ProperNameCase{"mixDJ", "Mix DJ"}, ProperNameCase{"ABC", "ABC"},
                       ProperNameCase{"kick2", "Kick2"}, ProperNameCase{"bass_line-01", "Bass Line-01"},
                       ProperNameCase{"pad_", "Pad"}, ProperNameCase{"_pad", " Pad"}, ProperNameCase{"", ""},
                       ProperNameCase{"__", ""}, ProperNameCase{"a__ \tb", "A B"}, ProperNameCase{"my_Drum", "My Drum"},
                       ProperNameCase{"x(2)-y", "X(2)-y"}));
} // namespace

// A name from a hostile state or preset can be megabytes long: it is turned in one walk (walking it
// again for every character took minutes at that length).
TEST (ProperNameCost, AMegabyteNameTakesAMomentAndKeepsItsForm)
{
    const auto name = juce::String::repeatedString ("my_drumLoop ", 100000);
    const auto start = quintara::test::processorTimeMs();
    const auto proper = toProperName (name);
    EXPECT_LT (quintara::test::processorTimeMs() - start, 2000.0);
    // The input is 12 * 100000 characters. Each repeat ends in a space, and the last one is
    // trimmed here because the conversion drops trailing separators.
    EXPECT_EQ (proper, juce::String::repeatedString ("My Drum Loop ", 100000).trimEnd());
}
