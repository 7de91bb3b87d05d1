/*
 * Checks the two ways of reading a source at a changing speed, from a circular buffer and from a
 * plain one with an array of speeds, and the methods that fit a whole block to another length.
 * Ramps turn each output into its own read position, constants expose fades and silencing, and
 * sines show pitch and aliasing. The resampler carries its fraction, history, filter state and
 * fade gain between calls, so tests either start with a new instance or hand on the returned
 * position. The vector paths are compared with the scalar one under a scoped limit on the SIMD
 * level.
 */
#include "dsp/LiveResampler.h"

#include "SignalProbes.h"
#include "support/SimdLevels.h"

#include <gtest/gtest.h>

using namespace quintara::test;

namespace
{
// The resamplers are prepared with this rate and the sines are made and measured at it, so the
// frequencies in the tests agree.
constexpr int rate = 44100;

/** A source whose sample i holds i * scale on channel 0 and -i * scale on channel 1. */
juce::AudioBuffer<float> rampSource (int length, float scale = 1.0f)
{
    // Linear interpolation of a ramp at position p gives p * scale, so an output value tells where
    // it was read. The opposite sign on channel 1 shows up swapped channels.
    juce::AudioBuffer<float> source (2, length);
    for (int i = 0; i < length; ++i)
    {
        source.setSample (0, i, (float) i * scale);
        source.setSample (1, i, (float) -i * scale);
    }
    return source;
}

juce::Array<float> constantSpeeds (int count, float speed)
{
    juce::Array<float> speeds;
    for (int i = 0; i < count; ++i)
        speeds.add (speed);
    return speeds;
}

// Prepares on construction, so that tests can set fields such as fadeGain or antiAliasEnabled
// afterwards without prepareToPlay running over them.
struct PreparedResampler : LiveResampler
{
    PreparedResampler() { prepareToPlay (rate); }
};
} // namespace

TEST (LiveResamplerCircular, UnitSpeedCopiesTheSourceAndWraps)
{
    PreparedResampler resampler;
    // A new resampler fades in; starting at full gain lets the samples be compared exactly.
    resampler.fadeGain = 1.0f;
    const auto source = rampSource (100);
    // The destination is not cleared, as the circular method writes its outputs instead of adding
    // to them.
    juce::AudioBuffer<float> destination (2, 150);
    const auto speeds = constantSpeeds (150, 1.0f);
    resampler.resampleFromCircularBuffer (source, destination, speeds.getRawDataPointer(), 60.0f, 150);

    for (int j = 0; j < 150; ++j)
    {
        // Reading starts at 60 and wraps after 99, so output 40 is source sample 0 and output 149
        // is sample 9.
        ASSERT_EQ (destination.getSample (0, j), (float) ((60 + j) % 100)) << j;
        ASSERT_EQ (destination.getSample (1, j), -(float) ((60 + j) % 100)) << j;
    }
    EXPECT_TRUE (resampler.jumpPositions.isEmpty());
}

TEST (LiveResamplerCircular, NewResamplerFadesInOverAThousandSamples)
{
    LiveResampler resampler;
    juce::AudioBuffer<float> source (1, 4000);
    juce::FloatVectorOperations::fill (source.getWritePointer (0), 1.0f, 4000);
    juce::AudioBuffer<float> destination (1, 1200);
    const auto speeds = constantSpeeds (1200, 1.0f);
    resampler.resampleFromCircularBuffer (source, destination, speeds.getRawDataPointer(), 0.0f, 1200);

    // The gain rises by 0.001 a sample and is applied after the step: sample 0 has 0.001, sample
    // 499 has 0.5, and from sample 999 on it stays at 1.
    EXPECT_NEAR (destination.getSample (0, 0), 0.001f, 1.0e-6f);
    EXPECT_NEAR (destination.getSample (0, 499), 0.5f, 1.0e-3f);
    EXPECT_EQ (destination.getSample (0, 1100), 1.0f);
    EXPECT_LE (destination.getMagnitude (0, 1200), 1.0f);
}

