/*
 * Pins the numbers an FFT_Frame derives from its data: statistics of plain arrays and of a complex
 * spectrum, change against an earlier frame, mel change and cepstral coefficients, the onset
 * sample and the grain spectrum. Inputs are small or closed-form, such as a spike, a step or a
 * whole number of sine cycles, so the expected values can be worked out by hand. Where a result
 * depends on earlier state the test builds it first: setSpectrum comes before calculateChangeFrom,
 * and buildGrain before calculateConvolution. An FFTProcessor is passed in where the frame needs a
 * transform.
 */
#include <gtest/gtest.h>

#include "synth/FFT.h"
#include "synth/FFTFrame.h"

#include <cmath>

namespace
{
juce::Array<float> arrayOf (std::initializer_list<float> values)
{
    juce::Array<float> a;
    for (auto v : values)
        a.add (v);
    return a;
}
} // namespace

TEST (FFTFrameStats, SingleSpikeGivesItsIndexLevelAndNoSpread)
{
    auto x = arrayOf ({0.0f, 0.0f, 4.0f, 0.0f});
    FFT_Frame::FrameStats s;
    FFT_Frame::refreshStats (x, s);

    EXPECT_FLOAT_EQ (s.sum, 4.0f);
    EXPECT_FLOAT_EQ (s.maximum, 4.0f);
    EXPECT_FLOAT_EQ (s.maximumIndex, 2.0f);
    EXPECT_FLOAT_EQ (s.minimum, 0.0f);
    EXPECT_FLOAT_EQ (s.minimumIndex, 0.0f);
    EXPECT_FLOAT_EQ (s.energy, 16.0f);
    EXPECT_FLOAT_EQ (s.norm, 4.0f);
    // 6.0206 is 10 log10 of 4, the sum of the magnitudes.
    EXPECT_NEAR (s.levelDb, 6.0206f, 1.0e-3f);
    EXPECT_FLOAT_EQ (s.centroid, 2.0f);
    EXPECT_FLOAT_EQ (s.spread, 0.0f);
    // The band figures leave out the first and last elements, here both zero, so they equal the
    // full sum and energy.
    EXPECT_FLOAT_EQ (s.bandSum, 4.0f);
    EXPECT_FLOAT_EQ (s.bandEnergy, 16.0f);
    EXPECT_FLOAT_EQ (s.powerCentroid, 2.0f);
    // A single zero element makes the geometric mean zero, so the flatness sits on the -100 dB
    // floor.
    EXPECT_FLOAT_EQ (s.flatnessDb, -100.0f);
    EXPECT_NEAR (s.variance, 3.0f, 1.0e-5f); // (16 - 16 / 4) / 4
}

TEST (FFTFrameStats, NegativeValuesHaveNoPositiveLevel)
{
    auto x = arrayOf ({-1.0f, -1.0f});
    FFT_Frame::FrameStats s;
    FFT_Frame::refreshStats (x, s);
    // The signed sum is -2 and has no logarithm, hence the floor here, while levelDb takes the
    // absolute values: 10 log10 of 2 is 3.0103.
    EXPECT_FLOAT_EQ (s.positiveLevelDb, -100.0f);
    EXPECT_NEAR (s.levelDb, 3.0103f, 1.0e-3f);
    // Both elements are equal, and the first one keeps the index.
    EXPECT_FLOAT_EQ (s.maximumIndex, 0.0f);
    EXPECT_FLOAT_EQ (s.absoluteDeviation, 0.0f); // no deviation
}

TEST (FFTFrameStats, EmptyArrayGivesZerosAndSilence)
{
    juce::Array<float> x;
    FFT_Frame::FrameStats s;
    // Stale values go in first, so the zeros below must come from refreshStats and not from a
    // fresh struct.
    s.sum = s.energy = s.centroid = 7.0f;
    FFT_Frame::refreshStats (x, s);
    for (float v : {s.sum, s.energy, s.norm, s.variance, s.deviation, s.centroid, s.spread, s.powerCentroid,
                    s.powerSpread, s.bandSum, s.bandEnergy, s.absoluteDeviation})
        EXPECT_EQ (v, 0.0f);
    // Index 0 would name a real element, so an empty array reports -1.
    EXPECT_EQ (s.maximumIndex, -1.0f);
    EXPECT_EQ (s.minimumIndex, -1.0f);
    EXPECT_EQ (s.levelDb, -100.0f);
    EXPECT_EQ (s.positiveLevelDb, -100.0f);
    EXPECT_EQ (s.flatnessDb, -100.0f);

    FFT_Frame::refreshTimeStats (x, s);
    EXPECT_EQ (s.timeSum, 0.0f);
    EXPECT_EQ (s.timeEnergy, 0.0f);
    EXPECT_EQ (s.timeDeviation, 0.0f);
}

