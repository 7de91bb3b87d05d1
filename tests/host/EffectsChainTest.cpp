// The effects chain and its slots: running, mixing, requests, parameter ids and the saved chain.
#include "HostTestHelpers.h"
#include "HostTestSupport.h"
#include "support/NativeEffects.h"
#include "SlotTestProcessors.h"

#include "host/EffectHost.h"
#include "host/GainProcessor.h"
#include "host/InternalPlugin.h"

#include <atomic>
#include <thread>

using namespace hosttest;

namespace
{
constexpr int blockSize = 512;

juce::PluginDescription nativeDescription (const juce::String& label, int type)
{
    return quintara::test::nativeEffectDescription (label, type);
}

struct ChainTest : public ::testing::Test
{
    ChainTest()
    {
        for (int i = 0; i < 3; ++i)
            chain->addEffect();
        chain->prepareToPlay (44100.0, blockSize);
    }

    ~ChainTest() override
    {
        chain.reset();
        pumpMessages();
    }

    std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> run (int blocks, juce::MidiBuffer* midiIn = nullptr)
    {
        juce::AudioBuffer<float> in, out;
        for (int b = 0; b < blocks; ++b)
        {
            in = makeSignal (blockSize, 2, offset);
            offset += blockSize;
            out = in;
            juce::MidiBuffer midi, scratch;
            if (midiIn != nullptr)
                midi = *midiIn;
            chain->processMidi (midi, scratch);
            chain->applyEffects (out, midi);
        }
        return {out, in};
    }

    void loadIntoSlot (int slot, juce::PluginDescription d)
    {
        auto ref = chain->getPluginRef (slot);
        ref->loadPlugin (d, true);
        ASSERT_TRUE (pumpUntil ([&] { return ref->isLoaded(); }));
    }

    juce::SharedResourcePointer<MySharedData> shared;
    std::unique_ptr<EffectsHost> chain = std::make_unique<EffectsHost> (nullptr);
    int offset = 0;
};
} // namespace

TEST_F (ChainTest, AnEmptyChainPassesAudioThrough)
{
    EXPECT_EQ (chain->getNumSlots(), 4);
    auto [out, in] = run (2);
    EXPECT_EQ (maxDifference (in, out), 0.0f);
}

TEST_F (ChainTest, WithFxEnableOffAndTheRampAtZeroNoSlotRuns)
{
    auto* scale = new ScaleProcessor (0.5f);
    ASSERT_TRUE (chain->loadEffect (scale));
    auto [out, in] = run (4);
    EXPECT_NEAR (out.getSample (0, 5), 0.5f * in.getSample (0, 5), 1.0e-6f);

    chain->fxEnable.setParamValue (0.0f);
    run (5); // 50 ms fade to dry
    const auto before = scale->blocksProcessed.load();
    std::tie (out, in) = run (2);
    EXPECT_EQ (scale->blocksProcessed.load(), before);
    EXPECT_EQ (maxDifference (in, out), 0.0f);
}

// Hosts split their cycles and give blocks of any size in any order: after a short block, a longer one
// (up to the prepared size, and beyond it in pieces) still runs through the slots. The chain once
// measured its room by its dry copy's size, which followed the last block, and left every longer
// block dry.
TEST_F (ChainTest, BlocksOfAnySizeInAnyOrderRunThroughTheSlots)
{
    auto* scale = new ScaleProcessor (0.5f);
    ASSERT_TRUE (chain->loadEffect (scale));
    run (4);
    for (int n : {1, blockSize, 37, blockSize, 3 * blockSize + 5, 2, blockSize - 1, 2 * blockSize})
    {
        auto in = makeSignal (n, 2, offset);
        offset += n;
        auto out = in;
        juce::MidiBuffer midi;
        chain->applyEffects (out, midi);
        in.applyGain (0.5f);
        EXPECT_LT (maxDifference (in, out), 1.0e-6f) << "a block of " << n;
    }
}

