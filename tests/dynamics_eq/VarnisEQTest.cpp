// The ten-band equaliser measured through its host interface.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/ParaEQ.h"

#include <complex>

using namespace quintara::test;

namespace
{
struct PreparedEQ : EffectUnderTest
{
    explicit PreparedEQ (int blockToUse = 512)
        : EffectUnderTest (VarnisEQAP::internalType, 48000.0, blockToUse),
          eq (dynamic_cast<VarnisEQAP&> (*effect))
    {
    }

    VarnisEQAP& eq;
};

double cascadeDb (int type, double frequency, double cutoff, double q, double gain, int order)
{
    const auto c = FilterBand::designCoefficients (type, 48000.0, cutoff, q, std::pow (gain, 1.0 / order));
    const double w = juce::MathConstants<double>::twoPi * frequency / 48000.0;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return order * 20.0 * std::log10 (std::abs ((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2)));
}
} // namespace

TEST (VarnisEQ, FreshInstancePassesASignalUnchangedAfterTheFirstBlock)
{
    // The equaliser's own work on the blocks (the processor base's start-up fades are not part of it).
    PreparedEQ p;
    const auto in = makeSine (2, 48000, 1000.0, p.rate, 0.25f); // -12 dBFS
    auto out = in;
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += p.block)
    {
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, juce::jmin (p.block, out.getNumSamples() - start));
        p.eq.processBlock_internal (piece, midi);
    }
    EXPECT_LT (std::abs (out.getSample (0, p.block / 4)), std::abs (in.getSample (0, p.block / 4))); // fading in
    for (int c = 0; c < 2; ++c)
        for (int i = p.block; i < in.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (c, i), in.getSample (c, i), 1.0e-4f) << c << " " << i;

    // Four active peak bands, the other six free.
    for (int k = 0; k < VarnisEQAP::numBands; ++k)
    {
        EXPECT_EQ (p.eq.bands[k]->inUse.load(), k < 4) << k;
        EXPECT_EQ (p.eq.bands[k]->filterType.load(), 8) << k;
    }
}

TEST (VarnisEQ, BandsShapeTheResponseAsDesigned)
{
    struct Case
    {
        int band, type, order;
        float frequency, gainDb, q;
        double probeHz;
    };
    const Case cases[] = {
        {1, 8, 1, 1000.0f, 12.0f, 2.0f, 1000.0},  // peak: the full gain at its centre
        {1, 8, 1, 1000.0f, -12.0f, 2.0f, 1000.0},
        {0, 5, 1, 200.0f, 9.0f, 0.70710677f, 50.0},  // low shelf
        {2, 1, 4, 1000.0f, 0.0f, 0.70710677f, 3000.0}, // 48 dB per octave low-pass
        {3, 2, 2, 2000.0f, 0.0f, 0.70710677f, 700.0},  // 24 dB per octave high-pass
        {7, 4, 1, 3000.0f, 0.0f, 2.0f, 3100.0},         // notch in a band that was free
    };

    for (const auto& c : cases)
    {
        PreparedEQ p;
        auto* band = p.eq.bands[c.band];
        band->filterType = c.type;
        band->numStages = c.order;
        band->enabled = true;
        band->inUse = true;
        p.eq.rebuildFilter (c.band);
        p.set (VarnisEQAP::freqIndexOf (c.band), c.frequency);
        p.set (VarnisEQAP::gainIndexOf (c.band), c.gainDb);
        p.set (VarnisEQAP::qIndexOf (c.band), c.q);

        const double expected = cascadeDb (c.type, c.probeHz, c.frequency, c.q, std::pow (10.0, c.gainDb / 20.0), c.order);
        EXPECT_NEAR (sineGainDb (p, c.probeHz, 0.02f), expected, 0.1) << "band " << c.band << " type " << c.type;
    }
}

TEST (VarnisEQ, RebuildFilterAdaptsQRangeAndGain)
{
    PreparedEQ p;
    auto* band = p.eq.bands[2];
    band->filterType = 1;
    band->numStages = 4;
    p.eq.rebuildFilter (2);
    auto& q = p.param (VarnisEQAP::qIndexOf (2));
    EXPECT_FLOAT_EQ (q.getMaxRange().start, 0.1f);
    EXPECT_FLOAT_EQ (q.getMaxRange().end, 3.0f);
    EXPECT_FALSE (p.param (VarnisEQAP::gainIndexOf (2)).isEnabled());

    band->filterType = 8;
    p.eq.rebuildFilter (2);
    EXPECT_FLOAT_EQ (q.getMaxRange().end, 12.0f);
    EXPECT_TRUE (p.param (VarnisEQAP::gainIndexOf (2)).isEnabled());
}

