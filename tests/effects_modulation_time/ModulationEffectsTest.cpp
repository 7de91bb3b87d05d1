// The audible effect of the tremolo, the vibrato, the chorus and the flanger, measured in what they
// render through the host interface.

#include "TimeEffectTestSupport.h"

using namespace quintara::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
/** Samples after which a new processor's level ramps (100 ms) and its read's fade-in have settled. */
constexpr int settled = 6000;

struct Range
{
    float low = 1.0e9f, high = -1.0e9f;
    void add (float x)
    {
        low = juce::jmin (low, x);
        high = juce::jmax (high, x);
    }
};

/** Positions (fractional, by centroid) of the clicks in a rendered channel: the centroid of each group of
    samples above the threshold. */
std::vector<double> clickPositions (const float* data, int length, float threshold)
{
    std::vector<double> positions;
    for (int i = 0; i < length;)
    {
        if (std::abs (data[i]) < threshold)
        {
            ++i;
            continue;
        }
        double sum = 0.0, weighted = 0.0;
        const int start = juce::jmax (0, i - 2);
        int end = i;
        while (end < length && (std::abs (data[end]) >= threshold || end < i + 3))
            ++end;
        for (int k = start; k < end; ++k)
        {
            sum += std::abs (data[k]);
            weighted += std::abs (data[k]) * k;
        }
        positions.push_back (weighted / sum);
        i = end;
    }
    return positions;
}

struct EffectTest : public ::testing::Test
{
    EffectTest() { setSharedPosition (0.0, 120.0, 4, true); }
};
} // namespace

//==================================================================================================
TEST_F (EffectTest, TremoloGainSwingsBetweenOneMinusDepthAndOne)
{
    for (const float depth : {0.0f, 8.0f, 100.0f})
    {
        auto p = makeEffect (TremoloProcessor::typeNumber, rate, block);
        hostSetPlain (*p, TremoloProcessor::depthIndex, depth);
        const auto output = render (*p, constant ((int) rate * 2, 0.5f), {block});

        // After the LFO's 50 ms glide: the gain is the output over the input.
        Range gain;
        for (int i = (int) rate / 2; i < output.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                gain.add (output.getSample (c, i) / 0.5f);
        const float g = depth / 100.0f;
        EXPECT_NEAR (gain.high, 1.0f, 2.0e-3f) << depth;
        EXPECT_NEAR (gain.low, 1.0f - g, 2.0e-3f) << depth;
        EXPECT_GE (gain.low, 0.0f);
    }
}

TEST_F (EffectTest, TremoloGainStaysInsideItsSwingForEveryShapeAndRampsItsSteps)
{
    // The steepest a gain may move: the whole range 0..1 in the edge time.
    const float steepest = (float) (1.0 / (TremoloProcessor::edgeSeconds * rate));
    for (const int shape : {waveSine, waveFallingSaw, waveRisingSaw, waveTriangle, waveSquare, waveNoise})
        for (const float depth : {100.0f, 50.0f})
        {
            auto p = makeEffect (TremoloProcessor::typeNumber, rate, block);
            auto& tremolo = dynamic_cast<TremoloProcessor&> (*p);
            hostSetPlain (*p, TremoloProcessor::depthIndex, depth);
            hostSetPlain (*p, TremoloProcessor::freqIndex, 0.0625f); // 8 Hz at 120 bpm

            // The shape arrives as a preset brings it: the tremolo's own scene with another wave.
            juce::ValueTree scene ("Tremolo");
            tremolo.saveScene (scene);
            scene.getChildWithName ("WaveGenProcessor").setProperty ("waveType", shape, nullptr);
            tremolo.loadScene (scene);
            ASSERT_TRUE (waitForTables (*tremolo.lfo.waveGenerator));
            ASSERT_EQ (tremolo.lfo.waveGenerator->waveType.load(), shape);

            const auto output = render (*p, constant ((int) rate * 2, 0.5f), {block, 100});
            const float g = depth / 100.0f;
            Range gain;
            float largestStep = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = (int) rate / 2; i < output.getNumSamples(); ++i)
                {
                    gain.add (output.getSample (c, i) / 0.5f);
                    largestStep = juce::jmax (largestStep, std::abs (output.getSample (c, i) - output.getSample (c, i - 1)) / 0.5f);
                }
            const auto what = juce::String ("shape ") + juce::String (shape) + " depth " + juce::String (depth);
            EXPECT_LE (gain.high, 1.0f + 1.0e-5f) << what;
            EXPECT_GE (gain.low, 1.0f - g - 1.0e-5f) << what;
            EXPECT_GE (gain.low, 0.0f) << what;
            EXPECT_LE (largestStep, steepest * 1.001f) << what;
            // The ramps are short beside a cycle: a square still reaches both ends of its swing.
            if (shape == waveSquare || shape == waveSine)
            {
                EXPECT_NEAR (gain.high, 1.0f, 0.02f) << what;
                EXPECT_NEAR (gain.low, 1.0f - g, 0.02f) << what;
            }
        }
}

