// The synthesizer as the Standalone app runs it.
//
// The host's play head as JUCE's own player (the Standalone app's) hands it in: made on the stack of
// each audio callback and taken back with setPlayHead (nullptr) when the callback ends. Only the
// synthesizer itself may hold it, and only until it is taken back; its chain, its slots' effects,
// its analyser and its voices' filters follow the synthesizer's own play head, which lives as long
// as the synthesizer. Anything else once read a play head that was gone (an effect loaded into a slot while
// audio ran read it from the message thread, and crashed).
#include "SynthTestSupport.h"

#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "shared/HostPlayHeadStub.h"
#include "support/NullAudioDevice.h"

#include <juce_audio_utils/juce_audio_utils.h>

using namespace synthtest;

namespace
{
using quintara::test::pickerEntries;
using quintara::test::pickerEntry;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** Every play head held below the synthesizer that is not the synthesizer's own, by holder. */
std::vector<std::string> strayPlayHeads (QuintaraSynthAP& synth)
{
    std::vector<std::string> stray;
    auto check = [&] (const juce::AudioProcessor& p, const std::string& who)
    {
        if (p.getPlayHead() != nullptr && p.getPlayHead() != &synth.instancePlayHead)
            stray.push_back (who);
    };
    check (synth.analyser, "analyser");
    for (int i = 0; auto* voice = synth.getVoice (i); ++i)
        check (voice->filter, "filter of voice " + std::to_string (i));
    auto* chain = synth.getEffectsHost();
    for (int i = 0; i < chain->getNumSlots(); ++i)
        if (auto* effect = chain->getEffect (i))
            if (auto* p = effect->getPlugin())
                check (*p, "effect " + p->getName().toStdString() + " in slot " + std::to_string (i));
    return stray;
}

/** Picks an entry into a slot as the effect menu does and waits until it plays there. */
bool pick (EffectsHost& chain, int slot, juce::PluginDescription d)
{
    auto ref = chain.getPluginRef (slot);
    if (ref == nullptr)
        return false;
    ref->loadPlugin (d, true);
    return pumpUntil ([&] { return ref->getPluginEffect()->getUID() == d.uniqueId && ! ref->isLoading(); }, 20000);
}
} // namespace

TEST (HostPlayHead, OnlyTheSynthesizerHoldsItAndOnlyUntilItIsTakenBack)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    auto& chain = *synth->getEffectsHost();
    // Stutter and Dozozo Zeziziz read the position when they are prepared.
    ASSERT_TRUE (pick (chain, 0, pickerEntry (*shared, 52)));
    ASSERT_TRUE (pick (chain, 1, pickerEntry (*shared, 11)));

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "the first play head" : "a second one, at another address");
        HostPlayHeadStub host;
        host.position = HostPlayHeadStub::at (4.0 * (round + 1));
        synth->setPlayHead (&host);
        block.clear();
        synth->processBlock (block, midi);
        EXPECT_EQ (synth->getPlayHead(), &host);
        for (const auto& who : strayPlayHeads (*synth))
            ADD_FAILURE() << who << " holds the host's play head";

        synth->setPlayHead (nullptr);
        EXPECT_EQ (synth->getPlayHead(), nullptr);
        for (const auto& who : strayPlayHeads (*synth))
            ADD_FAILURE() << who << " still holds a play head after the host took it back";

        // An effect made after the host took its play head back gets the synthesizer's own.
        ASSERT_TRUE (pick (chain, 2, pickerEntry (*shared, round == 0 ? 11 : 52)));
        EXPECT_TRUE (strayPlayHeads (*synth).empty());
    }

    // With no play head the own clock runs on.
    const auto before = synth->instancePlayHead.getPosition()->getPpqPosition().orFallback (0.0);
    for (int i = 0; i < 8; ++i)
    {
        block.clear();
        synth->processBlock (block, midi);
    }
    EXPECT_GT (synth->instancePlayHead.getPosition()->getPpqPosition().orFallback (0.0), before);
}

// The Standalone app as it plays: JUCE's player on a device whose callbacks come from a thread of
// their own, a chord held, and every effect of the picker loaded into a slot twenty times over while
// the audio runs.
TEST (HostPlayHead, EveryEffectLoadsWhileJucesPlayerRunsTheSynthesizer)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto synth = makeSynth();
    juce::AudioProcessorPlayer player;
    player.setProcessor (synth.get());
    quintara::test::NullAudioDevice device (rate, blockSize);
    device.start (&player);

    auto& collector = player.getMidiMessageCollector();
    for (int note : {48, 55, 64})
        collector.addMessageToQueue (juce::MidiMessage::noteOn (1, note, 0.8f).withTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001));

    auto& chain = *synth->getEffectsHost();
    const auto entries = pickerEntries (*shared);
    ASSERT_GE (entries.size(), 21);

    constexpr int rounds = 20;
    int loads = 0;
    for (int round = 0; round < rounds; ++round)
    {
        for (int e = 0; e < entries.size(); ++e)
        {
            const auto& d = entries.getReference (e);
            const int slot = (round + e) % chain.getNumSlots();
            ASSERT_TRUE (pick (chain, slot, d)) << d.name << " in round " << round;
            ++loads;
            const auto stray = strayPlayHeads (*synth);
            ASSERT_TRUE (stray.empty()) << stray.front() << " holds the player's play head";
        }
    }

    const int blocksBefore = device.blocksPlayed.load();
    pump (100);
    device.stop();
    player.setProcessor (nullptr);

    EXPECT_EQ (loads, rounds * entries.size());
    EXPECT_GT (device.blocksPlayed.load(), blocksBefore) << "the audio stopped";
    EXPECT_EQ (device.nonFiniteSamples.load(), 0);
    EXPECT_GT (device.peak.load(), 0.0f) << "the held chord was not heard";
    EXPECT_EQ (synth->getPlayHead(), nullptr) << "the player's last play head is still held";
}

// The Standalone app opens an audio input for each input channel of its processor; the synthesizer
// has none there (a capture stream would feed it nothing and pace its audio thread), and plays.
TEST (StandaloneApp, TheSynthesizerAsksForNoAudioInputAndPlays)
{
    // As the app's wrapper makes it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto* synth = dynamic_cast<QuintaraSynthAP*> (made.get());
    ASSERT_NE (synth, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return ! synth->getLoadSaveThread()->isThreadRunning(); }, 20000));
    synth->loadsDefaultPreset = false;

    EXPECT_EQ (synth->getMainBusNumInputChannels(), 0);
    EXPECT_EQ (synth->getMainBusNumOutputChannels(), 2);

    // As the app's player runs it: a buffer of the output's two channels.
    synth->prepareToPlay (rate, blockSize);
    waitForTables (*synth);
    Render render{*synth, blockSize};
    render.blocks (40, [] (int k, juce::MidiBuffer& m) { if (k == 0) m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0); });
    EXPECT_TRUE (render.clean);
    EXPECT_GT (render.peak, 0.01f);

    // Everywhere else the input stays.
    auto plugin = makeSynth();
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
}
