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
    if (poller == nullptr)
    {
        poller = std::make_unique<juce::SharedResourcePointer<MessageThreadPoller>>();
        (*poller)->add (this);
    }
    keepAwake();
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
    {
        stopTimer();
        if (poller != nullptr)
        {
            (*poller)->remove (this);
            poller.reset();
        }
    }
}

void RefreshClock::keepAwake()
{
    quietTicks = 0;
    movedThisTick = true;
    if (!isTimerRunning() && !clients.isEmpty())
        startTimerHz (ticksPerSecond);
}

void RefreshClock::visitClients()
{
    const auto t = now();
    for (visiting = 0; visiting < clients.size(); ++visiting)
        clients.getUnchecked (visiting)->refreshTick (t);
    visiting = -1;
}

void RefreshClock::timerCallback()
{
    movedThisTick = false;
    visitClients();
    if (!movedThisTick && ++quietTicks >= quietTicksToRest)
        stopTimer();
}

void RefreshClock::pollFromMessageThread()
{
    // Resting: a look now and then at whether live data started to move; a client that repaints
    // wakes the clock through keepAwake.
    if (isTimerRunning() || clients.isEmpty() || ++restingPolls < pollsPerRestingLook)
        return;
    restingPolls = 0;
    visitClients();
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

//==================================================================================================
WatchedView::WatchedView (juce::Component& viewToRepaint, int everyTicks, Reader read)
    : view (viewToRepaint)
    , every ((unsigned) juce::jmax (1, everyTicks))
    , reader (std::move (read))
{
    startRefreshing();
}

void WatchedView::refreshTick (double)
{
    if (++ticks % every != 0)
        return;
    if (RefreshClock::isOnDisplay (view))
    {
        lookNow();
        return;
    }
    // Hidden: the reader still runs (a view may follow a state with it), nothing repaints, and the
    // first look once shown draws.
    values.clear();
    if (reader)
        reader (values);
    drawn.reset();
}

bool WatchedView::lookNow()
{
    values.clear();
    if (reader)
        reader (values);
    if (!drawn.changed (values))
        return false;
    view.repaint();
    RefreshClock::getInstance().keepAwake();
    return true;
}
