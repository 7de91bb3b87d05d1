// The processor holder of a chain slot: running, mixing, swapping and saving its instance.
#include "HostTestSupport.h"
#include "SlotTestProcessors.h"

#include "host/GainProcessor.h"
#include "host/InternalEffectFactory.h"
#include "host/InternalPlugin.h"
#include "host/PluginEffects.h"
#include "host/pluginManager.h"

#include <cstring>
#include <functional>
#include <future>
#include <thread>

using namespace hosttest;

namespace
{
constexpr int blockSize = 500;

struct SlotTest : public ::testing::Test
{
    SlotTest() { effect->prepareToPlay (44100.0, blockSize); }

    void TearDown() override { VM_PluginFormatManager::errorBoxHook = nullptr; }

    /** Runs n blocks of the signal through the slot; returns the last output and its input. */
    std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> runBlocks (int n)
    {
        juce::AudioBuffer<float> in, out;
        for (int b = 0; b < n; ++b)
        {
            in = makeSignal (blockSize, 2, offset);
            offset += blockSize;
            out = in;
            juce::MidiBuffer midi;
            effect->processBlock (out, midi);
        }
        return {out, in};
    }

    ScaleProcessor* installScale (float factor = 0.5f, bool mono = false)
    {
        auto* p = new ScaleProcessor (factor, mono);
        effect->setPlugin (p);
        return p;
    }

    PluginEffect::Ptr effect = new PluginEffect (nullptr);
    int offset = 0;
};
} // namespace

TEST_F (SlotTest, AnEmptySlotLeavesAudioAndMidiExactlyAsTheyCame)
{
    auto in = makeSignal (blockSize);
    auto out = in;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    effect->processBlock (out, midi);
    EXPECT_EQ (maxDifference (in, out), 0.0f);
    EXPECT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ (effect->getName(), "Effect");
    EXPECT_EQ (effect->getUID(), 0);
}

TEST_F (SlotTest, TheWetPartFadesInAndOutOverAThousandSamples)
{
    installScale (0.5f);
    EXPECT_TRUE (effect->isLoaded());
    EXPECT_EQ (effect->getUID(), 777);

    // Fades in from nothing over the first 1000 samples, then runs fully wet.
    auto [out, in] = runBlocks (3);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_NEAR (out.getSample (1, i), 0.5f * in.getSample (1, i), 1.0e-6f);

    effect->enabled.setParamValue (0.0f);
    std::tie (out, in) = runBlocks (1);
    // Half-way through the fade: i / 1000 of the way from wet to dry.
    for (int i : {0, 250, 499})
    {
        const auto g = 1.0f - (float) i / 1000.0f;
        EXPECT_NEAR (out.getSample (0, i), (g * 0.5f + (1.0f - g)) * in.getSample (0, i), 1.0e-5f) << i;
    }
    std::tie (out, in) = runBlocks (2);
    EXPECT_EQ (maxDifference (in, out), 0.0f);
}

TEST_F (SlotTest, MixAtHalfGivesHalfDryPlusHalfWet)
{
    installScale (0.5f);
    effect->mix.setParamValue (50.0f);
    auto [out, in] = runBlocks (3);
    for (int i = 0; i < blockSize; i += 37)
        EXPECT_NEAR (out.getSample (0, i), 0.75f * in.getSample (0, i), 1.0e-6f);
}

TEST_F (SlotTest, AMonoInstanceFeedsBothSidesAndAMonoCallerOnlyChannelZero)
{
    installScale (0.5f, true);
    auto [out, in] = runBlocks (3);
    for (int i = 0; i < blockSize; i += 41)
    {
        EXPECT_NEAR (out.getSample (0, i), 0.5f * in.getSample (0, i), 1.0e-6f);
        EXPECT_NEAR (out.getSample (1, i), 0.5f * in.getSample (0, i), 1.0e-6f);
    }

    auto mono = makeSignal (blockSize, 1);
    auto monoOut = mono;
    juce::MidiBuffer midi;
    effect->processBlock (monoOut, midi);
    EXPECT_NEAR (monoOut.getSample (0, 100), 0.5f * mono.getSample (0, 100), 1.0e-6f);
}

TEST_F (SlotTest, LongerBlocksRunInPreparedPieces)
{
    auto* p = installScale (0.5f);
    runBlocks (3);
    auto in = makeSignal (3 * blockSize + 17);
    auto out = in;
    juce::MidiBuffer midi;
    const auto before = p->blocksProcessed.load();
    effect->processBlock (out, midi);
    EXPECT_EQ (p->blocksProcessed.load() - before, 4);
    EXPECT_NEAR (out.getSample (1, 3 * blockSize + 10), 0.5f * in.getSample (1, 3 * blockSize + 10), 1.0e-6f);
    EXPECT_TRUE (allFinite (out));
}

