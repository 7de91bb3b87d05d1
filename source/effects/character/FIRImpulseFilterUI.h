#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

class ConvolutionProcessor;
class VM_Slider;

/** The impulse frame of a convolution engine: a shaded, outlined box that brightens under the pointer and with
    keyboard focus, redrawn twice a second. Message thread only. */
class IR_Histogram : public juce::Component, private juce::Timer
{
public:
    explicit IR_Histogram (ConvolutionProcessor* processor);
    ~IR_Histogram() override;

    void paint (juce::Graphics& g) override;
    /** The frame's top and bottom colours as paint uses them now. */
    std::pair<juce::Colour, juce::Colour> frameColours() const;

    ConvolutionProcessor* processor;

private:
    void timerCallback() override { repaint(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IR_Histogram)
};

/** The convolution engine's editor ("Impulse Tester"): one knob per engine parameter and the impulse frame. */
class FIRImpulseFilterUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::ChangeListener
{
public:
    explicit FIRImpulseFilterUI (ConvolutionProcessor* processor);
    ~FIRImpulseFilterUI() override;

    void resized() override;
    /** The panel's background under the knob and the frame. */
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button*) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    juce::OwnedArray<VM_Slider> knobs;
    IR_Histogram histogram;
    ConvolutionProcessor* processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FIRImpulseFilterUI)
};
