#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** One clock on the message thread for work the audio thread asks for: the audio thread sets an
    atomic flag in its client, and the poller's timer (one for the whole process) asks every client
    to look at its flags. Posting a message instead (triggerAsyncUpdate) would allocate and take the
    message queue's lock on the audio thread.

    It is also the clock of the editors' slow periodic work (a meter's tenth-of-a-second look, a
    window's check of what it follows): such work rides on its polls (PolledTimer) instead of timers
    of its own, each of which woke the timer thread and the message thread on its own phase. The
    poller's timer runs only while it has clients, and rests while a faster clock of the message
    thread polls for it (setDrivenElsewhere).

    Hold it through juce::SharedResourcePointer<MessageThreadPoller>. Clients add and remove
    themselves on any thread but the audio thread; a client is never polled after remove returns.
    A client is polled without the list's lock held, so a poll may take other locks: only a remove
    of that very client from another thread waits for its poll to end. */
class MessageThreadPoller : private juce::Timer
{
public:
    struct Client
    {
        virtual ~Client() = default;
        /** Message thread: carry out what the audio thread asked for since the last poll. */
        virtual void pollFromMessageThread() = 0;
    };

    static constexpr int pollsPerSecond = 30;

    MessageThreadPoller() = default;
    ~MessageThreadPoller() override { stopTimer(); }

    void add (Client* client)
    {
        const juce::ScopedLock sl (lock);
        clients.addIfNotAlreadyThere (client);
        updateTimer();
    }

    void remove (Client* client)
    {
        for (;;)
        {
            {
                const juce::ScopedLock sl (lock);
                if (polled != client || pollingThread == juce::Thread::getCurrentThreadId())
                {
                    const auto index = clients.indexOf (client);
                    if (index >= 0)
                    {
                        clients.remove (index);
                        // A client that leaves during a poll must not make the poll skip the next one.
                        if (index <= pollIndex)
                            --pollIndex;
                    }
                    updateTimer();
                    return;
                }
            }
            juce::Thread::yield();
        }
    }

    /** Polls every client now (message thread), as the next tick would. */
    void pollNow() { timerCallback(); }

    /** Message thread: while driven, another clock of the message thread calls pollNow about
        pollsPerSecond times a second and the poller's own timer rests, so that the two do not wake
        the thread each on its own phase. */
    void setDrivenElsewhere (bool driven)
    {
        const juce::ScopedLock sl (lock);
        drivenElsewhere = driven;
        updateTimer();
    }

    /** Whether the poller's own timer runs (tests). */
    bool isTicking() const { return isTimerRunning(); }
    int getNumClients() const
    {
        const juce::ScopedLock sl (lock);
        return clients.size();
    }

private:
    /** Called with the lock held. */
    void updateTimer()
    {
        const bool wanted = !drivenElsewhere && !clients.isEmpty();
        if (wanted && !isTimerRunning())
            startTimerHz (pollsPerSecond);
        else if (!wanted && isTimerRunning())
            stopTimer();
    }

    void timerCallback() override
    {
        {
            const juce::ScopedLock sl (lock);
            pollIndex = 0;
        }
        for (;;)
        {
            Client* client = nullptr;
            {
                const juce::ScopedLock sl (lock);
                if (pollIndex < 0)
                    pollIndex = 0;
                if (pollIndex >= clients.size())
                    break;
                client = clients.getUnchecked (pollIndex);
                polled = client;
                pollingThread = juce::Thread::getCurrentThreadId();
            }
            client->pollFromMessageThread();
            const juce::ScopedLock sl (lock);
            polled = nullptr;
            ++pollIndex;
        }
    }

    juce::CriticalSection lock;
    juce::Array<Client*> clients;
    /** The client being polled right now, and the thread that polls it (guarded by lock). */
    Client* polled = nullptr;
    juce::Thread::ThreadID pollingThread = {};
    /** The index of the client being polled (guarded by lock). */
    int pollIndex = 0;
    bool drivenElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadPoller)
};

/** A message-thread action that any thread, the audio thread included, may ask for without posting a
    message: asking sets a flag, and the process's poller runs the action once on its next tick however
    often it was asked meanwhile. Build and destroy it off the audio thread; after destruction the action
    is never run again. */
class PolledAction : private MessageThreadPoller::Client
{
public:
    explicit PolledAction (std::function<void()> actionToRun)
        : action (std::move (actionToRun))
    {
        poller->add (this);
    }

    ~PolledAction() override { poller->remove (this); }

    /** Any thread, lock-free: the action runs on the message thread at the next poll. */
    void request() noexcept { requested.store (true, std::memory_order_release); }

    /** Message thread: forgets a request not yet carried out. */
    void cancel() noexcept { requested.store (false, std::memory_order_release); }

    bool isPending() const noexcept { return requested.load (std::memory_order_acquire); }

    /** Message thread: runs the action now if it was asked for (what the next poll would do). */
    void runIfRequested()
    {
        if (requested.exchange (false, std::memory_order_acq_rel) && action)
            action();
    }

private:
    void pollFromMessageThread() override { runIfRequested(); }

    std::function<void()> action;
    std::atomic<bool> requested{false};
    juce::SharedResourcePointer<MessageThreadPoller> poller;

    JUCE_DECLARE_NON_COPYABLE (PolledAction)
};

/** A periodic message-thread action that rides on the process's poller instead of a timer of its
    own: it runs on every n-th poll, n the whole number of polls nearest its interval. Only while
    started does it hold the poller. Build, start, stop and destroy it on the message thread; it
    may be stopped from its own action. */
class PolledTimer : private MessageThreadPoller::Client
{
public:
    explicit PolledTimer (std::function<void()> actionToRun)
        : action (std::move (actionToRun))
    {
    }

    ~PolledTimer() override { stop(); }

    /** Runs the action about every intervalMs from now on (at least on every poll). */
    void start (int intervalMs)
    {
        every = pollsFor (intervalMs);
        count = 0;
        if (poller == nullptr)
        {
            poller = std::make_unique<juce::SharedResourcePointer<MessageThreadPoller>>();
            (*poller)->add (this);
        }
    }

    void stop()
    {
        if (poller != nullptr)
        {
            (*poller)->remove (this);
            poller.reset();
        }
    }

    bool isRunning() const noexcept { return poller != nullptr; }

    /** Polls in an interval, rounded, at least one. */
    static int pollsFor (int intervalMs)
    {
        return juce::jmax (1, juce::roundToInt ((double) intervalMs * MessageThreadPoller::pollsPerSecond / 1000.0));
    }

private:
    void pollFromMessageThread() override
    {
        if (++count < every)
            return;
        count = 0;
        if (action)
            action();
    }

    std::function<void()> action;
    int every = 1, count = 0;
    std::unique_ptr<juce::SharedResourcePointer<MessageThreadPoller>> poller;

    JUCE_DECLARE_NON_COPYABLE (PolledTimer)
};
