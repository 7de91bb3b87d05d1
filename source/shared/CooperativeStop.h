#pragma once

#include <juce_core/juce_core.h>

/** Asks a thread to stop and waits for it to end on its own.

    juce::Thread::stopThread kills a thread that outlives its time-out, possibly while it holds a lock
    or is half-way through writing a file. Here the time-out only bounds the first wait; after it the
    caller keeps waiting, since every worker of this system checks threadShouldExit() between steps. */
inline void stopThreadCooperatively (juce::Thread& thread, int timeoutMs)
{
    if (! thread.isThreadRunning())
        return;

    thread.signalThreadShouldExit();
    thread.notify();
    if (! thread.waitForThreadToExit (timeoutMs))
        thread.waitForThreadToExit (-1);
}