TEST (FFTFrameStats, FlatSpectrumIsFlat)
{
    auto x = arrayOf ({2.0f, 2.0f, 2.0f, 2.0f, 2.0f});
    FFT_Frame::FrameStats s;
    FFT_Frame::refreshStats (x, s);
    // With equal values the geometric and arithmetic means agree, and their ratio of 1 is 0 dB.
    EXPECT_NEAR (s.flatnessDb, 0.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (s.centroid, 2.0f);
    EXPECT_FLOAT_EQ (s.spread, 1.2f);  // (2 + 1 + 0 + 1 + 2) / 5
    EXPECT_FLOAT_EQ (s.bandSum, 6.0f); // bins 1 to 3
}

TEST (FFTFrameStats, SpectrumStatsWalkTheQuartiles)
{
    FFT_Frame frame (8);
    juce::Array<std::complex<float>> x;
    for (float m : {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f})
        x.add ({m, 0.0f});
    // Only the lower 4 of the 8 bins count: 0, 1, 1, 1. Bin 4 also holds 1 and would raise the sum
    // to 4 and the centroid to 2.5 if it were included.
    frame.refreshSpectrumStats (x, frame.spectrumStats);

    const auto& s = frame.spectrumStats;
    EXPECT_FLOAT_EQ (s.maximum, 1.0f);
    EXPECT_FLOAT_EQ (s.maximumIndex, 1.0f);
    EXPECT_FLOAT_EQ (s.energy, 3.0f);
    EXPECT_NEAR (s.norm, std::sqrt (3.0f), 1.0e-6f);
    EXPECT_FLOAT_EQ (s.sum, 3.0f); // mean of the lower half times half the bins
    EXPECT_FLOAT_EQ (s.centroid, 2.0f);
    // An average distance from bin 2 would give (1 + 0 + 1) / 3, about 0.67. The running sums 1,
    // 2, 3 pass a quarter of the total at bin 1 and three quarters at bin 3, one bin either side
    // of the centre.
    EXPECT_FLOAT_EQ (s.spread, 1.0f);
}

TEST (FFTFrameChange, AFrameAgainstItselfHasNoChange)
{
    FFT_Frame frame (16);
    juce::Array<std::complex<float>> x;
    for (int i = 0; i < 16; ++i)
        x.add (std::polar (1.0f + (float) i, 0.3f * (float) i - 2.0f));
    frame.setSpectrum (x);
    // A hop of 0 makes the expected phase advance zero, so the deviation must vanish together with
    // the plain phase change. Equal values are subtracted, which allows exact comparison.
    frame.calculateChangeFrom (frame, 0);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (frame.bins[i].magnitudeChange, 0.0f);
        EXPECT_EQ (frame.bins[i].phaseChange, 0.0f);
        EXPECT_EQ (frame.bins[i].phaseDeviation, 0.0f);
        EXPECT_EQ (frame.magnitudeChange[i], 0.0f);
    }
    // Bin 3 was given magnitude 1 + 3, which shows that the zeros above do not come from an
    // unfilled frame.
    EXPECT_NEAR (frame.bins[3].magnitude, 4.0f, 1.0e-5f);
}

TEST (FFTFrameChange, PhaseDeviationMeasuresAgainstTheBinCentre)
{
    // A bin-centred sinusoid advances its phase by 2 pi i hop / L per hop: no deviation.
    const int length = 16, hop = 4, bin = 3;
    FFT_Frame before (length), after (length);
    juce::Array<std::complex<float>> a, b;
    for (int i = 0; i < length; ++i)
    {
        a.add (std::polar (1.0f, 0.5f));
        b.add (std::polar (1.0f, 0.5f + juce::MathConstants<float>::twoPi * (float) bin * hop / length));
    }
    before.setSpectrum (a);
    after.setSpectrum (b);
    after.calculateChangeFrom (before, hop);
    // Bin 3 expects 2 pi * 3 * 4 / 16 = 1.5 pi, exactly the advance put into b.
    EXPECT_NEAR (after.bins[bin].phaseDeviation, 0.0f, 1.0e-5f);
    // Bin 1 expects only 0.5 pi but advanced by 1.5 pi like the others. The deviation is in units
    // of pi and comes out as -1.
    EXPECT_NEAR (after.bins[1].phaseDeviation,
                 (0.5f * juce::MathConstants<float>::pi - 1.5f * juce::MathConstants<float>::pi) /
                     juce::MathConstants<float>::pi,
                 1.0e-5f);
}

TEST (FFTFrameMel, ChangeKeepsEmptyBandsEmpty)
{
    FFT_Frame older (64), newer (64);
    for (int i = 0; i < 128; ++i)
    {
        older.melSpectrum.set (i, 2.0f);
        // A value of -1 marks a band without bins. Subtracting as usual would turn it into -1 - 2
        // = -3 and lose the mark, while the other bands give 3 - 2 = 1.
        newer.melSpectrum.set (i, i % 3 == 0 ? -1.0f : 3.0f);
    }
    newer.calculateMelChange (older, 0.0f);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ (newer.melChange[i], i % 3 == 0 ? -1.0f : 1.0f) << i;

    FFT_Frame other (64);
    other.melSpectrum.resize (64);
    // The fill value would be overwritten by any calculation, so finding it again proves the early
    // exit.
    other.melChange.fill (5.0f);
    other.calculateMelChange (older, 0.0f); // lengths differ: nothing happens
    EXPECT_EQ (other.melChange[0], 5.0f);
}

