#include "effects_character/CharacterTestSupport.h"

#include "effects/character/Stutter.h"
#include "host/PluginEffects.h"
#include "host/SlotEffectSupport.h"
#include "modulation/WaveGenMod.h"
#include "support/EffectRenderCases.h"
#include "support/SignalProbes.h"

#include <thread>

using namespace quintara::test;

namespace
{
/** Correlation of out[t] with out[t + lag] over [start, start + length). */
double correlation (const juce::AudioBuffer<float>& b, int start, int length, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        const double x = b.getSample (0, i), y = b.getSample (0, i + lag);
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

/** Noise that never repeats, so that only a replay correlates with a later stretch. */
juce::AudioBuffer<float> noise (int length)
{
    juce::Random random (3);
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
    {
        const float x = random.nextFloat() - 0.5f;
        b.setSample (0, i, x);
        b.setSample (1, i, x);
    }
    return b;
}
} // namespace

TEST (Stutter, ANewProcessorPlaysEighthMeasureGrainsTwoOctavesUp)
{
    EffectRig<StutterProcessor> rig;
    const char* names[] = {"Enabled", "Mix", "Size", "Window", "Freq", "Move", "Position", "Fade", "Volume", "Volume"};
    const char* ids[] = {"intPlugEnabled", "Mix", "GrainLength", "GrainWindow", "GrainFreq",
                         "GrainMove", "GrainPosition", "FadeLength", "Thru", "Stutters"};
    for (int i = 0; i < StutterProcessor::numParams; ++i)
    {
        EXPECT_EQ (rig.param (i).getName (64), names[i]) << i;
        EXPECT_EQ (rig.param (i).getSceneId(), ids[i]) << i;
    }
    EXPECT_EQ (rig.param (StutterProcessor::grainFreqIndex).getParamValue(), 24.0f);
    EXPECT_EQ (rig.param (StutterProcessor::grainFreqIndex).getUnits(), "semis");
    EXPECT_FLOAT_EQ (rig->speedFromParameter(), 4.0f);
    EXPECT_EQ (rig.param (StutterProcessor::grainLengthIndex).getParamValue(), 0.125f);
    EXPECT_EQ (rig.param (StutterProcessor::grainLengthIndex).getUnits(), "meas");
    EXPECT_EQ (rig.param (StutterProcessor::grainWindowIndex).getParamValue(), 0.125f);
    EXPECT_EQ (rig.param (StutterProcessor::grainMoveIndex).getParamValue(), 0.0f);
    EXPECT_TRUE (rig->isTriggered());
}

TEST (Stutter, TheGrainRepeatsEveryGrainLengthAtNormalSpeed)
{
    EffectRig<StutterProcessor> rig (44100.0, 512);
    rig.set (StutterProcessor::grainFreqIndex, 0.0f);
    rig.set (StutterProcessor::thruIndex, -80.0f);
    // The grain is cut again (here by a new fade length) once a measure has been recorded.
    const auto out = rig.render (noise (88200 * 3), [&] (int start)
                                 {
                                     if (start == 512 * 180)
                                         rig.set (StutterProcessor::fadeLengthIndex, 10.0f);
                                 });

    // A measure is 88200 samples; the grain an eighth of it and one sample: the output repeats.
    EXPECT_GT (correlation (out, 88200 * 2, 20000, 11026), 0.95);
    EXPECT_LT (std::abs (correlation (out, 88200 * 2, 20000, 7000)), 0.2);
    EXPECT_EQ (rig->ringLength.load(), 88200);
    EXPECT_EQ (rig->grainLength.load(), 11026);
}

TEST (Stutter, GrainMoveAdvancesTheGrainByItsLengthAndWrapsInsideTheMeasure)
{
    EffectRig<StutterProcessor> rig (44100.0, 512);
    rig.set (StutterProcessor::grainFreqIndex, 0.0f);
    rig.set (StutterProcessor::grainMoveIndex, 1.0f);
    std::vector<int> starts;
    rig.render (noise (88200 * 2), [&] (int) { starts.push_back (rig->grainStart.load()); });
    std::vector<int> distinct;
    for (int s : starts)
        if (distinct.empty() || distinct.back() != s)
            distinct.push_back (s);
    ASSERT_GE (distinct.size(), 8u);
    for (size_t k = 1; k < distinct.size(); ++k)
    {
        EXPECT_EQ ((distinct[k] - distinct[k - 1] + 88200) % 88200, 11025) << k;
        EXPECT_LT (distinct[k], 88200);
    }
}

TEST (Stutter, LongFastGrainsAndPositionChangesFromAnotherThreadStayInsideTheRing)
{
    EffectRig<StutterProcessor> rig (48000.0, 1024, 200.0, 2);
    rig.set (StutterProcessor::grainLengthIndex, 0.5f);  // half a (short) measure
    rig.set (StutterProcessor::grainFreqIndex, 24.0f);   // read four times faster: longer than the ring
    rig.set (StutterProcessor::grainMoveIndex, -4.0f);
    std::atomic<bool> done{false};
    std::thread automation ([&]
                            {
                                juce::Random random (5);
                                while (! done.load())
                                {
                                    rig.param (StutterProcessor::grainPositionIndex).setValueNotifyingHost (random.nextFloat());
                                    rig.param (StutterProcessor::fadeLengthIndex).setValueNotifyingHost (random.nextFloat());
                                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                                }
                            });
    const auto out = rig.render (noise (48000 * 3));
    done = true;
    automation.join();
    EXPECT_GT (rmsDb (out, 48000, 48000), -60.0);
    const int m = rig->ringLength.load();
    EXPECT_EQ (m, 28800);
    EXPECT_LE (rig->grainLength.load(), m);
    EXPECT_TRUE (juce::isPositiveAndBelow (rig->grainStart.load(), m));
}

TEST (Stutter, PositionMovesTheGrainAtTheNextBlockSnappedToTheWindow)
{
    EffectRig<StutterProcessor> rig (44100.0, 512);
    rig.set (StutterProcessor::grainFreqIndex, 0.0f);
    rig.render (noise (44100));
    // 0.54 of the measure lies 32 % into its window cell: it snaps back to the cell's start.
    rig.param (StutterProcessor::grainPositionIndex).setValueNotifyingHost (0.54f);
    EXPECT_EQ (rig->grainStart.load(), 0);
    rig.render (noise (512));
    EXPECT_EQ (rig->grainStart.load(), 44100);
    // Inside the grain now playing: nothing changes.
    rig.param (StutterProcessor::grainPositionIndex).setValueNotifyingHost (0.6125f);
    rig.render (noise (512));
    EXPECT_EQ (rig->grainStart.load(), 44100);
    // 0.7375 lies 90 % into its cell: it snaps to the next one.
    rig.param (StutterProcessor::grainPositionIndex).setValueNotifyingHost (0.7375f);
    rig.render (noise (512));
    EXPECT_EQ (rig->grainStart.load(), 66150);
}

TEST (Stutter, AnOctaveUpGrainPlaysOnThroughBlocksOfChangingSize)
{
    EffectRig<StutterProcessor> rig (44100.0, 512);
    rig.set (StutterProcessor::grainFreqIndex, 12.0f);
    rig.set (StutterProcessor::thruIndex, -80.0f);
    // Two measures: the first begins with the processor's own fade-in from silence.
    rig.render (sine (2 * 88200, 441.0, 44100.0));
    rig.set (StutterProcessor::fadeLengthIndex, 5.0f); // cut the grain from what was recorded

    // Short and long blocks in turn: each long block needs more of the grain than a short one.
    const auto input = sine (88200, 441.0, 44100.0);
    juce::AudioBuffer<float> out (2, 88200);
    out.makeCopyOf (input);
    juce::MidiBuffer midi;
    std::vector<double> levels;
    for (int start = 0, k = 0; start < out.getNumSamples(); ++k)
    {
        const int n = juce::jmin (k % 2 == 0 ? 100 : 512, out.getNumSamples() - start);
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, n);
        rig->processBlock (piece, midi);
        rig.advance (n);
        if (n == 512 && start > 4096) // after the fade-in of the new grain
            levels.push_back (rmsDb (out, start, n));
        start += n;
    }
    ASSERT_TRUE (isCleanAudio (out));
    for (size_t k = 0; k < levels.size(); ++k)
        ASSERT_GT (levels[k], -16.0) << k; // an edge fade lowers a block by about 5 dB
    EXPECT_NEAR (strongestPartialHz (out.getReadPointer (0, 16384), 32768, 44100.0, 15), 882.0, 3.0);
}

