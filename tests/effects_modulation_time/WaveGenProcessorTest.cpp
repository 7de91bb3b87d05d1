#include "TimeEffectTestSupport.h"
#include "support/AllocationCounter.h"

using namespace quintara::test;

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;

struct LfoTest : public ::testing::Test
{
    LfoTest()
    {
        setSharedPosition (0.0, 120.0, 4, false);
        lfo.setPlayHead (&instancePlayHead());
        lfo.prepareToPlay (48000.0, 512);
        EXPECT_TRUE (waitForTables (*lfo.waveGenerator));
    }

    ~LfoTest() override { setSharedPosition (0.0, 120.0, 4, true); }

    MidiParam& param (WaveGenProcessor::ParamIndex i) { return lfo.parameter (i); }

    /** Puts "Freq" in its beat mode (straight grid) at a cycle of the given measures. */
    void setMeasures (float measures)
    {
        param (WaveGenProcessor::freqIndex).setBeatQuant (BeatQuantizations::straight);
        param (WaveGenProcessor::freqIndex).setParamValue (measures);
        lfo.refreshUnits();
    }

    const juce::AudioBuffer<float>& run (int n)
    {
        juce::MidiBuffer midi;
        return lfo.runBlock (n, midi);
    }

    WaveGenProcessor lfo;
};
} // namespace

TEST (LfoParameters, SevenParametersAsTabledAndNoFactoryCase)
{
    WaveGenProcessor lfo;
    EXPECT_EQ (lfo.getName(), "LFO");
    EXPECT_EQ (lfo.pluginType, 9);
    EXPECT_EQ (createInternalEffect (9), nullptr);
    EXPECT_EQ (lfo.createEditor(), nullptr);
    EXPECT_TRUE (lfo.hasEditor());
    ASSERT_EQ (lfo.getParameters().size(), 7);

    struct Row
    {
        const char* id;
        const char* name;
        const char* units;
        float start, end, value, defaultPlain;
        bool whole;
    };
    const Row rows[] = {{"Freq", "Freq", "Hz", 0.1f, 10.0f, 1.0f, 2.575f, false},
                        {"Amp", "Amp", "%", 0.0f, 100.0f, 100.0f, 90.0f, false},
                        {"Warp", "Skew", "%", -100.0f, 100.0f, 0.0f, 0.0f, false},
                        {"Phase", "Phase", "\xc2\xb0", -180.0f, 180.0f, 0.0f, 0.0f, true},
                        {"Tone", "Tone", "", 0.0f, 24.0f, 0.0f, 0.0f, true},
                        {"ToneDepth", "Tone Depth", "", 4.0f, 128.0f, 4.0f, 35.0f, true},
                        {"PitchOffset", "Pitch Offset", "semis", -24.0f, 24.0f, 0.0f, 0.0f, true}};
    for (int i = 0; i < 7; ++i)
    {
        auto& p = *lfo.params[i];
        const auto& row = rows[i];
        EXPECT_EQ (p.getId().toString(), row.id) << i;
        EXPECT_EQ (p.getName (100), row.name) << i;
        EXPECT_EQ (p.getUnits(), juce::String (juce::CharPointer_UTF8 (row.units))) << i;
        EXPECT_EQ (p.getNormalisableRange().start, row.start) << i;
        EXPECT_EQ (p.getNormalisableRange().end, row.end) << i;
        EXPECT_NEAR (p.getParamValue(), row.value, 1.0e-4f) << i;
        EXPECT_NEAR (p.getNormalisableRange().convertFrom0to1 (p.getDefaultValue()), row.defaultPlain, 1.0e-3f) << i;
        EXPECT_EQ (p.isDiscrete(), row.whole) << i;
    }
    // The middle of "Freq" is 2.575 Hz, and a quarter of a measure in its beat range.
    EXPECT_NEAR (lfo.params[0]->getNormalisableRange().convertFrom0to1 (0.5f), 2.575f, 1.0e-3f);
    const auto beat = lfo.params[0]->getParam()->getQProps (QuantizeType::Beat);
    EXPECT_TRUE (beat.available);
    EXPECT_NEAR (beat.maxRange.convertFrom0to1 (0.5f), 0.25f, 1.0e-4f);
    EXPECT_EQ (beat.maxRange.end, 2.0f);
}

