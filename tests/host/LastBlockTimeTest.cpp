// When a wait for something only blocks bring about (a slot's fade before a load changes its effect) gives up on the
// blocks: once the host stopped calling, not while a busy machine holds the audio thread back.
#include <gtest/gtest.h>

#include "host/LastBlockTime.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

TEST (LastBlockTime, ABlockHeldBackByABusyMachineIsWaitedForAndOneFromAHostThatStoppedIsNot)
{
#if ! JUCE_LINUX
    GTEST_SKIP() << "the system tells no thread's state here";
#endif
    // The audio thread plays a block, then either is ready to run and gets no processor (a busy machine; here it
    // spins, which the scheduler tells alike) or sleeps (a host that stopped calling). A quarter of a second and more
    // later, the first is still to come back with the next block; the second is not.
    for (const bool heldBack : {true, false})
    {
        const auto what = heldBack ? "held back by a busy machine" : "the host stopped calling";
        LastBlockTime last;
        std::atomic<bool> marked{false}, release{false};
        std::atomic<int> audioThread{0};
        std::mutex lock;
        std::condition_variable wake;
        const auto started = juce::Time::getMillisecondCounter();
        std::thread audio (
            [&]
            {
                last.mark (1024, 48000.0);
                audioThread = LastBlockTime::currentThreadId();
                marked = true;
                if (heldBack)
                    while (! release.load())
                        ;
                else
                {
                    std::unique_lock<std::mutex> held (lock);
                    wake.wait (held, [&] { return release.load(); });
                }
            });
        while (! marked.load())
            std::this_thread::yield();
        // Longer than a block is taken to be late after (a busy machine only makes it longer).
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        // Asleep for certain: ready to run only on its way into the wait.
        for (int k = 0; ! heldBack && k < 1000 && LastBlockTime::waitsForAProcessor (audioThread.load()); ++k)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_EQ (LastBlockTime::waitsForAProcessor (audioThread.load()), heldBack) << what;
        const bool idle = last.isIdle();
        const auto elapsed = juce::Time::getMillisecondCounter() - started;
        {
            const std::lock_guard<std::mutex> held (lock);
            release = true;
        }
        wake.notify_all();
        audio.join();

        // A thread held back for longer than the limit is no longer waited for; this run's own machine may have
        // held the test that long.
        if (heldBack && elapsed >= (juce::uint32) LastBlockTime::maxHeldBackMs)
            continue;
        EXPECT_EQ (idle, ! heldBack) << what << " (" << elapsed << " ms after the block)";
    }
}