TEST_F (SlotTest, SavesStateAsLowerCaseHexBytesSeparatedByBlanks)
{
    auto* p = installScale();
    const juce::uint8 bytes[] = {0x01, 0xab, 0xff};
    p->state = juce::MemoryBlock (bytes, 3);

    juce::ValueTree scene ("effect0");
    effect->saveScene (scene);
    EXPECT_EQ (scene.getProperty ("state").toString(), "01 ab ff");
    EXPECT_TRUE (scene.getProperty ("pluginName").toString().endsWith ("-309"));
    for (auto id : {"enabled", "Mix", "Live"})
        EXPECT_TRUE (scene.getChildWithName (id).isValid()) << id;

    // Restored into another instance, byte for byte.
    auto* q = installScale();
    effect->loadScene (scene);
    EXPECT_EQ (q->state, juce::MemoryBlock (bytes, 3));

    PluginEffect::Ptr empty = new PluginEffect (nullptr);
    juce::ValueTree emptyScene ("effect1");
    empty->saveScene (emptyScene);
    EXPECT_TRUE (emptyScene.hasProperty ("pluginName"));
    EXPECT_EQ (emptyScene.getProperty ("pluginName").toString(), "");
    EXPECT_FALSE (emptyScene.hasProperty ("state"));
}

TEST_F (SlotTest, ASceneSavedAsAnEffectIsReplacedNamesTheInstanceWhoseStateItHolds)
{
    // The effect that goes is deleted right after the swap: a scene saved then (here from its destructor; a host
    // may save on any thread) holds the new instance's state, and must name that instance, not the one that went.
    struct Named : ScaleProcessor
    {
        Named (const char* idToUse, int uniqueIdToUse)
            : id (idToUse)
            , uniqueId (uniqueIdToUse)
        {
            state.append (idToUse, std::strlen (idToUse));
        }
        ~Named() override
        {
            if (onDelete)
                onDelete();
        }
        void fillInPluginDescription (juce::PluginDescription& d) const override
        {
            ScaleProcessor::fillInPluginDescription (d);
            d.fileOrIdentifier = id;
            d.uniqueId = uniqueId;
        }
        const char* id;
        int uniqueId;
        std::function<void()> onDelete;
    };

    auto* first = new Named ("first", 101);
    effect->setPlugin (first);
    juce::ValueTree during ("effect0");
    bool saved = false;
    first->onDelete = [&]
    {
        effect->saveScene (during);
        saved = true;
    };
    auto* second = new Named ("second", 202);
    effect->setPlugin (second);
    ASSERT_TRUE (pumpUntil ([&] { return saved; }));

    juce::PluginDescription d;
    second->fillInPluginDescription (d);
    EXPECT_EQ (during.getProperty ("pluginName").toString(), d.createIdentifierString());
    EXPECT_EQ (during.getProperty ("state").toString(), PluginEffect::stateToHex (second->state));
}

TEST_F (SlotTest, UnloadingWhileTheAudioThreadRunsNeverUsesAGoneInstance)
{
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio (
        [&]
        {
            auto buffer = makeSignal (blockSize);
            juce::MidiBuffer midi;
            while (running)
            {
                effect->processBlock (buffer, midi);
                ++blocks;
            }
        });

    ASSERT_TRUE (pumpUntil ([&] { return blocks.load() > 0; }));
    for (int i = 0; i < 200; ++i)
    {
        installScale (0.5f + 0.001f * (float) i);
        if (i % 3 == 0)
            effect->removePlugin();
        if (i % 20 == 0)
            juce::Thread::sleep (1);
    }
    const auto atEnd = blocks.load();
    ASSERT_TRUE (pumpUntil ([&] { return blocks.load() > atEnd; }));
    running = false;
    audio.join();
}