TEST_F (ChainTest, FxMixZeroRunsTheSlotsButOutputsTheDryInput)
{
    auto* scale = new ScaleProcessor (0.5f);
    chain->loadEffect (scale);
    chain->fxMix.setParamValue (0.0f);
    run (6);
    const auto before = scale->blocksProcessed.load();
    auto [out, in] = run (1);
    EXPECT_GT (scale->blocksProcessed.load(), before);
    EXPECT_LT (maxDifference (in, out), 1.0e-6f);
}

TEST_F (ChainTest, SwitchingFxEnableCrossfadesOverFiftyMilliseconds)
{
    chain->loadEffect (new ScaleProcessor (0.0f));
    run (4);
    chain->fxEnable.setParamValue (0.0f);
    auto [out, in] = run (1);
    // 2205 samples of fade: after the first block the wet share is 1 - 512 / 2205.
    const auto g = 1.0f - 511.0f / 2205.0f;
    EXPECT_NEAR (out.getSample (0, 511), (1.0f - g) * in.getSample (0, 511), 1.0e-4f);
}

TEST_F (ChainTest, ASlotParameterAnswersALearnedMessageOncePerBlock)
{
    auto ref = chain->getPluginRef (0);
    auto* p = ref->params[0];
    p->buttonMode = 1; // toggles: a second delivery would switch it back
    MidiMessageParsed entry (juce::MidiMessage::controllerEvent (1, 20, 127), juce::String());
    p->mapMidiCommand (entry);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0);
    run (1, &midi);
    EXPECT_EQ (p->getParamValue(), 1.0f);
}

TEST_F (ChainTest, SavedSlotCountIsClampedAndSlotsOnlyGrow)
{
    for (auto [saved, expected] : {std::pair{0, 4}, {20, 12}, {2, 12}})
    {
        juce::ValueTree scene ("scene");
        juce::ValueTree chainTree ("effectsChain");
        chainTree.setProperty ("numOfEffects", saved, nullptr);
        scene.appendChild (chainTree, nullptr);
        chain->loadEffectsChain (scene);
        EXPECT_EQ (chain->getNumSlots(), expected) << saved;
    }
}

TEST_F (ChainTest, LoadingFewerSlotsUnloadsTheRestAndKeepsThem)
{
    chain->loadEffect (new ScaleProcessor());
    chain->loadEffect (new ScaleProcessor());
    chain->loadEffect (new ScaleProcessor());
    ASSERT_TRUE (chain->getEffect (2)->isLoaded());

    juce::ValueTree scene ("scene");
    juce::ValueTree chainTree ("effectsChain");
    chainTree.setProperty ("numOfEffects", 2, nullptr);
    scene.appendChild (chainTree, nullptr);
    chain->loadEffectsChain (scene);
    pumpMessages (100);

    EXPECT_EQ (chain->getNumSlots(), 4);
    EXPECT_FALSE (chain->getEffect (2)->isLoaded());
    // Slots 0 and 1 restored from trees without "pluginName": empty as well.
    EXPECT_FALSE (chain->getEffect (0)->isLoaded());
}

TEST_F (ChainTest, SavingTwiceLeavesOneChainChild)
{
    juce::ValueTree scene ("scene");
    chain->saveEffectsChain (scene);
    chain->saveEffectsChain (scene);
    EXPECT_EQ (scene.getNumChildren(), 1);
    EXPECT_EQ ((int) scene.getChild (0).getProperty ("numOfEffects"), 4);
    EXPECT_EQ (scene.getChild (0).getNumChildren(), 4);
    EXPECT_EQ (scene.getChild (0).getChild (0).getNumProperties(), 0);
}