TEST (Stutter, DynamicsMatchTheGrainToTheInputLevelWithinEightTimes)
{
    EffectRig<StutterProcessor> rig (44100.0, 512);
    rig.set (StutterProcessor::grainFreqIndex, 0.0f);
    rig.set (StutterProcessor::thruIndex, -80.0f);
    rig->dynamics = true;
    // A quiet measure is recorded and cut into the grain; then the input becomes 12 dB louder.
    rig.render (sine (88200, 300.0, 44100.0, 0.05f));
    rig.set (StutterProcessor::fadeLengthIndex, 5.0f);
    const auto out = rig.render (sine (88200, 300.0, 44100.0, 0.2f));
    // The grain is raised to the input's level (-17 dB RMS) instead of staying at -29 dB.
    EXPECT_NEAR (rmsDb (out, 44100, 44100), rmsDb (sine (4410, 300.0, 44100.0, 0.2f), 0, 4410), 1.0);

    // A silent grain against a live input asks for the largest gain, and stays silent.
    rig.set (StutterProcessor::grainLengthIndex, 0.25f);
    rig.render (silence (44100));
    rig.set (StutterProcessor::fadeLengthIndex, 50.0f);
    const auto loud = rig.render (sine (44100, 300.0, 44100.0, 0.2f));
    EXPECT_TRUE (isCleanAudio (loud));
}