TEST (LiveResamplerCircular, AJumpSilencesAndIsListed)
{
    PreparedResampler resampler;
    resampler.fadeGain = 1.0f;
    juce::AudioBuffer<float> source (2, 4000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (source.getWritePointer (c), 1.0f, 4000);
    juce::AudioBuffer<float> destination (2, 2000);
    auto speeds = constantSpeeds (2000, 1.0f);
    // One step of -100 amid unit speeds is large enough to count as a jump.
    speeds.set (200, -100.0f);
    resampler.resampleFromCircularBuffer (source, destination, speeds.getRawDataPointer(), 500.0f, 2000);

    // The list holds the output index of the jump, not the place in the source. That output is
    // silent and the fade starts over: 500 samples later, at 700, the gain is 0.5, and by 1250 it
    // is full again.
    EXPECT_EQ (resampler.jumpPositions, juce::Array<float> ({200.0f}));
    EXPECT_EQ (destination.getSample (0, 199), 1.0f);
    EXPECT_EQ (destination.getSample (0, 200), 0.0f);
    EXPECT_NEAR (destination.getSample (1, 700), 0.5f, 1.0e-3f);
    EXPECT_EQ (destination.getSample (0, 1250), 1.0f);
}

TEST (LiveResamplerCircular, FractionalPositionsInterpolateInBothDirections)
{
    // Read from a ramp, each output must equal its read position, whichever way and at whatever speed it moves.
    for (float speed : {0.5f, -0.5f, -0.25f, -1.0f, 1.5f, -1.75f})
    {
        PreparedResampler resampler;
        resampler.fadeGain = 1.0f;
        const auto source = rampSource (1000);
        // One output channel from a two-channel source is allowed; only the ramp on channel 0 is
        // read.
        juce::AudioBuffer<float> destination (1, 200);
        const auto speeds = constantSpeeds (200, speed);
        resampler.resampleFromCircularBuffer (source, destination, speeds.getRawDataPointer(), 500.25f, 200);
        // The positions stay inside the 1000 samples, so no wrap disturbs the comparison: speed
        // 1.5 ends at 500.25 + 298.5 = 798.75 and speed -1.75 at 500.25 - 348.25 = 152.
        for (int j = 0; j < 200; ++j)
            ASSERT_NEAR (destination.getSample (0, j), 500.25f + speed * (float) j, 1.0e-3f)
                << "speed " << speed << " sample " << j;
    }
}

TEST (LiveResamplerCircular, ManyJumpsNeverGrowTheList)
{
    PreparedResampler resampler;
    const auto source = rampSource (4096);
    juce::AudioBuffer<float> destination (2, 4096);
    const auto speeds = constantSpeeds (4096, 1000.0f);
    // Taken after prepareToPlay and compared at the end: an unchanged address shows that the list
    // was filled in the storage it already had.
    const auto* storage = resampler.jumpPositions.begin();
    resampler.resampleFromCircularBuffer (source, destination, speeds.getRawDataPointer(), 0.0f, 4096);
    EXPECT_EQ (resampler.jumpPositions.size(), LiveResampler::maxJumpPositions);
    EXPECT_EQ (resampler.jumpPositions.begin(), storage);
}

TEST (LiveResamplerSpeedArray, UnitSpeedCopiesTheSource)
{
    PreparedResampler resampler;
    // The ramp is scaled down because this method silences very large samples, as the test with a
    // source of 500.0 shows.
    const auto source = rampSource (300, 0.01f);
    juce::AudioBuffer<float> destination (2, 200);
    // This method adds to its destination, and a new JUCE buffer is uninitialised, so it has to be
    // cleared first.
    destination.clear();
    const float end = resampler.resample_Using_Freq_Array (&source, destination, constantSpeeds (200, 1.0f), 50.0f);
    // The return value is the position after the last output, 50 + 200 * 1, ready to be the start
    // of the next call.
    EXPECT_EQ (end, 250.0f);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_FLOAT_EQ (destination.getSample (0, i), source.getSample (0, 50 + i)) << i;
        ASSERT_FLOAT_EQ (destination.getSample (1, i), source.getSample (1, 50 + i)) << i;
    }
}

