#include "EffectTestSupport.h"

#include "effects/character/FIRImpulseFilter.h"
#include "effects/dynamics_eq/GraphicEQ.h"
#include "effects/dynamics_eq/Shaper.h"
#include "support/SimdLevels.h"

using namespace quintara::test;

namespace
{
GraphicEQProcessor& eqOf (PreparedEffect& p)
{
    return *dynamic_cast<GraphicEQProcessor*> (p.effect.get());
}
} // namespace

TEST (EffectFactoryTest, BuildsTheEffectsWithTheirNamesAndParameterCounts)
{
    struct Case
    {
        int type;
        const char* name;
        int parameters;
    };
    for (auto c : {Case{42, "Graphic Equalizer", 33}, Case{19, "Lumbrac", 14}, Case{21, "AudioVisual", 0}})
    {
        std::unique_ptr<InternalPlugin> effect (createInternalEffect (c.type));
        ASSERT_NE (effect, nullptr) << c.type;
        EXPECT_EQ (effect->getName(), c.name);
        EXPECT_EQ (effect->getParameters().size(), c.parameters) << c.name;
        juce::PluginDescription d;
        effect->fillInPluginDescription (d);
        EXPECT_EQ (d.uniqueId, c.type);
    }
    // Each view carries a name of its own: its class, or (the character effects' editors) its effect's.
    for (auto [type, view] : {std::pair<int, const char*> (42, "GraphicEQUI"), {19, "LumbracUI"}, {21, "AudioVisual"}})
    {
        std::unique_ptr<InternalPlugin> effect (createInternalEffect (type));
        std::unique_ptr<juce::Component> ui (effect->createNativeUI());
        ASSERT_NE (ui, nullptr);
        EXPECT_EQ (ui->getName(), view);
    }
    LumbracAP shaper;
    EXPECT_EQ (std::unique_ptr<juce::Component> (shaper.createGraph())->getName(), "CurveGraph");
    ConvolutionProcessor conv;
    EXPECT_EQ (std::unique_ptr<juce::Component> (conv.createIRGraph())->getName(), "IR_Histogram");
    EXPECT_EQ (std::unique_ptr<juce::Component> (conv.createNativeUI())->getName(), "FIRImpulseFilterUI");

    // The convolution engine is a member of the reverb only.
    EXPECT_EQ (createInternalEffect (36), nullptr);
}

TEST (GraphicEQTest, BandParametersAreNamedByTheirUpperEdge)
{
    GraphicEQProcessor eq (31);
    auto* first = dynamic_cast<MidiParam*> (eq.getParameters()[2]);
    auto* last = dynamic_cast<MidiParam*> (eq.getParameters()[32]);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (last, nullptr);
    EXPECT_EQ (first->getParameterID(), "0Band 21");
    EXPECT_EQ (first->getName (100), "21 Hz");
    EXPECT_EQ (last->getParameterID(), "30Band 20000");
    EXPECT_EQ (last->getName (100), "20000 Hz");
    EXPECT_EQ (eq.getParameters()[1]->getName (100), "Q");
    EXPECT_EQ (eq.getParameters()[0]->getName (100), "Mix");
    EXPECT_EQ (dynamic_cast<MidiParam*> (eq.getParameters()[16])->getParameterID(), "14Band 725");
}

TEST (GraphicEQTest, AllBandsAtZeroDecibelsAreFlat)
{
    for (double rate : {44100.0, 96000.0})
    {
        PreparedEffect p (42, rate, 512);
        for (double f : {30.0, 100.0, 440.0, 1000.0, 1500.0, 2000.0, 5000.0, 10000.0, 15000.0, 17500.0})
            EXPECT_NEAR (p.gainDbAt (f, 0.25f, 0.25), 0.0, 0.5) << f << " Hz at " << rate;
    }
}

TEST (GraphicEQTest, HostMovesOneBandAndOnlyItsRegionChanges)
{
    PreparedEffect p (42, 48000.0, 512);
    // Band 16 spans about 1069 to 1295 Hz.
    p.setPlain (GraphicEQProcessor::firstBandIndex + 16, 12.0f);
    // Second-order bands on a third-octave grid are broad: the boost peaks near the band and fades over
    // about an octave on either side.
    const double peak = p.gainDbAt (1000.0);
    EXPECT_GT (peak, 3.0);
    EXPECT_GT (peak, p.gainDbAt (2500.0) + 3.0);
    EXPECT_NEAR (p.gainDbAt (100.0), 0.0, 0.5);
    EXPECT_NEAR (p.gainDbAt (10000.0), 0.0, 0.5);

    // Every band cut to -100 dB: silence once the 10 ms ramps have run.
    for (int k = 0; k < 31; ++k)
        p.setPlain (GraphicEQProcessor::firstBandIndex + k, -100.0f);
    const auto out = p.run (makeSine (2, 9600, 1000.0, 48000.0, 0.5f));
    EXPECT_LT (amplitudeAt (out, 0, 4800, 4800, 1000.0, 48000.0), 1.0e-6);
    EXPECT_TRUE (isCleanAudio (out));
}

