#include "EffectTestSupport.h"

#include "effects/dynamics_eq/Shaper.h"
#include "host/SlotEffectSupport.h"
#include "modulation/WaveGenMod.h"
#include "support/AllocationCounter.h"
#include "support/EffectRenderCases.h"
#include "support/RestoreWaits.h"

#include <atomic>
#include <thread>

using namespace quintara::test;

namespace
{
LumbracAP& shaperOf (PreparedEffect& p)
{
    return *dynamic_cast<LumbracAP*> (p.effect.get());
}

/** A scene tree with one bank's nodes given as (in dB, out dB) pairs, straight segments. */
void writeBank (juce::ValueTree tree, const juce::String& suffix, std::initializer_list<std::pair<float, float>> nodes,
                int countToWrite = -1)
{
    tree.setProperty ("numCntlPoints" + suffix, countToWrite >= 0 ? countToWrite : (int) nodes.size(), nullptr);
    int i = 0;
    for (auto [in, out] : nodes)
    {
        LumbracAP::ControlNode node (in, out);
        node.curveType = 0;
        auto child = tree.getOrCreateChildWithName ("cntl" + suffix + juce::String (i++), nullptr);
        node.in_dB.saveScene (child);
        node.out_dB.saveScene (child);
        child.setProperty ("curveType", 0, nullptr);
    }
}

double rmsDb (const juce::AudioBuffer<float>& b, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) b.getSample (0, i) * b.getSample (0, i);
    return toDb (std::sqrt (sum / length));
}
} // namespace

TEST (LumbracTest, DefaultCurveGivesItsGainsFreshAndAfterAScene)
{
    LumbracAP fresh;
    struct Case
    {
        float level, gainDb;
    };
    const Case cases[] = {{0.001f, 0.0f}, {0.01f, 20.0f}, {1.0f, -3.0f}, {0.0001f, 0.0f}, {0.0f, 0.0f}};
    for (auto c : cases)
        EXPECT_NEAR (fresh.getGainTargetFor (c.level, 0.0f), c.gainDb, 0.05f) << c.level;

    // Saved and loaded into another instance: the nodes come back and the tables are built from them.
    auto tree = juce::ValueTree ("Lumbrac");
    fresh.saveScene (tree);
    EXPECT_EQ ((int) tree.getProperty ("numCntlPoints"), 3);
    EXPECT_TRUE (tree.getChildWithName ("cntlB2").getChildWithName ("out_dB").isValid());
    LumbracAP loaded;
    loaded.loadScene (tree);
    for (auto c : cases)
    {
        EXPECT_NEAR (loaded.getGainTargetFor (c.level, 0.0f), c.gainDb, 0.05f) << c.level;
        EXPECT_NEAR (loaded.getGainTargetFor (c.level, 1.0f), c.gainDb, 0.05f) << c.level;
    }
}

TEST (LumbracTest, LoadedNodesAreCappedAndSorted)
{
    auto tree = juce::ValueTree ("Lumbrac");
    // Unsorted, and a count far beyond what the bank keeps.
    writeBank (tree, "", {{0.0f, -10.0f}, {-60.0f, -60.0f}, {-30.0f, -40.0f}}, 100000);
    writeBank (tree, "B", {{-20.0f, -20.0f}, {-60.0f, -30.0f}});
    tree.setProperty ("numCntlPointsB", -5, nullptr); // a negative count leaves bank B as it was

    LumbracAP shaper;
    shaper.loadScene (tree);
    ASSERT_EQ (shaper.getBank (0).size(), LumbracAP::maxNodes);
    EXPECT_EQ (shaper.getBank (1).size(), 3);
    for (int i = 1; i < shaper.getBank (0).size(); ++i)
        EXPECT_LE (shaper.getBank (0)[i - 1]->in_dB.getParamValue(), shaper.getBank (0)[i]->in_dB.getParamValue());

    // -30 dB in gives -40 dB out: a gain of -10 dB; at 0 dB in, -10 dB out.
    EXPECT_NEAR (shaper.getGainTargetFor (std::pow (10.0f, -30.0f / 20.0f), 0.0f), -10.0f, 0.1f);
    EXPECT_NEAR (shaper.getGainTargetFor (1.0f, 0.0f), -10.0f, 0.1f);
}

