#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

/** One clock on the message thread for work the audio thread asks for: the audio thread sets an
    atomic flag in its client, and the poller's timer (one for the whole process) asks every client
    to look at its flags. Posting a message instead (triggerAsyncUpdate) would allocate and take the
    message queue's lock on the audio thread.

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

    MessageThreadPoller() { startTimerHz (pollsPerSecond); }
    ~MessageThreadPoller() override { stopTimer(); }

    void add (Client* client)
    {
        const juce::ScopedLock sl (lock);
        clients.addIfNotAlreadyThere (client);
    }

    void remove (Client* client)
    {
        for (;;)
        {
            {
                const juce::ScopedLock sl (lock);
                if (polled != client || pollingThread == juce::Thread::getCurrentThreadId())
                {
                    clients.removeFirstMatchingValue (client);
                    return;
                }
            }
            juce::Thread::yield();
        }
    }

    /** Polls every client now (message thread), as the next tick would. */
    void pollNow() { timerCallback(); }

private:
    void timerCallback() override
    {
        for (int i = 0;; ++i)
        {
            Client* client = nullptr;
            {
                const juce::ScopedLock sl (lock);
                if (i >= clients.size())
                    break;
                client = clients.getUnchecked (i);
                polled = client;
                pollingThread = juce::Thread::getCurrentThreadId();
            }
            client->pollFromMessageThread();
            const juce::ScopedLock sl (lock);
            polled = nullptr;
        }
    }

    juce::CriticalSection lock;
    juce::Array<Client*> clients;
    /** The client being polled right now, and the thread that polls it (guarded by lock). */
    Client* polled = nullptr;
    juce::Thread::ThreadID pollingThread = {};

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