TEST_F (ChainTest, ParameterIdsAddressSlotsAndIndices)
{
    EXPECT_EQ (chain->getControlParameter (2105), chain->getEffect (2)->params[5]);
    EXPECT_EQ (chain->getControlParameter (2000), chain->getEffect (0)->params[0]);
    EXPECT_EQ (chain->getControlParameter (2049), nullptr);
    EXPECT_EQ (chain->getControlParameter (1999), nullptr);
    EXPECT_EQ (chain->getControlParameter (2000 + 50 * 9), nullptr);
    EXPECT_EQ (chain->getControlParameterName (2105), "hmmm");

    loadIntoSlot (2, nativeDescription ("Gain", 43));
    EXPECT_EQ (chain->getControlParameterName (2100), "Gain");
}

TEST_F (ChainTest, GetPluginRefAppendsNumberedSlots)
{
    auto ref = chain->getPluginRef (6);
    ASSERT_NE (ref, nullptr);
    EXPECT_EQ (chain->getNumSlots(), 7);
    EXPECT_EQ (ref->getSlotNumber(), 7);
    EXPECT_EQ (chain->getPluginRef (4)->getSlotNumber(), 5);
    EXPECT_EQ (ref->params[0]->getId().toString(), "FX70");
}

TEST_F (ChainTest, SwapExchangesSlotsAndFindsEffectsByNameAndId)
{
    chain->loadEffect (new ScaleProcessor());
    chain->swapEffects (0, 3);
    EXPECT_FALSE (chain->getEffect (0)->isLoaded());
    EXPECT_TRUE (chain->getEffect (3)->isLoaded());
    EXPECT_EQ (chain->getEffectWithName ("Scale"), 3);
    EXPECT_EQ (chain->getIndexOfEffect (777), 3);
    EXPECT_EQ (chain->getEffect (3)->getIndex(), 3);
    EXPECT_EQ (chain->getEffectWithName ("Nothing"), -1);
    chain->swapEffects (0, 9); // out of range: nothing
    EXPECT_TRUE (chain->getEffect (3)->isLoaded());
}

TEST_F (ChainTest, ANativeRequestBuildsTheEffectAndLinksTheSlotParameters)
{
    loadIntoSlot (0, nativeDescription ("Gain", 43));
    auto ref = chain->getPluginRef (0);
    auto* fx = dynamic_cast<GainProcessor*> (ref->getPluginEffect()->getPlugin());
    ASSERT_NE (fx, nullptr);
    EXPECT_TRUE (fx->runsOwnModulators);
    EXPECT_EQ (ref->params[0]->getParam(), fx->params[0]->getParam());
    EXPECT_EQ (ref->getPluginEffect()->enabled.getParam(), fx->enabledParam.getParam());

    // The same number again only re-applies the stored scene.
    ref->loadPlugin (*std::make_unique<juce::PluginDescription> (nativeDescription ("Gain", 43)), true);
    pumpMessages (100);
    EXPECT_EQ (ref->getPluginEffect()->getPlugin(), fx);
}

TEST_F (ChainTest, ANumberWithoutEffectLeavesTheSlotAsItWas)
{
    loadIntoSlot (0, nativeDescription ("Gain", 43));
    auto ref = chain->getPluginRef (0);
    auto d = nativeDescription ("Nothing", 99);
    ref->loadPlugin (d, true);
    pumpMessages (100);
    EXPECT_EQ (ref->getPluginEffect()->getUID(), 43);
}

TEST_F (ChainTest, ANativeDescriptionWithoutNumberEmptiesTheSlotAndKeepsTheKnownList)
{
    addTestPluginToKnownList (*shared);
    const auto known = shared->knownPluginList.getNumTypes();
    loadIntoSlot (0, nativeDescription ("Gain", 43));

    auto ref = chain->getPluginRef (0);
    auto zero = nativeDescription ("Broken", 0);
    ref->loadPlugin (zero, true);
    ASSERT_TRUE (pumpUntil ([&] { return !ref->isLoaded(); }));
    EXPECT_EQ (shared->knownPluginList.getNumTypes(), known);
}

