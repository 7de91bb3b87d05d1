#include "content/BackgroundCall.h"

namespace
{
/** The worker threads of every window's calls. Deleted with the other process-wide objects at
    shutdown, where it lets running calls end (each is bounded by its connection time-out). */
class WindowRequestThreads : public juce::DeletedAtShutdown
{
public:
    WindowRequestThreads() = default;

    ~WindowRequestThreads() override
    {
        pool.removeAllJobs (true, 30000);
        clearSingletonInstance();
    }

    void add (std::function<void()> job)
    {
        running.fetch_add (1);
        pool.addJob (std::function<void()> ([this, job = std::move (job)] {
            job();
            running.fetch_sub (1);
        }));
    }

    int numRunning() const { return running.load(); }

    JUCE_DECLARE_SINGLETON (WindowRequestThreads, false)

private:
    // Several at once: a slow purchase in one window must not hold up another window's login.
    juce::ThreadPool pool{4};
    std::atomic<int> running{0};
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
