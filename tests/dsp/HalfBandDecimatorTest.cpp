#include "dsp/HalfBandDecimator.h"
#include "support/SimdLevels.h"

#include <gtest/gtest.h>

using namespace quintara::test;

namespace
{
void expectJucesSamplesOnTheWayDown()
{
    // juce's 2x oversampler as the processors use it, and the decimator, fed the same up-sampled blocks of
    // noise and a burst (blocks of several lengths, so that the history carries across odd boundaries).
    constexpr int maxBlock = 1024;
    juce::dsp::Oversampling<float> juceWay (2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    juceWay.initProcessing ((size_t) maxBlock);
    HalfBandDecimator decimator;
    decimator.prepare (2, maxBlock);
    ASSERT_TRUE (decimator.isPrepared());

    juce::Random random (5);
    juce::AudioBuffer<float> host (2, maxBlock), ours (2, maxBlock);
    int block = 0;
    for (const int n : {512, 37, 1, 1024, 300, 4, 5, 777, 1024, 64})
    {
        SCOPED_TRACE (juce::String ("block ") + juce::String (block++) + " of " + juce::String (n));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                host.setSample (ch, i, block == 6 ? 0.0f : (random.nextFloat() * 2.0f - 1.0f) * (ch == 0 ? 1.0f : 0.25f));
        juce::dsp::AudioBlock<float> hostBlock (host.getArrayOfWritePointers(), 2, (size_t) n);
        auto up = juceWay.processSamplesUp (hostBlock);
        // Something done at the high rate, as the processors do in place.
        for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
            for (size_t i = 0; i < up.getNumSamples(); i += 3)
                up.setSample ((int) ch, (int) i, up.getSample ((int) ch, (int) i) * 0.5f);

        const float* upChannels[2] = {up.getChannelPointer (0), up.getChannelPointer (1)};
        decimator.process (upChannels, ours.getArrayOfWritePointers(), 2, n);
        juceWay.processSamplesDown (hostBlock);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (ours.getSample (ch, i), host.getSample (ch, i)) << "channel " << ch << " sample " << i;
        if (n > 100)
        {
            EXPECT_GT (ours.getMagnitude (1, 0, n), 0.01f);
        }
    }

    // After a reset both start from silence again.
    juceWay.reset();
    decimator.reset();
    host.clear();
    host.setSample (0, 0, 1.0f);
    juce::dsp::AudioBlock<float> impulse (host.getArrayOfWritePointers(), 2, 256);
    auto up = juceWay.processSamplesUp (impulse);
    const float* upChannels[2] = {up.getChannelPointer (0), up.getChannelPointer (1)};
    decimator.process (upChannels, ours.getArrayOfWritePointers(), 2, 256);
    juceWay.processSamplesDown (impulse);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (ours.getSample (0, i), host.getSample (0, i)) << i;
}
} // namespace

TEST (HalfBandDecimator, GivesTheSamplesOfJucesOversamplerOnItsWayDown)
{
    // Eight or four outputs a step where the processor allows it, one at a time otherwise: all to juce's sample.
    for (const auto level : everySimdLevel)
    {
        SCOPED_TRACE (nameOf (level));
        ScopedSimdLimit limit (level);
        expectJucesSamplesOnTheWayDown();
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