TEST_F (ChainTest, RestoringASlotFindsItsProcessorAgainOrKeepsWhatItHas)
{
    loadIntoSlot (0, nativeDescription ("Gain", 43));
    auto ref = chain->getPluginRef (0);

    // An unknown name keeps the current processor.
    juce::ValueTree unknown ("effect0");
    unknown.setProperty ("pluginName", "custom-Nothing-1234-abc", nullptr);
    ref->loadScene (unknown);
    pumpMessages (100);
    EXPECT_EQ (ref->getPluginEffect()->getUID(), 43);

    // The identifier's hexadecimal parts match in any letter case.
    juce::ValueTree upper ("effect0");
    upper.setProperty ("pluginName", nativeDescription ("Gain", 43).createIdentifierString().toUpperCase(), nullptr);
    auto other = chain->getPluginRef (1);
    other->loadScene (upper);
    ASSERT_TRUE (pumpUntil ([&] { return other->isLoaded(); }));
    EXPECT_EQ (other->getPluginEffect()->getUID(), 43);

    // No name empties the slot.
    ref->loadScene (juce::ValueTree ("effect0"));
    ASSERT_TRUE (pumpUntil ([&] { return !ref->isLoaded(); }));
    EXPECT_EQ (ref->getPluginEffect()->enabled.getValue(), 0.0f);
}

namespace
{
/** An internal effect that notes, as it is deleted, whether another thread holds its load-save
    lock: deleted under it, the lock's release would touch the freed effect. */
struct LockWatchingEffect : public quintara::test::TestProcessor
{
    explicit LockWatchingEffect (std::atomic<int>& heldWhenDeleted)
        : held (heldWhenDeleted)
    {
    }

    ~LockWatchingEffect() override
    {
        std::thread other ([this] { held += juce::ScopedTryLock (getLoadSaveLock()).isLocked() ? 0 : 1; });
        other.join();
    }

    std::atomic<int>& held;
};
} // namespace

TEST_F (ChainTest, AnInternalEffectIsDeletedOnlyOnceItsLoadSaveLockIsLeft)
{
    std::atomic<int> held{0};
    ASSERT_TRUE (chain->loadEffect (new LockWatchingEffect (held)));
    auto ref = chain->getPluginRef (0);
    ASSERT_TRUE (ref->isLoaded());

    ref->removePlugin();
    ASSERT_TRUE (pumpUntil ([&] { return ! ref->isLoaded(); }));
    pumpMessages (50);
    EXPECT_EQ (held.load(), 0);
}

TEST_F (ChainTest, DestroyingGivesTheSlotParametersPlainNames)
{
    loadIntoSlot (0, nativeDescription ("Gain", 43));
    auto ref = chain->getPluginRef (0);
    EXPECT_EQ (ref->params[0]->getName (100), "Gain");
    ref->destroyPlugin();
    EXPECT_FALSE (ref->isLoaded());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (ref->params[i]->getName (100), "p." + juce::String (i));
        EXPECT_FLOAT_EQ (ref->params[i]->getMaxRange().end, 1.0f);
    }
}