TEST (GraphicEQTest, EveryLoopWidthGivesThePlainLoopsSamples)
{
    // The stereo run takes both channels in one register (SSE2) or two crossovers' pairs at once (AVX); the
    // plain loop runs each channel alone. The pair register does the plain loop's sums in its order, so it
    // gives its samples to the bit; the wide one sums the crossovers in two running sums, which moves a
    // sample by a double's rounding at most. Steady bands and bands ramping to new gains.
    juce::AudioBuffer<float> in (2, 9600);
    juce::Random random (42);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            in.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    juce::AudioBuffer<float> firstHalf (2, 4800), secondHalf (2, 4800);
    for (int c = 0; c < 2; ++c)
    {
        firstHalf.copyFrom (c, 0, in, c, 0, 4800);
        secondHalf.copyFrom (c, 0, in, c, 4800, 4800);
    }
    auto renderAt = [&] (SimdLevel level)
    {
        ScopedSimdLimit limit (level);
        PreparedEffect p (42, 48000.0, 512);
        for (const auto& [band, gain] : {std::pair{3, 9.0f}, {16, -12.0f}, {27, 6.0f}})
            p.setPlain (GraphicEQProcessor::firstBandIndex + band, gain);
        const auto first = p.run (firstHalf);
        p.setPlain (GraphicEQProcessor::firstBandIndex + 16, 8.0f);
        p.setPlain (GraphicEQProcessor::firstBandIndex + 9, -6.0f);
        const auto second = p.run (secondHalf);
        juce::AudioBuffer<float> out (2, 9600);
        for (int c = 0; c < 2; ++c)
        {
            out.copyFrom (c, 0, first, c, 0, 4800);
            out.copyFrom (c, 4800, second, c, 0, 4800);
        }
        return out;
    };
    const auto plain = renderAt (SimdLevel::scalar);
    float changed = 0.0f;
    for (int i = 0; i < in.getNumSamples(); ++i)
        changed = juce::jmax (changed, std::abs (plain.getSample (0, i) - in.getSample (0, i)));
    EXPECT_GT (changed, 0.01f) << "the bands did nothing";
    for (const auto level : everySimdLevel)
    {
        const auto out = renderAt (level);
        const bool sameSums = levelTakenAt (level) < SimdLevel::avx;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
            {
                if (sameSums)
                    ASSERT_EQ (out.getSample (c, i), plain.getSample (c, i)) << nameOf (level) << " " << c << " " << i;
                else
                    ASSERT_NEAR (out.getSample (c, i), plain.getSample (c, i), 1.0e-6f) << nameOf (level) << " " << c << " " << i;
            }
    }
}

TEST (GraphicEQTest, QTakesEffectOnceTheMessageThreadRebuilt)
{
    PreparedEffect p (42, 48000.0, 512);
    p.setPlain (GraphicEQProcessor::firstBandIndex + 16, 12.0f);
    const double edge = 1500.0;
    const double before = p.gainDbAt (edge);

    p.setPlain (GraphicEQProcessor::qIndex, 8.0f);
    EXPECT_NEAR (p.gainDbAt (edge), before, 0.01) << "the audio thread took coefficients it was not handed";

    pump (50);
    EXPECT_GT (std::abs (p.gainDbAt (edge) - before), 0.5);
    EXPECT_NEAR (eqOf (p).params[GraphicEQProcessor::qIndex]->getParamValue(), 8.0f, 0.01f);
}

TEST (GraphicEQTest, OneBandIsAPlainSmoothedGain)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (48000.0, 256);
    GraphicEQProcessor eq (1);
    ASSERT_EQ (eq.getParameters().size(), 3);
    eq.prepareToPlay (48000.0, 256);
    eq.setGain (0, -6.0f);
    eq.setGain (5, 12.0f); // no such band: nothing happens

    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    for (int i = 0; i < 40; ++i) // past the gain stages' fade-in
    {
        b.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 256; ++s)
                b.setSample (ch, s, 0.5f);
        eq.processBlock (b, m);
    }
    EXPECT_NEAR (b.getSample (0, 100), 0.5f * std::pow (10.0f, -6.0f / 20.0f), 1.0e-4f);
    EXPECT_NEAR (b.getSample (1, 255), 0.5f * std::pow (10.0f, -6.0f / 20.0f), 1.0e-4f);
}

TEST (FlatEqualisers, ABandMovedAfterAFlatStretchSoundsAsIfItHadBeenSetFromTheStart)
{
    // A flat equaliser does not run the filters it would not be heard through; once a band moves they must
    // come back to what they would have been. Graphic Equalizer (42) and Multi Band EQ (5), one band each.
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    juce::Random random (7);
    juce::AudioBuffer<float> noise (2, 96000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    // Copies of their own: a buffer that refers to another's samples is processed in that other's place.
    auto stretch = [&noise] (int start, int length)
    {
        juce::AudioBuffer<float> b (2, length);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, noise, c, start, length);
        return b;
    };
    const auto firstHalf = stretch (0, 24064), rest = stretch (24064, 96000 - 24064);

    for (const auto& [type, band] : {std::pair{42, GraphicEQProcessor::firstBandIndex + 3}, std::pair{5, 1}})
    {
        PreparedEffect movedLater (type, rate, block), setAtStart (type, rate, block);
        ASSERT_NE (movedLater.effect, nullptr);
        for (auto* p : {&movedLater, &setAtStart})
            p->effect->enabledParam.setParamValue (1.0f);
        setAtStart.setPlain (band, 6.0f);
        const auto reference = setAtStart.run (noise);

        movedLater.run (firstHalf);
        movedLater.setPlain (band, 6.0f);
        const auto moved = movedLater.run (rest);

        // A second on, whatever the filters started from has died away.
        // The band is heard (the output is not the input).
        float worst = 0.0f, shaped = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 48000; i < moved.getNumSamples(); ++i)
            {
                worst = juce::jmax (worst, std::abs (moved.getSample (c, i) - reference.getSample (c, 24064 + i)));
                shaped = juce::jmax (shaped, std::abs (moved.getSample (c, i) - rest.getSample (c, i)));
            }
        EXPECT_LT (worst, 1.0e-5f) << type;
        EXPECT_GT (shaped, 0.01f) << type;
    }
}