TEST_F (EffectTest, TremoloRateFollowsItsCycleInMeasuresAndInHertz)
{
    auto p = makeEffect (TremoloProcessor::typeNumber, rate, block);
    hostSetPlain (*p, TremoloProcessor::depthIndex, 100.0f);
    hostSetPlain (*p, TremoloProcessor::freqIndex, 0.125f); // an eighth of a measure: 4 Hz at 120 bpm
    EXPECT_FLOAT_EQ (p->params[TremoloProcessor::freqIndex]->getParamValue(), 0.125f);

    auto countCycles = [&] (const juce::AudioBuffer<float>& out)
    {
        // Upward crossings of the mean gain (0.5 at full depth) during the last two seconds.
        int crossings = 0;
        for (int i = (int) rate + 1; i < out.getNumSamples(); ++i)
            if (out.getSample (0, i - 1) < 0.25f && out.getSample (0, i) >= 0.25f)
                ++crossings;
        return crossings;
    };
    EXPECT_EQ (countCycles (render (*p, constant ((int) rate * 3, 0.5f), {block})), 8);

    // The beat grid switched off: the same value object back in hertz.
    auto& freq = *p->params[TremoloProcessor::freqIndex];
    freq.setBeatQuant (BeatQuantizations::none);
    freq.setUnits ("Hz");
    p->prepareToPlay (rate, block);
    hostSetPlain (*p, TremoloProcessor::freqIndex, 3.0f);
    EXPECT_EQ (countCycles (render (*p, constant ((int) rate * 3, 0.5f), {block})), 6);
}

//==================================================================================================
TEST_F (EffectTest, VibratoAtZeroDepthIsTheInputOneSampleLate)
{
    auto p = makeEffect (VibratoProcessor::typeNumber, rate, block);
    hostSetPlain (*p, VibratoProcessor::depthIndex, 0.0f);
    const auto input = noise (32 * block, 3);
    const auto output = render (*p, input, {block, 100, 64});
    // After the processor's 100 ms level ramps and the read's 1000-sample fade-in.
    for (int c = 0; c < 2; ++c)
        for (int i = settled; i < output.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i - 1), 1.0e-6f) << i;
}

TEST_F (EffectTest, VibratoBendsThePitchByItsDepthTimesTheLfoSpeed)
{
    auto p = makeEffect (VibratoProcessor::typeNumber, rate, block);
    hostSetPlain (*p, VibratoProcessor::delayIndex, 20.0f);
    hostSetPlain (*p, VibratoProcessor::depthIndex, 20.0f);
    // A quarter of a measure at 120 bpm: 2 Hz. The trail is D (1 - sin), D = 0.2 × 960 samples, so the
    // pitch moves by D × 2π × 2 / 48000 = ±5.03 %.
    const auto output = render (*p, sine ((int) rate * 3, 1000.0, rate), {block});

    Range pitch;
    const int window = 480; // 10 ms: a fiftieth of the LFO's cycle
    for (int start = (int) rate; start + window < output.getNumSamples(); start += window / 2)
    {
        const float* x = output.getReadPointer (0) + start;
        int first = -1, crossings = 0;
        double firstPos = 0, lastPos = 0;
        for (int i = 1; i < window; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double at = i - 1 + x[i - 1] / (x[i - 1] - x[i]);
                if (first < 0)
                {
                    first = i;
                    firstPos = at;
                }
                lastPos = at;
                ++crossings;
            }
        if (crossings >= 3)
            pitch.add ((float) ((crossings - 1) / (lastPos - firstPos) * rate));
    }
    const float deviation = 0.2f * 960.0f * juce::MathConstants<float>::twoPi * 2.0f / 48000.0f;
    EXPECT_NEAR (pitch.high, 1000.0f * (1.0f + deviation), 8.0f);
    EXPECT_NEAR (pitch.low, 1000.0f * (1.0f - deviation), 8.0f);
}