TEST_F (ChainTest, AChainRoundTripsItsEffectsParametersAndBytes)
{
    const auto vst3 = addTestPluginToKnownList (*shared);
    ASSERT_TRUE (vst3.name.isNotEmpty());
    loadIntoSlot (0, nativeDescription ("Gain", 43));
    loadIntoSlot (1, vst3);

    auto* gain = chain->getEffect (0);
    gain->params[0]->setParamValue (-6.0f);
    gain->mix.setParamValue (40.0f);
    auto* hosted = chain->getEffect (1);
    hosted->getPlugin()->getParameters()[4]->setValueNotifyingHost (0.8f);
    hosted->params[0]->setParamValue (3.0f);
    pumpMessages (100);

    juce::ValueTree scene ("scene");
    chain->saveEffectsChain (scene);

    EffectsHost restored (nullptr);
    restored.prepareToPlay (44100.0, blockSize);
    restored.loadEffectsChain (scene.createCopy());
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            return restored.getNumSlots() == 4 && restored.getEffect (0)->isLoaded() &&
                   restored.getEffect (1)->isLoaded() && !restored.isLoading();
        }));
    pumpMessages (300);
    ASSERT_TRUE (pumpUntil ([&] { return !restored.isLoading(); }));

    EXPECT_EQ (restored.getEffect (0)->getUID(), 43);
    EXPECT_EQ (restored.getEffect (1)->getName(), "Quintara Test Gain");
    EXPECT_NEAR (restored.getEffect (0)->params[0]->getParamValue(), -6.0f, 1.0e-3f);
    EXPECT_NEAR (restored.getEffect (0)->mix.getParamValue(), 40.0f, 1.0e-3f);
    EXPECT_NEAR (restored.getEffect (1)->params[0]->getParamValue(), 3.0f, 1.0e-3f);
    EXPECT_NEAR (restored.getEffect (1)->params[4]->getValue(), 0.8f, 1.0e-4f);
    EXPECT_FALSE (restored.getEffect (2)->isLoaded());

    juce::ValueTree again ("scene");
    restored.saveEffectsChain (again);
    juce::MemoryOutputStream a, b;
    scene.writeToStream (a);
    again.writeToStream (b);
    EXPECT_EQ (a.getMemoryBlock(), b.getMemoryBlock()) << scene.toXmlString() << "\n----\n" << again.toXmlString();
}

TEST_F (ChainTest, SlotMidiMapsRoundTripThroughASettingsTree)
{
    auto ref = chain->getPluginRef (0);
    juce::ValueTree map ("map");
    ref->loadMap (map); // learned messages are kept in the settings tree the handles were given
    MidiMessageParsed slotEntry (juce::MidiMessage::controllerEvent (1, 21, 0), juce::String());
    ref->params[1]->mapMidiCommand (slotEntry);
    MidiMessageParsed enableEntry (juce::MidiMessage::controllerEvent (1, 22, 0), juce::String());
    ref->getPluginEffect()->enabled.mapMidiCommand (enableEntry);

    ref->saveMap (map);
    EXPECT_TRUE (map.getChildWithName ("plugRefNode").getChildWithName ("plugEffectNode").isValid());

    EffectsHost other (nullptr);
    auto copy = other.getPluginRef (0);
    copy->loadMap (map);
    EXPECT_EQ (copy->params[1]->midiMap.size(), 1);
    EXPECT_EQ (copy->getPluginEffect()->enabled.midiMap.size(), 1);
    EXPECT_EQ (copy->params[0]->midiMap.size(), 0);
}

