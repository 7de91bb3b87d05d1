/*
 * Exercises the processor base class through TestProcessor: defaults, bus layouts, the master
 * role, block processing and preset loading. Tests of a running master take the role, wait for the
 * restore, prepare, then process blocks until the fades have ended. The rate, block size and
 * bypass flag live in one MySharedData object, so the fixture puts them back after a test. Where
 * another thread has work for the message thread, the test pumps the message loop while it waits,
 * as that work would otherwise stand still.
 */
#include "HostTestHelpers.h"

#include "content/PresetThreads.h"
#include "host/EffectHost.h"
#include "host/WindowsCloseFirst.h"

#include <thread>

using namespace quintara::test;

namespace
{
struct ProcessorBaseTest : public ::testing::Test
{
    void TearDown() override
    {
        shared->noAudioProcessing = false;
        shared->setAudioSetup (44100.0, 512);
    }

    /** Processes blocks of a sine until the load fade and mix ramp have settled. */
    static void settle (InternalPlugin& p, int blockSize, int blocks = 20)
    {
        // The default of 20 blocks is 9600 samples at a block size of 480, or 200 ms at 48 kHz,
        // far longer than the 240-sample mix ramp.
        juce::AudioBuffer<float> b (2, blockSize);
        juce::MidiBuffer m;
        for (int i = 0; i < blocks; ++i)
        {
            // Refilled for each block because processBlock overwrites the buffer in place.
            fillSine (b);
            p.processBlock (b, m);
        }
    }

    /** A master without a default preset, its drive at a quarter, prepared for 48 kHz blocks of 480 and
        settled. */
    static void settledMaster (TestProcessor& p)
    {
        p.setAsMasterProcessor (true);
        // A failed assertion here leaves just this helper, so callers must check HasFatalFailure
        // before they go on.
        ASSERT_TRUE (waitForRestore (p));
        // Cleared before any block runs, since a default preset loaded later would replace the
        // drive set below.
        p.loadsDefaultPreset = false;
        p.drive->setParamValue (0.25f);
        p.prepareToPlay (48000.0, 480);
        settle (p, 480);
    }

    // Held for the fixture's life, so TearDown resets the very object the test's processors used.
    juce::SharedResourcePointer<MySharedData> shared;
};
} // namespace

TEST_F (ProcessorBaseTest, FreshProcessorHasOneBlankSlotAndItsDescription)
{
    TestProcessor p;
    ASSERT_EQ (p.getNumMods(), 1);
    EXPECT_EQ ((int) p.getMod (0)->type, 0);
    EXPECT_EQ (p.enabledParam.getName (100), "Enabled");
    EXPECT_EQ (p.enabledParam.getParamValue(), 1.0f);
    EXPECT_EQ (p.mixParam.getParamValue(), 100.0f);
    EXPECT_EQ (p.liveParam.getParamValue(), 0.0f);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    juce::PluginDescription d;
    p.fillInPluginDescription (d);
    EXPECT_EQ (d.uniqueId, 77);
    EXPECT_EQ (d.pluginFormatName, "custom");
    EXPECT_EQ (d.category, "Native");
    EXPECT_EQ (d.version, "9.0.9");
    EXPECT_EQ (d.name, "Test Proc");
    EXPECT_FALSE (d.isInstrument);

    TestProcessor instrument (true);
    // The same description is filled again, so the instrument flag has to be overwritten rather
    // than left from the first call.
    instrument.fillInPluginDescription (d);
    EXPECT_TRUE (d.isInstrument);
}

TEST_F (ProcessorBaseTest, BusLayoutsAndPlayHead)
{
    TestProcessor p;
    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // Input and output must match and be mono or stereo; a mismatch, three channels or disabled
    // buses are refused.
    EXPECT_TRUE (p.isBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (p.isBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (Set::createLCR(), Set::createLCR())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (Set::disabled(), Set::disabled())));
}

TEST_F (ProcessorBaseTest, MasterRoleBuildsTheChainOnceAndRegisters)
{
    TestProcessor p;
    EXPECT_EQ (p.getEffectsHost(), nullptr);
    EXPECT_TRUE (shared->getInstances().contains (&p));
    p.setAsMasterProcessor (true);
    auto* chain = p.getEffectsHost();
    ASSERT_NE (chain, nullptr);
    EXPECT_EQ (chain->getNumSlots(), 4);
    EXPECT_EQ (chain->getName(), "FXHost");
    EXPECT_TRUE (p.drive->acceptsModulation.load());
    // Taking the role again must keep the chain: the same pointer, and still 4 slots rather than
    // 8.
    p.setAsMasterProcessor (true);
    EXPECT_EQ (p.getEffectsHost(), chain);
    EXPECT_EQ (chain->getNumSlots(), 4);
    EXPECT_TRUE (waitForRestore (p));
}

