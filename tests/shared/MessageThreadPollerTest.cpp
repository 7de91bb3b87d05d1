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