TEST (LiveResamplerSpeedArray, SlowSpeedsInterpolateAndAddToTheDestination)
{
    PreparedResampler resampler;
    resampler.antiAliasEnabled = false;
    const auto source = rampSource (300, 0.01f);
    juce::AudioBuffer<float> destination (1, 100);
    // The destination starts at 1.0 instead of silence, so that overwriting it would be noticed.
    juce::FloatVectorOperations::fill (destination.getWritePointer (0), 1.0f, 100);
    resampler.resample_Using_Freq_Array (&source, destination, constantSpeeds (100, 0.5f), 10.0f);
    // Output 1 reads position 10.5, half way between two ramp samples, and expects 1 + 0.105.
    for (int i = 0; i < 100; ++i)
        ASSERT_NEAR (destination.getSample (0, i), 1.0f + 0.01f * (10.0f + 0.5f * (float) i), 1.0e-5f) << i;
}

TEST (LiveResamplerSpeedArray, FastSpeedsReadEveryPositionAtTheRightPlace)
{
    // Without the filter, reading a ramp at speed 1.5 from a whole position hits whole and half positions in turn;
    // each output must be the ramp's value there.
    PreparedResampler resampler;
    resampler.antiAliasEnabled = false;
    const auto source = rampSource (400, 0.01f);
    juce::AudioBuffer<float> destination (1, 100);
    destination.clear();
    resampler.resample_Using_Freq_Array (&source, destination, constantSpeeds (100, 1.5f), 20.0f);
    // Output 1 reads position 21.5 and expects 0.215, output 2 reads 23 and expects 0.23, so both
    // the interpolated and the whole positions are checked.
    for (int i = 1; i < 100; ++i)
        ASSERT_NEAR (destination.getSample (0, i), 0.01f * (20.0f + 1.5f * (float) i), 1.0e-5f) << i;
}

TEST (LiveResamplerSpeedArray, ConsecutiveCallsContinueSeamlessly)
{
    for (float speed : {2.0f, 1.375f, 0.75f, -1.5f})
    {
        const auto source = makeSine (2, 2000, 1234.0, rate);
        // Backward reading starts near the end to have room: 400 outputs at -1.5 go from 1900 down
        // to 1300.
        const float start = speed > 0 ? 10.0f : 1900.0f;

        PreparedResampler whole;
        juce::AudioBuffer<float> reference (2, 400);
        reference.clear();
        whole.resample_Using_Freq_Array (&source, reference, constantSpeeds (400, speed), start);

        PreparedResampler split;
        juce::AudioBuffer<float> output (2, 400);
        output.clear();
        // These two buffers refer to the memory of output, samples 0 to 149 and 150 to 399, so the
        // calls write next to each other.
        juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), 2, 0, 150);
        juce::AudioBuffer<float> second (output.getArrayOfWritePointers(), 2, 150, 250);
        // The same instance must make both calls, since its fraction, history and filter state
        // carry over along with the returned position. At speed 2, middle is 10 + 300 = 310.
        const float middle = split.resample_Using_Freq_Array (&source, first, constantSpeeds (150, speed), start);
        split.resample_Using_Freq_Array (&source, second, constantSpeeds (250, speed), middle);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 400; ++i)
                ASSERT_NEAR (output.getSample (c, i), reference.getSample (c, i), 1.0e-5f)
                    << "speed " << speed << " sample " << i;
    }
}

