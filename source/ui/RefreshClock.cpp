#include "ui/RefreshClock.h"

RefreshClock::Client::~Client() { stopRefreshing(); }

void RefreshClock::Client::startRefreshing()
{
    if (!refreshing)
    {
        refreshing = true;
        RefreshClock::getInstance().add (this);
    }
}

void RefreshClock::Client::stopRefreshing()
{
    if (refreshing)
    {
        refreshing = false;
        RefreshClock::getInstance().remove (this);
    }
}

//==================================================================================================
RefreshClock& RefreshClock::getInstance()
{
    // Lives to the end of the process; its timer stops whenever the last view leaves, which every
    // view does before the framework shuts down.
    static RefreshClock* clock = new RefreshClock();
    return *clock;
}

RefreshClock::~RefreshClock() { stopTimer(); }

void RefreshClock::add (Client* c)
{
    clients.addIfNotAlreadyThere (c);
    if (!isTimerRunning())
        startTimerHz (ticksPerSecond);
}

void RefreshClock::remove (Client* c)
{
    const auto index = clients.indexOf (c);
    if (index < 0)
        return;
    clients.remove (index);
    // A client that leaves during a tick (a view deleted by another's tick) must not make the
    // visit skip the one after it.
    if (index <= visiting)
        --visiting;
    if (clients.isEmpty())
        stopTimer();
}

void RefreshClock::timerCallback()
{
    const auto t = now();
    for (visiting = 0; visiting < clients.size(); ++visiting)
        clients.getUnchecked (visiting)->refreshTick (t);
    visiting = -1;
}

bool RefreshClock::isOnDisplay (const juce::Component& c)
{
    const juce::Component* top = &c;
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (!p->isVisible())
            return false;
        top = p;
    }
    return top->isOnDesktop();
}
