/*
 * Feeds sines through ChebyshevWaveShaper and measures what comes out: the wanted harmonic, the
 * fundamental, the mean and folded-back tones. Tests of level go through shape(), which runs a new
 * shaper over a copy of the input block by block; they measure only after half a second, once the
 * DC blocker has died down. The block-size test and the threaded test drive a shaper directly,
 * because the first varies the block lengths and the second changes the order during processing.
 */
#include "dsp/ChebychevShaper.h"

#include "SignalProbes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quintara::test;

namespace
{
constexpr double rate = 44100.0;
constexpr int settle = 22050; // the DC blocker's time constant is about 32 ms
constexpr int window = 4410;  // ten periods of 100 Hz

// The buffer is taken by value and each block points into its memory, so shaping in place builds
// the returned result while the caller's input stays intact for comparison.
juce::AudioBuffer<float> shape (int order, juce::AudioBuffer<float> buffer, int blockLength = 512)
{
    ChebyshevWaveShaper shaper;
    shaper.setOrder (order);
    shaper.setSampleRate ((int) rate);
    for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
    {
        const int length = juce::jmin (blockLength, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        shaper.processBlock (block);
    }
    return buffer;
}
} // namespace

TEST (ChebyshevWaveShaper, OrdersOutsideTwoToFiveLeaveTheBufferUnchanged)
{
    for (int order : {0, 1, 6, -3})
    {
        const auto input = makeSine (2, 1024, 1000.0, rate);
        const auto output = shape (order, input);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << "order " << order;
    }
}

TEST (ChebyshevWaveShaper, FullScaleSineBecomesItsHarmonicWithoutDc)
{
    for (int order = 2; order <= 5; ++order)
    {
        const auto output = shape (order, makeSine (2, settle + window, 100.0, rate));
        for (int c = 0; c < 2; ++c)
        {
            // Tn(cos t) = cos(n t), so a sine of amplitude one turns into a pure tone n times
            // higher, also of amplitude one.
            EXPECT_NEAR (amplitudeAt (output, c, settle, window, 100.0 * order, rate), 1.0, 0.03) << order;
            EXPECT_LT (amplitudeAt (output, c, settle, window, 100.0, rate), 0.01) << order;
            EXPECT_NEAR (meanOf (output, c, settle, window), 0.0, 0.01) << order;
        }
        EXPECT_TRUE (allFinite (output));
    }
}

TEST (ChebyshevWaveShaper, HalfScaleSecondOrderGivesAQuarter)
{
    const auto output = shape (2, makeSine (1, settle + window, 100.0, rate, 0.5f));
    // With T2(x) = 2 * x * x - 1, an input of 0.5 sin t gives -0.75 - 0.25 cos 2t: a quarter at
    // 200 Hz and an offset that the DC blocker has to remove.
    EXPECT_NEAR (amplitudeAt (output, 0, settle, window, 200.0, rate), 0.25, 0.01);
    EXPECT_NEAR (meanOf (output, 0, settle, window), 0.0, 0.005);
}

TEST (ChebyshevWaveShaper, BlockSizesDoNotChangeTheOutput)
{
    // Whatever the block lengths (shorter and longer than the work buffer), the stream joins without a seam.
    const auto input = makeSine (2, 6000, 330.0, rate, 0.8f);
    const auto reference = shape (3, input, 6000);

    // No sample rate is set here, so equality with the reference, run at 44100, also needs a new
    // shaper to behave as at that rate.
    ChebyshevWaveShaper shaper;
    shaper.setOrder (3);
    auto output = input;
    int start = 0;
    for (int length : {1024, 512, 2500, 7, 1957})
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        shaper.processBlock (block);
        start += length;
    }
    ASSERT_EQ (start, 6000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6000; ++i)
            ASSERT_EQ (output.getSample (c, i), reference.getSample (c, i)) << c << ":" << i;
}

TEST (ChebyshevWaveShaper, MonoBufferIsShaped)
{
    const auto output = shape (3, makeSine (1, settle + window, 100.0, rate));
    EXPECT_NEAR (amplitudeAt (output, 0, settle, window, 300.0, rate), 1.0, 0.03);
}

TEST (ChebyshevWaveShaper, HighHarmonicsDoNotFoldBackStrongly)
{
    // Order 5 of a full-scale 6 kHz sine is 30 kHz, which 44.1 kHz cannot hold: taken down to the block's rate
    // unfiltered it would fold back to 14.1 kHz at nearly full scale.
    const auto output = shape (5, makeSine (1, 44100, 6000.0, rate));
    EXPECT_LT (amplitudeAt (output, 0, 22050, 22050, 44100.0 - 30000.0, rate), 0.3);
}

TEST (ChebyshevWaveShaper, OrderChangesWhileProcessingStaySafe)
{
    ChebyshevWaveShaper shaper;
    shaper.setOrder (2);
    std::atomic<bool> done{false};
    std::thread changer (
        [&]
        {
            for (int i = 0; !done; ++i)
                shaper.setOrder (2 + i % 4);
        });

    auto buffer = makeSine (2, 256, 440.0, rate);
    // Failures are gathered in a flag, as leaving the test while changer is still joinable would
    // end the whole process.
    bool finite = true;
    for (int block = 0; block < 2000; ++block)
    {
        shaper.processBlock (buffer);
        finite = finite && allFinite (buffer);
        buffer = makeSine (2, 256, 440.0, rate);
    }
    done = true;
    changer.join();
    EXPECT_TRUE (finite);
}
