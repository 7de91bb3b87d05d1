#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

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
