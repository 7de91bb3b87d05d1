/*
 * Has the message thread poll registered clients when other threads ask for it, at a bounded rate.
 * A wake sets wakePending and posts the semaphore; the waker thread turns that into an async
 * update unless regular polls are running, and both the async update and the timer end in
 * pollClients. The client list, its counts and the poll position are guarded by lock, which is
 * released while a client's own poll runs. A change to the list or to the driving clock goes
 * through updateTimer, which starts, stops or re-paces the timer.
 */
#include "shared/MessageThreadPoller.h"

#if JUCE_LINUX || JUCE_BSD
 #include <semaphore.h>
#elif JUCE_MAC || JUCE_IOS
 #include <dispatch/dispatch.h>
#elif JUCE_WINDOWS
 #include <windows.h>
#endif

#include <cerrno>

//==================================================================================================
#if JUCE_LINUX || JUCE_BSD
WakeSignal::WakeSignal()
{
    auto* s = new sem_t;
    sem_init (s, 0, 0);
    handle = s;
}

WakeSignal::~WakeSignal()
{
    auto* s = static_cast<sem_t*> (handle);
    sem_destroy (s);
    delete s;
}

void WakeSignal::post() noexcept { sem_post (static_cast<sem_t*> (handle)); }

void WakeSignal::wait() noexcept
{
    // A signal handler can end the sleep with EINTR although no post was consumed, so the wait
    // starts again.
    while (sem_wait (static_cast<sem_t*> (handle)) != 0 && errno == EINTR)
    {
    }
}
#elif JUCE_MAC || JUCE_IOS
WakeSignal::WakeSignal() { handle = (void*) dispatch_semaphore_create (0); }
WakeSignal::~WakeSignal() { dispatch_release ((dispatch_semaphore_t) handle); }
void WakeSignal::post() noexcept { dispatch_semaphore_signal ((dispatch_semaphore_t) handle); }
void WakeSignal::wait() noexcept { dispatch_semaphore_wait ((dispatch_semaphore_t) handle, DISPATCH_TIME_FOREVER); }
#elif JUCE_WINDOWS
WakeSignal::WakeSignal() { handle = CreateSemaphoreW (nullptr, 0, 0x7fffffff, nullptr); }
WakeSignal::~WakeSignal() { CloseHandle ((HANDLE) handle); }
void WakeSignal::post() noexcept { ReleaseSemaphore ((HANDLE) handle, 1, nullptr); }
void WakeSignal::wait() noexcept { WaitForSingleObject ((HANDLE) handle, INFINITE); }
#endif

//==================================================================================================
MessageThreadPoller::MessageThreadPoller()
{
    waker.startThread (juce::Thread::Priority::low);
}

MessageThreadPoller::~MessageThreadPoller()
{
    // The exit flag is set before the thread is roused, so that it sees the flag whichever sleep
    // it leaves, the semaphore or the pause between polls. The async update is cancelled last
    // because the waker may trigger one until it has stopped.
    waker.signalThreadShouldExit();
    wakeSignal.post();
    waker.notify();
    waker.stopThread (2000);
    stopTimer();
    cancelPendingUpdate();
}

void MessageThreadPoller::Waker::run()
{
    for (;;)
    {
        poller.wakeSignal.wait();
        if (threadShouldExit())
            return;
        // While something polls regularly anyway, its next poll serves the wake.
        if (poller.wakePending.load() && ! poller.ticking.load())
            poller.triggerAsyncUpdate();
        // Pauses 33 ms. A wake after the poll has cleared wakePending leaves a post, which the
        // next round finds at once.
        wait (1000 / pollsPerSecond);
        if (threadShouldExit())
            return;
    }
}

void MessageThreadPoller::add (Client* client)
{
    const juce::ScopedLock sl (lock);
    for (const auto& e : clients)
        if (e.client == client)
            return;
    // The answers are kept in the entry, so that remove subtracts from the counts exactly what was
    // added here.
    const bool ticks = ! client->isPolledOnlyWhenWoken();
    const bool resting = ticks && client->isContentWithRestingPolls();
    clients.add ({client, ticks, resting});
    numTicking += ticks ? 1 : 0;
    numEager += ticks && ! resting ? 1 : 0;
    updateTimer();
}

void MessageThreadPoller::remove (Client* client)
{
    for (;;)
    {
        {
            const juce::ScopedLock sl (lock);
            // Another thread's poll of this client has to end first, hence the yield and retry
            // below. A client that removes itself from inside its own poll goes straight on, since
            // waiting there would never end.
            if (polled != client || pollingThread == juce::Thread::getCurrentThreadId())
            {
                for (int index = 0; index < clients.size(); ++index)
                {
                    if (clients.getReference (index).client != client)
                        continue;
                    const auto& entry = clients.getReference (index);
                    numTicking -= entry.ticks ? 1 : 0;
                    numEager -= entry.ticks && ! entry.resting ? 1 : 0;
                    clients.remove (index);
                    // A client that leaves during a poll must not make the poll skip the next one.
                    if (index <= pollIndex)
                        --pollIndex;
                    break;
                }
                updateTimer();
                return;
            }
        }
        juce::Thread::yield();
    }
}

void MessageThreadPoller::setDrivenElsewhere (bool driven)
{
    const juce::ScopedLock sl (lock);
    drivenElsewhere = driven;
    updateTimer();
}

int MessageThreadPoller::getNumClients() const
{
    const juce::ScopedLock sl (lock);
    return clients.size();
}

void MessageThreadPoller::updateTimer()
{
    const bool wanted = ! drivenElsewhere && numTicking > 0;
    const int interval = 1000 / (numEager > 0 ? pollsPerSecond : restingPollsPerSecond);
    if (wanted && (! isTimerRunning() || getTimerInterval() != interval))
        startTimer (interval);
    else if (! wanted && isTimerRunning())
        stopTimer();

    ticking.store (wanted || drivenElsewhere);
    // A wake the waker left to the regular polls that just stopped is served by a message of its own.
    if (! ticking.load() && wakePending.load())
        triggerAsyncUpdate();
}

void MessageThreadPoller::pollClients (int ticks)
{
    // A 33 ms timer tick arrives as 33 * 30 / 1000 = 0 and is raised to 1; a 100 ms tick arrives
    // as 3.
    const juce::ScopedValueSetter<int> standsFor (ticksOfThisPoll, juce::jmax (1, ticks));
    // Cleared before the clients look at their flags, so that a wake during the poll posts again
    // and is not lost.
    wakePending.store (false);
    ++numPolls;
    {
        const juce::ScopedLock sl (lock);
        pollIndex = 0;
    }
    for (;;)
    {
        Client* client = nullptr;
        {
            const juce::ScopedLock sl (lock);
            // Removing the first client between the reset above and this lock takes the index to
            // -1.
            if (pollIndex < 0)
                pollIndex = 0;
            if (pollIndex >= clients.size())
                break;
            client = clients.getReference (pollIndex).client;
            polled = client;
            pollingThread = juce::Thread::getCurrentThreadId();
        }
        client->pollFromMessageThread();
        const juce::ScopedLock sl (lock);
        polled = nullptr;
        ++pollIndex;
    }
}
