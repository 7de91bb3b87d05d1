/*
 * Exercises the fader that hides a jump in playback: addFade captures a faded-out tail of the old
 * signal into a ring and restarts a fade-in, then processFades applies the fade-in to the live
 * block and mixes the tail into it. Most tests separate the two effects by their input. A silent
 * block leaves only the tail to be seen, while a block of ones shows the gain of the fade-in. The
 * expected values follow from the default fade of 2000 samples and its ring of 20000.
 */
#include "dsp/SkipFader.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> constantBlock (int length, float value)
{
    juce::AudioBuffer<float> block (2, length);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), value, length);
    return block;
}

/** A stereo source whose sample i holds i (channel 1: -i), so captured values show where they were read. */
juce::AudioBuffer<float> rampSource (int length)
{
    juce::AudioBuffer<float> source (2, length);
    for (int i = 0; i < length; ++i)
    {
        source.setSample (0, i, (float) i);
        source.setSample (1, i, (float) -i);
    }
    return source;
}

float dbToGain (float db)
{
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

// A fader without any addFade must be at full gain with an empty ring, so the samples come back
// exactly equal.
TEST (SkipFader, IdleFaderLeavesTheBlockUnchanged)
{
    SkipFader fader;
    auto block = constantBlock (512, 0.25f);
    fader.processFades (block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (block.getSample (c, i), 0.25f);
}

TEST (SkipFader, FadeInRisesFromMinus80DbWithoutCaptureForAQuietLevel)
{
    SkipFader fader;
    const auto source = constantBlock (10000, 1.0f);
    // The level 0.00005 is about -86 dB, below the -80 dB at which the fade-in starts. No tail may
    // be added to the ones, so the block shows the fade-in gain alone.
    fader.addFade (100.0, source, 0.00005f, 1.0f, 0);

    auto block = constantBlock (2500, 1.0f);
    fader.processFades (block);

    // The ramp climbs 80 dB in 2000 steps, 0.04 dB each, and sample 0 has already taken the first
    // step. Sample 999 is therefore at step 1000, -40 dB, and sample 1999 reaches full level.
    EXPECT_NEAR (block.getSample (0, 0), dbToGain (-80.0f + 80.0f / 2000.0f), 1.0e-6f);
    EXPECT_NEAR (block.getSample (0, 999), dbToGain (-40.0f), 1.0e-4f);
    EXPECT_FLOAT_EQ (block.getSample (0, 1999), 1.0f);
    EXPECT_FLOAT_EQ (block.getSample (1, 2499), 1.0f);
    for (int i = 1; i < 2000; ++i)
        ASSERT_GT (block.getSample (0, i), block.getSample (0, i - 1)) << i;
}

TEST (SkipFader, CapturesTheOldSignalWithAFadeOutInDb)
{
    SkipFader fader;
    const auto source = rampSource (5000);
    fader.addFade (1000.0, source, 1.0f, 1.0f, 0);

    auto silence = constantBlock (2100, 0.0f);
    fader.processFades (silence);

    // The read position moves by the speed before the first read, so a jump from 1000 at speed 1
    // starts at source sample 1001.
    EXPECT_FLOAT_EQ (silence.getSample (0, 0), 1001.0f);
    EXPECT_FLOAT_EQ (silence.getSample (1, 0), -1001.0f);
    // The tail falls by 0.05 dB per sample, 100 dB over the 2000 samples. Sample 1000 reads source
    // value 2001 at -50 dB, about 6.3, and at sample 2000 the tail has ended.
    EXPECT_NEAR (silence.getSample (0, 1000), 2001.0f * dbToGain (-50.0f), 1.0e-3f);
    EXPECT_EQ (silence.getSample (0, 2000), 0.0f);

    // The ring is consumed as it is mixed: a second pass adds nothing.
    auto again = constantBlock (20000, 0.0f);
    // 20000 samples take the mix position once round the whole ring, so a leftover anywhere in it
    // would be heard.
    fader.processFades (again);
    EXPECT_EQ (again.getMagnitude (0, 20000), 0.0f);
}

TEST (SkipFader, ReadsBackwardsWithNegativeSpeed)
{
    SkipFader fader;
    const auto source = rampSource (5000);
    fader.addFade (1000.0, source, 1.0f, -1.0f, 0);

    auto silence = constantBlock (4, 0.0f);
    fader.processFades (silence);
    // With speed -1 the first read is at 1000 - 1 = 999, at full level. The next is 998, one fade
    // step of 0.05 dB down.
    EXPECT_FLOAT_EQ (silence.getSample (0, 0), 999.0f);
    EXPECT_NEAR (silence.getSample (0, 1), 998.0f * dbToGain (-100.0f / 2000.0f), 1.0e-3f);
}

TEST (SkipFader, InterpolatesFractionalPositions)
{
    SkipFader fader;
    const auto source = rampSource (5000);
    fader.addFade (10.25, source, 1.0f, 0.5f, 0);

    auto silence = constantBlock (2, 0.0f);
    fader.processFades (silence);
    // 10.25 + 0.5 = 10.75 lies between samples 10 and 11. On the ramp, linear interpolation
    // returns the position itself.
    EXPECT_FLOAT_EQ (silence.getSample (0, 0), 10.75f);
}

TEST (SkipFader, JumpNearTheEndCapturesNothingButRestartsTheFadeIn)
{
    SkipFader fader;
    const auto source = constantBlock (1000, 1.0f);
    // Only 30 source samples remain after position 970, and none of them may be captured.
    fader.addFade (970.0, source, 1.0f, 1.0f, 0);

    auto block = constantBlock (10, 0.0f);
    fader.processFades (block);
    EXPECT_EQ (block.getMagnitude (0, 10), 0.0f);

    auto live = constantBlock (1, 1.0f);
    fader.processFades (live);
    // The silent block has already used ten steps of the fade-in, so this sample is at step 11:
    // -80 + 11 * 0.04 = -79.56 dB, just under the limit.
    EXPECT_LT (live.getSample (0, 0), dbToGain (-79.0f));
}

TEST (SkipFader, WriteOffsetDelaysTheCapturedSignal)
{
    SkipFader fader;
    const auto source = constantBlock (10000, 0.5f);
    fader.addFade (0.0, source, 1.0f, 1.0f, 100);

    auto silence = constantBlock (200, 0.0f);
    fader.processFades (silence);
    EXPECT_EQ (silence.getMagnitude (0, 100), 0.0f);
    EXPECT_FLOAT_EQ (silence.getSample (0, 100), 0.5f);
}

TEST (SkipFader, SecondChannelCanBeLeftAlone)
{
    SkipFader fader;
    fader.skipSecondChannel = true;
    const auto source = constantBlock (10000, 0.5f);
    fader.addFade (0.0, source, 1.0f, 1.0f, 0);

    auto block = constantBlock (100, 1.0f);
    fader.processFades (block);
    EXPECT_GT (block.getSample (0, 0), 0.4f);
    // Channel 1 must get neither the tail nor the fade-in gain, so it stays exactly 1.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (block.getSample (1, i), 1.0f);
}

TEST (SkipFader, KeepsWorkingAfterTheFadeLengthShrinks)
{
    SkipFader fader;
    auto pass = constantBlock (15000, 0.0f);
    fader.processFades (pass); // the mix position is now far into the 20000-sample ring

    fader.setFadeLength (100); // a ring of 1000 samples
    // The position was at 15000 and must be brought back inside the smaller ring, or the next mix
    // would index past its end.
    ASSERT_LT (fader.writePosition, fader.fadeBuffer.getNumSamples());

    const auto source = constantBlock (1000, 0.5f);
    fader.addFade (0.0, source, 1.0f, 1.0f, 0);
    auto block = constantBlock (200, 1.0f);
    fader.processFades (block);

    // The first of 100 fade-in steps is at -79.2 dB, so the live ones add only about 0.0001 to the
    // captured 0.5.
    EXPECT_NEAR (block.getSample (0, 0), 0.5f, 1.0e-3f); // captured tail, live signal near silent
    EXPECT_FLOAT_EQ (block.getSample (0, 150), 1.0f);    // fade-in done after 100 samples, tail over
}

TEST (SkipFader, CrossfadeOfAJumpStaysBounded)
{
    // A jump inside a sine: the sum of the faded-in live signal and the captured tail never exceeds the levels of
    // the two signals.
    SkipFader fader;
    juce::AudioBuffer<float> source (2, 8000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8000; ++i)
            source.setSample (c, i, std::sin (0.05f * (float) i));

    fader.addFade (3000.0, source, 1.0f, 1.0f, 0);
    juce::AudioBuffer<float> live (2, 3000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
            live.setSample (c, i, std::sin (0.05f * (float) (i + 100)));
    fader.processFades (live);
    EXPECT_LE (live.getMagnitude (0, 3000), 2.0f);
    // Both fades are over after 2000 samples, so the last sample must be the live sine alone: 2999
    // + 100 = 3099.
    EXPECT_NEAR (live.getSample (0, 2999), std::sin (0.05f * 3099.0f), 1.0e-5f);
}

TEST (SkipFader, NonsenseArgumentsCaptureNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SkipFader fader;
    const auto source = constantBlock (5000, 1.0f);
    fader.addFade (std::numeric_limits<double>::quiet_NaN(), source, 1.0f, 1.0f, 0);
    fader.addFade (100.0, source, nan, 1.0f, 0);
    fader.addFade (100.0, source, 1.0f, nan, 0);
    // Each call has at least one unusable argument; this one combines an infinite speed with a
    // negative write offset. The silent block below would show a tail from any of them.
    fader.addFade (100.0, source, 1.0f, std::numeric_limits<float>::infinity(), -7);

    auto block = constantBlock (3000, 0.0f);
    fader.processFades (block);
    EXPECT_EQ (block.getMagnitude (0, 3000), 0.0f);
}

TEST (SkipFader, BlocksOfAnySizeMixTheSameTailsAcrossIdleStretches)
{
    // Two fades, the second well after the first has played out and the ring has gone round and is idle: short
    // blocks (which pass over idle stretches untouched) give what one block per stretch gives.
    const auto source = rampSource (6000);
    const auto play = [&] (int blockLength)
    {
        SkipFader fader;
        juce::AudioBuffer<float> output (2, 60000);
        output.clear();
        int done = 0;
        // Blocks are cut short at the end of a stretch, so both runs add the second fade at
        // exactly sample 45000. With blocks of 64 the last one before it holds 8 samples.
        const auto playTo = [&] (int end)
        {
            for (; done < end;)
            {
                const int n = juce::jmin (blockLength, end - done);
                fader.processFades (juce::dsp::AudioBlock<float> (output).getSubBlock ((size_t) done, (size_t) n));
                done += n;
            }
        };
        fader.addFade (1000.0, source, 1.0f, 1.0f, 0);
        playTo (45000);
        fader.addFade (3000.0, source, 0.5f, -1.0f, 700);
        playTo (60000);
        return output;
    };
    const auto whole = play (60000), blocks = play (64);
    int heard = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 60000; ++i)
        {
            ASSERT_EQ (blocks.getSample (c, i), whole.getSample (c, i)) << "channel " << c << " sample " << i;
            heard += whole.getSample (c, i) != 0.0f ? 1 : 0;
        }
    // Two silent outputs would also be equal, so this makes sure that the comparison covered real
    // tails. Two tails of about 2000 samples on two channels give some 8000 non-zero samples, and
    // 7600 leaves room for zeros.
    EXPECT_GT (heard, 4 * 1900); // both tails, on both channels
}