namespace
{
// The fixed seed gives the same noise on each run, and noise has content at all frequencies, so a
// wrong filter state or a shifted read shows quickly.
juce::AudioBuffer<float> noiseSource (int length, int seed)
{
    juce::AudioBuffer<float> source (2, length);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            source.setSample (c, i, 2.0f * random.nextFloat() - 1.0f);
    return source;
}
} // namespace

TEST (LiveResamplerSpeedArray, FilteringAheadAtOneSpeedMatchesTheSampleLoopAtEveryWidth)
{
    // At one fast speed the anti-alias filter runs ahead over the source; with the last speed a little different
    // (keeping the design) every output but the last comes from the sample loop instead. The plain loop gives
    // the sample loop's values exactly, the wider ones to float rounding. Speeds cross whole positions, skip
    // one or several samples and land between them; starts are whole and fractional; calls follow on.
    const auto source = noiseSource (8000, 5);
    for (const auto level : everySimdLevel)
    {
        const ScopedSimdLimit limit (level);
        // Even the fastest case, 37 + 4 * 1400 = 5637, stays within the 8000 source samples.
        for (const float speed : {4.0f, 1.4983071f, 1.02f, 3.3f, 2.0f})
            for (const float start : {0.0f, 10.25f, 37.0f})
            {
                juce::AudioBuffer<float> ahead (2, 1400), sampled (2, 1400);
                ahead.clear();
                sampled.clear();
                // A single differing speed at the end is enough to make the run no longer
                // constant, which sends the whole call through the sample loop.
                auto nudged = constantSpeeds (700, speed);
                nudged.set (699, speed + 0.001f);
                PreparedResampler a, b;
                float positions[2] = {start, start};
                for (int call = 0; call < 2; ++call)
                {
                    juce::AudioBuffer<float> partA (ahead.getArrayOfWritePointers(), 2, call * 700, 700);
                    juce::AudioBuffer<float> partB (sampled.getArrayOfWritePointers(), 2, call * 700, 700);
                    // The sample loop's run ends one speed later; both go on from the same place.
                    positions[0] = a.resample_Using_Freq_Array (&source, partA, constantSpeeds (700, speed), positions[0]);
                    // Both resamplers should stop at the same place apart from the 0.001 added to
                    // the last speed, which is taken off before comparing.
                    const float endB = b.resample_Using_Freq_Array (&source, partB, nudged, positions[1]);
                    EXPECT_NEAR (endB - 0.001f, positions[0], 1.0e-3f);
                    positions[1] = positions[0];
                    // Position, fraction, history and filter state are copied from the run ahead,
                    // so that the nudged last step of the first call does not leak into the second
                    // and shift all its outputs.
                    b.fraction = a.fraction;
                    b.history = a.history;
                    for (size_t c = 0; c < 2; ++c)
                        b.antiAliasFilters[c].state = a.antiAliasFilters[c].state;
                }
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 1400; ++i)
                    {
                        if (i == 699 || i == 1399)
                            continue; // read at the nudged speed
                        const float want = sampled.getSample (c, i), got = ahead.getSample (c, i);
                        // The choice goes by the level actually taken, not the one asked for.
                        // Scalar code must match bit for bit, while the wider forms may round
                        // differently and get a small tolerance.
                        if (levelTakenAt (level) == SimdLevel::scalar)
                            ASSERT_EQ (got, want) << "speed " << speed << " start " << start << " sample " << i;
                        else
                            ASSERT_NEAR (got, want, 2.0e-6f) << nameOf (level) << " speed " << speed << " start " << start
                                                             << " sample " << i;
                    }
            }
    }
}

