#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/ParameterReferencer.h"

/** A rotary knob bound to one MidiParam: drags are gestures on the parameter, and the knob follows the
    parameter's change messages. The modulator editors use it until the toolkit's own knob replaces it. */
class ModParamKnob : public juce::Component, private juce::ChangeListener
{
public:
    explicit ModParamKnob (MidiParam& p);
    ~ModParamKnob() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    juce::Slider slider;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void refresh();

    MidiParam& param;
};

/** An on/off switch bound to a boolean MidiParam ("Sync", "Range"). */
class ModParamSwitch : public juce::ToggleButton, private juce::ChangeListener
{
public:
    explicit ModParamSwitch (MidiParam& p);
    ~ModParamSwitch() override;

    using juce::ToggleButton::clicked;
    void clicked() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    MidiParam& param;
};

/** Lays components out side by side, each the same width, inside area. */
void layOutInRow (juce::Array<juce::Component*> components, juce::Rectangle<int> area, int gap = 4);
