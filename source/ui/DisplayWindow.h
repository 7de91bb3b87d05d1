#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

/** The transient message pop-up: a small borderless window with one line of text in the middle of
    the main display that shrinks and fades out over two seconds, then deletes itself. */
class DisplayWindow : public ColorShiftingComponent, public juce::Timer, public juce::DeletedAtShutdown
{
public:
    DisplayWindow (juce::String text, bool unused = true);
    ~DisplayWindow() override;

    void timerCallback() override;
    void paint (juce::Graphics&) override;

    const juce::String& getText() const noexcept { return text; }
    /** Timer ticks counted since the window went onto the desktop. */
    float getTicks() const noexcept { return ticks; }
    /** Runs the shrink-and-fade animation once the window is on the desktop. */
    juce::ComponentAnimator& getAnimator() noexcept { return *animator; }

private:
    float ticks = 0.0f;
    juce::String text;
    std::unique_ptr<juce::ComponentAnimator> animator;

    JUCE_DECLARE_NON_COPYABLE (DisplayWindow)
};

/** Shows a text in a DisplayWindow where this process can show windows (ScreenAccess), and writes it
    to the log where it cannot (no display, or a host that has not shown our editor). Callable from
    any thread without waiting: off the message thread the text is handed over through a fixed
    lock-free mailbox and the window is made on the message thread; when the mailbox is full the
    message is dropped rather than blocking. */
void displayMessageWindow (juce::String text);

/** Number of messages handed over and not yet shown (for tests and diagnostics). */
int getNumPendingDisplayMessages();