TEST (Stutter, InLiveModeThePressStartsAGrainAtTheWriteHead)
{
    EffectRig<StutterProcessor> rig (44100.0, 512);
    rig.set (StutterProcessor::grainFreqIndex, 0.0f);
    rig->setLiveMode (true);
    rig->liveParam.setValueNotifyingHost (1.0f);
    rig.render (noise (3 * 11025 + 1000)); // the write head is 1000 samples into the fourth window cell
    EXPECT_EQ (rig->grainStart.load(), 0);

    rig.param (StutterProcessor::enabledIndex).setValueNotifyingHost (1.0f);
    rig.render (noise (512));
    EXPECT_EQ (rig->grainStart.load(), 3 * 11025);
}

TEST (Stutter, SwitchedOnWithTheTransportRunningItStuttersAtItsDefaults)
{
    // A new processor as the picker gives it, the host playing from the first beat.
    EffectRig<StutterProcessor> rig (44100.0, 512);
    const auto input = noise (88200 * 2);
    const auto output = rig.render (input);

    // The first grain, cut before anything was recorded, is cut again once its stretch of the
    // measure has been: from then on the stutter plays over the unchanged dry signal.
    juce::AudioBuffer<float> stutter (1, output.getNumSamples());
    for (int i = 0; i < output.getNumSamples(); ++i)
        stutter.setSample (0, i, output.getSample (0, i) - input.getSample (0, i));
    EXPECT_LT (rmsDb (stutter, 22050, 20000), -100.0);
    EXPECT_GT (rmsDb (stutter, 88200, 88200), -30.0);

    // Half a measure read four times as fast: the grain repeats every eighth of a measure.
    const int grain = rig->grainLength.load();
    EXPECT_EQ (grain, 44101);
    double best = 0.0;
    for (int lag = 11024; lag <= 11026; ++lag)
        best = std::max (best, correlation (stutter, 100000, 30000, lag));
    EXPECT_GT (best, 0.6); // a quarter-sample offset per repeat blurs the top of the band
}

