#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** A count that one thread raises without waiting or allocating (the audio thread included) and another
    thread sleeps on: a semaphore of the system, whose post is a single system call at most. */
class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();

    /** Any thread, never blocks. */
    void post() noexcept;
    /** Sleeps until posted (consuming one post). */
    void wait() noexcept;

private:
    void* handle = nullptr;

    JUCE_DECLARE_NON_COPYABLE (WakeSignal)
};

/** One clock on the message thread for work other threads ask for, without posting a message from them:
    a thread that must not wait or allocate (the audio thread) sets an atomic flag in its client and calls
    wake(); the poller's own thread, asleep until then, posts one message to the message thread, which asks
    every client to look at its flags. Posting a message from the audio thread (triggerAsyncUpdate) would
    allocate and take the message queue's lock there.

    Clients of two kinds: one polled only when woken (isPolledOnlyWhenWoken, every PolledAction), which costs
    the message thread nothing while nothing asks for work; and one polled on every tick while registered
    (a PolledTimer, a window's check of what it follows, a meter's tenth-of-a-second look): the poller's
    timer (one for the process, pollsPerSecond) runs only while there is one of those, and rests while a
    faster clock of the message thread polls for it (setDrivenElsewhere). So with no window open and
    nothing asked for, the message thread is not woken at all; woken, it is woken at most pollsPerSecond
    times a second however often the flags are set.

    A client that looks no more often than ten times a second (isContentWithRestingPolls: an editor's
    tenth-of-a-second looks, the resting refresh clock) is content with restingPollsPerSecond: while every
    ticking client is, the timer ticks at that rate, and each of its polls stands for the ticks of the full
    rate that it replaces (getTicksOfThisPoll), so that such a client counts its time as before. An editor
    at rest then wakes the message thread ten times a second instead of thirty.

    Hold it through juce::SharedResourcePointer<MessageThreadPoller>. Clients add and remove themselves on
    any thread but the audio thread; a client is never polled after remove returns. A client is polled
    without the list's lock held, so a poll may take other locks: only a remove of that very client from
    another thread waits for its poll to end. */
class MessageThreadPoller : private juce::Timer, private juce::AsyncUpdater
{
public:
    struct Client
    {
        virtual ~Client() = default;
        /** Message thread: carry out what other threads asked for since the last poll. */
        virtual void pollFromMessageThread() = 0;
        /** True when the client asks for its polls through wake() and needs none otherwise (read once, when it
            is added); false when it is polled on every tick while it is registered. */
        virtual bool isPolledOnlyWhenWoken() const { return false; }
        /** True when a ticking client needs no more than restingPollsPerSecond polls (read when it is added). */
        virtual bool isContentWithRestingPolls() const { return false; }
    };

    static constexpr int pollsPerSecond = 30;
    /** The timer's rate while every ticking client is content with it. */
    static constexpr int restingPollsPerSecond = 10;

    MessageThreadPoller();
    ~MessageThreadPoller() override;

    void add (Client* client);
    void remove (Client* client);

    /** Any thread, the audio thread included: lock-free and without allocation. Every client is polled on
        the message thread soon (at the next tick while the timer runs), once however often this was called
        meanwhile. */
    void wake() noexcept
    {
        if (! wakePending.exchange (true))
            wakeSignal.post();
    }

    /** Polls every client now (message thread), as one tick at the full rate would. */
    void pollNow() { pollClients (1); }

    /** Message thread, during a poll: how many ticks at the full rate (pollsPerSecond) this poll stands for:
        one, or pollsPerSecond / restingPollsPerSecond while the timer ticks at the resting rate. */
    int getTicksOfThisPoll() const noexcept { return ticksOfThisPoll; }

    /** Message thread: while driven, another clock of the message thread calls pollNow about
        pollsPerSecond times a second and the poller's own timer rests, so that the two do not wake
        the thread each on its own phase. */
    void setDrivenElsewhere (bool driven);

    /** Whether the poller's own timer runs (tests). */
    bool isTicking() const { return isTimerRunning(); }
    /** Whether the poller's own timer runs at the resting rate (tests). */
    bool isTickingAtRestingRate() const { return isTimerRunning() && getTimerInterval() == 1000 / restingPollsPerSecond; }
    int getNumClients() const;
    /** How often the clients were polled so far: each poll is one wake-up of the message thread, unless
        another clock drives the polls (tests, benchmarks). */
    juce::int64 getNumPolls() const noexcept { return numPolls.load(); }

private:
    /** Sleeps on the wake signal; woken, has the message thread poll, then lets a tick's time pass before
        it does again, so that a stream of wakes makes at most pollsPerSecond polls. */
    struct Waker : juce::Thread
    {
        explicit Waker (MessageThreadPoller& p)
            : juce::Thread ("Message poller"), poller (p)
        {
        }
        void run() override;
        MessageThreadPoller& poller;
    };

    /** Called with the lock held. */
    void updateTimer();
    void timerCallback() override { pollClients (getTimerInterval() * pollsPerSecond / 1000); }
    void handleAsyncUpdate() override { pollClients (1); }
    void pollClients (int ticks);

    struct Entry
    {
        Client* client;
        bool ticks;
        bool resting;
    };

    juce::CriticalSection lock;
    juce::Array<Entry> clients;
    int numTicking = 0;
    /** Ticking clients that want the full rate. */
    int numEager = 0;
    int ticksOfThisPoll = 1;
    /** The client being polled right now, and the thread that polls it (guarded by lock). */
    Client* polled = nullptr;
    juce::Thread::ThreadID pollingThread = {};
    /** The index of the client being polled (guarded by lock). */
    int pollIndex = 0;
    bool drivenElsewhere = false;
    /** Something polls the clients regularly now (the timer or the clock that drives the polls): a wake
        needs no message of its own. */
    std::atomic<bool> ticking{false};
    std::atomic<bool> wakePending{false};
    std::atomic<juce::int64> numPolls{0};
    WakeSignal wakeSignal;
    Waker waker{*this};

    JUCE_DECLARE_NON_COPYABLE (MessageThreadPoller)
};

/** A message-thread action that any thread, the audio thread included, may ask for without posting a
    message: asking sets a flag and wakes the process's poller, which runs the action once on its next
    poll however often it was asked meanwhile. Not asked, it costs the message thread nothing. Build and destroy it off the audio thread; after destruction the action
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

    /** Any thread, lock-free: the action runs on the message thread at the next poll, which this asks for. */
    void request() noexcept
    {
        requested.store (true, std::memory_order_release);
        poller->wake();
    }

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
    bool isPolledOnlyWhenWoken() const override { return true; }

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
        const bool wasResting = resting;
        every = pollsFor (intervalMs);
        resting = intervalMs >= 1000 / MessageThreadPoller::restingPollsPerSecond;
        count = 0;
        if (poller != nullptr && wasResting != resting)
            stop();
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
        if ((count += (*poller)->getTicksOfThisPoll()) < every)
            return;
        count = 0;
        if (action)
            action();
    }

    bool isContentWithRestingPolls() const override { return resting; }

    std::function<void()> action;
    int every = 1, count = 0;
    bool resting = false;
    std::unique_ptr<juce::SharedResourcePointer<MessageThreadPoller>> poller;

    JUCE_DECLARE_NON_COPYABLE (PolledTimer)
};