TEST (LumbracTest, TableWritesOutsideTheTableAreIgnored)
{
    LumbracAP shaper;
    shaper.setGainResponse (0, LumbracAP::tableSize, -10.0f);
    shaper.setGainResponse (0, -1, -10.0f);
    shaper.setGainResponse (1, 5000, -10.0f);
    EXPECT_NEAR (shaper.getGainTargetFor (1.0f, 0.0f), -3.0f, 0.05f);

    shaper.setGainResponse (0, 0, -10.0f); // -60 dB in now comes out at -10 dB
    EXPECT_NEAR (shaper.getGainTargetFor (0.001f, 0.0f), 50.0f, 0.05f);
    EXPECT_NEAR (shaper.getGainTargetFor (0.001f, 1.0f), 0.0f, 0.05f);
    EXPECT_NEAR (shaper.getGainTargetFor (0.001f, 0.5f), 25.0f, 0.05f);
}

TEST (LumbracTest, QuietInputIsRaisedAlongTheCurve)
{
    PreparedEffect p (19, 48000.0, 512);
    const double gain = p.gainDbAt (1000.0, 0.01f, 1.0); // about -40 dBFS
    EXPECT_GT (gain, 10.0);
    EXPECT_LT (gain, 25.0);
}

TEST (LumbracTest, BankBAloneShapesWhenMorphingIsOffAndTheSwitchesAreSaved)
{
    PreparedEffect p (19, 48000.0, 512);
    auto& shaper = shaperOf (p);

    // Bank B leaves every level where it is; bank A keeps the default curve.
    auto tree = juce::ValueTree ("Lumbrac");
    writeBank (tree, "B", {{-60.0f, -60.0f}, {0.0f, 0.0f}});
    tree.setProperty ("bankB", true, nullptr);
    tree.setProperty ("morphEnabled", false, nullptr);
    shaper.loadScene (tree);
    EXPECT_FALSE (shaper.isMorphEnabled());
    EXPECT_TRUE (shaper.isBankBSelected());
    EXPECT_FALSE (shaper.params[LumbracAP::morphIndex]->isEnabled());
    EXPECT_NEAR (p.gainDbAt (1000.0, 0.01f, 1.0), 0.0, 1.5);

    // Morphing on at 0 %: bank A again.
    shaper.setMorphEnabled (true);
    EXPECT_GT (p.gainDbAt (1000.0, 0.01f, 1.0), 10.0);

    auto saved = juce::ValueTree ("Lumbrac");
    shaper.setMorphEnabled (false);
    shaper.saveScene (saved);
    EXPECT_FALSE ((bool) saved.getProperty ("morphEnabled", true));
    EXPECT_TRUE ((bool) saved.getProperty ("bankB", false));
}

TEST (LumbracTest, AutomaticMakeUpIsClampedTo24Decibels)
{
    auto crushing = juce::ValueTree ("Lumbrac");
    writeBank (crushing, "", {{-60.0f, -60.0f}, {0.0f, -60.0f}});

    auto levelWith = [&] (bool autoMakeup)
    {
        PreparedEffect p (19, 48000.0, 512);
        shaperOf (p).loadScene (crushing);
        shaperOf (p).limiter.useLimiter = false;
        p.setHostValue (LumbracAP::autoMakeupIndex, autoMakeup ? 1.0f : 0.0f);
        const auto out = p.run (makeSine (2, 48000, 1000.0, 48000.0, 0.5f));
        EXPECT_TRUE (isCleanAudio (out));
        return rmsDb (out, 24000, 24000);
    };
    const double plain = levelWith (false), madeUp = levelWith (true);
    EXPECT_NEAR (madeUp - plain, LumbracAP::maxMakeupDb, 1.0);
}

TEST (LumbracTest, CrossoversAreKeptApartFromTheHost)
{
    PreparedEffect p (19, 48000.0, 512);
    auto& shaper = shaperOf (p);
    p.setHostValue (LumbracAP::hiCrossoverIndex, 0.5f);
    pump (30);
    p.setHostValue (LumbracAP::loCrossoverIndex, 0.7f);
    pump (30);
    EXPECT_NEAR (shaper.params[LumbracAP::loCrossoverIndex]->getValue(), 0.49f, 1.0e-3f);
    EXPECT_NEAR (shaper.params[LumbracAP::hiCrossoverIndex]->getValue(), 0.5f, 1.0e-3f);

    // Audio keeps running meanwhile with Lo not above Hi.
    const auto out = p.run (makeSine (2, 4800, 300.0, 48000.0, 0.5f));
    EXPECT_TRUE (isCleanAudio (out));
}

