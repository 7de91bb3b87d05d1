/*
 * Checks the generator that adds band-limited steps to a block of samples. A shared table holds
 * the step shape, setLimitingFreq stretches it into filteredBlep, the add calls queue steps, and
 * processBlock mixes the queued ones into the samples and advances their offsets. A negative
 * offset counts the samples until a step starts; a positive one counts how much of it has been
 * played.
 */
#include <gtest/gtest.h>

#include "dsp/MinBlepGenerator.h"

#include <vector>

namespace
{
// The third value is the height that scales the step, here always 1.
juce::Array<MinBlepGenerator::BlepOffset> steps (std::initializer_list<float> offsets)
{
    juce::Array<MinBlepGenerator::BlepOffset> result;
    for (float offset : offsets)
        result.add ({offset, 0.0f, 1.0f, 0.0f});
    return result;
}
} // namespace

TEST (MinBlepGenerator, SharedStepTableFallsFromOneToZero)
{
    MinBlepGenerator generator;
    const auto table = generator.getMinBlepArray();
    ASSERT_EQ (table.size(), 161);
    EXPECT_FLOAT_EQ (table[0], 1.0f);
    EXPECT_NEAR (table[80], 0.0f, 0.2f);
    EXPECT_TRUE (generator.getMinBlepDerivArray().isEmpty());

    // The faded tail ends at 0 and never flips sign.
    for (int i = 144; i < 161; ++i)
        EXPECT_LE (std::abs (table[i]), 0.05f) << i;
    // Together with the next check this confines the last entry to between 0 and one millionth.
    EXPECT_GE (table[160], 0.0f);
    EXPECT_NEAR (table[160], 0.0f, 1.0e-6f);
}

TEST (MinBlepGenerator, LimitingFrequencySetsTheStretchedLength)
{
    struct Case
    {
        float frequency;
        int length;
    };
    // The lengths follow 40.25 / frequency, rounded down: 0.5 gives 80.5, so 80. Above 1 the
    // frequency acts as 1, and 0 acts as 0.001, which keeps the length finite at 40250.
    for (auto c : {Case{0.5f, 80}, Case{0.25f, 161}, Case{1.0f, 40}, Case{5.0f, 40}, Case{0.0f, 40250}})
    {
        MinBlepGenerator generator;
        generator.setLimitingFreq (c.frequency);
        EXPECT_EQ (generator.filteredBlep.getNumSamples(), c.length) << c.frequency;
        EXPECT_NEAR (generator.filteredBlep.getSample (0, 0), 1.0f, 0.1f) << c.frequency;
    }
}

TEST (MinBlepGenerator, StepIsAddedFromItsPositionOn)
{
    MinBlepGenerator generator;
    generator.setLimitingFreq (0.5f);
    generator.addBlep ({-3.0f, 0.0f, 2.0f, 0.0f});
    EXPECT_FLOAT_EQ (generator.getNextBleps()[0].freqMultiple, 4.0f);
    // Queued again because getNextBleps hands the steps over and empties the queue; the samples
    // below hold one step of height 2, not two.
    generator.addBlep ({-3.0f, 0.0f, 2.0f, 0.0f});

    std::vector<float> samples (8, 0.0f);
    generator.processBlock (samples.data(), 8);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (samples[(size_t) i], 0.0f);
    for (int i = 3; i < 8; ++i)
        EXPECT_FLOAT_EQ (samples[(size_t) i], 2.0f * generator.filteredBlep.getSample (0, i - 3));
    EXPECT_FALSE (generator.isClear());
    // The offset moves on by the block length: -3 + 8 = 5, so the next block continues at the
    // step's sample 5.
    EXPECT_FLOAT_EQ (generator.currentBleps[0].offset, 5.0f);
}

TEST (MinBlepGenerator, QueueHoldsElevenStepsButArraysAppend)
{
    MinBlepGenerator generator;
    for (int i = 0; i < 12; ++i)
        generator.addBlep ({(float) -i, 0.0f, 1.0f, 0.0f});
    EXPECT_EQ (generator.getNumQueued(), 11);
    // The limit of 11 applies to addBlep alone, so these two are appended: 11 + 2 = 13.
    generator.addBlepArray ({MinBlepGenerator::BlepOffset{}, MinBlepGenerator::BlepOffset{}});
    EXPECT_EQ (generator.getNumQueued(), 13);
    generator.clear();
    EXPECT_TRUE (generator.isClear());
}

TEST (MinBlepGenerator, StepEndingAtTheBlockEndIsRemovedOneCallLater)
{
    MinBlepGenerator generator;
    generator.setLimitingFreq (1.0f); // 40 samples
    generator.addBlep ({0.0f, 0.0f, 1.0f, 0.0f});
    std::vector<float> samples (40, 0.0f);
    generator.processBlock (samples.data(), 40);
    // All 40 samples have been played, but the step stays queued until the next call finds it
    // finished and adds nothing.
    EXPECT_EQ (generator.getNumQueued(), 1);

    std::vector<float> next (40, 0.0f);
    generator.processBlock (next.data(), 40);
    EXPECT_TRUE (generator.isClear());
    for (float v : next)
        EXPECT_EQ (v, 0.0f);
}

TEST (MinBlepGenerator, UnstretchedGeneratorAddsNothing)
{
    MinBlepGenerator generator; // setLimitingFreq never called
    generator.addBlepArray (steps ({-20.0f, -2.0f}));
    std::vector<float> samples (8, 0.0f);
    generator.processBlock (samples.data(), 8);
    for (float v : samples)
        EXPECT_EQ (v, 0.0f);
    // Processing runs from the last step: it is due and stops processing unchanged; the first is never reached.
    EXPECT_FLOAT_EQ (generator.currentBleps[1].offset, -2.0f);
    EXPECT_FLOAT_EQ (generator.currentBleps[0].offset, -20.0f);

    MinBlepGenerator later;
    // With the order reversed, the -20 step is visited first and moves to -20 + 8 = -12 before the
    // due one ends the run.
    later.addBlepArray (steps ({-2.0f, -20.0f}));
    later.processBlock (samples.data(), 8);
    EXPECT_FLOAT_EQ (later.currentBleps[1].offset, -12.0f); // wholly after the block: advanced
    EXPECT_FLOAT_EQ (later.currentBleps[0].offset, -2.0f);
}