TEST (LfoParameters, TheOscillatorPlaysWhatTheControlsShowFromTheStart)
{
    WaveGenProcessor lfo;
    EXPECT_EQ ((int) lfo.waveGenerator->waveType.load(), (int) waveSine);
    // "Tone Depth" shows 4 and the oscillator uses 4, not its own 128.
    EXPECT_EQ (lfo.waveGenerator->blepOvertoneDepth.load(), 4.0f);

    // A host's automation sends no change message: the next block notices and has the message thread
    // apply it.
    lfo.prepareToPlay (48000.0, 256);
    auto* depth = lfo.getParameters()[WaveGenProcessor::toneDepthIndex];
    depth->setValueNotifyingHost (lfo.params[WaveGenProcessor::toneDepthIndex]->getNormalisableRange().convertTo0to1 (5.0f));
    juce::MidiBuffer midi;
    lfo.runBlock (256, midi);
    EXPECT_TRUE (pumpUntil ([&] { return lfo.waveGenerator->blepOvertoneDepth.load() == 5.0f; }));

    lfo.parameter (WaveGenProcessor::warpIndex).setParamValue (50.0f);
    lfo.parameter (WaveGenProcessor::toneIndex).setParamValue (12.0f);
    lfo.parameter (WaveGenProcessor::pitchOffsetIndex).setParamValue (-12.0f);
    EXPECT_TRUE (pumpUntil ([&] { return lfo.waveGenerator->masterPitchOffset.load() == 0.5f; }));
    EXPECT_FLOAT_EQ (lfo.waveGenerator->skew.load(), 0.5f);
    // The tone stays an octave above the pitch.
    EXPECT_NEAR (lfo.waveGenerator->getToneOffset(), 12.0f, 1.0e-3f);
}

TEST_F (LfoTest, OneHertzStepsTwoPiOverTheRateAndComesBackAfterOneSecond)
{
    param (WaveGenProcessor::freqIndex).setParamValue (1.0f);
    run (512);
    EXPECT_FLOAT_EQ (lfo.angleDeltaRamp.getTargetValue(), twoPi / 48000.0f);

    const float start = lfo.getCurrentAngle();
    for (int done = 0; done < 48000; done += 480)
        run (480);
    const float difference = std::abs (lfo.getCurrentAngle() - start);
    EXPECT_LT (juce::jmin (difference, twoPi - difference), 0.02f);
}

// Hosts give blocks of any size in any order: a block longer than the last one (up to the prepared size)
// is rendered where the prepared block was, not into new memory the audio thread allocates, while the
// owner that asked for the last block may still read the old one.
TEST_F (LfoTest, EveryBlockUpToThePreparedSizeIsRenderedInThePreparedMemory)
{
    const float* prepared = run (512).getReadPointer (0);
    for (int n : {64, 512, 1, 300, 511, 512})
    {
        const auto& out = run (n);
        EXPECT_EQ (out.getNumSamples(), n);
        EXPECT_EQ (out.getReadPointer (0), prepared) << "a block of " << n;
    }
}

TEST_F (LfoTest, MeasuresFollowTheTempoAndTheShortestCycleIsClamped)
{
    setMeasures (1.0f);
    EXPECT_FLOAT_EQ (lfo.getRateHz(), 0.5f);
    setMeasures (0.25f);
    EXPECT_FLOAT_EQ (lfo.getRateHz(), 2.0f);

    // A new tempo is picked up at the next block and the rate glides there over 50 ms.
    setSharedPosition (0.0, 90.0, 4, false);
    run (64);
    EXPECT_NEAR (lfo.angleDeltaRamp.getTargetValue(), 1.5f / 48000.0f * twoPi, 1.0e-9f);
    EXPECT_TRUE (lfo.angleDeltaRamp.isSmoothing());
    run (512);
    run (512);
    run (512);
    run (512);
    run (512);
    EXPECT_FALSE (lfo.angleDeltaRamp.isSmoothing());

    // Without a beat grid a value below 1/256 measure would run at 1/256 Hz.
    auto& freq = param (WaveGenProcessor::freqIndex);
    freq.setQProps (QuantizeType::Beat, juce::NormalisableRange<float> (0.001f, 2.0f), 0, true);
    freq.setParamValue (1.0f / 512.0f);
    EXPECT_FLOAT_EQ (lfo.getRateHz(), 1.0f / 256.0f);
}

TEST_F (LfoTest, TransportStartPutsThePhaseWhereThePositionLiesInTheMeasure)
{
    setMeasures (1.0f);
    run (512);
    setSharedPosition (6.0, 120.0, 4, true);
    run (1);
    EXPECT_NEAR (lfo.getCurrentAngle(), pi + twoPi * 0.5f / 48000.0f, 1.0e-4f);

    // A start while "Freq" is in hertz leaves the phase alone.
    WaveGenProcessor free;
    free.prepareToPlay (48000.0, 512);
    setSharedPosition (0.0, 120.0, 4, false);
    juce::MidiBuffer midi;
    free.runBlock (100, midi);
    const float before = free.getCurrentAngle();
    setSharedPosition (6.0, 120.0, 4, true);
    free.runBlock (1, midi);
    EXPECT_NEAR (free.getCurrentAngle(), before + free.angleDeltaRamp.getTargetValue(), 1.0e-5f);
}

TEST_F (LfoTest, PhaseCountsOnceAfterATransportStart)
{
    setMeasures (1.0f);
    param (WaveGenProcessor::phaseIndex).setParamValue (90.0f);
    // Let the amplitude and the phase offset settle while the transport stands.
    for (int i = 0; i < 10; ++i)
        run (512);
    setSharedPosition (8.0, 120.0, 4, true); // on a bar line
    const auto& out = run (16);
    // The wave is read a quarter cycle on (sin = 1), not half a cycle (0).
    EXPECT_NEAR (out.getSample (0, 0), 1.0f, 0.01f);
    EXPECT_NEAR (lfo.getCurrentAngle(), 16.0f * 0.5f / 48000.0f * twoPi, 1.0e-5f);
}