namespace
{
/** A master a host makes on its own thread, whose constructor has the message thread handle everything posted
    so far (a message of its own "Sync" switch among it) before it ends, and notes what ran meanwhile. */
class SlowlyBuiltMaster : public TestProcessor
{
public:
    SlowlyBuiltMaster()
    {
        // The three values below are noted straight after this call, while the object is still
        // under construction on the host's thread.
        takeMasterRole (true);
        settingsJobRan = getLoadSaveThread()->isThreadRunning();
        settingsName = settingsTree.getProperty ("pluginName").toString();
        deepRefreshStarted = presetSearcher->isWaitingForDeepRefresh();

        // Posted before the callback below. Messages are handled in order, so once passed is set,
        // the message thread has already dealt with this one.
        recordSync.sendChangeMessage();
        std::atomic<bool> passed{false};
        juce::MessageManager::callAsync ([&passed] { passed = true; });
        // Bounded only against a message loop that stopped; the test pumps it all the while.
        for (int polls = 0; polls < 600000 && ! passed.load(); ++polls)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Stays false if the wait gave up after its 600,000 polls of at least 1 ms each, about ten
        // minutes.
        messageLoopPassed = passed.load();
        // Set last, so that a change message delivered any earlier counts as having reached an
        // unfinished object.
        whole = true;
    }

    // Runs on the message thread. The base is complete when the constructor's body starts, so a
    // virtual call made during that body already lands here and is noted.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        if (source == &recordSync)
        {
            ++syncMessages;
            reachedUnfinished = reachedUnfinished || ! whole.load();
        }
        TestProcessor::changeListenerCallback (source);
    }

    // Each starts at the value that fails the test, so one that was never recorded cannot pass by
    // chance.
    bool settingsJobRan = true, deepRefreshStarted = true, messageLoopPassed = false;
    juce::String settingsName;
    // Atomic because the host's thread and the message thread both use them.
    std::atomic<bool> whole{false}, reachedUnfinished{false};
    std::atomic<int> syncMessages{0};
};
} // namespace

TEST_F (ProcessorBaseTest, NothingReachesAMasterBuiltOnAHostsThreadBeforeItIsWhole)
{
    // No thread but the constructor's sees the processor before it is whole: its settings are loaded on that
    // thread, the deep preset refresh waits, and a change message the message thread has for it is held until
    // the processor is published, then delivered.
    std::unique_ptr<WindowsCloseFirst<SlowlyBuiltMaster>> master;
    std::atomic<bool> made{false};
    std::thread host (
        [&]
        {
            master = std::make_unique<WindowsCloseFirst<SlowlyBuiltMaster>>();
            // Set after the pointer is assigned; the test touches master only once this is true
            // and the thread has been joined.
            made = true;
        });
    // The constructor waits for the message thread, which is this one, so joining without pumping
    // first would leave both waiting for each other.
    ASSERT_TRUE (pumpUntil ([&] { return made.load(); }, 60000));
    host.join();

    EXPECT_TRUE (master->messageLoopPassed);
    EXPECT_FALSE (master->settingsJobRan);
    EXPECT_EQ (master->settingsName, "Test Proc");
    EXPECT_FALSE (master->deepRefreshStarted);
    EXPECT_TRUE (master->isPublished());
    // Once the processor is published the refresh may start at any moment, so both waiting and
    // already finished are right.
    EXPECT_TRUE (master->presetSearcher->isWaitingForDeepRefresh() || master->presetSearcher->isDone());

    // The held message needs a running message loop to arrive, hence the pumping before the count
    // is read.
    EXPECT_TRUE (pumpUntil ([&] { return master->syncMessages.load() > 0; }, 20000));
    EXPECT_FALSE (master->reachedUnfinished.load());
    master->loadsDefaultPreset = false;
    EXPECT_TRUE (waitForRestore (*master));
}

TEST_F (ProcessorBaseTest, PreparationRaisesLowRatesAndOversamplesOnAMaster)
{
    TestProcessor effect;
    effect.prepareToPlay (22050.0, 512);
    EXPECT_EQ (effect.getSampleRate(), 44100.0);
    EXPECT_EQ (effect.preparedRate, 44100.0);

    TestProcessor master;
    master.oversamplingFactor = 2;
    master.setAsMasterProcessor (true);
    master.prepareToPlay (48000.0, 256);
    // Both values are the host's times the factor of 2: 48000 becomes 96000 and 256 becomes 512.
    EXPECT_EQ (shared->getSampleRate(), 96000.0);
    EXPECT_EQ (shared->getBlockSize(), 512);
    EXPECT_EQ (master.preparedRate, 96000.0);
    EXPECT_EQ (master.preparedBlock, 512);
    EXPECT_EQ (master.loadFade.stepsToTarget, 960);
    // 240 steps are 5 ms at the host's 48 kHz, so oversampling does not stretch this ramp; counted
    // at 96 kHz it would be 480.
    EXPECT_EQ (master.mixRamp.stepsToTarget, 240);
    EXPECT_TRUE (waitForRestore (master));
}

