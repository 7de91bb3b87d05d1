#pragma once

#include <string>

namespace quintara::test
{
/** What a thread marked as an audio thread did that an audio thread must not: the program replaces the C library's
    allocation functions and its mutex, condition and semaphore calls with counting ones that pass on to the real
    ones. Only marked threads count. */
struct AudioThreadCalls
{
    /** malloc, calloc, realloc and aligned allocations (operator new included). */
    long long allocations = 0;
    /** Mutex locks that found the mutex held by another thread, and so waited for it. */
    long long contendedLocks = 0;
    /** Waits on a condition or a semaphore. */
    long long waits = 0;
    /** Conditions signalled or broadcast: waking another thread through a mutex (juce::Thread::notify,
        juce::WaitableEvent::signal). */
    long long conditionWakes = 0;

    long long total() const { return allocations + contendedLocks + waits + conditionWakes; }
};

/** Marks the calling thread as an audio thread while it lives; counts what it did meanwhile. */
class ScopedAudioThreadProbe
{
public:
    ScopedAudioThreadProbe();
    ~ScopedAudioThreadProbe();

    /** The calls counted since this probe began, or since the last reset. */
    AudioThreadCalls calls() const;
    void reset();
    /** The call stacks of the first counted calls (symbol names per frame), for a failure's message. */
    std::string stacks() const;

private:
    AudioThreadCalls start;
};
} // namespace quintara::test
