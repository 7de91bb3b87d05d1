// The process's message-thread poller: asleep while nothing is asked for, woken from any thread.
#include <gtest/gtest.h>

#include "shared/MessageThreadPoller.h"
#include "support/MessagePump.h"

#include <thread>

using quintara::test::pumpUntil;

TEST (MessageThreadPoller, RestsWhileNothingIsAskedAndAWakeFromAnyThreadRunsTheActionSoonAndOnce)
{
    juce::SharedResourcePointer<MessageThreadPoller> poller;
    std::atomic<int> runs{0};
    PolledAction action ([&runs] { ++runs; });
    EXPECT_FALSE (poller->isTicking()) << "a client that only carries over what it is asked for needs no clock";

    const auto before = poller->getNumPolls();
    pumpUntil ([] { return false; }, 400);
    EXPECT_EQ (poller->getNumPolls(), before) << "nothing asked: the message thread is not woken";

    // Asked for a hundred times from another thread (as the audio thread does): run once, soon.
    std::thread ([&] { for (int i = 0; i < 100; ++i) action.request(); }).join();
    EXPECT_TRUE (pumpUntil ([&] { return runs.load() == 1; }, 1000));
    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (runs.load(), 1);

    // Asked for without pause for half a second: at most the poller's rate of wake-ups.
    const auto polls = poller->getNumPolls();
    std::atomic<bool> stop{false};
    std::thread asker ([&] { while (! stop.load()) { action.request(); std::this_thread::sleep_for (std::chrono::microseconds (200)); } });
    pumpUntil ([] { return false; }, 500);
    stop = true;
    asker.join();
    pumpUntil ([] { return false; }, 100);
    const auto woken = poller->getNumPolls() - polls;
    EXPECT_GE (woken, 5);
    EXPECT_LE (woken, MessageThreadPoller::pollsPerSecond / 2 + 4);

    // And at rest again.
    const auto rested = poller->getNumPolls();
    pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (poller->getNumPolls(), rested);
}

// Clients that look ten times a second or less (an editor's tenth-of-a-second looks) let the poller tick at its
// resting rate: each of its polls stands for the ticks it replaces, so a tenth-of-a-second action runs on every
// poll and a half-second one on every fifth; a faster client brings the full rate back while it runs.
TEST (MessageThreadPoller, TicksAtItsRestingRateWhileNoClientWantsMore)
{
    juce::SharedResourcePointer<MessageThreadPoller> poller;
    int tenths = 0, halves = 0, twentieths = 0;
    PolledTimer tenth ([&] { ++tenths; }), half ([&] { ++halves; }), twentieth ([&] { ++twentieths; });
    tenth.start (100);
    half.start (500);
    ASSERT_TRUE (poller->isTickingAtRestingRate());

    const auto before = poller->getNumPolls();
    ASSERT_TRUE (pumpUntil ([&] { return halves == 2; }, 20000));
    const auto polls = poller->getNumPolls() - before;
    EXPECT_EQ (tenths, polls) << "a tenth-of-a-second action on every resting poll";
    EXPECT_EQ (polls, 10) << "two half-second actions, one on every fifth poll";

    twentieth.start (50);
    EXPECT_TRUE (poller->isTicking());
    EXPECT_FALSE (poller->isTickingAtRestingRate()) << "an action every twentieth of a second wants the full rate";
    const auto fast = poller->getNumPolls();
    tenths = 0;
    ASSERT_TRUE (pumpUntil ([&] { return twentieths >= 6; }, 20000));
    EXPECT_NEAR ((double) (poller->getNumPolls() - fast), 3.0 * tenths, 3.0) << "polls at the full rate, the tenths every third";
    twentieth.stop();
    EXPECT_TRUE (poller->isTickingAtRestingRate());
    tenth.stop();
    half.stop();
}
