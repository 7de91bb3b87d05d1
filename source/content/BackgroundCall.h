#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** Runs one blocking call of the web service for a window, off the message thread, and hands its
    outcome back on the message thread, so that a window never freezes while the service answers.

    The calls run on a few worker threads that the process keeps for all windows, not on a thread
    of the window: a window closed while its call is pending neither waits
    for the call nor hears of its outcome, and the call ends on its own (bounded by its connection
    time-out). A call's work therefore keeps copies of what it needs and never touches the window.
    One call at a time per object: busy() is true while it runs, and owners ignore clicks meanwhile. */
class BackgroundCall
{
public:
    BackgroundCall();
    ~BackgroundCall();

    /** Starts work on a worker unless a call of this object runs; done runs on the message thread
        afterwards unless this object is gone by then, in which case orphaned runs there instead (for
        an outcome that must not be lost with its window, such as a purchase that was paid for; it
        must not touch the window). False when busy. */
    bool start (std::function<juce::var()> work, std::function<void (juce::var)> done,
                std::function<void (juce::var)> orphaned = {});

    bool busy() const { return state->running.load(); }

    /** Waits (running the message loop when called on it) until the running call has ended and
        handed back its outcome. */
    void waitUntilIdle (int timeoutMs);

    /** Waits until no call of the process runs (tests and shutdown); true when none does. */
    static bool waitForAllCalls (int timeoutMs);

    /** Asks every running call of the process to stop and ends the workers, as the plug-in's unloading
        does: a pending web request is cut short, and nothing waits for the service. A call started
        afterwards gets new workers. */
    static void stopAllCalls();

private:
    struct State
    {
        std::atomic<bool> running{false};
    };

    std::shared_ptr<State> state = std::make_shared<State>();
    JUCE_DECLARE_WEAK_REFERENCEABLE (BackgroundCall)
    JUCE_DECLARE_NON_COPYABLE (BackgroundCall)
};