// The plug-in reports the chain's summed latency to its host in every state, so the chain must delay
// its output by exactly that much whether it runs, fades, rests bypassed or a slot cannot run.
TEST_F (ChainTest, TheOutputStaysAtTheReportedLatencyThroughBypassReEnableAndABusySlot)
{
    constexpr int latency = 300;
    auto* delayer = new DelayProcessor (latency);
    ASSERT_TRUE (chain->loadEffect (delayer));
    ASSERT_TRUE (pumpUntil ([&] { return chain->getLatencySamples() == latency; }));
    // Half mixes in the slot and in the chain: their dry lines count as much as the wet sides.
    chain->getEffect (0)->mix.setParamValue (50.0f);
    chain->fxMix.setValueNotifyingHost (0.5f);

    // Per block: what to do before it. The chain's fade lasts 2205 samples (between 4 and 5 blocks).
    enum Step { none, off, on, suspend, resume };
    std::vector<Step> steps (64, none);
    steps[8] = off;      // fades out, then rests bypassed with its slot idle
    steps[24] = on;      // fades back in
    steps[40] = suspend; // the slot's instance cannot run
    steps[48] = resume;

    const int total = (int) steps.size() * blockSize;
    int idleFrom = 0;
    juce::AudioBuffer<float> in (2, total), out (2, total);
    // Sound from block 12 on: the slot holds nothing but silence from before the bypass.
    in.clear();
    in.copyFrom (0, 12 * blockSize, makeSignal (total - 12 * blockSize, 2), 0, 0, total - 12 * blockSize);
    in.copyFrom (1, 12 * blockSize, makeSignal (total - 12 * blockSize, 2), 1, 0, total - 12 * blockSize);

    for (int b = 0; b < (int) steps.size(); ++b)
    {
        switch (steps[(size_t) b])
        {
            case off: chain->fxEnable.setValueNotifyingHost (0.0f); break;
            case on: chain->fxEnable.setValueNotifyingHost (1.0f); break;
            case suspend: delayer->suspendProcessing (true); break;
            case resume: delayer->suspendProcessing (false); break;
            case none: break;
        }
        if (b == 16)
            idleFrom = delayer->blocksProcessed.load();
        if (b == 24)
        {
            EXPECT_EQ (delayer->blocksProcessed.load(), idleFrom) << "a bypassed chain runs no slot";
        }
        juce::AudioBuffer<float> block (2, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, in, ch, b * blockSize, blockSize);
        juce::MidiBuffer midi, scratch;
        chain->processMidi (midi, scratch);
        chain->applyEffects (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
        EXPECT_EQ (chain->getLatencySamples(), latency);
    }

    juce::AudioBuffer<float> expected (2, total);
    expected.clear();
    for (int ch = 0; ch < 2; ++ch)
        expected.copyFrom (ch, latency, in, ch, 0, total - latency);

    // Right after the re-enable the slot resumes from its silence while the chain fades its wet side in
    // from 0: its share is at most the ramp's after `latency` samples.
    const int resumed = 24 * blockSize;
    const float rampShare = 0.5f * (float) latency / 2205.0f;
    EXPECT_LT (maxDifference (out, expected, 0, resumed), 1.0e-5f) << "running, fading out and bypassed";
    EXPECT_LT (maxDifference (out, expected, resumed, latency), 2.0f * 0.5f * rampShare + 1.0e-5f)
        << "the chain's dry line must have been fed while bypassed";
    EXPECT_LT (maxDifference (out, expected, resumed + latency, 40 * blockSize - resumed - latency), 1.0e-5f) << "re-enabled";
    EXPECT_LT (maxDifference (out, expected, 40 * blockSize, 8 * blockSize), 1.0e-5f) << "a slot that cannot run";
    // A resumed instance plays what it held when it stopped for its latency, then is in time again.
    EXPECT_LT (maxDifference (out, expected, 48 * blockSize + latency), 1.0e-5f) << "the slot running again";
}

// Another thread holds a slot instance's callback lock for a block: the slot plays its dry signal for that block, and
// its wet side comes back with a fade from the dry signal, not with a cut.
TEST_F (ChainTest, AnEffectThatMissedABlockComesBackWithAFade)
{
    ASSERT_TRUE (chain->loadEffect (new ScaleProcessor (0.5f)));
    pumpMessages();
    auto* instance = chain->getEffect (0)->getPlugin();
    ASSERT_NE (instance, nullptr);

    constexpr int blocks = 24, missed = 12;
    juce::AudioBuffer<float> out (2, blocks * blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        std::unique_ptr<std::thread> holder;
        juce::WaitableEvent held, release;
        if (b == missed)
            holder = std::make_unique<std::thread> ([&]
            {
                const juce::ScopedLock sl (instance->getCallbackLock());
                held.signal();
                release.wait (10000);
            });
        if (holder != nullptr)
            held.wait (10000);
        juce::AudioBuffer<float> block (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (b * blockSize + i) / 44100.0));
        juce::MidiBuffer midi, scratch;
        chain->processMidi (midi, scratch);
        chain->applyEffects (block, midi);
        if (holder != nullptr)
        {
            release.signal();
            holder->join();
        }
        out.copyFrom (0, b * blockSize, block, 0, 0, blockSize);
    }

    // The sine's own largest step, from the blocks played wet before the miss; the cut into the missed block is the
    // one step that cannot be helped (the instance gave nothing for it).
    const auto* x = out.getReadPointer (0);
    float steady = 0.0f, comingBack = 0.0f;
    for (int i = 2 * blockSize; i < missed * blockSize; ++i)
        steady = juce::jmax (steady, std::abs (x[i] - x[i - 1]));
    for (int i = missed * blockSize + 1; i < blocks * blockSize; ++i)
        comingBack = juce::jmax (comingBack, std::abs (x[i] - x[i - 1]));
    EXPECT_GT (std::abs (x[missed * blockSize + blockSize / 2]), 0.0f);
    EXPECT_LT (comingBack, 2.5f * steady) << "the wet side came back with a cut";
    // Wet again by the end: half the sine.
    EXPECT_NEAR (x[blocks * blockSize - 1], 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (blocks * blockSize - 1) / 44100.0), 1.0e-4f);
}

