#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a window of ours on the desktop wholly on its screen once the window manager has placed or
    resized it. The manager has the last word on where a window stands: it may shift a window that the
    app sized to reach the screen's edge, or map it elsewhere than asked, and on a busy machine that
    comes after the app's own checks. So a while after every move or resize, and again a little later,
    the window system itself is asked where the window stands (what JUCE was last told can be older);
    a window reaching past the free area of its screen is moved back inside it, no larger than it.
    Never while a mouse button is held (the user may be dragging it), and at most a few times in a row
    for one placing, so that a manager that insists wins rather than a tug of war.

    Message thread only. */
class ScreenKeeper : private juce::ComponentListener, private juce::Timer
{
public:
    explicit ScreenKeeper (juce::Component& window);
    ~ScreenKeeper() override;

    /** Looks again soon: the window was just shown, moved or resized by the app. */
    void watchPlacing();

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void componentVisibilityChanged (juce::Component&) override { watchPlacing(); }
    void componentBeingDeleted (juce::Component&) override { stopTimer(); }
    void timerCallback() override;
    void check();

    juce::Component::SafePointer<juce::Component> window;
    int checksLeft = 0, correctionsLeft = 0;
    bool correcting = false;

    JUCE_DECLARE_NON_COPYABLE (ScreenKeeper)
};