TEST_F (SlotTest, TheAudioThreadPassesThroughWhileANewInstanceIsPrepared)
{
    installScale (0.5f);
    runBlocks (3);

    juce::WaitableEvent release;
    auto* slow = new ScaleProcessor (0.25f);
    slow->holdPrepare = &release;
    auto installing = std::async (std::launch::async, [&] { effect->setPlugin (slow); });
    ASSERT_TRUE (pumpUntil ([&] { return slow->inPrepare.load(); }));

    // The old instance keeps running while the new one is prepared off the lock.
    auto processed = std::async (std::launch::async, [&] { return runBlocks (1); });
    ASSERT_EQ (processed.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    auto [out, in] = processed.get();
    EXPECT_NEAR (out.getSample (0, 10), 0.5f * in.getSample (0, 10), 1.0e-6f);

    release.signal();
    installing.wait();
    // The old one fades out and the new one in from the dry signal: then the new one runs alone.
    EXPECT_TRUE (pumpUntil ([&] {
        std::tie (out, in) = runBlocks (1);
        return std::abs (out.getSample (0, 10) - 0.25f * in.getSample (0, 10)) < 1.0e-6f;
    }));
}

TEST_F (SlotTest, ABlockThatMeetsTheSlotReadElsewherePlaysTheEffectOn)
{
    // The message thread reads what the slot holds (its name, its description, linking its parameters) under the
    // slot lock while blocks come: a block that met it passed its dry signal in the middle of the wet one, a click
    // heard about once in thirty swaps. Only moving what the audio thread runs keeps it out.
    installScale (0.5f);
    runBlocks (3);
    juce::WaitableEvent held, release;
    std::thread reader (
        [&]
        {
            const juce::ScopedLock sl (effect->getSlotLock());
            held.signal();
            release.wait (10000);
        });
    held.wait();
    auto processed = std::async (std::launch::async, [&] { return runBlocks (1); });
    const bool done = processed.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    release.signal();
    reader.join();
    ASSERT_TRUE (done) << "the block waited for the reader";
    auto [out, in] = processed.get();
    for (int i : {0, 250, 499})
        EXPECT_NEAR (out.getSample (0, i), 0.5f * in.getSample (0, i), 1.0e-6f) << i;
}

TEST_F (SlotTest, HostedParametersAreMirroredWithTheirRangesAndUnits)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto d = addTestPluginToKnownList (*shared);
    ASSERT_TRUE (d.name.isNotEmpty());

    effect->loadPlugin (d, true);
    ASSERT_TRUE (effect->isLoaded());
    EXPECT_EQ (effect->getName(), "Quintara Test Gain");
    EXPECT_EQ (effect->getNumParams(), 14);
    EXPECT_EQ (effect->getIdentifier(), d.createIdentifierString());

    for (int i = 0; i < 14; ++i)
    {
        const auto expectedId = "plugEffectParam" + juce::String (i < 10 ? i : i + 1);
        EXPECT_EQ (effect->params[i]->getId().toString(), expectedId);
    }

    auto* gain = effect->params[0];
    EXPECT_EQ (gain->getName (100), "Gain");
    EXPECT_FLOAT_EQ (gain->getMaxRange().start, -12.0f);
    EXPECT_FLOAT_EQ (gain->getMaxRange().end, 12.0f);
    EXPECT_EQ (gain->getUnits(), "dB");
    EXPECT_NEAR (gain->getParamValue(), -6.0206f, 1.0e-3f);

    auto* toggle = effect->params[1];
    EXPECT_FLOAT_EQ (toggle->getMaxRange().start, 0.0f);
    EXPECT_FLOAT_EQ (toggle->getMaxRange().end, 1.0f);
    EXPECT_EQ (toggle->getUnits(), "");

    // Both directions: the slot's parameter moves the plug-in's, the plug-in's moves the slot's.
    auto* instance = effect->getPlugin();
    gain->setParamValue (6.0f);
    pumpMessages();
    EXPECT_NEAR (instance->getParameters()[0]->getValue(), 0.75f, 1.0e-4f);

    instance->getParameters()[13]->setValueNotifyingHost (0.3f);
    pumpMessages();
    EXPECT_NEAR (effect->params[13]->getValue(), 0.3f, 1.0e-4f);
}

TEST_F (SlotTest, AFailedCreationKeepsTheHeldInstanceListenedTo)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto d = addTestPluginToKnownList (*shared);
    effect->loadPlugin (d, true);
    ASSERT_TRUE (effect->isLoaded());

    juce::StringArray boxes;
    VM_PluginFormatManager::errorBoxHook = [&] (const juce::String& title, const juce::String& text)
    { boxes.add (title + "|" + text); };

    auto broken = d;
    broken.fileOrIdentifier = "/nowhere/Broken.vst3";
    broken.uniqueId = 4242;
    shared->knownPluginList.addType (broken);
    effect->loadPlugin (broken, true);

    ASSERT_EQ (boxes.size(), 1);
    EXPECT_TRUE (boxes[0].startsWith ("Error|Sorry, Plugin cannot load.\n\n"));
    EXPECT_TRUE (boxes[0].length() > juce::String ("Error|Sorry, Plugin cannot load.\n\n").length());
    EXPECT_EQ (effect->getName(), "Quintara Test Gain");

    effect->getPlugin()->getParameters()[2]->setValueNotifyingHost (0.9f);
    pumpMessages();
    EXPECT_NEAR (effect->params[2]->getValue(), 0.9f, 1.0e-4f);
    shared->knownPluginList.removeType (broken);
}

