#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MessageThreadPoller.h"
#include "ui/DrawnValues.h"

#include <functional>
#include <memory>
#include <vector>

/** The one clock of everything on screen that moves: a single message-thread timer, shared by every
    editor of the process, that visits the views registered with it. A view that shows live data
    (a meter, a scope, a knob under modulation, the keyboard) registers while it lives and, on each
    tick, looks whether what it draws has changed; only then does it repaint, and only its own area.

    A view that repaints for a change says so (keepAwake). When a second passes in which none did,
    the clock rests: its timer stops, and the views are looked at only on a few of the ticks of the
    process's message-thread poller (ten a second, at its resting rate), so that live data that starts to move
    again (a note played, a meter rising) is seen within a tenth of a second and wakes the clock.
    Anything on the message thread that is about to change what views show (a knob moved by the
    user) wakes it at once with keepAwake.

    Hundreds of timers of their own (one per knob, meter and panel) cost the message thread more in
    bookkeeping than the drawing they trigger, and could not be made to rest together. Message
    thread only. */
class RefreshClock : private juce::Timer, private MessageThreadPoller::Client
{
public:
    /** A view driven by the clock. It leaves the clock when destroyed. */
    class Client
    {
    public:
        Client() = default;
        virtual ~Client();
        /** Called on every tick; now is the clock's time in seconds. A client that repaints for a
            change calls RefreshClock::getInstance().keepAwake(). */
        virtual void refreshTick (double now) = 0;

        /** Joins the clock (again); a client joins once however often it is called. */
        void startRefreshing();
        void stopRefreshing();
        bool isRefreshing() const noexcept { return refreshing; }

    private:
        bool refreshing = false;
        JUCE_DECLARE_NON_COPYABLE (Client)
    };

    /** Ticks per second: a display's rate, so that a view limited to 40 frames a second gets one
        every second tick, as it did from the display's own vertical blank. */
    static constexpr int ticksPerSecond = 60;
    /** Ticks in a row in which nothing moved before the clock rests. */
    static constexpr int quietTicksToRest = ticksPerSecond;
    /** While resting, the views are looked at on every this many polls of the message-thread poller. */
    static constexpr int pollsPerRestingLook = 3;
    /** How often the awake clock asks the window system whether any window of ours can be seen. */
    static constexpr int visibilityLooksPerSecond = 4;

    static RefreshClock& getInstance();

    int getNumClients() const noexcept { return clients.size(); }
    /** Runs one tick at once, as the timer would (tests). */
    void tickNow() { timerCallback(); }

    /** Something shown moved or is about to: the clock ticks at its full rate for at least another
        second. */
    void keepAwake();
    /** The window whose frames drove the awake clock went away or stopped drawing: the clock ticks on
        its own timer again (and looks for another window to ride once a second). */
    void framesStopped();
    /** True while the timer runs at the display's rate. */
    bool isAwake() const noexcept { return isTimerRunning(); }
    /** True while every window of ours on the desktop is hidden by the window system (a host that hides
        a closed plug-in window instead of closing it): the clock rests and visits no view until one can be
        seen again. */
    bool isUnseen() const noexcept { return unseen; }
    /** The window whose frames the clock rides, null when none (tests). Any editor's window may be
        the one: when it goes or hides, the clock rides another at once. */
    static juce::Component* getRiddenWindow();

    /** Seconds on the high-resolution clock. */
    static double now() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

    /** Whether a component would be seen if its window is: it and every parent are visible, not
        faded out and within their parents' bounds, and its top-level component is on the desktop. Unlike juce::Component::isShowing it asks the window
        system nothing (no round trip to the X server), so paint and ticks may call it freely. */
    static bool isOnDisplay (const juce::Component& c);

private:
    RefreshClock() = default;
    ~RefreshClock() override;
    void timerCallback() override;
    void pollFromMessageThread() override;
    /** Its resting looks come ten times a second: the poller may tick at its resting rate for it. */
    bool isContentWithRestingPolls() const override { return true; }
    void visitClients();
    /** True when there is a window of ours on the desktop and the window system shows none of them. */
    static bool noWindowCanBeSeen();
    /** No window of ours can be seen: the views rest until one can. */
    void becomeUnseen();
    /** Stops the timer and hands the polls back to the poller's own timer. */
    void rest();
    void add (Client* c);
    void remove (Client* c);

    juce::Array<Client*> clients;
    int visiting = -1;
    int quietTicks = 0;
    int restingPolls = 0;
    int ticksSincePoll = 0;
    /** The hosts' edits of parameter values last seen by a resting look. */
    uint32_t lastHostEdits = 0;
    bool movedThisTick = false;
    bool unseen = false;
    int ticksSinceVisibilityLook = 0;
    /** Held while any client is registered: the poller looks at resting views. */
    std::unique_ptr<juce::SharedResourcePointer<MessageThreadPoller>> poller;

    JUCE_DECLARE_NON_COPYABLE (RefreshClock)
};

/** The common client: a view that, on every everyTicks-th tick, reads what it draws into numbers
    and, while it can be seen, repaints only when they changed. A widget holds one as a member. */
class WatchedView : public RefreshClock::Client
{
public:
    /** read fills the numbers the view's picture depends on (it starts empty). */
    using Reader = std::function<void (std::vector<float>&)>;

    WatchedView (juce::Component& viewToRepaint, int everyTicks, Reader read);

    void refreshTick (double now) override;
    /** Reads now and repaints on a change, as a tick would; true when it repainted. */
    bool lookNow();

private:
    juce::Component& view;
    const unsigned every;
    Reader reader;
    unsigned ticks = 0;
    std::vector<float> values;
    DrawnValues drawn;

    JUCE_DECLARE_NON_COPYABLE (WatchedView)
};
