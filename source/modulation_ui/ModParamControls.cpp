/*
 * Ties plain sliders and toggle buttons to parameters in both directions. A user action is wrapped
 * in a gesture and sent with updateValue, and the parameter's change message then sets the control
 * without a notification, which keeps the two from answering each other endlessly. The controls
 * hold the parameter by reference and unregister in their destructors, so the parameter has to
 * outlive them.
 */
#include "modulation_ui/ModParamControls.h"

ModParamKnob::ModParamKnob (MidiParam& p)
    : param (p)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 16);
    slider.setRange (0.0, 1.0);
    // The slider itself runs from 0 to 1; these two functions turn that into the parameter's own
    // units for display and back for typed text. They are set before refresh so that the first
    // text already uses them.
    slider.textFromValueFunction = [this] (double v)
    { return juce::String (param.convertFrom0to1 ((float) v), 2) + " " + param.getUnits(); };
    slider.valueFromTextFunction = [this] (const juce::String& text)
    { return (double) param.convertTo0to1 (text.getFloatValue()); };
    slider.onDragStart = [this] { param.startGesture(); };
    slider.onDragEnd = [this] { param.endGesture(); };
    slider.onValueChange = [this] { param.updateValue ((float) slider.getValue(), true, 0.0); };
    addAndMakeVisible (slider);

    // Registered before the first refresh, so a change that comes in between is not missed.
    param.addChangeListener (this);
    refresh();
}

ModParamKnob::~ModParamKnob()
{
    param.removeChangeListener (this);
}

void ModParamKnob::resized()
{
    slider.setBounds (getLocalBounds().withTrimmedTop (14));
}

void ModParamKnob::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (12.0f);
    g.drawFittedText (param.getName (64), getLocalBounds().removeFromTop (14), juce::Justification::centred, 1);
}

void ModParamKnob::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void ModParamKnob::refresh()
{
    slider.setValue (param.getValue(), juce::dontSendNotification);
    // Setting a value equal to the old one leaves the text alone, so it is renewed here in any
    // case.
    slider.updateText();
}

//==============================================================================
ModParamSwitch::ModParamSwitch (MidiParam& p)
    : juce::ToggleButton (p.getName (64))
    , param (p)
{
    setToggleState (param.getParamValue() >= 0.5f, juce::dontSendNotification);
    param.addChangeListener (this);
}

ModParamSwitch::~ModParamSwitch()
{
    param.removeChangeListener (this);
}

void ModParamSwitch::clicked()
{
    // The button has already flipped when this runs, so the new state is what gets sent. Start and
    // end surround the one update to make a click a complete gesture.
    param.startGesture();
    param.updateValue (getToggleState() ? 1.0f : 0.0f, true, 0.0);
    param.endGesture();
}

void ModParamSwitch::changeListenerCallback (juce::ChangeBroadcaster*)
{
    setToggleState (param.getParamValue() >= 0.5f, juce::dontSendNotification);
}

//==============================================================================
void layOutInRow (juce::Array<juce::Component*> components, juce::Rectangle<int> area, int gap)
{
    // Also keeps the division below from dividing by zero.
    if (components.isEmpty())
        return;

    // Three components in 300 with gaps of 4 get 97 each; the one pixel left over stays free at
    // the right.
    const int width = (area.getWidth() - gap * (components.size() - 1)) / components.size();
    for (auto* c : components)
    {
        c->setBounds (area.removeFromLeft (width));
        area.removeFromLeft (gap);
    }
}
