/*
 * Checks how values snap to beats and to scale notes. Beat snapping is a plain function, tested
 * with a table of results and a sweep for finite output. Pitch snapping depends on the scale and
 * key set on a ParameterValueObject beforehand.
 */
#include <gtest/gtest.h>

#include "shared/ParameterValueObject.h"

namespace
{
struct QuantizeCase
{
    double x;
    int beat;
    double expected;
};

TEST (Quantize, BeatSettingsSnapAsTheMenuPromises)
{
    // Setting 3 snaps to quarters: 0.3 / 0.25 = 1.2 rounds to 1, giving 0.25. The sign depends on
    // the setting: -0.3 at 3 stays negative, while -2.5 at 1 and -7.5 at 99 come back positive.
    const QuantizeCase cases[] = {
        {0.3, 3, 0.25}, {0.4, 3, 0.5},        {-0.3, 3, -0.25},    {0.002, 3, 0.0},  {0.7, 2, 0.75},
        {-2.5, 1, 2.5}, {7.5, 11, 6.0},       {0.3, 5, 1.0 / 3.0}, {0.38, 5, 0.375}, {0.45, 5, 0.5},
        {3.0, 5, 3.0},  {5.0, 5, 16.0 / 3.0}, {2.5, 6, 3.0},       {2.4, 9, 2.0},    {3.2, 7, 4.0},
        {4.9, 7, 6.0},  {3.5, 8, 4.0},        {4.5, 8, 4.0},       {0.3, 10, 3.0},   {2.6, 10, 3.0},
        {0.0, 10, 0.0}, {0.001, 10, 0.0},     {0.7, 4, 2.0 / 3.0}, {-7.5, 99, 7.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Q_Functions::Quantize (c.x, c.beat), c.expected, 1e-6) << "x " << c.x << " beat " << c.beat;
}

TEST (Quantize, ResultsAreAlwaysFinite)
{
    // Covers settings on both sides of those in the table, and values next to zero, where a
    // division could yield infinity or NaN.
    for (int b = -1; b <= 12; ++b)
        for (double x : {0.0, 1e-9, -1e-9, 0.5, 1.0, 1000.0, -1000.0})
            EXPECT_TRUE (std::isfinite (Q_Functions::Quantize (x, b))) << x << " " << b;
}

TEST (Quantize, PitchSnapsUpToTheNextScaleNoteFromTheKey)
{
    ParameterValueObject v;
    v.setPitchQuant (MusicalScales::major);
    // The fraction is cut first, then a note outside the scale moves up: 6.2 becomes 6 and then 7,
    // 11.9 becomes 11 and stays. -23.5 is cut to -23, one above -24, and moves up to -22.
    EXPECT_FLOAT_EQ (v.quantizeValue (6.2f), 7.0f);
    EXPECT_FLOAT_EQ (v.quantizeValue (11.9f), 11.0f);
    EXPECT_FLOAT_EQ (v.quantizeValue (12.5f), 12.0f);
    EXPECT_FLOAT_EQ (v.quantizeValue (-23.5f), -22.0f); // counted from the key's octave below the value
    // Counted from key 2, the 6 is the scale's step 4, so it stays.
    v.setQKey (2);
    EXPECT_FLOAT_EQ (v.quantizeValue (6.2f), 6.0f);

    v.setPitchQuant (MusicalScales::off);
    EXPECT_FLOAT_EQ (v.quantizeValue (6.2f), 6.2f);
}

TEST (Quantize, ARoundingErrorBelowANoteStaysOnTheNote)
{
    // A stored -2 read back through a normalised position arrives as -1.99999.
    ParameterValueObject v;
    v.setPitchQuant (MusicalScales::minor);
    EXPECT_FLOAT_EQ (v.quantizeValue (-1.99999f), -2.0f);
    // Cut to -1, which is step 11 above -12 and not in the minor scale, so it moves up to 0.
    EXPECT_FLOAT_EQ (v.quantizeValue (-1.9f), 0.0f);
    EXPECT_DOUBLE_EQ (Q_Functions::truncateWhole (4.99999), 5.0);
    EXPECT_DOUBLE_EQ (Q_Functions::truncateWhole (4.9), 4.0);
    EXPECT_DOUBLE_EQ (Q_Functions::truncateWhole (-4.9), -4.0);
}
} // namespace
