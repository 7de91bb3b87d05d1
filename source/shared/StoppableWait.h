#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The one way a thread here waits for something that another thread brings about without telling it (a lock
    another thread holds for a moment, a level the audio thread reaches): it looks again at short intervals,
    and gives up as soon as it is asked to stop, or at a time limit. The audio thread never waits here, and
    nothing that holds a lock another thread may want while it waits should either.

    A waiting juce::Thread sleeps through Thread::wait, so that a notify() (as stopThreadCooperatively sends)
    wakes it at once; any other thread sleeps. */
namespace StoppableWait
{
enum class Outcome
{
    ready,
    stopped,
    timedOut
};

/** Waits until ready() is true; shouldStop (may be empty) is asked before every look, timeoutMs < 0 waits for
    as long as it takes. */
inline Outcome until (const std::function<bool()>& ready, const std::function<bool()>& shouldStop, int timeoutMs = -1)
{
    const auto started = juce::Time::getMillisecondCounter();
    auto* thread = juce::Thread::getCurrentThread();
    for (int pause = 1;; pause = juce::jmin (pause * 2, 8))
    {
        if (shouldStop && shouldStop())
            return Outcome::stopped;
        if (ready())
            return Outcome::ready;
        if (timeoutMs >= 0 && juce::Time::getMillisecondCounter() - started >= (juce::uint32) timeoutMs)
            return Outcome::timedOut;
        if (thread != nullptr)
            thread->wait (pause);
        else
            juce::Thread::sleep (pause);
    }
}

/** Enters a lock that its holders keep only briefly, giving up (false) when asked to stop or at the limit. */
inline bool enter (juce::CriticalSection& lock, const std::function<bool()>& shouldStop, int timeoutMs = -1)
{
    return until ([&lock] { return lock.tryEnter(); }, shouldStop, timeoutMs) == Outcome::ready;
}

/** For a juce::Thread: whether it has been asked to stop; false for any other thread. */
inline bool currentThreadAskedToStop()
{
    auto* t = juce::Thread::getCurrentThread();
    return t != nullptr && t->threadShouldExit();
}
} // namespace StoppableWait