// A host may create the plug-in on a thread of its own while the plug-in's message thread is busy: the chain's
// starting slots are nobody else's yet and must not wait for that thread.
TEST (EffectsChainConstruction, AChainBuildsItsStartingSlotsWhileTheMessageThreadIsBusy)
{
    juce::SharedResourcePointer<MySharedData> shared;
    struct Builder : juce::Thread
    {
        Builder() : juce::Thread ("chain builder") {}
        void run() override
        {
            chain = std::make_unique<EffectsHost> (nullptr, 4);
            built.signal();
        }
        std::unique_ptr<EffectsHost> chain;
        juce::WaitableEvent built;
    } builder;

    builder.startThread();
    // This thread, the message thread, dispatches nothing meanwhile.
    const bool finished = builder.built.wait (5000);
    builder.signalThreadShouldExit();
    builder.stopThread (-1);
    EXPECT_TRUE (finished);
    ASSERT_NE (builder.chain, nullptr);
    EXPECT_EQ (builder.chain->getNumSlots(), 4);
    builder.chain.reset();
    pumpMessages();
}

TEST_F (ChainTest, AHostedPluginThatReplacesAnInternalEffectIsMixedByTheSlotsOwnMix)
{
    // The Gain's "Mix" is the slot's while it is held; once a hosted plug-in replaces it, the slot's "Mix" is a value
    // of its own again (where the Gain's was), still 0 to 100 %: moving it mixes the new plug-in, not the Gain.
    const auto hosted = addTestPluginToKnownList (*shared);
    ASSERT_TRUE (hosted.name.isNotEmpty());
    loadIntoSlot (0, nativeDescription ("Gain", 43));
    auto ref = chain->getPluginRef (0);
    auto* slot = ref->getPluginEffect();
    auto* gain = slot->getInternalEffect();
    ASSERT_NE (gain, nullptr);
    ASSERT_EQ (slot->mix.getParam(), gain->mixParam.getParam());
    slot->mix.setParamValue (30.0f);
    const juce::ReferenceCountedObjectPtr<ParameterValueObject> gainsMix (gain->mixParam.getParam());

    auto d = hosted;
    ref->loadPlugin (d, true);
    ASSERT_TRUE (pumpUntil ([&] { return slot->getUID() == hosted.uniqueId; }));
    EXPECT_NE (slot->mix.getParam(), gainsMix.get());
    EXPECT_EQ (slot->mix.getName (100), "Mix");
    EXPECT_EQ (slot->mix.getUnits(), "%");
    EXPECT_FLOAT_EQ (slot->mix.getMaxRange().end, 100.0f);
    EXPECT_NEAR (slot->mix.getParamValue(), 30.0f, 1.0e-3f);

    // The test plug-in halves its input: 30 % of the half plus 70 % of the dry signal, then 50 % of each.
    const struct
    {
        float mixPercent, level;
    } cases[] = {{30.0f, 0.85f}, {50.0f, 0.75f}, {100.0f, 0.5f}};
    for (const auto& c : cases)
    {
        slot->mix.setParamValue (c.mixPercent);
        auto [out, in] = run (8);
        for (int i : {10, 200, 400})
            EXPECT_NEAR (out.getSample (0, i), c.level * in.getSample (0, i), 1.0e-4f) << c.mixPercent << " %";
    }
    EXPECT_NEAR (gainsMix->getValue(), 30.0f, 1.0e-3f) << "the Gain that went is not moved";
}

