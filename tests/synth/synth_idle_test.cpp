// An instance with no editor open and nothing happening costs the message thread nothing: a host may
// keep hundreds of them loaded, and each wake-up of the message thread is a wake-up of the whole process.
#include "SynthTestSupport.h"

#include "host/EffectHost.h"
#include "content/libraryManager.h"
#include "host/PluginEffects.h"
#include "shared/MessageThreadPoller.h"
#include "shared/MySharedData.h"

#include <iostream>
#include <thread>

using namespace synthtest;

#if JUCE_LINUX
namespace juce
{
// The message loop's own step: waits for the next event of the message thread and dispatches it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Runs the message loop for ms and counts the events it woke for (posted messages, timer callbacks). */
int messageThreadWakeUps (int ms)
{
    std::atomic<bool> over{false};
    std::thread ender ([&over, ms] {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        over = true;
        juce::MessageManager::callAsync ([] {}); // wakes the loop to end the count (not counted)
    });
    int count = 0;
    while (! over.load())
    {
        juce::dispatchNextMessageOnSystemQueue (false);
        if (! over.load())
            ++count;
    }
    ender.join();
    pump (20);
    return count;
}
} // namespace

/** An instance as a host leaves it between plays: prepared, its chain slots filled with the effects given
    (by type number, as the effect menu picks them), its editor opened and closed first where asked. */
struct RestCase
{
    const char* name;
    std::vector<int> effects;
    bool editorOpenedAndClosed;
};

TEST (SynthAtRest, WithNoEditorAndNothingPlayedTheMessageThreadIsNotWokenAtAll)
{
    // Every effect of the picker is in one of the cases: one that keeps a clock of the message thread going
    // while it is loaded (BitCrusher once looked at its "Spread" 30 times a second) is found here. The editor
    // leaves nothing behind that ticks.
    const RestCase cases[] = {
        {"a bare synthesizer", {}, false},
        {"BitCrusher, Compressor, Multi Band EQ and Delay in the slots", {17, 40, 5, 4}, false},
        {"Graphic Equalizer, Stutter, Chorus and Reverb in the slots", {42, 52, 15, 10}, false},
        {"Varnis EQ, Stereoizer, Limiter and Sablewick in the slots", {6, 54, 16, 39}, false},
        {"AutoFilter, Flanger, Tremolo and Vibrato in the slots", {2, 8, 37, 38}, false},
        {"Dozozo Zeziziz, RingMod, Vovizezuz 5 and Zidarer in the slots", {11, 35, 18, 41}, false},
        {"BitCrusher and Compressor in slots, after the editor was opened and closed", {17, 40}, true},
    };

    juce::SharedResourcePointer<MySharedData> shared;
    juce::SharedResourcePointer<MessageThreadPoller> poller;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto synth = makeSynth();
        synth->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (pumpUntil ([&] { return synth->areVoiceTablesCurrent(); }, 20000));
        auto& chain = *synth->getEffectsHost();
        for (int slot = 0; slot < (int) c.effects.size(); ++slot)
        {
            auto entry = quintara::test::pickerEntry (*shared, c.effects[(size_t) slot]);
            ASSERT_EQ (entry.uniqueId, c.effects[(size_t) slot]);
            auto ref = chain.getPluginRef (slot);
            ASSERT_NE (ref, nullptr);
            ref->loadPlugin (entry, true);
            ASSERT_TRUE (pumpUntil ([&] { return ref->getPluginEffect()->getUID() == entry.uniqueId && ! ref->isLoading(); }, 20000));
        }
        if (c.editorOpenedAndClosed)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (synth->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            editor->setSize (juce::jmax (400, editor->getWidth()), juce::jmax (300, editor->getHeight()));
            pump (500);
            synth->editorBeingDeleted (editor.get());
            editor.reset();
        }

        // The host plays silence meanwhile, as it does while a session is open and stopped.
        std::atomic<bool> stop{false};
        std::thread host ([&] {
            juce::AudioBuffer<float> b (2, 512);
            juce::MidiBuffer m;
            while (! stop.load())
            {
                b.clear();
                synth->processBlock (b, m);
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });
        // What starting up asked for is done first: in a fresh home folder that includes writing the library's
        // new lists, a few seconds after they were made.
        pump (1500);
        EXPECT_TRUE (pumpUntil ([&] { return ! shared->getLibrary()->hasUnsavedChanges(); }, 10000));
        // And the value objects the loads let go of have gone.
        EXPECT_TRUE (pumpUntil ([] { return MidiParam::getNumValueObjectsAwaitingRelease() == 0; }, 10000));
        pump (100);

        const auto polls = poller->getNumPolls();
        const int wakeUps = messageThreadWakeUps (2000);
        stop = true;
        host.join();

        EXPECT_FALSE (poller->isTicking());
        EXPECT_EQ (poller->getNumPolls(), polls);
        EXPECT_EQ (wakeUps, 0) << "wake-ups of the message thread in two seconds";
        std::cout << "[ at rest  ] " << c.name << ": " << wakeUps / 2.0 << " wake-ups a second, "
                  << (poller->getNumPolls() - polls) / 2.0 << " polls a second\n";
    }
}
#endif