TEST_F (ProcessorBaseTest, SoftClipCurve)
{
    // The pairs fit a curve that is straight up to 1, follows x - (x - 1)^2 up to 1.5 and stays at
    // 1.25 beyond: 1.2 gives 1.2 - 0.04 = 1.16. Negative input mirrors it.
    const std::pair<float, float> cases[] = {{0.5f, 0.5f}, {1.0f, 1.0f}, {1.2f, 1.16f}, {-1.2f, -1.16f},
                                             {1.5f, 1.25f}, {3.0f, 1.25f}, {-3.0f, -1.25f}};
    for (auto [in, out] : cases)
        EXPECT_NEAR (InternalPlugin::softClip (in), out, 1.0e-6f) << in;
}

TEST_F (ProcessorBaseTest, AllBypassSilencesAudioAndMidi)
{
    TestProcessor p;
    p.prepareToPlay (48000.0, 128);
    shared->noAudioProcessing = true;
    juce::AudioBuffer<float> b (2, 128);
    fillSine (b);
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    p.processBlock (b, m);
    EXPECT_EQ (b.getMagnitude (0, 128), 0.0f);
    EXPECT_TRUE (m.isEmpty());
    // The block must be silenced before the processor's own processing is reached, not cleared
    // after it.
    EXPECT_EQ (p.internalBlocks.load(), 0);
}

TEST_F (ProcessorBaseTest, UnpreparedProcessorPassesTheBlock)
{
    TestProcessor p;
    juce::AudioBuffer<float> b (2, 64);
    fillSine (b);
    // processBlock works in place, so the input has to be kept for the comparison.
    juce::AudioBuffer<float> copy (b);
    juce::MidiBuffer m;
    p.processBlock (b, m);
    EXPECT_EQ (b.getSample (0, 7), copy.getSample (0, 7));
}

TEST_F (ProcessorBaseTest, LoadFadeBringsInTheProcessedSignalAndDisabledMasterMovesToDry)
{
    TestProcessor p;
    settledMaster (p);
    ASSERT_FALSE (HasFatalFailure());

    // Processed: the sine scaled by the drive.
    juce::AudioBuffer<float> b (2, 480);
    fillSine (b, 0.5f);
    juce::MidiBuffer m;
    p.processBlock (b, m);
    // Amplitude 0.5 times the drive of 0.25 is 0.125.
    EXPECT_NEAR (b.getMagnitude (0, 0, 480), 0.125f, 0.01f);

    // Disabled: the dry signal within 5 ms (240 samples).
    p.enabledParam.setParamValue (0.0f);
    fillSine (b, 0.5f);
    p.processBlock (b, m);
    // The first disabled block of 480 samples contains the whole 240-sample ramp, so its peak says
    // little; this second one is dry throughout and is the one measured.
    fillSine (b, 0.5f);
    p.processBlock (b, m);
    EXPECT_NEAR (b.getMagnitude (0, 0, 480), 0.5f, 0.01f);
}

TEST_F (ProcessorBaseTest, AMixLeavingFullyWetBlendsEachBlockWithItsOwnDrySignal)
{
    // A mix standing fully wet leaves the wet signal as it is; when it moves (here in the middle of a
    // block), every block must blend its own input (never one kept from an earlier block): each output
    // sample lies between the wet (a quarter of the input) and the dry (the input itself).
    TestProcessor p;
    settledMaster (p);
    ASSERT_FALSE (HasFatalFailure());

    juce::AudioBuffer<float> b (2, 480), input (2, 480);
    juce::MidiBuffer m;
    double phase = 7000.0;
    auto processNext = [&]
    {
        fillSine (input, 0.5f, phase);
        // Advancing by the block length lets the sine run on without a jump between blocks.
        phase += 480.0;
        b.makeCopyOf (input);
        p.processBlock (b, m);
    };
    for (int k = 0; k < 4; ++k)
    {
        processNext();
        for (int i = 0; i < 480; ++i)
            ASSERT_NEAR (b.getSample (0, i), 0.25f * input.getSample (0, i), 1.0e-6f);
    }

    // Moved while a block runs, as the host or the editor may do from another thread.
    bool moved = false;
    p.duringBlock = [&]
    {
        // The change is made once, from inside a block that began fully wet, so the dry signal is
        // first needed when the block is already under way.
        if (! moved)
            p.mixParam.setParamValue (0.0f);
        moved = true;
    };
    for (int k = 0; k < 7; ++k)
    {
        processNext();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
            {
                const float x = input.getSample (ch, i);
                // Near a zero crossing the division below would magnify rounding errors, so small
                // inputs are skipped.
                if (std::abs (x) < 0.05f)
                    continue;
                // 0.25 is fully wet and 1 fully dry. A dry sample from another block breaks the
                // range: with x = 0.1, a half mix of wet 0.025 and a stale 0.5 gives 0.2625, a
                // share of 2.6.
                const float share = b.getSample (ch, i) / x;
                ASSERT_GE (share, 0.25f - 1.0e-4f) << "block " << k << " sample " << i;
                ASSERT_LE (share, 1.0f + 1.0e-4f) << "block " << k << " sample " << i;
            }
    }
    EXPECT_NEAR (b.getSample (0, 479), input.getSample (0, 479), 1.0e-5f) << "fully dry once the ramp ends";
}