namespace
{
/** A Stutter in a chain slot, as the picker puts it there (running its own modulators), the host's
    transport playing at 120 beats a minute in 4/4 from the first beat. */
struct StutterSlot
{
    StutterSlot()
    {
        shared->setAudioSetup (44100.0, 512);
        playHead.position = HostPlayHeadStub::at (0.0, 120.0, 4);
        slot->prepareToPlay (44100.0, 512);
        runOwnModulatorsInSlot (*stutter);
        slot->setPlugin (stutter);
        slot->setPlayHead (&playHead);
    }

    /** One block through the slot; the transport moves on by its length. */
    void process (juce::AudioBuffer<float>& signal, int start, int n)
    {
        juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), 2, start, n);
        juce::MidiBuffer midi;
        slot->processBlock (piece, midi);
        playHead.position->setPpqPosition (*playHead.position->getPpqPosition() + n / 44100.0 * 2.0);
    }

    juce::SharedResourcePointer<MySharedData> shared;
    HostPlayHeadStub playHead;
    PluginEffect::Ptr slot = new PluginEffect (nullptr);
    StutterProcessor* stutter = dynamic_cast<StutterProcessor*> (createInternalEffect (StutterProcessor::typeNumber));
};
} // namespace

TEST (Stutter, HostAutomationOfPositionThroughItsChainSlotStartsAGrain)
{
    StutterSlot rig;
    auto& slot = rig.slot;
    auto* stutter = rig.stutter;

    // What the host moves are the slot's parameters; they share their values with the effect's.
    auto host = [&] (int index, float plain)
    {
        MidiParam* p = nullptr;
        for (auto* candidate : slot->params)
            if (candidate->getParam() == stutter->params[index]->getParam())
                p = candidate;
        ASSERT_NE (p, nullptr) << index;
        p->setValueNotifyingHost (p->getNormalisableRange().convertTo0to1 (plain));
    };
    host (StutterProcessor::grainFreqIndex, 0.0f);
    host (StutterProcessor::thruIndex, -80.0f);

    const auto input = noise (88200 * 3);
    auto output = input;
    const int moveAt = 512 * 192; // early in the second measure
    for (int start = 0; start < output.getNumSamples(); start += 512)
    {
        if (start == moveAt)
            host (StutterProcessor::grainPositionIndex, 50.0f); // half-way through the measure
        rig.process (output, start, juce::jmin (512, output.getNumSamples() - start));
    }
    ASSERT_TRUE (isCleanAudio (output));
    EXPECT_EQ (stutter->grainStart.load(), 44100);

    // After the crossfade the grain replays the first measure from its middle, an eighth of a measure
    // at a time: the output is that stretch of the input, and what was before the move is not.
    const int from = moveAt + 512 + 4096;
    auto matches = [&] (int sourceStart)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i < 4096; ++i)
        {
            const double x = output.getSample (0, from + i), y = input.getSample (0, sourceStart + i);
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xy / std::sqrt (xx * yy);
    };
    EXPECT_GT (matches (44100 + 4096 + 512), 0.95);
    EXPECT_LT (std::abs (matches (4096 + 512)), 0.2);
}