TEST (LiveResampler, FilterAheadAgreesWithThePlainLoopAtEveryWidth)
{
    // Must be at least as long as the largest count below, 256, as the filter reads straight from
    // these pointers.
    const auto source = noiseSource (300, 9);
    const float* inputs[2] = {source.getReadPointer (0), source.getReadPointer (1)};
    // Different non-zero starting states for the two channels show whether each is carried into
    // its own channel.
    const float starts[2] = {0.3f, -0.7f};
    for (const float a : {-0.414f, 0.0f, 0.9f, -0.95f})
    {
        // The two coefficients add up to 1 + a, which gives this first-order low-pass a gain of
        // one at DC: for a = -0.414 each is 0.293.
        const float b0 = (1.0f + a) * 0.5f, b1 = b0; // the low-pass designs the resampler makes
        // 256 fills whole vectors of four or eight, 13 leaves a remainder with either, and 1 is
        // less than a single vector.
        for (const int count : {256, 13, 1})
        {
            LiveResampler::FilteredRun plain, wide;
            {
                // The scalar limit lives in its own block, so that it has ended before the loop
                // sets the other levels.
                const ScopedSimdLimit limit (SimdLevel::scalar);
                LiveResampler::runFilterAhead (inputs, count, b0, b1, a, starts, plain);
            }
            for (const auto level : everySimdLevel)
            {
                const ScopedSimdLimit limit (level);
                LiveResampler::runFilterAhead (inputs, count, b0, b1, a, starts, wide);
                ASSERT_EQ (wide.count, count);
                for (int c = 0; c < 2; ++c)
                {
                    for (int j = 0; j < count; ++j)
                        ASSERT_NEAR (wide.y[c][j], plain.y[c][j], 2.0e-6f) << nameOf (level) << " a " << a << " sample " << j;
                    // The states run to count inclusive, one more than the outputs, so the last
                    // one is compared too.
                    for (int j = 0; j <= count; ++j)
                        ASSERT_NEAR (wide.state[c][j], plain.state[c][j], 2.0e-6f) << nameOf (level) << " a " << a << " state " << j;
                }
            }
        }
    }
}

TEST (LiveResamplerSpeedArray, FastReadingIsLowPassed)
{
    // A 15 kHz tone read at speed 3 would fold back to 900 Hz; the anti-alias filter at a sixth of the rate
    // attenuates it, compared with reading without the filter.
    const auto source = makeSine (1, 20000, 15000.0, rate);
    // Index 0 holds the level without the filter, index 1 the level with it.
    double level[2]{};
    for (bool filtered : {false, true})
    {
        PreparedResampler resampler;
        resampler.antiAliasEnabled = filtered;
        juce::AudioBuffer<float> destination (1, 4410);
        destination.clear();
        resampler.resample_Using_Freq_Array (&source, destination, constantSpeeds (4410, 3.0f), 0.0f);
        // The first 441 outputs are left out to let the filter settle. The remaining 3969 hold
        // exactly 81 cycles of 900 Hz, so the measurement covers whole periods.
        level[filtered ? 1 : 0] = amplitudeAt (destination, 0, 441, 3969, 900.0, rate);
    }
    // The unfiltered level must be close to 1 first: it shows that the tone really folds back,
    // without which the lower filtered level would prove nothing.
    EXPECT_NEAR (level[0], 1.0, 0.01);
    EXPECT_LT (level[1], 0.5 * level[0]);
}

TEST (LiveResamplerSpeedArray, ChangingSpeedsRedesignInPlace)
{
    PreparedResampler resampler;
    // Kept to compare addresses after the run, when the speeds have changed the design many times.
    auto* design = resampler.antiAliasDesign.getFirst().get();
    const auto source = makeSine (2, 20000, 500.0, rate);
    juce::Array<float> speeds;
    // The speeds climb from 0.5 to about 3.47 and start again every 97 samples, so they cross 1
    // repeatedly. They average just under 2, so 4096 outputs use about 8100 of the 20000 source
    // samples.
    for (int i = 0; i < 4096; ++i)
        speeds.add (0.5f + 3.0f * (float) (i % 97) / 97.0f);
    juce::AudioBuffer<float> destination (2, 4096);
    destination.clear();
    resampler.resample_Using_Freq_Array (&source, destination, speeds, 0.0f);

    EXPECT_EQ (resampler.antiAliasDesign.size(), 1);
    // The new coefficients must be written into the existing object. Both filters point to that
    // same object, so replacing it would leave them with the old design unless they were changed
    // as well.
    EXPECT_EQ (resampler.antiAliasDesign.getFirst(), design);
    EXPECT_EQ (resampler.antiAliasFilters[0].coefficients.get(), design);
    EXPECT_EQ (resampler.antiAliasFilters[1].coefficients.get(), design);
    EXPECT_TRUE (allFinite (destination));
    // The sine is not expected to keep its exact peak while the filter changes under it; the bound
    // catches a filter that runs away.
    EXPECT_LE (destination.getMagnitude (0, 4096), 1.5f);
}

