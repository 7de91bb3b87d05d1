// Effects loaded, swapped and removed while a chord plays through JUCE's player, as the Standalone app plays it: the
// audio callback is timed on a thread of its own at the pace of a sound card, and the output is searched for runs of
// exact silence and for its largest step from one sample to the next. A load costs the audio nothing: no callback
// over its block's time, no gap; an effect goes out to the dry signal and the next comes in from it without a click,
// and the message thread, beaten by a heartbeat, is never held while it does.
#include "HostTestSupport.h"
#include "PlayingChord.h"

#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "effects/character/BitCrusher.h"

using namespace hosttest;

namespace
{
using quintara::test::pickerEntries;

bool settled (PluginReferencer& ref, int wantedId)
{
    return ref.getPluginEffect()->getUID() == wantedId && ! ref.isLoading();
}

/** Every entry of the effect picker loaded into each slot in turn, each replacing what the slot held, then every slot
    emptied, while a chord plays; as the user picks them from the rack's menu. Every callback is held to twice its
    block's time (generous: the machine may be busy), and, with checkGaps, the output to no run of exact silence
    longer than a block. */
void swapEveryEntryWhileAChordPlays (bool checkGaps)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto synth = makeSynth();
    juce::AudioProcessorPlayer player;
    player.setProcessor (synth.get());
    TimedDevice device (player);
    device.start();
    ASSERT_TRUE (pumpUntil ([&] { return device.blocksPlayed.load() > 4; }, 20000));
    waitForTables (*synth);

    auto& collector = player.getMidiMessageCollector();
    for (int note : {48, 55, 64})
        collector.addMessageToQueue (juce::MidiMessage::noteOn (1, note, 0.8f).withTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001));
    ASSERT_TRUE (pumpUntil ([&] { return device.wasHeard(); }, 5000));
    pump (300);
    device.resetMeasures();

    auto& chain = *synth->getEffectsHost();
    const auto entries = pickerEntries (*shared);
    ASSERT_GE (entries.size(), 21);
    const double boundMs = 2.0 * 1000.0 * blockSize / rate;

    auto settle = [&] (PluginReferencer& ref, int wantedId)
    {
        return pumpUntil ([&] { return settled (ref, wantedId); }, 20000);
    };
    auto check = [&] (const juce::String& what)
    {
        pump (60); // the effect's first blocks
        EXPECT_LT (device.getLongestCallMs(), boundMs) << "a callback overran while " << what;
        // A call that waits for the loading thread spends no processor time, but its time shows: the time it
        // waited for a processor on a busy machine is left out of it.
        EXPECT_LT (device.getLongestCallWallMs(), 20.0 * boundMs) << "a callback waited while " << what;
        if (checkGaps)
        {
            EXPECT_LE (device.getLongestSilence(), blockSize) << "a gap while " << what;
        }
        device.resetMeasures();
    };
    for (int e = 0; e < entries.size(); ++e)
    {
        auto d = entries.getReference (e);
        auto ref = chain.getPluginRef (e % chain.getNumSlots());
        ASSERT_NE (ref, nullptr);
        ref->loadPlugin (d, true);
        ASSERT_TRUE (settle (*ref, d.uniqueId)) << d.name;
        if (d.uniqueId == BitCrusherProcessor::typeNumber)
        {
            // A new BitCrusher crushes to 2 bits until its default preset comes from the store (out of reach
            // here): that turns a quiet chord into silence, its own sound rather than a gap. Its word length
            // goes where a reset puts it.
            auto* bits = ref->getPluginEffect()->getInternalEffect()->getParameterByName ("Bits");
            ASSERT_NE (bits, nullptr);
            bits->setValueNotifyingHost (bits->getDefaultValue());
        }
        check (d.name + " loaded");
    }
    for (int slot = 0; slot < chain.getNumSlots(); ++slot)
    {
        auto ref = chain.getPluginRef (slot);
        ref->removePlugin();
        ASSERT_TRUE (settle (*ref, 0));
        check ("slot " + juce::String (slot) + " emptied");
    }

    device.stop();
    player.setProcessor (nullptr);
}
} // namespace

TEST (EffectSwapWhilePlaying, NoCallbackOverItsTime)
{
    swapEveryEntryWhileAChordPlays (false);
}

TEST (EffectSwapWhilePlaying, NoGap)
{
    swapEveryEntryWhileAChordPlays (true);
}