TEST (LumbracTest, ABlockPullsLoCrossoverDownToHiWhenAutomationCrossedThem)
{
    // Automation without the message thread (an offline render): the reactions never run, the block does.
    PreparedEffect p (19, 48000.0, 512);
    auto& shaper = shaperOf (p);
    shaper.auditionBand = true; // only the shaped band is heard
    p.setPlain (LumbracAP::hiCrossoverIndex, 1000.0f);
    p.setPlain (LumbracAP::loCrossoverIndex, 4000.0f);
    ASSERT_GT (shaper.params[LumbracAP::loCrossoverIndex]->getParamValue(), 3990.0f);

    // A 2 kHz tone lies between the two: with the crossovers in order the band around it is empty.
    const double bandGain = p.gainDbAt (2000.0);
    auto* lo = p.effect->getParameters()[LumbracAP::loCrossoverIndex];
    auto* hi = p.effect->getParameters()[LumbracAP::hiCrossoverIndex];
    EXPECT_EQ (lo->getValue(), hi->getValue());
    EXPECT_NEAR (shaper.params[LumbracAP::loCrossoverIndex]->getParamValue(), 1000.0f, 0.5f);
    EXPECT_LT (bandGain, -12.0);

    // What is saved is the order the audio used.
    juce::MemoryBlock state;
    p.effect->getStateInformation (state);
    PreparedEffect restored (19, 48000.0, 512);
    restored.effect->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (processUntilRestored (*restored.effect, 512));
    EXPECT_NEAR (restored.effect->params[LumbracAP::loCrossoverIndex]->getParamValue(), 1000.0f, 0.5f);
}

TEST (LumbracTest, AModulatorSwingingLoPastHiMovesTheBandForItsBlocksOnlyAndNeverTheStoredLo)
{
    // In a chain slot, with an LFO on "Lo Crossover" that swings it well past "Hi Crossover" and back.
    PreparedEffect p (19, 48000.0, 512);
    auto& shaper = shaperOf (p);
    runOwnModulatorsInSlot (shaper);
    auto* lo = shaper.params[LumbracAP::loCrossoverIndex];
    auto* hi = shaper.params[LumbracAP::hiCrossoverIndex];
    p.setPlain (LumbracAP::hiCrossoverIndex, 2000.0f);
    p.setPlain (LumbracAP::loCrossoverIndex, 1000.0f);
    pump (30);
    auto lfo = shaper.getOrCreateModFor (AutoMod::LFO, lo);
    ASSERT_NE (lfo, nullptr);
    dynamic_cast<WaveGenMod&> (*lfo).freqParam.setParamValue (4.0f);
    ASSERT_TRUE (pumpUntil ([&] { return quintara::fixtures::modulatorTablesReady (shaper); }, 20000));
    pump (30);
    const float storedLo = lo->getParam()->normalisedValue.load();
    const float storedHi = hi->getParam()->normalisedValue.load();

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (19);
    int blocksAbove = 0;
    for (int b = 0; b < 200; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
        shaper.processBlock (block, midi);
        ASSERT_TRUE (isCleanAudio (block)) << b;
        if (lo->getParamValue() > hi->getParamValue())
            ++blocksAbove;
        ASSERT_EQ (lo->getParam()->normalisedValue.load(), storedLo) << "block " << b << " moved the stored Lo";
    }
    EXPECT_GT (blocksAbove, 10) << "the LFO did not take Lo past Hi";
    pump (50);
    EXPECT_EQ (lo->getParam()->normalisedValue.load(), storedLo) << "a correction was announced for the modulation";
    EXPECT_EQ (hi->getParam()->normalisedValue.load(), storedHi);

    // The host putting the stored Lo above Hi is still put right by the next block, modulation or not.
    lo->setValue (0.95f);
    shaper.processBlock (block, midi);
    EXPECT_EQ (lo->getParam()->normalisedValue.load(), storedHi);
}

