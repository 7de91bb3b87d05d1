// The four-band equaliser and band splitter measured through its host interface.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/MultiBandEQ.h"
#include "host/PluginEffects.h"

#include <array>

#include <complex>

using namespace quintara::test;

namespace
{
using Complex = std::complex<double>;

/** A biquad's response at a frequency, at 48 kHz. */
Complex biquad (const FilterBand::Coefficients& c, double frequency)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / 48000.0;
    const Complex z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return (c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2);
}

/** One Linkwitz-Riley slot (two Butterworth sections) of a type at f. */
Complex slot (int type, double f, double frequency)
{
    const auto h = biquad (FilterBand::designCoefficients (type, 48000.0, f, MultiBandEQProcessor::crossoverQ, 1.0), frequency);
    return h * h;
}

/** The all-pass a low-pass and a high-pass slot at f add up to. */
Complex allPass (double f, double frequency)
{
    return slot (1, f, frequency) + slot (2, f, frequency);
}

/** The four bands of the tree, each scaled by its gain (dB), added: the level of the sum in dB. */
double treeDb (double low, double high, std::array<double, 4> gainsDb, double frequency)
{
    const double middle = std::sqrt (low * high);
    const Complex lowerHalf = slot (1, middle, frequency) * allPass (high, frequency);
    const Complex upperHalf = slot (2, middle, frequency) * allPass (low, frequency);
    const Complex bands[] = {lowerHalf * slot (1, low, frequency), lowerHalf * slot (2, low, frequency),
                             upperHalf * slot (1, high, frequency), upperHalf * slot (2, high, frequency)};
    Complex sum;
    for (size_t b = 0; b < 4; ++b)
        sum += bands[b] * std::pow (10.0, gainsDb[b] / 20.0);
    return 20.0 * std::log10 (std::abs (sum));
}

/** Magnitude of the transfer from input to output in dB, per FFT bin (Welch's average of the cross spectrum
    over the input's spectrum, Hann windows of 8192 samples overlapping by half). */
std::vector<double> transferDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int from)
{
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<Complex> cross (size / 2 + 1), power (size / 2 + 1);
    std::vector<float> x (2 * size), y (2 * size);
    for (int start = from; start + size <= in.getNumSamples(); start += size / 2)
    {
        for (int i = 0; i < size; ++i)
        {
            const float w = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size);
            x[(size_t) i] = w * in.getSample (0, start + i);
            y[(size_t) i] = w * out.getSample (0, start + i);
        }
        std::fill (x.begin() + size, x.end(), 0.0f);
        std::fill (y.begin() + size, y.end(), 0.0f);
        fft.performRealOnlyForwardTransform (x.data());
        fft.performRealOnlyForwardTransform (y.data());
        for (int k = 0; k <= size / 2; ++k)
        {
            const Complex X (x[(size_t) (2 * k)], x[(size_t) (2 * k + 1)]), Y (y[(size_t) (2 * k)], y[(size_t) (2 * k + 1)]);
            cross[(size_t) k] += Y * std::conj (X);
            power[(size_t) k] += X * std::conj (X);
        }
    }
    std::vector<double> db (size / 2 + 1);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10 (std::abs (cross[k]) / std::max (1.0e-30, power[k].real()));
    return db;
}

juce::AudioBuffer<float> whiteNoise (int length)
{
    juce::Random random (48);
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

/** The largest deviation from `expectedDb` of the transfer between 20 Hz and 20 kHz. */
double worstDeviationDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int from, double expectedDb)
{
    const auto db = transferDb (in, out, from);
    const double binHz = 48000.0 / 8192.0;
    double worst = 0.0;
    for (size_t k = (size_t) std::ceil (20.0 / binHz); k <= (size_t) (20000.0 / binHz); ++k)
        worst = std::max (worst, std::abs (db[k] - expectedDb));
    return worst;
}
} // namespace

TEST (MultiBandEQ, DefaultsCarryLowFrequenciesAtTheirLevel)
{
    EffectUnderTest e (MultiBandEQProcessor::internalType);
    EXPECT_NEAR (sineGainDb (e, 20.0), 0.0, 0.1);
}

TEST (MultiBandEQ, BandsAreTheCompensatedLinkwitzRileyTree)
{
    EffectUnderTest e (MultiBandEQProcessor::internalType);
    // Gains that keep every band audible apart, so that the measured sum tells each band's phase.
    const std::array<double, 4> gains{6.0, -12.0, 3.0, -6.0};
    for (int b = 0; b < 4; ++b)
        e.set (MultiBandEQProcessor::lowIndex + b, (float) gains[(size_t) b]);
    for (double f : {30.0, 200.0, 600.0, 1264.9, 3000.0, 8000.0, 15000.0})
        EXPECT_NEAR (sineGainDb (e, f), treeDb (200.0, 8000.0, gains, f), 0.05) << f;

    // Moved crossovers glide there and the bands follow.
    e.set (MultiBandEQProcessor::freqLoIndex, 500.0f);
    e.set (MultiBandEQProcessor::freqHiIndex, 4000.0f);
    for (double f : {300.0, 1414.2, 6000.0})
        EXPECT_NEAR (sineGainDb (e, f), treeDb (500.0, 4000.0, gains, f), 0.05) << f;
}

TEST (MultiBandEQ, EqualGainsGiveAFlatResponseAtEveryMixOfItsSlot)
{
    // The equaliser in a chain slot, as a user picks it; its "Mix" blends its dry signal back in.
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (48000.0, 512);
    PluginEffect::Ptr slot = new PluginEffect (nullptr);
    slot->prepareToPlay (48000.0, 512);
    auto* eq = createInternalEffect (MultiBandEQProcessor::internalType);
    slot->setPlugin (eq);
    ASSERT_EQ (slot->getInternalEffect(), eq);

    auto host = [eq] (int index, float plain)
    {
        auto* p = eq->getParameters()[index];
        p->setValueNotifyingHost (eq->params[index]->getNormalisableRange().convertTo0to1 (plain));
    };
    auto render = [&slot] (const juce::AudioBuffer<float>& input)
    {
        auto output = input;
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), 2, start, juce::jmin (512, output.getNumSamples() - start));
            slot->processBlock (piece, midi);
        }
        EXPECT_TRUE (isCleanAudio (output));
        return output;
    };

    struct Case
    {
        float gainDb, mix;
        double expectedDb;
    };
    const Case cases[] = {{0.0f, 100.0f, 0.0}, {0.0f, 50.0f, 0.0}, {0.0f, 0.0f, 0.0},
                          // Every band 6 dB down: the bands themselves add up flat, and the dry signal
                          // blended in by "Mix" is in phase with them.
                          {-6.0f, 100.0f, -6.02}, {-6.0f, 50.0f, -2.5}, {-6.0f, 0.0f, 0.0}};
    const auto input = whiteNoise (48000 * 2);
    for (const auto& c : cases)
    {
        for (int b = 0; b < 4; ++b)
            host (MultiBandEQProcessor::lowIndex + b, c.gainDb);
        host (MultiBandEQProcessor::mixIndex, c.mix);
        const auto output = render (input);
        EXPECT_LT (worstDeviationDb (input, output, 12000, c.expectedDb), 0.5) << c.gainDb << " dB at Mix " << c.mix;
    }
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