TEST (LiveResamplerSpeedArray, RunawaySamplesAreSilenced)
{
    PreparedResampler resampler;
    resampler.antiAliasEnabled = false;
    juce::AudioBuffer<float> source (1, 100);
    // The level is constant, so interpolation cannot bring it down: the zero output has to come
    // from the silencing itself.
    juce::FloatVectorOperations::fill (source.getWritePointer (0), 500.0f, 100);
    juce::AudioBuffer<float> destination (1, 10);
    destination.clear();
    resampler.resample_Using_Freq_Array (&source, destination, constantSpeeds (10, 1.0f), 5.0f);
    EXPECT_EQ (destination.getMagnitude (0, 10), 0.0f);
}

TEST (LiveResamplerSpeedArray, ReadingPastTheEndAddsNothing)
{
    PreparedResampler resampler;
    resampler.antiAliasEnabled = false;
    juce::AudioBuffer<float> source (1, 10);
    juce::FloatVectorOperations::fill (source.getWritePointer (0), 0.5f, 10);
    juce::AudioBuffer<float> destination (1, 20);
    destination.clear();
    resampler.resample_Using_Freq_Array (&source, destination, constantSpeeds (20, 1.0f), 0.0f);
    // The last source sample, at position 9, is still read; outputs 10 to 19 lie past the end and
    // leave the cleared destination as it was.
    EXPECT_EQ (destination.getSample (0, 9), 0.5f);
    EXPECT_EQ (destination.getMagnitude (10, 10), 0.0f);
    // With no source the start position comes back unchanged.
    EXPECT_EQ (resampler.resample_Using_Freq_Array (nullptr, destination, constantSpeeds (4, 1.0f), 3.0f), 3.0f);
}

TEST (LiveResampler, PrepareWithRateZeroOnlyResetsTheFraction)
{
    LiveResampler resampler;
    resampler.fraction = 0.5f;
    // Given a value that is not zero, so that the check below can tell a kept history from a
    // cleared one.
    resampler.history[0] = {1.0f, 2.0f};
    resampler.prepareToPlay (0);
    EXPECT_EQ (resampler.fraction, 0.0f);
    EXPECT_EQ (resampler.sampleRate, 0.0f);
    EXPECT_EQ (resampler.history[0][1], 2.0f);
}

TEST (LiveResamplerBlock, NewPlaySpeedWithOneExtraInputSampleCopies)
{
    PreparedResampler resampler;
    // With 101 samples in and 100 out the step has to be exactly one, so the output equals the
    // first 100 input samples.
    auto input = rampSource (101, 0.01f);
    juce::AudioBuffer<float> output (2, 100);
    resampler.resampleBufferNewPlaySpeed (input, output);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 100; ++j)
            ASSERT_FLOAT_EQ (output.getSample (c, j), input.getSample (c, j)) << j;
}

