// The four-band equaliser and band splitter measured through its host interface.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/MultiBandEQ.h"

#include <complex>

using namespace quintara::test;

namespace
{
using Complex = std::complex<double>;

/** One Linkwitz-Riley slot (two Butterworth sections) of a type at f, at 48 kHz. */
Complex slot (int type, double f, double frequency)
{
    const auto c = FilterBand::designCoefficients (type, 48000.0, f, MultiBandEQProcessor::crossoverQ, 1.0);
    const double w = juce::MathConstants<double>::twoPi * frequency / 48000.0;
    const Complex z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    const Complex h = (c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2);
    return h * h;
}

/** The four bands added as they are, without phase correction. */
double bandSumDb (double low, double high, double frequency)
{
    const double middle = std::sqrt (low * high);
    const Complex sum = slot (1, low, frequency) + slot (2, low, frequency) * slot (1, middle, frequency)
                        + slot (2, middle, frequency) * slot (1, high, frequency) + slot (2, high, frequency);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

TEST (MultiBandEQ, DefaultsCarryLowFrequenciesAtTheirLevel)
{
    EffectUnderTest e (MultiBandEQProcessor::internalType);
    EXPECT_NEAR (sineGainDb (e, 20.0), 0.0, 0.1);
}

TEST (MultiBandEQ, BandSumIsTheUnphasedLinkwitzRileySum)
{
    EffectUnderTest e (MultiBandEQProcessor::internalType);
    EXPECT_NEAR (sineGainDb (e, 1000.0), -0.74, 0.1);
    for (double f : {60.0, 200.0, 600.0, 1264.9, 3000.0, 8000.0, 15000.0})
        EXPECT_NEAR (sineGainDb (e, f), bandSumDb (200.0, 8000.0, f), 0.05) << f;

    // Moved crossovers glide there and the sum follows.
    e.set (MultiBandEQProcessor::freqLoIndex, 500.0f);
    e.set (MultiBandEQProcessor::freqHiIndex, 4000.0f);
    for (double f : {300.0, 1414.2, 6000.0})
        EXPECT_NEAR (sineGainDb (e, f), bandSumDb (500.0, 4000.0, f), 0.05) << f;
}

TEST (MultiBandEQ, BandGainsScaleTheirBands)
{
    EffectUnderTest e (MultiBandEQProcessor::internalType);
    e.set (MultiBandEQProcessor::hiIndex, -80.0f);
    e.set (MultiBandEQProcessor::lowIndex, 6.0f);
    EXPECT_LT (sineGainDb (e, 16000.0), -30.0);
    EXPECT_NEAR (sineGainDb (e, 30.0), 6.0, 0.1);
    // Parameter 0 is the processor's own "Mix".
    e.set (MultiBandEQProcessor::mixIndex, 25.0f);
    EXPECT_NEAR (e.effect->mixParam.getParamValue(), 25.0f, 0.01f);
}

TEST (MultiBandEQ, MonoBlockFeedsBothBandChannelsAndWritesOne)
{
    EffectUnderTest e (MultiBandEQProcessor::internalType);
    e.settle();
    const auto in = makeSine (1, 24000, 20.0, e.rate, 0.25f);
    auto out = in;
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += e.block)
    {
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 1, start, juce::jmin (e.block, out.getNumSamples() - start));
        e.effect->processBlock_internal (piece, midi);
    }
    EXPECT_TRUE (isCleanAudio (out));
    EXPECT_NEAR (toDb (amplitudeAt (out, 0, 12000, 12000, 20.0, e.rate) / 0.25), 0.0, 0.1);
}

TEST (MultiBandEQ, SumRisesFromSilenceAfterTheFirstPrepare)
{
    EffectUnderTest e (MultiBandEQProcessor::internalType);
    const auto in = makeSine (2, 960, 20.0, e.rate, 0.5f);
    auto out = in;
    juce::MidiBuffer midi;
    e.effect->processBlock_internal (out, midi);
    EXPECT_NEAR (out.getSample (0, 0), 0.0f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (0, 700), in.getSample (0, 700), 0.03f);
}