TEST (EffectSwapWhilePlaying, AnEffectComesInFromTheDrySignalAndGoesOutToIt)
{
    // Each picker entry in a slot while a chord plays, then replaced by a hosted plug-in without a fade of its own
    // (the test plug-in: half the level), which is then taken out, and another put in the emptied slot: each goes
    // out to the dry signal and the next comes in from it, without a click and without holding the message thread.
    PlayingChord play;
    ASSERT_TRUE (play.ready);
    const auto hosted = hosttest::addTestPluginToKnownList (*play.shared);
    ASSERT_TRUE (hosted.name.isNotEmpty());
    auto slot = play.synth->getEffectsHost()->getPluginRef (0);
    ASSERT_NE (slot, nullptr);
    auto load = [&] (juce::PluginDescription d) { return [&slot, d]() mutable { slot->loadPlugin (d, true); }; };
    auto holds = [&] (int id) { return [&slot, id] { return settled (*slot, id); }; };

    // Each of the many changes below is held to it: a click that comes once in thirty changes shows here.
    juce::StringArray faults;
    auto check = [&] (PlayingChord::Sound change, PlayingChord::Sound before, PlayingChord::Sound after, const juce::String& what)
    {
        if (const auto fault = faultOf (change, before, after); fault.isNotEmpty())
            faults.add (what + ":" + fault);
    };
    // A change that holds the message thread (waiting for the audio thread's fade took 250 ms a slot) holds it at
    // every change of its kind; a busy machine holds it now and then (a disk's flush, a display server's answer, a
    // thread of ours started or rendering while others take the processors). So no more than one change in ten may
    // stall, and none for long.
    std::vector<std::pair<double, juce::String>> stalls;
    int changes = 0;
    auto noteStall = [&] (double ms, const juce::String& what)
    {
        ++changes;
        if (ms >= stallBoundMs)
            stalls.push_back ({ms, what});
    };
    auto dry = play.steady();
    for (const auto& entry : quintara::test::pickerEntries (*play.shared))
    {
        // Its own sound may begin with a step (a delay's first echo): not the slot's, so not measured. But the sound
        // carries on through its coming in, also while an effect that delays its wet side fills its line, against
        // the quieter side (its own sound may be quieter: a filter, a crushed word). The RingMod's sound is the tone
        // times its carrier, a slow wave that starts from its zero crossing: its own sound swells in.
        const auto loading = play.during (load (entry), holds (entry.uniqueId), 500);
        const auto own = play.steady (300);
        if (entry.uniqueId != 35)
        {
            EXPECT_GE (loading.sound.quietest, 0.25f * juce::jmin (dry.quietest, own.quietest)) << entry.name << " loading";
        }

        const auto replaced = play.during (load (hosted), holds (hosted.uniqueId));
        const auto half = play.steady();
        check (replaced.sound, own, half, entry.name + " replaced");
        noteStall (replaced.longestStallMs, entry.name + " replaced");

        const auto emptied = play.during ([&] { slot->removePlugin(); }, holds (0));
        const auto after = play.steady();
        check (emptied.sound, half, after, entry.name + " replacement emptied");
        noteStall (emptied.longestStallMs, entry.name + " replacement emptied");

        const auto refilled = play.during (load (hosted), holds (hosted.uniqueId));
        check (refilled.sound, after, play.steady(), entry.name + " emptied slot filled");
        play.during ([&] { slot->removePlugin(); }, holds (0));
        dry = play.steady();
    }
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
    juce::String stalled;
    for (const auto& [ms, what] : stalls)
    {
        stalled << what << ": " << ms << " ms\n";
        EXPECT_LT (ms, 5.0 * stallBoundMs) << what;
    }
    EXPECT_LE ((int) stalls.size(), changes / 10) << "of " << changes << " changes, these held the message thread:\n" << stalled;
}

TEST (EffectSwapWhilePlaying, AProjectWithFourEffectsGivesWayToOneWithout)
{
    // The project restored over the one playing (Gain, Delay, Chorus and Reverb in its chain) has no effects: each
    // goes out to the dry signal while the chord plays on, and the message thread is never held meanwhile.
    PlayingChord play;
    ASSERT_TRUE (play.ready);
    const auto withoutEffects = stateOf (*play.synth);
    auto& chain = *play.synth->getEffectsHost();
    const int types[] = {43, 4, 15, 10};
    for (int slot = 0; slot < 4; ++slot)
    {
        auto d = quintara::test::pickerEntry (*play.shared, types[slot]);
        ASSERT_TRUE (d.name.isNotEmpty()) << types[slot];
        auto ref = chain.getPluginRef (slot);
        ref->loadPlugin (d, true);
        ASSERT_TRUE (pumpUntil ([&] { return settled (*ref, types[slot]); }, 20000)) << d.name;
    }
    // The Gain at -12 dB: its wet side is far from the dry one.
    chain.getPluginRef (0)->getPluginEffect()->getInternalEffect()->params[0]->setParamValue (-12.0f);
    pump (500);
    const auto before = play.steady();

    const auto replaced = play.during ([&] { play.synth->setStateInformation (withoutEffects.getData(), (int) withoutEffects.getSize()); },
                                       [&]
                                       {
                                           for (int slot = 0; slot < 4; ++slot)
                                               if (! settled (*chain.getPluginRef (slot), 0))
                                                   return false;
                                           return true;
                                       });
    // The restore ends the chord too, as it resets the voices (under the synthesizer's own short fade): only the
    // steps are held to the steady sound's, not their changes.
    expectCarriedAcross (replaced.sound, before, play.steady(), "the project replaced", false);
    expectNoStall (replaced.longestStallMs, "the project replaced", 400.0);
}