TEST (LiveResamplerBlock, StretchingHalvesThePitch)
{
    using Mode = void (LiveResampler::*) (juce::AudioBuffer<float>&, juce::AudioBuffer<float>&);
    // Pointers to the member functions let one check run over three methods with the same
    // signature, each on a new resampler.
    for (Mode mode : {&LiveResampler::resampleBufferNewPlaySpeed, &LiveResampler::resampleUsingLagrange,
                      &LiveResampler::resampleUsingWindowedSinc})
    {
        PreparedResampler resampler;
        auto input = makeSine (2, 4410, 1000.0, rate);
        // Twice as many samples for the same sine halve its frequency when played at the same
        // rate, from 1000 to 500 Hz.
        juce::AudioBuffer<float> output (2, 8820);
        output.clear();
        (resampler.*mode) (input, output);
        for (int c = 0; c < 2; ++c)
        {
            // The window leaves out 882 samples at either end, where the edges of the input have
            // an effect. Its 7056 samples hold 80 cycles of 500 Hz and 160 of 1000 Hz, so the two
            // tones do not leak into each other.
            EXPECT_NEAR (amplitudeAt (output, c, 882, 7056, 500.0, rate), 1.0, 0.05);
            // Almost nothing may be left at the old pitch, which rules out a method that merely
            // copies the input.
            EXPECT_LT (amplitudeAt (output, c, 882, 7056, 1000.0, rate), 0.05);
        }
    }
}

TEST (LiveResamplerBlock, SqueezingDoublesThePitch)
{
    using Mode = void (LiveResampler::*) (juce::AudioBuffer<float>&, juce::AudioBuffer<float>&);
    for (Mode mode : {&LiveResampler::resampleUsingLagrange, &LiveResampler::resampleUsingWindowedSinc})
    {
        PreparedResampler resampler;
        auto input = makeSine (2, 8820, 500.0, rate);
        // Half as many samples double the frequency, from 500 to 1000 Hz.
        juce::AudioBuffer<float> output (2, 4410);
        output.clear();
        (resampler.*mode) (input, output);
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (amplitudeAt (output, c, 441, 3528, 1000.0, rate), 1.0, 0.05);
    }
}

TEST (LiveResamplerBlock, StopsWhenItsThreadIsAskedToExit)
{
    // The resampler has to look at the exit flag of the thread it runs on, so the call is made
    // from within a juce::Thread. The buffers are members, so they are there for as long as the
    // worker is.
    struct Worker : juce::Thread
    {
        Worker()
            : juce::Thread ("resampling worker")
        {
        }
        void run() override
        {
            // The flag is set by the thread itself before the call, so the outcome does not depend
            // on timing.
            signalThreadShouldExit();
            resampler.resampleUsingWindowedSinc (input, output);
        }
        PreparedResampler resampler;
        juce::AudioBuffer<float> input{makeSine (2, 4410, 1000.0, rate)};
        juce::AudioBuffer<float> output{2, 8820};
    } worker;

    // Cleared before the thread starts, so that the silence found afterwards means that nothing
    // was written.
    worker.output.clear();
    worker.startThread();
    // The output is read only once the thread has ended, as nothing else guards it.
    ASSERT_TRUE (worker.waitForThreadToExit (5000));
    EXPECT_EQ (worker.output.getMagnitude (0, 8820), 0.0f);
}

TEST (LiveResampler, NonsenseSpeedsAndPositionsAreSurvived)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PreparedResampler resampler;
    const auto source = makeSine (2, 1000, 440.0, rate);
    juce::AudioBuffer<float> destination (2, 8);
    destination.clear();

    const juce::Array<float> speeds ({nan, inf, -inf, 1.0e30f, -3.0f, 0.0f, 2.0f, nan});
    // The same resampler goes through all the starts, so a NaN or infinity kept in its state by
    // one call would carry into the following ones, which end with ordinary positions.
    for (float start : {nan, inf, -1.0e20f, 10.0f, 900.0f})
    {
        resampler.resample_Using_Freq_Array (&source, destination, speeds, start);
        resampler.resampleFromCircularBuffer (source, destination, speeds.begin(), start, 8);
    }
    EXPECT_TRUE (allFinite (destination));
}