TEST_F (SlotTest, UnloadingClosesTheEditorWindowBeforeTheInstanceGoes)
{
    installScale();
    PluginWindow::getWindowFor (effect->getPlugin(), false);
    ASSERT_EQ (PluginWindow::getNumOpenWindows(), 1);

    effect->removePlugin();
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 0);
    EXPECT_FALSE (effect->isLoaded());
    EXPECT_EQ (effect->enabled.getParamValue(), 0.0f);
    EXPECT_FALSE (effect->enabled.isEnabled());
}

TEST_F (SlotTest, DeletingOneSlotClosesOnlyItsOwnWindows)
{
    PluginEffect::Ptr other = new PluginEffect (nullptr);
    other->setPlugin (new ScaleProcessor());
    installScale();
    PluginWindow::getWindowFor (effect->getPlugin(), false);
    PluginWindow::getWindowFor (other->getPlugin(), false);

    other = nullptr;
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 1);
    PluginWindow::closeAllCurrentlyOpenWindows();
}

TEST_F (SlotTest, LiveModeMakesEnabledMomentary)
{
    effect->setLiveMode (true);
    EXPECT_EQ (effect->enabled.buttonMode, 2);
    EXPECT_EQ (effect->live.getParamValue(), 1.0f);
    effect->setLiveMode (false);
    EXPECT_EQ (effect->enabled.buttonMode, 1);
}

namespace
{
/** Listens to an internal effect after its slot does, so that it is told first: holds the effect's load-save job
    inside its last step (the host display update that ends a restore) for a while, as a slow listener would. */
struct HoldInLastStep : juce::AudioProcessorListener
{
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (! details.latencyChanged || juce::MessageManager::existsAndIsCurrentThread())
            return;
        entered.signal();
        juce::Thread::sleep (300);
        left = true;
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    juce::WaitableEvent entered;
    std::atomic<bool> left{false};
};
} // namespace

TEST (SlotSwapDuringARestore, TheSwapAndTheRestoreJobBothEnd)
{
    // A restore of the held effect ends (its job announcing a new latency, which the slot takes up) just as the
    // slot takes the effect out or puts another in: neither may wait for the other for good.
    struct Case
    {
        const char* what;
        std::function<void (PluginEffect&)> swap;
    };
    const Case cases[] = {
        {"emptied", [] (PluginEffect& e) { e.removePlugin(); }},
        {"replaced", [] (PluginEffect& e) { e.setPlugin (new ScaleProcessor (0.5f)); }},
    };
    for (const auto& c : cases)
    {
        PluginEffect::Ptr effect = new PluginEffect (nullptr);
        effect->prepareToPlay (44100.0, blockSize);
        effect->setPlugin (createInternalEffect (GainProcessor::typeNumber));
        auto* fx = effect->getInternalEffect();
        ASSERT_NE (fx, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return ! fx->getLoadSaveThread()->isThreadRunning(); }));

        HoldInLastStep hook;
        fx->addListener (&hook);
        fx->LoadVar (fx->SaveVar (true), false);
        ASSERT_TRUE (pumpUntil ([&] { return hook.entered.wait (0); }, 10000)) << c.what;

        // The swap runs on a thread of its own while the message thread keeps turning (the swap may need it); a
        // watchdog ends the program with a failure when the two wait for each other, whatever thread they hold.
        std::atomic<bool> swapped{false};
        juce::WaitableEvent done;
        std::thread watchdog ([&] {
            if (done.wait (15000))
                return;
            std::fprintf (stderr, "FAILED: %s: the swap and the restore job wait for each other\n", c.what);
            std::fflush (stderr);
            std::_Exit (1);
        });
        std::thread swapping ([&] {
            c.swap (*effect);
            swapped = true;
        });
        EXPECT_TRUE (pumpUntil ([&] { return swapped.load() && effect->getInternalEffect() == nullptr; }, 10000)) << c.what;
        swapping.join();
        done.signal();
        watchdog.join();
        EXPECT_TRUE (pumpUntil ([&] { return hook.left.load(); })) << c.what;
        pumpMessages (50);
        effect = nullptr;
    }
}