TEST (VarnisEQ, EveryBandGlidesOverFiftyMilliseconds)
{
    // Blocks of 10 ms: the glide must still run after four and be done after five, on the first band as well.
    PreparedEQ p (480);
    for (int k : {0, 1})
    {
        p.set (VarnisEQAP::freqIndexOf (k), 100.0f);
        p.settle (4800);
        p.set (VarnisEQAP::freqIndexOf (k), 1000.0f);
        p.settle (4 * 480);
        EXPECT_TRUE (p.eq.bands[k]->frequencyValue.isSmoothing()) << k;
        EXPECT_LT (p.eq.bands[k]->frequencyValue.getCurrentValue(), 1000.0f) << k;
        p.settle (480);
        EXPECT_FALSE (p.eq.bands[k]->frequencyValue.isSmoothing()) << k;
        EXPECT_NEAR (p.eq.bands[k]->frequencyValue.getCurrentValue(), 1000.0f, 0.01f) << k;
    }
}

TEST (VarnisEQ, OneSidedBandActsOnItsChannelAndStaysOutOfTheSum)
{
    PreparedEQ p;
    p.eq.bands[1]->rightEnabled = false;
    p.set (VarnisEQAP::freqIndexOf (1), 1000.0f);
    p.set (VarnisEQAP::gainIndexOf (1), -12.0f);
    EXPECT_NEAR (sineGainDb (p, 1000.0, 0.1f, 0), -12.0, 0.1);
    EXPECT_NEAR (sineGainDb (p, 1000.0, 0.1f, 1), 0.0, 0.01);

    p.eq.refreshResponseCurves (200);
    double bandMin = 1.0, sumMin = 1.0;
    for (int j = 0; j < 200; ++j)
    {
        bandMin = juce::jmin (bandMin, p.eq.bands[1]->magnitudes[j]);
        sumMin = juce::jmin (sumMin, p.eq.summedMagnitudes[j]);
    }
    EXPECT_NEAR (toDb (bandMin), -12.0, 0.2);
    EXPECT_GT (toDb (sumMin), -0.01);

    // The posted call clears the paths; the band's own curve has points, ending near 0 dB.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto path = p.eq.getFreqResponse (1);
    EXPECT_FALSE (path.isEmpty());
    EXPECT_NEAR (path.getBounds().getY(), -12.0f, 0.3f);
    EXPECT_NEAR (p.eq.getFreqResponse (-1).getBounds().getY(), 0.0f, 0.01f);
}

TEST (VarnisEQ, MissingSceneKeysSetTheirDefaults)
{
    PreparedEQ p;
    juce::ValueTree scene ("VarnisEQ");
    p.eq.saveScene (scene);
    p.eq.bands[3]->filterType = 2;
    scene.removeProperty ("filterType3", nullptr);
    scene.removeProperty ("set2", nullptr);
    p.eq.loadScene (scene);
    EXPECT_EQ (p.eq.bands[3]->filterType.load(), 8);
    EXPECT_TRUE (p.eq.bands[3]->inUse.load());
    EXPECT_FALSE (p.eq.bands[2]->inUse.load()); // free
    EXPECT_EQ ((bool) scene.getProperty ("useLimiter"), true);

    // A type outside the known shapes from a damaged scene becomes a peak band.
    scene.setProperty ("filterType0", 99, nullptr);
    p.eq.loadScene (scene);
    EXPECT_EQ (p.eq.bands[0]->filterType.load(), 8);
}

TEST (VarnisEQ, PostGainRampsToItsValue)
{
    PreparedEQ p;
    p.eq.limiter.useLimiter = false;
    p.set (VarnisEQAP::postGainIndex, -6.0f);
    EXPECT_NEAR (sineGainDb (p, 500.0, 0.25f), -6.0, 0.01);
}

TEST (VarnisEQ, BandLeftOutAtZeroDecibelsComesBackWhenMoved)
{
    // Three seconds at 0 dB (long enough to be left out), then a cut: it acts at once, without a step.
    PreparedEQ p;
    p.set (VarnisEQAP::freqIndexOf (1), 1000.0f);
    const auto steady = p.render (makeSine (2, 3 * 48000, 1000.0, p.rate, 0.1f));
    EXPECT_NEAR (toDb (amplitudeAt (steady, 0, 2 * 48000, 48000, 1000.0, p.rate) / 0.1), 0.0, 0.01);

    p.set (VarnisEQAP::gainIndexOf (1), -12.0f);
    const auto after = p.render (makeSine (2, 48000, 1000.0, p.rate, 0.1f));
    EXPECT_NEAR (toDb (amplitudeAt (after, 0, 24000, 24000, 1000.0, p.rate) / 0.1), -12.0, 0.1);
    float largestStep = 0.0f;
    for (int i = 1; i < 4800; ++i)
        largestStep = juce::jmax (largestStep, std::abs (after.getSample (0, i) - after.getSample (0, i - 1)));
    EXPECT_LT (largestStep, 0.02f); // a 1 kHz sine of 0.1 moves at most 0.013 per sample
}
