// An instance with no editor open and nothing happening costs the message thread nothing: a host may
// keep hundreds of them loaded, and each wake-up of the message thread is a wake-up of the whole process.
#include "SynthTestSupport.h"

#include "shared/MessageThreadPoller.h"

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

TEST (SynthAtRest, WithNoEditorAndNothingPlayedTheMessageThreadIsNotWokenAtAll)
{
    auto synth = makeSynth();
    synth->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([&] { return synth->areVoiceTablesCurrent(); }, 20000));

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
    // What starting up asked for is done first.
    pump (1500);

    juce::SharedResourcePointer<MessageThreadPoller> poller;
    const auto polls = poller->getNumPolls();
    const int wakeUps = messageThreadWakeUps (2000);
    stop = true;
    host.join();

    EXPECT_FALSE (poller->isTicking());
    EXPECT_EQ (poller->getNumPolls(), polls);
    EXPECT_EQ (wakeUps, 0) << "wake-ups of the message thread in two seconds";
}
#endif
