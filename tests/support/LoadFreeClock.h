#pragma once

#include <juce_core/juce_core.h>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace quintara::test
{
/** The calling thread's id, as the scheduler names it. */
inline pid_t currentThreadId()
{
    return (pid_t) ::syscall (SYS_gettid);
}

/** Processor time in milliseconds, of the calling thread (CLOCK_THREAD_CPUTIME_ID) or of every thread of the process
    (CLOCK_PROCESS_CPUTIME_ID): what work cost, however long a busy machine made it take. */
inline double processorTimeMs (clockid_t which = CLOCK_THREAD_CPUTIME_ID)
{
    timespec t{};
    clock_gettime (which, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1.0e-6;
}

/** Every thread this process has now. */
inline std::vector<pid_t> threadsOfThisProcess()
{
    std::vector<pid_t> ids;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.push_back ((pid_t) task.getFileName().getIntValue());
    return ids;
}

/** How long a thread of this process has waited, ready to run, for a processor: what a busy machine adds to
    anything the thread does, in milliseconds (0 where the scheduler keeps no count of it). */
inline double waitedForAProcessorMs (pid_t thread)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (thread) + "/schedstat");
    unsigned long long runningNs = 0, waitingNs = 0;
    if (! (stat >> runningNs >> waitingNs))
        return 0.0;
    return (double) waitingNs * 1.0e-6;
}

/** A clock that stands still while any of the given threads waits for a processor: time on it is what the code
    itself took (running, or waiting for something else), however busy the machine is. Two threads waiting at
    once stop it twice over, so on a busy machine it may run slow, never fast: a bound on it catches a thread
    held by our own code (a lock, a wait for another thread, long work), not by the machine's other work. */
class LoadFreeClock
{
public:
    explicit LoadFreeClock (std::vector<pid_t> threadsToWatch = {currentThreadId()})
        : threads (std::move (threadsToWatch))
    {
    }

    double nowMs() const
    {
        double waited = 0.0;
        for (auto t : threads)
            if (t != 0)
                waited += waitedForAProcessorMs (t);
        return juce::Time::getMillisecondCounterHiRes() - waited;
    }

private:
    std::vector<pid_t> threads;
};
/** A clock that stands still while any thread of this process waits for a processor: a wait of one thread for
    another that the machine's other work delays is not counted either. Threads come and go, so a thread of its own
    sums their waits every few milliseconds; like LoadFreeClock it may run slow on a busy machine, never fast. */
class ProcessLoadFreeClock
{
public:
    ProcessLoadFreeClock()
    {
        sample (false);
        sampler = std::thread ([this] {
            while (! quit.load())
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                sample (true);
            }
        });
    }

    ~ProcessLoadFreeClock()
    {
        quit = true;
        sampler.join();
    }

    double nowMs() const { return juce::Time::getMillisecondCounterHiRes() - waitedMs.load(); }

private:
    // Only the sampler's thread (and the constructor, before it starts) touches last and total.
    void sample (bool count)
    {
        std::map<pid_t, double> now;
        for (auto thread : threadsOfThisProcess())
            now[thread] = waitedForAProcessorMs (thread);
        if (count)
            for (const auto& [thread, waited] : now)
            {
                const auto before = last.find (thread);
                total += before == last.end() ? waited : waited - before->second;
            }
        last = std::move (now);
        waitedMs = total;
    }

    std::map<pid_t, double> last;
    double total = 0.0;
    std::atomic<double> waitedMs{0.0};
    std::atomic<bool> quit{false};
    std::thread sampler;
};
} // namespace quintara::test