TEST_F (ProcessorBaseTest, CpuLoadIsMeasuredForBlocksLongerThan64)
{
    TestProcessor p;
    p.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer m;
    p.processBlock (b, m);
    // A block of exactly 64 samples is not measured and leaves the load at zero; 65 is the
    // shortest that counts.
    EXPECT_EQ (p.getCpuLoad(), 0.0f);
    juce::AudioBuffer<float> longer (2, 65);
    p.processBlock (longer, m);
    EXPECT_GT (p.getCpuLoad(), 0.0f);
    EXPECT_LT (p.getCpuLoad(), 100.0f);
}

TEST_F (ProcessorBaseTest, LongHostBlocksOnAnOversamplingMasterAreProcessedInPieces)
{
    TestProcessor p;
    p.oversamplingFactor = 2;
    p.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForRestore (p));
    p.prepareToPlay (48000.0, 1024);
    // A piece doubles in length when oversampled by 2 and must still fit the modulation buffer.
    EXPECT_LE (p.getMaxChunkSize() * 2, ParameterValueObject::modBufferSize);

    juce::AudioBuffer<float> b (2, 4096);
    juce::MidiBuffer m;
    // Placed well past the announced 1024 samples, so the splitting also has to cope with MIDI
    // late in the block.
    m.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 3000);
    for (int i = 0; i < 8; ++i)
    {
        fillSine (b, 0.5f, i * 4096.0);
        p.processBlock (b, m);
        ASSERT_TRUE (isCleanAudio (b));
    }
    // Silence could pass as clean audio too, so the output must also have some level.
    EXPECT_GT (b.getMagnitude (0, 0, 4096), 0.05f);
}

TEST_F (ProcessorBaseTest, ProgramNamesAndChannelNames)
{
    TestProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "");
    // Channel names count from one while the index counts from zero.
    EXPECT_EQ (p.getInputChannelName (0), "1");
    EXPECT_EQ (p.getOutputChannelName (1), "2");
    EXPECT_EQ (p.getParameterName (0), "Drive");
    EXPECT_EQ (p.getPlugID().toString(), "TestProc");
    EXPECT_EQ (p.getCurrentPresetName(), "");
}

TEST_F (ProcessorBaseTest, MasterThatLoadedNothingLoadsItsDefaultPresetOnce)
{
    {
        TestProcessor writer;
        writer.drive->setParamValue (0.2f);
        ASSERT_TRUE (writePresetFile (writer, "Default"));
    }
    TestProcessor p;
    p.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForRestore (p));
    p.prepareToPlay (48000.0, 128);
    // Blocks are processed during the wait because a master's restore waits for its fade, which
    // moves on as blocks run.
    ASSERT_TRUE (processUntilRestored (p, 128));
    // The name may follow only through the message loop, so it is pumped for.
    EXPECT_TRUE (pumpUntil ([&p] { return p.getCurrentPresetName() == "Default"; }));
    ASSERT_TRUE (processUntilRestored (p, 128));
    EXPECT_NEAR (p.drive->getParamValue(), 0.2f, 1.0e-5f);

    // A host restore wins over the default preset.
    TestProcessor restored;
    restored.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForRestore (restored));
    const auto state = stateOf (restored);
    // Restored before preparation, so the processor already has a state when its first blocks
    // might ask for the default preset.
    restored.setStateInformation (state.getData(), (int) state.getSize());
    restored.prepareToPlay (48000.0, 128);
    ASSERT_TRUE (processUntilRestored (restored, 128));
    // Gives a default preset loaded by mistake time to show up in the name.
    pump (50);
    EXPECT_EQ (restored.getCurrentPresetName(), "");
    // Left behind, the file would be loaded as the default by later masters of the same name.
    userPresetsFolder.getChildFile ("Test Proc").deleteRecursively();
}