TEST_F (LfoTest, StereoLeadsByAQuarterCycleAndAmplitudeGlidesOverFiftyMilliseconds)
{
    param (WaveGenProcessor::freqIndex).setParamValue (1.0f);
    for (int i = 0; i < 10; ++i)
        run (512);
    lfo.waveGenerator->stereo = true;
    const auto& out = run (512);
    const float angle = lfo.getCurrentAngle() - 512.0f * twoPi / 48000.0f;
    EXPECT_NEAR (out.getSample (0, 0), std::sin (angle), 2.0e-3f);
    EXPECT_NEAR (out.getSample (1, 0), std::sin (angle + pi / 2.0f), 2.0e-3f);

    param (WaveGenProcessor::ampIndex).setParamValue (0.0f);
    lfo.waveGenerator->stereo = false;
    std::vector<float> envelope;
    for (int i = 0; i < 6; ++i)
    {
        const auto& block = run (480);
        envelope.push_back (lfo.channelGainRamps[0].getCurrentValue());
        EXPECT_TRUE (isClean (block));
    }
    // 2400 samples of ramp: 1 falls by 0.2 per 480 samples and stays at 0.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (envelope[(size_t) i], 1.0f - 0.2f * (float) (i + 1), 1.0e-4f) << i;
    EXPECT_EQ (envelope[5], 0.0f);
}

TEST_F (LfoTest, ABlockLongerThanPreparedContinuesWithoutAPhaseJump)
{
    // Through the framework, as an owner that runs it as a processor does.
    param (WaveGenProcessor::freqIndex).setParamValue (10.0f);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> shortBlock (2, 512);
    for (int i = 0; i < 20; ++i)
    {
        shortBlock.clear();
        lfo.processBlock (shortBlock, midi);
    }
    juce::AudioBuffer<float> longBlock (2, 4096);
    longBlock.clear();
    lfo.processBlock (longBlock, midi);
    const float step = 10.0f / 48000.0f * twoPi;
    EXPECT_LT (std::abs (longBlock.getSample (0, 0) - shortBlock.getSample (0, 511)), step * 1.01f + 1.0e-4f);
    for (int i = 1; i < 4096; ++i)
        ASSERT_LT (std::abs (longBlock.getSample (0, i) - longBlock.getSample (0, i - 1)), step * 1.01f + 1.0e-4f) << i;
    EXPECT_TRUE (isClean (longBlock));
}

TEST_F (LfoTest, LoadSceneWithoutItsChildTakesTheOscillatorsDefaults)
{
    lfo.waveGenerator->waveType = waveSquare;
    juce::ValueTree scene ("LFO");
    lfo.loadScene (scene);
    EXPECT_TRUE (scene.getChildWithName ("WaveGenProcessor").isValid());
    EXPECT_EQ (lfo.waveGenerator->waveType.load(), (int) waveSine);
    // The parameters still decide what they control.
    EXPECT_EQ (lfo.waveGenerator->blepOvertoneDepth.load(), 4.0f);

    juce::ValueTree saved ("LFO");
    lfo.waveGenerator->waveType = waveTriangle;
    lfo.saveScene (saved);
    EXPECT_EQ ((int) saved.getChildWithName ("WaveGenProcessor").getProperty ("waveType"), (int) waveTriangle);
}

TEST (LfoShapes, AShapeTheHostChangesIsRebuiltOffTheAudioThreadWithoutAllocatingThere)
{
    // Tremolo, Vibrato, Flanger and RingMod: their LFO's "Warp" moved as host automation moves it (no change
    // message), the blocks that follow allocate nothing and post nothing; the message thread rebuilds the wave.
    for (int type : {TremoloProcessor::typeNumber, VibratoProcessor::typeNumber, FlangerProcessor::typeNumber,
                     RingModProcessor::typeNumber})
    {
        SCOPED_TRACE (type);
        auto effect = makeEffect (type, 48000.0, 512);
        ASSERT_NE (effect, nullptr);
        auto* lfo = lfoOf (*effect);
        ASSERT_NE (lfo, nullptr);
        const auto input = noise (512, type);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 8; ++i)
        {
            block.makeCopyOf (input);
            effect->processBlock (block, midi);
        }

        for (float warp : {0.8f, 0.2f, 0.65f})
        {
            auto& shape = lfo->parameter (WaveGenProcessor::warpIndex);
            shape.setValue (warp);
            {
                ScopedAllocationCounter counter;
                for (int i = 0; i < 4; ++i)
                {
                    block.makeCopyOf (input, true);
                    effect->processBlock (block, midi);
                }
                EXPECT_EQ (counter.allocations(), 0) << "warp " << warp;
            }
            // The wave the oscillator plays follows within a few polls of the message thread.
            const float wanted = shape.getParamValue() / 100.0f;
            EXPECT_TRUE (pumpUntil ([&] { return std::abs (lfo->waveGenerator->skew.load() - wanted) < 1.0e-6f; }, 2000))
                << lfo->waveGenerator->skew.load() << " " << wanted;
        }
    }
}
