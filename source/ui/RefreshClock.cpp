#include "ui/RefreshClock.h"

#include "shared/ParameterReferencer.h"
#include "shared/WindowOwnership.h"

namespace
{
/** The display's frames that the awake clock rides on. Each window's vertical blank wakes the
    message thread at the display's rate whatever we do; a timer of the clock's own beside it woke
    the thread as often again on its own phase. While it rides, the clock's own timer only marks it
    awake, and a slow timer here looks that frames still come: a window closed or hidden may stop
    them; then it rides another window, or ticks itself now and then (for views that cannot be seen
    anyway). */
struct FrameRide : private juce::Timer, private juce::ComponentListener
{
    bool active = false;
    bool inFrame = false;
    double lastFrame = 0.0, lastTick = 0.0;

    /** How often it looks that frames still come. */
    static constexpr int checkMs = 250;
    /** The clock's own timer's interval while riding: it only marks the clock awake. */
    static constexpr int markerMs = 3600 * 1000;
    /** Frames missing this long: the clock rides another window or ticks itself. */
    static constexpr double staleSeconds = 0.2;

    static FrameRide& get()
    {
        // Lives to the end of the process, like the clock.
        static auto* ride = new FrameRide();
        return *ride;
    }

    /** The largest visible window but one that is going: every window's frames come at the
        display's rate. */
    static juce::Component* findWindow (const juce::Component* going = nullptr)
    {
        juce::Component* best = nullptr;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c != going && c->isVisible() && c->getPeer() != nullptr
                && (best == nullptr || c->getWidth() * c->getHeight() > best->getWidth() * best->getHeight()))
                best = c;
        return best;
    }

    juce::Component* getWindow() const noexcept { return window; }

    /** True when riding the frames of a window from now on. */
    bool start()
    {
        auto* found = findWindow();
        if (found == nullptr)
            return false;
        if (found != window && !inFrame)
            attach (found);
        if (window == nullptr)
            return false;
        active = true;
        lastFrame = lastTick = RefreshClock::now();
        startTimer (checkMs);
        return true;
    }

    /** At rest it lets go of the window's frames, so that the window's own timer stops too once the
        window has nothing left to show. Not from inside a frame: the check lets go at its next call. */
    void stop()
    {
        active = false;
        if (inFrame)
            return;
        stopTimer();
        detach();
    }

private:
    void attach (juce::Component* w)
    {
        detach();
        window = w;
        window->addComponentListener (this);
        attachment = std::make_unique<juce::VBlankAttachment> (w, [this] { onFrame(); });
        // A window at rest runs no timer for its frames: a repaint of nothing starts it again.
        if (auto* peer = w->getPeer())
            peer->repaint ({});
    }

    void detach()
    {
        if (window != nullptr)
            window->removeComponentListener (this);
        window = nullptr;
        // Not destroyed inside its own call: a window deleted by a view's tick leaves this small
        // object behind rather than risk that.
        if (inFrame)
            (void) attachment.release();
        else
            attachment.reset();
    }

    // The attachment does not follow its window's deletion itself: it must go while the window is
    // still there.
    void componentBeingDeleted (juce::Component& c) override { leave (c); }

    void componentVisibilityChanged (juce::Component& c) override
    {
        if (! c.isVisible())
            leave (c);
    }

    /** The window ridden goes or hides. It may be another instance's editor, closed or removed with
        its instance: the views of every other editor tick on at once, on another window's frames or
        on the clock's own timer, never waiting for the slow check to miss the frames. */
    void leave (juce::Component& going)
    {
        if (&going != window)
            return;
        detach();
        if (! active)
            return;
        if (auto* found = findWindow (&going))
        {
            attach (found);
            lastFrame = RefreshClock::now();
            return;
        }
        stop();
        RefreshClock::getInstance().framesStopped();
    }

    void onFrame()
    {
        if (!active)
            return;
        const auto t = RefreshClock::now();
        lastFrame = t;
        // A tick at most at the clock's rate (less a little, for a display at that very rate).
        if (t - lastTick < 1.0 / RefreshClock::ticksPerSecond - 0.003)
            return;
        lastTick = t;
        const juce::ScopedValueSetter<bool> inside (inFrame, true);
        RefreshClock::getInstance().tickNow();
    }

    void timerCallback() override
    {
        if (!active)
        {
            // Stopped inside a frame: it lets go now.
            stopTimer();
            detach();
            return;
        }
        const auto t = RefreshClock::now();
        if (t - lastFrame < staleSeconds)
            return;
        if (auto* found = findWindow(); found != nullptr && found != window)
        {
            attach (found);
            lastFrame = lastTick = t;
            RefreshClock::getInstance().tickNow();
            return;
        }
        // No other window to ride (the one ridden closed or stopped drawing): the clock goes back to
        // its own timer. Ticking only now and then here would starve the poller it drives, and with
        // it every delayed action of the process (a knob's caption coming back, a request of the
        // audio thread).
        stop();
        RefreshClock::getInstance().framesStopped();
    }

    /** The window whose frames it rides, and the attachment to them. */
    juce::Component* window = nullptr;
    std::unique_ptr<juce::VBlankAttachment> attachment;
};
} // namespace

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