TEST (FFTFrameMel, CosineMelCurveGivesItsCepstralCoefficient)
{
    FFTProcessor analyser;
    analyser.setResolution (256, true);
    FFT_Frame frame (256);

    juce::Array<float> mel, scratch;
    juce::Array<std::complex<float>> scratchSpectrum;
    const int c = 128, k0 = 5;
    // This is the cosine basis function number 5 of a type II cosine transform over 128 points.
    // The basis is orthogonal, so only coefficient 5 should stand out.
    for (int i = 0; i < c; ++i)
        mel.add (std::cos (juce::MathConstants<float>::pi * k0 * ((float) i + 0.5f) / (float) c));

    frame.calculateMFCC (&analyser, mel, false, scratch, scratchSpectrum);
    ASSERT_EQ (frame.mfcc.size(), 64);
    EXPECT_EQ (frame.mfcc[0], 0.0f);
    EXPECT_FLOAT_EQ (frame.mfccStats.maximumIndex, (float) k0);
    for (int k = 1; k < 64; ++k)
    {
        if (k != k0)
        {
            // The bound is relative to the peak, so it does not depend on the transform's scaling.
            // It also fails if the peak coefficient is negative.
            EXPECT_LT (std::abs (frame.mfcc[k]), 1.0e-2f * frame.mfcc[k0]) << k;
        }
    }
    ASSERT_EQ (frame.mfccOutliers.size(), 64);
    EXPECT_TRUE (frame.mfccOutliers[k0]);
    EXPECT_FALSE (frame.mfccOutliers[k0 + 1]);
}

TEST (FFTFrameTime, TimeDataOfAnotherSizeResizesTheFrame)
{
    FFT_Frame frame (256);
    // A non-zero onset shows that the resize resets it.
    frame.onsetSample = 9;
    juce::Array<float> samples;
    for (int i = 0; i < 1024; ++i)
        samples.add ((float) i);
    frame.setTimeData (samples);

    // The time data is twice the resolution, so 1024 samples make a 512-bin frame, with a grain of
    // 4 * 512 and change values for the lower 256 bins.
    EXPECT_EQ (frame.bins.size(), 512);
    EXPECT_EQ (frame.spectrum.size(), 512);
    EXPECT_EQ (frame.grain.size(), 2048);
    EXPECT_EQ (frame.magnitudeChange.size(), 256);
    EXPECT_EQ (frame.onsetSample, 0);
    ASSERT_EQ (frame.timeData.size(), 1024);
    EXPECT_EQ (frame.timeData[1023], 1023.0f);
}

TEST (FFTFrameTime, OnsetIsTheSteepestRise)
{
    FFT_Frame frame (512);
    // The only rise lies between samples 299 and 300, and the onset is the sample after the jump.
    for (int i = 0; i < 1024; ++i)
        frame.timeData.set (i, i < 300 ? 0.0f : 0.5f);
    frame.calculateOnsetSample();
    EXPECT_EQ (frame.onsetSample, 300);

    frame.clear();
    frame.calculateOnsetSample();
    EXPECT_EQ (frame.onsetSample, 0); // silence never rises
}

TEST (FFTFrameGrain, GrainSpectrumAndItsConjugate)
{
    FFTProcessor analyser;
    analyser.setResolution (64, true);
    FFT_Frame frame (32);
    // Four whole cycles fit into the 64 samples, so the energy falls into bin 4 without leakage.
    for (int i = 0; i < 64; ++i)
        frame.timeData.set (i, std::sin (juce::MathConstants<float>::twoPi * 4.0f * (float) i / 64.0f));
    frame.buildGrain (&analyser);

    ASSERT_EQ (frame.grain.size(), 128);
    // The 64 samples fill the first half of the grain, and index 100 lies in the zero padding.
    EXPECT_EQ (frame.grain[100], 0.0f);
    // A unit sine in an unwindowed 64-point transform has magnitude 64 / 2 = 32. The sum of its
    // squares is also 32, as timeEnergy shows below.
    EXPECT_NEAR (std::abs (frame.grainSpectrum[4]), 32.0f, 1.0e-3f);
    EXPECT_EQ (frame.grainConjugate[4], std::conj (frame.grainSpectrum[4]));
    EXPECT_NEAR (frame.grainStats.timeEnergy, 32.0f, 1.0e-3f);

    FFT_Frame other (32);
    // The copy gives both frames the same grain spectrum, so the product is a spectrum times its
    // own conjugate: 32 * 32 = 1024 with the imaginary parts cancelling.
    other.copyFrom (&frame);
    other.calculateConvolution (frame);
    EXPECT_NEAR (other.product[4].real(), 1024.0f, 0.1f); // |X|^2
    EXPECT_NEAR (other.product[4].imag(), 0.0f, 0.1f);
}
