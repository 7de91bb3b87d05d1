#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one clock of everything on screen that moves: a single message-thread timer, shared by every
    editor of the process, that visits the views registered with it. A view that shows live data
    (a meter, a scope, a knob under modulation, the keyboard) registers while it lives and, on each
    tick, looks whether what it draws has changed; only then does it repaint, and only its own area.
    The timer runs only while some view is registered.

    Hundreds of timers of their own (one per knob, meter and panel) cost the message thread more in
    bookkeeping than the drawing they trigger, and could not be made to rest together. Message
    thread only. */
class RefreshClock : private juce::Timer
{
public:
    /** A view driven by the clock. It leaves the clock when destroyed. */
    class Client
    {
    public:
        Client() = default;
        virtual ~Client();
        /** Called on every tick; now is the clock's time in seconds. */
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

    static RefreshClock& getInstance();

    int getNumClients() const noexcept { return clients.size(); }
    /** Runs one tick at once, as the timer would (tests). */
    void tickNow() { timerCallback(); }

    /** Seconds on the high-resolution clock. */
    static double now() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

    /** Whether a component would be seen if its window is: it and every parent are visible and its
        top-level component is on the desktop. Unlike juce::Component::isShowing it asks the window
        system nothing (no round trip to the X server), so paint and ticks may call it freely. */
    static bool isOnDisplay (const juce::Component& c);

private:
    RefreshClock() = default;
    ~RefreshClock() override;
    void timerCallback() override;
    void add (Client* c);
    void remove (Client* c);

    juce::Array<Client*> clients;
    int visiting = -1;

    JUCE_DECLARE_NON_COPYABLE (RefreshClock)
};