TEST_F (ChainTest, TheChainsDrySideMovesToANewLatencyWithoutAStep)
{
    // With "FX Mix" at half, the chain's own dry line is heard beside its slots: when an effect that delays its wet
    // side comes or goes while the sound plays on, the line moves to the new delay along a fade (as the slot's own
    // dry line does) instead of jumping 300 samples of the sound in one.
    chain->getEffect (0)->mix.setParamValue (0.0f); // the slot passes its own dry line, which fades by itself
    chain->fxMix.setValueNotifyingHost (0.5f);
    float previous[2] = {};
    auto largestStep = [&] (int blocks)
    {
        float largest = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            auto [out, in] = run (1);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    largest = juce::jmax (largest, std::abs (out.getSample (ch, i) - previous[ch]));
                    previous[ch] = out.getSample (ch, i);
                }
        }
        return largest;
    };
    largestStep (4);
    const auto steady = largestStep (8);
    ASSERT_GT (steady, 0.0f);

    constexpr int latency = 300;
    ASSERT_TRUE (chain->loadEffect (new DelayProcessor (latency)));
    ASSERT_TRUE (pumpUntil ([&] { return chain->getLatencySamples() == latency; }));
    EXPECT_LT (largestStep (8), 1.5f * steady) << "an effect with a delay came";
    EXPECT_LT (largestStep (8), 1.5f * steady) << "steady again";

    chain->getPluginRef (0)->removePlugin();
    ASSERT_TRUE (pumpUntil ([&] { return chain->getLatencySamples() == 0; }));
    EXPECT_LT (largestStep (8), 1.5f * steady) << "the effect with a delay went";

    // Two go one block apart, the second while the line still fades to the first one's change: it follows once
    // that fade has ended, rather than starting over from where the first was heading.
    chain->getEffect (1)->mix.setParamValue (0.0f);
    ASSERT_TRUE (chain->loadEffect (new DelayProcessor (latency)));
    ASSERT_TRUE (chain->loadEffect (new DelayProcessor (200)));
    ASSERT_TRUE (pumpUntil ([&] { return chain->getLatencySamples() == latency + 200; }));
    EXPECT_LT (largestStep (8), 1.5f * steady) << "two effects with a delay came";
    chain->getPluginRef (0)->removePlugin();
    ASSERT_TRUE (pumpUntil ([&] { return chain->getLatencySamples() == 200; }));
    auto step = largestStep (1);
    chain->getPluginRef (1)->removePlugin();
    ASSERT_TRUE (pumpUntil ([&] { return chain->getLatencySamples() == 0; }));
    step = juce::jmax (step, largestStep (8));
    EXPECT_LT (step, 1.5f * steady) << "two effects with a delay went one block apart";
}

// An open slot menu holds its slot past the chain (a project closed, an editor's chain replaced while the menu
// was up): the slot then forgets the chain, and letting it go later reads nothing of the chain that went.
TEST_F (ChainTest, ASlotHeldPastItsChainLetsGoWithoutIt)
{
    ASSERT_TRUE (chain->loadEffect (new ScaleProcessor (0.5f)));
    run (2);
    PluginReferencer::Ptr kept = chain->getPluginRef (0);
    auto* effect = kept->getPluginEffect();
    ASSERT_NE (effect, nullptr);
    EXPECT_EQ (effect->getIndex(), 0);
    chain.reset();
    EXPECT_EQ (effect->host, nullptr);
    EXPECT_EQ (effect->getIndex(), -1);
    kept = nullptr;
}