namespace
{
/** A Stutter in a chain slot, its transport running, replaying at normal speed over a muted thru path; the
    input is one measure of noise over and over, so that a grain cut again from the same place is the same. */
struct SlotRender
{
    juce::AudioBuffer<float> output;
    std::vector<int> starts; // the grain's start after each block
    float storedBefore = 0.0f, storedAfter = 0.0f;
};

SlotRender renderInASlot (int modulatedIndex)
{
    StutterSlot rig;
    auto* stutter = rig.stutter;
    auto set = [&] (int index, float plain)
    {
        auto* p = stutter->params[index];
        p->setValueNotifyingHost (p->getNormalisableRange().convertTo0to1 (plain));
    };
    set (StutterProcessor::grainFreqIndex, 0.0f);
    set (StutterProcessor::thruIndex, -80.0f);
    set (StutterProcessor::grainPositionIndex, 50.0f);
    set (StutterProcessor::fadeLengthIndex, 30.0f);

    SlotRender r;
    auto* modulated = modulatedIndex >= 0 ? stutter->params[modulatedIndex] : nullptr;
    if (modulated != nullptr)
    {
        auto lfo = stutter->getOrCreateModFor (AutoMod::LFO, modulated);
        EXPECT_NE (lfo, nullptr);
        if (auto* wave = dynamic_cast<WaveGenMod*> (lfo.get()))
            wave->freqParam.setParamValue (1.0f);
        EXPECT_TRUE (pumpUntil ([stutter] { return quintara::fixtures::modulatorTablesReady (*stutter); }, 20000));
        // The fade swings about its 30 % by 30 % of its travel; the position over the whole measure.
        if (modulatedIndex == StutterProcessor::fadeLengthIndex)
            modulated->getParam()->setModScalar (0, 0.3f);
        r.storedBefore = modulated->getParam()->normalisedValue.load();
    }

    juce::Random random (52);
    juce::AudioBuffer<float> measure (2, 88200);
    for (int i = 0; i < 88200; ++i)
    {
        measure.setSample (0, i, random.nextFloat() - 0.5f);
        measure.setSample (1, i, measure.getSample (0, i));
    }
    r.output.setSize (2, 4 * 88200);
    for (int i = 0; i < r.output.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            r.output.setSample (ch, i, measure.getSample (ch, i % 88200));
    for (int start = 0; start < r.output.getNumSamples(); start += 512)
    {
        rig.process (r.output, start, juce::jmin (512, r.output.getNumSamples() - start));
        r.starts.push_back (stutter->grainStart.load());
    }
    if (modulated != nullptr)
        r.storedAfter = modulated->getParam()->normalisedValue.load();
    EXPECT_TRUE (isCleanAudio (r.output));
    return r;
}

double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int length)
{
    double d = 0.0, e = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        d += juce::square ((double) a.getSample (0, i) - b.getSample (0, i));
        e += juce::square ((double) b.getSample (0, i));
    }
    return 10.0 * std::log10 ((d + 1.0e-30) / (e + 1.0e-30));
}
} // namespace

// What a chain slot's modulators move is heard: "Position" starts grains elsewhere, "Fade" reshapes their
// edges from one repeat to the next, and neither moves the value the user set.
TEST (Stutter, ASlotModulatorOnPositionOrFadeIsHeardAndLeavesTheStoredValue)
{
    const auto still = renderInASlot (-1);
    const int from = 2 * 88200, length = 2 * 88200;

    const auto position = renderInASlot (StutterProcessor::grainPositionIndex);
    std::vector<int> distinct;
    for (int s : position.starts)
        if (std::find (distinct.begin(), distinct.end(), s) == distinct.end())
            distinct.push_back (s);
    EXPECT_GE (distinct.size(), 3u) << "the grain never left its place";
    EXPECT_GT (differenceDb (position.output, still.output, from, length), -6.0) << "the modulated position is not heard";
    EXPECT_EQ (position.storedAfter, position.storedBefore);

    const auto fade = renderInASlot (StutterProcessor::fadeLengthIndex);
    EXPECT_EQ (fade.starts, still.starts);
    EXPECT_GT (differenceDb (fade.output, still.output, from, length), -20.0) << "the modulated fade is not heard";
    // The grain plays through and repeats every grain length: it is not cut again, and restarted, at
    // each block while the modulator moves.
    EXPECT_GT (correlation (fade.output, from, 40000, 11026), 0.8);
    EXPECT_EQ (fade.storedAfter, fade.storedBefore);
}