//==================================================================================================
TEST_F (EffectTest, ChorusAtZeroDepthMixesTheInputWithItselfOneSampleLate)
{
    auto p = makeEffect (ChorusProcessor::typeNumber, rate, block);
    hostSet (*p, ChorusProcessor::depthIndex, 0.0f);
    const auto input = noise (32 * block, 5);
    const auto output = render (*p, input, {block, 77});
    for (int c = 0; c < 2; ++c)
        for (int i = settled; i < output.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), 0.7f * (input.getSample (c, i) + input.getSample (c, i - 1)), 1.0e-5f) << i;
}

TEST_F (EffectTest, SwitchedOffTheDelayEffectsPassTheInputAndHoldTheirHeads)
{
    for (const int type : {ChorusProcessor::typeNumber, VibratoProcessor::typeNumber})
    {
        auto p = makeEffect (type, rate, block);
        render (*p, noise (8 * block, 1), {block});
        auto* line = dynamic_cast<ModulatedDelayLine*> (p.get());
        ASSERT_NE (line, nullptr);
        const float write = line->writePosition.load(), read = line->readPosition.load();

        p->enabledParam.setParamValue (0.0f);
        const auto input = noise (4 * block, 2);
        auto output = input;
        juce::MidiBuffer midi;
        p->processBlock_internal (output, midi);
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (0, i), input.getSample (0, i)) << p->getName();
        EXPECT_EQ (line->writePosition.load(), write);
        EXPECT_EQ (line->readPosition.load(), read);
    }
}

TEST_F (EffectTest, ChorusDelaySwingsAboutDepthTimesDelay)
{
    auto p = makeEffect (ChorusProcessor::typeNumber, rate, block);
    hostSetPlain (*p, ChorusProcessor::delayIndex, 20.0f);
    hostSetPlain (*p, ChorusProcessor::freqIndex, 1.0f); // one cycle a measure: 0.5 Hz, finely sampled by the clicks
    // Depth 50 %: the LFO swings between -0.5 and 0.5, the trail between 960 × 0.5 × (1 ± 0.5).
    auto input = constant ((int) rate * 4, 0.0f);
    for (int i = 0; i < input.getNumSamples(); i += 1200)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 1.0f);
    const auto output = render (*p, input, {block});

    Range delay;
    const auto positions = clickPositions (output.getReadPointer (0), output.getNumSamples(), 0.05f);
    for (const double at : positions)
    {
        const double sinceClick = std::fmod (at, 1200.0);
        if (at > rate && sinceClick > 20.0) // the wet copies, once the first second has passed
            delay.add ((float) sinceClick);
    }
    EXPECT_NEAR (delay.low, 240.0f + 1.0f, 1.5f);
    EXPECT_NEAR (delay.high, 720.0f + 1.0f, 1.5f);
}

//==================================================================================================
TEST_F (EffectTest, FlangerSweepsTwoThousandSamplesPlusItsDepth)
{
    auto p = makeEffect (FlangerProcessor::typeNumber, rate, block);
    hostSetPlain (*p, FlangerProcessor::feedbackIndexParam, 0.0f);
    hostSetPlain (*p, FlangerProcessor::freqIndex, 0.5f);
    // Depth 8 ms at 48 kHz: 384 samples of sweep behind the fixed 2000.
    auto input = constant ((int) rate * 4, 0.0f);
    for (int i = 0; i < input.getNumSamples(); i += 4000)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 1.0f);
    const auto output = render (*p, input, {block});

    Range delay;
    for (const double at : clickPositions (output.getReadPointer (0), output.getNumSamples(), 0.05f))
    {
        const double sinceClick = std::fmod (at, 4000.0);
        if (at > rate && sinceClick > 20.0)
            delay.add ((float) sinceClick);
    }
    EXPECT_NEAR (delay.low, 2001.0f, 1.5f);
    EXPECT_NEAR (delay.high, 2385.0f, 1.5f);
}

TEST_F (EffectTest, FlangerFeedsItsWetSignalBackHalvedAfterASixteenthMeasure)
{
    auto p = makeEffect (FlangerProcessor::typeNumber, rate, block);
    hostSetPlain (*p, FlangerProcessor::feedbackIndexParam, 50.0f);
    hostSetPlain (*p, FlangerProcessor::depthIndex, 0.025f);
    auto input = constant (48000, 0.0f);
    const int click = 9600;
    for (int c = 0; c < 2; ++c)
        input.setSample (c, click, 1.0f);
    const auto output = render (*p, input, {block});
    auto* flanger = dynamic_cast<FlangerProcessor*> (p.get());
    EXPECT_EQ (flanger->getFeedbackLength(), 6000);

    auto sumAround = [&] (int at)
    {
        double sum = 0.0;
        for (int i = at - 6; i <= at + 6; ++i)
            sum += output.getSample (0, i);
        return sum;
    };
    // Out: half the input with the feedback plus half the wet copy.
    EXPECT_NEAR (sumAround (click), 0.5, 1.0e-3);
    EXPECT_NEAR (sumAround (click + 2001), 0.5, 0.01);
    // 6000 samples after the wet copy, half of it is back in the input...
    EXPECT_NEAR (sumAround (click + 2001 + 6000), 0.25, 0.01);
    // ... and runs through the line again.
    EXPECT_NEAR (sumAround (click + 2 * 2001 + 6000), 0.25, 0.01);
    EXPECT_NEAR (sumAround (click + 2001 + 3000), 0.0, 1.0e-3);
}