TEST (LumbracTest, TheHostLearnsFromTheMessageThreadThatABlockPulledLoDown)
{
    // A host that automates Lo above Hi on its audio thread, as a VST3 host applies a block's parameter changes
    // just before it processes the block, must see the value the effect then uses, told on the message thread.
    PreparedEffect p (19, 48000.0, 512);
    auto* lo = p.effect->getParameters()[LumbracAP::loCrossoverIndex];
    auto* hi = p.effect->getParameters()[LumbracAP::hiCrossoverIndex];
    p.setPlain (LumbracAP::hiCrossoverIndex, 1000.0f);
    p.setPlain (LumbracAP::loCrossoverIndex, 500.0f);
    pump (30);

    struct HostSpy : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (! juce::MessageManager::existsAndIsCurrentThread())
                ++offMessageThread;
            else if (index == LumbracAP::loCrossoverIndex)
                loTold = value;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::atomic<int> offMessageThread{0};
        float loTold = -1.0f;
    } host;
    p.effect->addListener (&host);

    const float automated = p.effect->params[LumbracAP::loCrossoverIndex]->getNormalisableRange().convertTo0to1 (4000.0f);
    std::thread audio ([&]
    {
        lo->setValue (automated);
        juce::AudioBuffer<float> b (2, 512);
        b.clear();
        juce::MidiBuffer m;
        for (int i = 0; i < 4; ++i)
            p.effect->processBlock (b, m);
    });
    audio.join();
    EXPECT_EQ (lo->getValue(), hi->getValue()) << "the block pulled Lo down to Hi";

    EXPECT_TRUE (pumpUntil ([&] { return host.loTold == lo->getValue(); })) << host.loTold << " told, " << lo->getValue() << " used";
    pump (30);
    EXPECT_EQ (host.loTold, lo->getValue()) << "what the host heard last is what the effect uses";
    EXPECT_EQ (lo->getValue(), hi->getValue()) << "announcing the correction does not move Lo again";
    EXPECT_EQ (host.offMessageThread.load(), 0) << "nothing is told from the audio thread";
    p.effect->removeListener (&host);
}

TEST (LumbracTest, ABlockPullingARecordedLoDownWaitsForNoLockAndThePointIsRecorded)
{
    // Lo's value is being recorded while automation crosses the crossovers; the message thread holds the
    // recording's lock (as it does while it builds a curve from it) when the audio thread pulls Lo down.
    PreparedEffect p (19, 48000.0, 512);
    auto* lo = p.effect->params[LumbracAP::loCrossoverIndex];
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer m;
    auto blocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            b.clear();
            p.effect->processBlock (b, m);
        }
    };
    blocks (4);
    p.setPlain (LumbracAP::hiCrossoverIndex, 1000.0f);
    p.setPlain (LumbracAP::loCrossoverIndex, 4000.0f);
    auto& recorded = *lo->getParam();
    recorded.isRecording = true;

    std::atomic<bool> done{false};
    int allocations = -1;
    bool finishedWhileLocked = false;
    std::thread audio;
    {
        const juce::ScopedLock held (recorded.points.getLock());
        audio = std::thread ([&]
        {
            const ScopedAllocationCounter counter;
            blocks (4);
            allocations = counter.allocations();
            done = true;
        });
        const auto until = juce::Time::getMillisecondCounter() + 20000;
        while (! done.load() && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (5);
        finishedWhileLocked = done.load();
    }
    audio.join();
    EXPECT_TRUE (finishedWhileLocked) << "the audio thread waited for the recording's lock";
    EXPECT_EQ (allocations, 0);
    const float used = lo->getParamValue();
    EXPECT_NEAR (used, 1000.0f, 0.5f) << "the block pulled Lo down";
    recorded.isRecording = false;

    // The message thread takes the point in at its next poll: the value the audio used.
    EXPECT_TRUE (pumpUntil ([&] { return recorded.points.size() == 1; }));
    ASSERT_EQ (recorded.points.size(), 1);
    EXPECT_EQ (recorded.points[0].value, used);
}

TEST (LumbracTest, EnableHandleOffPassesTheBlockAndFeedsNoQueues)
{
    PreparedEffect p (19, 48000.0, 512);
    auto& shaper = shaperOf (p);
    p.run (makeSine (2, 4800, 1000.0, 48000.0, 0.01f));
    EXPECT_GT (shaper.detectorQueue->getNumReady(), 0);
    EXPECT_GT (shaper.shapedQueue->getNumReady(), 0);

    std::vector<float> drain (1000);
    shaper.detectorQueue->readFrom (drain.data(), 1000);
    shaper.shapedQueue->readFrom (drain.data(), 1000);
    p.setHostValue (LumbracAP::enabledIndex, 0.0f);
    juce::AudioBuffer<float> b (2, 512), original (2, 512);
    juce::MidiBuffer m;
    fillSine (b, 0.01f);
    original.makeCopyOf (b);
    shaper.processBlock_internal (b, m);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (b.getReadPointer (ch), original.getReadPointer (ch), 512 * sizeof (float)), 0);
    EXPECT_EQ (shaper.detectorQueue->getNumReady(), 0);
    EXPECT_EQ (shaper.shapedQueue->getNumReady(), 0);
}
