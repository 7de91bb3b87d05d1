#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#if JUCE_LINUX
 #include <fcntl.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

/** When an audio thread last ran a processor, and how long that block lasted, for the threads that wait for
    something only its blocks bring about (a fade reaching the dry signal): once no block came for longer than a
    few blocks' time, and none is on its way, none is coming (the host stopped calling), and such a wait ends.

    A block is on its way while the thread that ran the last one is ready to run but waits for a processor: a busy
    machine holds a host's audio thread back, a quarter of a second and more, and then it plays on. Taken for a host
    that stopped, such a pause would end a wait for a fade that is still to come (a load would change the effect
    while it is heard, a cut). Where the system does not tell a thread's state, the time alone decides. */
class LastBlockTime
{
public:
    /** Audio thread, at each block: a read of the milliseconds counter and three stores, nothing else (the thread's
        id is asked of the system once per thread). */
    void mark (int samples, double rate) noexcept
    {
        blockMs.store (rate > 0.0 ? (float) (1000.0 * samples / rate) : 0.0f, std::memory_order_relaxed);
        thread.store (currentThreadId(), std::memory_order_relaxed);
        ms.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    }

    /** Any thread but an audio thread: whether no block came (or none ever did) for longer than eight blocks like the
        last one, and at least a quarter of a second, with none on its way; or none came for longer than
        maxHeldBackMs, whatever the thread does. Generous: an audio thread held up for a while by a busy machine still
        runs, and a fade it is in the middle of would be cut. */
    bool isIdle() const noexcept
    {
        const auto last = ms.load (std::memory_order_relaxed);
        if (last == 0)
            return true;
        const auto limit = juce::jmax (250.0f, 8.0f * blockMs.load (std::memory_order_relaxed));
        const auto elapsed = juce::Time::getMillisecondCounter() - last;
        if (elapsed <= (juce::uint32) limit)
            return false;
        return elapsed > (juce::uint32) maxHeldBackMs || ! waitsForAProcessor (thread.load (std::memory_order_relaxed));
    }

    /** The longest a block is waited for while the thread that brings it is ready to run: it may be running other
        work of its host's that never comes back here. */
    static constexpr int maxHeldBackMs = 2000;

    /** Whether a thread of this process is ready to run (running, or waiting for a processor): its state as the
        system's scheduler tells it, read without allocating. False where that cannot be told. */
    static bool waitsForAProcessor (int threadId) noexcept
    {
#if JUCE_LINUX
        if (threadId <= 0)
            return false;
        char path[64];
        std::snprintf (path, sizeof (path), "/proc/self/task/%d/stat", threadId);
        const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char text[512];
        const auto got = ::read (fd, text, sizeof (text) - 1);
        ::close (fd);
        if (got <= 0)
            return false;
        text[got] = 0;
        // "id (name) state ...": the name may hold spaces and parentheses, the state follows its last ')'.
        const char* close = std::strrchr (text, ')');
        return close != nullptr && close[1] == ' ' && close[2] == 'R';
#else
        juce::ignoreUnused (threadId);
        return false;
#endif
    }

    /** The calling thread's id as the scheduler knows it (0 where there is none to tell). */
    static int currentThreadId() noexcept
    {
#if JUCE_LINUX
        static thread_local const int id = (int) ::syscall (SYS_gettid);
        return id;
#else
        return 0;
#endif
    }

private:
    std::atomic<juce::uint32> ms{0};
    std::atomic<float> blockMs{0.0f};
    std::atomic<int> thread{0};
};