TEST_F (EffectTest, FlangerFeedbackPeriodFollowsASlowerTempoAndStaysBounded)
{
    auto p = makeEffect (FlangerProcessor::typeNumber, rate, block);
    auto* flanger = dynamic_cast<FlangerProcessor*> (p.get());
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    auto run = [&]
    {
        b.clear();
        p->processBlock (b, midi);
    };
    run();
    EXPECT_EQ (flanger->getFeedbackLength(), 6000);
    setSharedPosition (0.0, 60.0);
    run();
    EXPECT_EQ (flanger->getFeedbackLength(), 12000);
    setSharedPosition (0.0, 120.0);
    run();
    EXPECT_EQ (flanger->getFeedbackLength(), 12000);
    // A crawling tempo asks for a measure of minutes: the line stops at ten seconds' sixteenth.
    setSharedPosition (0.0, 0.5);
    run();
    EXPECT_EQ (flanger->getFeedbackLength(), 30000);
    EXPECT_TRUE (isClean (b));
}

TEST_F (EffectTest, FlangerSpreadScalesTheSideOfTheWetSignal)
{
    for (const float spread : {0.0f, 100.0f, 200.0f})
    {
        auto p = makeEffect (FlangerProcessor::typeNumber, rate, block);
        hostSetPlain (*p, FlangerProcessor::feedbackIndexParam, 0.0f);
        hostSetPlain (*p, FlangerProcessor::spreadIndex, spread);
        // A low tone on the left only: a side signal for the spread to work on, and slow enough that the
        // interpolated read does not colour it.
        auto input = sine ((int) rate, 200.0, rate);
        input.applyGain (1, 0, input.getNumSamples(), 0.0f);
        const auto output = render (*p, input, {block});
        // out = 0.5 (dry + wet): the wet side is what the dry side does not explain.
        double sideOut = 0.0, sideIn = 0.0;
        for (int i = 24000; i < 48000; ++i)
        {
            const double wetSide = (output.getSample (1, i) - output.getSample (0, i)) - 0.5 * (input.getSample (1, i) - input.getSample (0, i));
            sideOut += wetSide * wetSide;
            const double wetDry = 0.5 * (input.getSample (1, i - 2001) - input.getSample (0, i - 2001));
            sideIn += wetDry * wetDry;
        }
        EXPECT_NEAR (std::sqrt (sideOut / sideIn), spread / 100.0f, 0.05f) << spread;
    }
}

//==================================================================================================
TEST_F (EffectTest, AnEffectPlayedRightAfterPrepareSweepsFromItsFirstBlock)
{
    // An effect's own oscillator renders its wave on its own thread and reads as silence until then. A host
    // that plays at once after prepare (a bounce, an effect put in a slot while the machine is busy) heard
    // the first blocks without the sweep. Prepare waits for the waves: played at once, the effect sounds as
    // one whose waves were there long before.
    for (int type : {TremoloProcessor::typeNumber, VibratoProcessor::typeNumber, ChorusProcessor::typeNumber,
                     FlangerProcessor::typeNumber, RingModProcessor::typeNumber})
    {
        juce::SharedResourcePointer<MySharedData> shared;
        shared->setAudioSetup (rate, block);
        std::unique_ptr<InternalPlugin> atOnce (createInternalEffect (type));
        atOnce->prepareToPlay (rate, block);
        EXPECT_TRUE (lfoOf (*atOnce)->waveGenerator->renderer.isReady()) << atOnce->getName();
        const auto input = noise (block * 8, 5);
        setSharedPosition (0.0);
        const auto heard = render (*atOnce, input, {block});

        auto settledEffect = makeEffect (type, rate, block);
        setSharedPosition (0.0);
        const auto expected = render (*settledEffect, input, {block});
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                largest = juce::jmax (largest, std::abs (heard.getSample (c, i) - expected.getSample (c, i)));
        EXPECT_LT (largest, 1.0e-5f) << atOnce->getName() << " played its first blocks without its wave";
    }
}
