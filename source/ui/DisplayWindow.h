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

/** Shows a text in a DisplayWindow. Callable from any thread without waiting: off the message
    thread the text is handed over through a fixed lock-free mailbox and the window is made on the
    message thread; when the mailbox is full the message is dropped rather than blocking. */
void displayMessageWindow (juce::String text);

/** Number of messages handed over and not yet shown (for tests and diagnostics). */
int getNumPendingDisplayMessages();

/** A value bubble under a slider: listen to a slider with it (slider.addListener) and each change
    shows the slider's name and value just below the slider, then shrinks and fades the bubble out
    over two seconds. Shown only while enabled. */
class Tooltip : public ColorShiftingComponent, public juce::Slider::Listener, public juce::DeletedAtShutdown
{
public:
    explicit Tooltip (bool enabled = true);
    ~Tooltip() override;

    void sliderValueChanged (juce::Slider*) override;
    void paint (juce::Graphics&) override;

    bool enabled;
    juce::String text;
};

/** A panel that shows the tooltip of whatever component gets keyboard focus, while the host is in
    the foreground; it keeps its text when the focused component has none. */
class HelpWindow : public ColorShiftingComponent, public juce::FocusChangeListener
{
public:
    HelpWindow();
    ~HelpWindow() override;

    void globalFocusChanged (juce::Component* focusedComponent) override;
    void paint (juce::Graphics&) override;

    juce::String text;
};
