#include "content/BackgroundCall.h"

namespace
{
/** The worker threads of every window's calls. Deleted with the other process-wide objects when the
    plug-in unloads, where it asks every running call to stop: a call's web request is cut short then
    (the web client cancels the request of a job asked to stop), so that unloading never waits on the
    service. A call's bookkeeping lives apart from this object, shared with the call, so that a call that
    ends after it is gone touches nothing freed. */
class WindowRequestThreads : public juce::DeletedAtShutdown
{
public:
    /** How long the workers get to end once asked to stop: enough for a cancelled request to return. */
    static constexpr int stopWaitMs = 2000;

    WindowRequestThreads() = default;

    ~WindowRequestThreads() override
    {
        pool.removeAllJobs (true, stopWaitMs);
        clearSingletonInstance();
    }

    void add (std::function<void()> job)
    {
        running->fetch_add (1);
        pool.addJob (std::function<void()> ([count = running, job = std::move (job)] {
            job();
            count->fetch_sub (1);
        }));
    }

    int numRunning() const { return running->load(); }

    JUCE_DECLARE_SINGLETON (WindowRequestThreads, false)

private:
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>> (0);
    // Several at once: a slow purchase in one window must not hold up another window's login.
    juce::ThreadPool pool{4};
};

JUCE_IMPLEMENT_SINGLETON (WindowRequestThreads)
} // namespace

BackgroundCall::BackgroundCall() = default;

// Nothing waits here: a pending call goes on without its owner, and its outcome is dropped.
BackgroundCall::~BackgroundCall() = default;

bool BackgroundCall::start (std::function<juce::var()> work, std::function<void (juce::var)> done,
                            std::function<void (juce::var)> orphaned)
{
    if (busy())
        return false;

    state->running = true;
    WindowRequestThreads::getInstance()->add (
        [work = std::move (work), done = std::move (done), orphaned = std::move (orphaned),
         owner = juce::WeakReference<BackgroundCall> (this), callState = state]() mutable {
            auto outcome = work();
            const bool posted = juce::MessageManager::callAsync (
                [done = std::move (done), orphaned = std::move (orphaned), owner, callState, outcome] {
                    callState->running = false;
                    if (owner != nullptr)
                    {
                        if (done)
                            done (outcome);
                    }
                    else if (orphaned)
                        orphaned (outcome);
                });
            if (! posted)
                callState->running = false;
        });
    return true;
}

void BackgroundCall::waitUntilIdle (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (busy() && juce::Time::getMillisecondCounter() < end)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        else
            juce::Thread::sleep (10);
    }
}

void BackgroundCall::stopAllCalls()
{
    WindowRequestThreads::deleteInstance();
}

bool BackgroundCall::waitForAllCalls (int timeoutMs)
{
    auto* threads = WindowRequestThreads::getInstanceWithoutCreating();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (threads != nullptr && threads->numRunning() > 0 && juce::Time::getMillisecondCounter() < end)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        else
            juce::Thread::sleep (10);
    }
    return threads == nullptr || threads->numRunning() == 0;
}