RefreshClock::~RefreshClock() { rest(); }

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
        unseen = false;
        rest();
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
    // Hidden, the clock stays at rest: its resting looks notice when a window can be seen again.
    if (!isTimerRunning() && !clients.isEmpty() && !unseen)
    {
        if (FrameRide::get().start())
            startTimer (FrameRide::markerMs);
        else
            startTimerHz (ticksPerSecond);
        // Awake, the clock polls for the poller on every other tick: one clock wakes the thread
        // instead of two on their own phases.
        if (poller != nullptr)
            (*poller)->setDrivenElsewhere (true);
        ticksSincePoll = 0;
    }
}

juce::Component* RefreshClock::getRiddenWindow() { return FrameRide::get().getWindow(); }

void RefreshClock::framesStopped()
{
    if (isTimerRunning() && getTimerInterval() == FrameRide::markerMs)
        startTimerHz (ticksPerSecond);
}

void RefreshClock::rest()
{
    FrameRide::get().stop();
    stopTimer();
    if (poller != nullptr)
        (*poller)->setDrivenElsewhere (false);
}

void RefreshClock::visitClients()
{
    const auto t = now();
    for (visiting = 0; visiting < clients.size(); ++visiting)
        clients.getUnchecked (visiting)->refreshTick (t);
    visiting = -1;
}

bool RefreshClock::noWindowCanBeSeen()
{
    auto& desktop = juce::Desktop::getInstance();
    bool anyWindow = false;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isVisible() && c->getPeer() != nullptr)
        {
            if (WindowOwnership::isViewable (*c))
                return false;
            anyWindow = true;
        }
    return anyWindow;
}

void RefreshClock::becomeUnseen()
{
    unseen = true;
    // A fade or move under way (a slot's buttons fading once the pointer left as the window was hidden) would
    // go on repainting the hidden window frame by frame: it ends at once, where it was going.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);
}

void RefreshClock::timerCallback()
{
    // A host may only hide a plug-in's window when the user closes it (Ardour does): the editor stays on
    // the desktop, visible as far as JUCE knows, and its views would go on working out and drawing frames
    // nobody sees for as long as the project is open. A few times a second the awake clock asks the window
    // system whether any window of ours can be seen; when none can, it rests until one can.
    if (++ticksSinceVisibilityLook >= ticksPerSecond / visibilityLooksPerSecond)
    {
        ticksSinceVisibilityLook = 0;
        if (noWindowCanBeSeen())
        {
            becomeUnseen();
            rest();
            return;
        }
    }
    movedThisTick = false;
    visitClients();
    if (poller != nullptr && ++ticksSincePoll >= ticksPerSecond / MessageThreadPoller::pollsPerSecond)
    {
        ticksSincePoll = 0;
        (*poller)->pollNow();
    }
    if (!movedThisTick && ++quietTicks >= quietTicksToRest)
    {
        rest();
        return;
    }

    // Woken before any window was on the screen (an editor that wakes it while it is built), the
    // clock ticks on its own timer: once a second it looks for a window's frames to ride instead.
    static int ownTicks = 0;
    if (isTimerRunning() && getTimerInterval() != FrameRide::markerMs && ++ownTicks >= ticksPerSecond)
    {
        ownTicks = 0;
        if (FrameRide::get().start())
            startTimer (FrameRide::markerMs);
    }
}

void RefreshClock::pollFromMessageThread()
{
    // Resting: a look now and then at whether live data started to move; a client that repaints
    // wakes the clock through keepAwake. A value a host set is looked at on the next poll: the
    // control must show it within a frame or two, and nothing else tells of it.
    if (isTimerRunning() || clients.isEmpty())
        return;
    // The poller ticks at its resting rate while nothing else wants more: each of its polls counts for the
    // ticks it replaces.
    const int ticks = poller != nullptr ? (*poller)->getTicksOfThisPoll() : 1;
    if (unseen)
    {
        // Hidden: only whether a window can be seen again is looked at; then the views catch up at once.
        if ((restingPolls += ticks) < pollsPerRestingLook)
            return;
        restingPolls = 0;
        if (noWindowCanBeSeen())
            return;
        unseen = false;
        keepAwake();
        return;
    }
    // A window minimised or hidden while the clock rests is noticed as well, a few times a second: views that
    // change on their own (the "Offline" box's dots) would otherwise go on painting it for nobody.
    static int pollsSinceVisibilityLook = 0; // (the clock is one for the process)
    if ((pollsSinceVisibilityLook += ticks) >= MessageThreadPoller::pollsPerSecond / visibilityLooksPerSecond)
    {
        pollsSinceVisibilityLook = 0;
        if (noWindowCanBeSeen())
        {
            becomeUnseen();
            return;
        }
    }
    const auto hostEdits = MidiParam::getHostEditGeneration();
    const bool hostMoved = hostEdits != lastHostEdits;
    lastHostEdits = hostEdits;
    if (!hostMoved && (restingPolls += ticks) < pollsPerRestingLook)
        return;
    restingPolls = 0;
    visitClients();
}

bool RefreshClock::isOnDisplay (const juce::Component& c)
{
    const juce::Component* top = &c;
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        // A panel put away stays visible, parked outside its parent or faded to nothing: what it
        // holds cannot be seen there either.
        if (!p->isVisible() || p->getAlpha() <= 0.0f)
            return false;
        if (auto* parent = p->getParentComponent();
            parent != nullptr && !p->isTransformed() && !parent->getLocalBounds().intersects (p->getBounds()))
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
