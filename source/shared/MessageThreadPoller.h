#pragma once

#include <juce_events/juce_events.h>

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
