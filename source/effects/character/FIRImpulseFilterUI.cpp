/*
 * Draws the convolution editor: a knob for each parameter and a decorative impulse frame, which
 * shows colours and no sample data. The frame repaints on its own timer and works out its colours
 * afresh in each paint.
 */
#include "effects/character/FIRImpulseFilterUI.h"

#include "effects/character/FIRImpulseFilter.h"
#include "ui/VM_Slider.h"

IR_Histogram::IR_Histogram (ConvolutionProcessor* p)
    : processor (p)
{
    setName ("IR_Histogram");
    // These ticks bring hover and focus changes to the screen, up to half a second late.
    startTimer (500);
    setOpaque (true);
}

IR_Histogram::~IR_Histogram()
{
    stopTimer();
}

// The factors multiply: with pointer and focus together the top colour's brightness is scaled by
// 0.5 * 1.2 * 1.4 = 0.84.
std::pair<juce::Colour, juce::Colour> IR_Histogram::frameColours() const
{
    auto top = findColour (StyleSheet::controlColourId).withMultipliedBrightness (0.5f);
    auto bottom = findColour (StyleSheet::surfaceColourId).withRotatedHue ((float) getWidth() / 15000.0f);
    if (isMouseOverOrDragging())
    {
        top = top.withMultipliedBrightness (1.2f);
        bottom = bottom.withMultipliedBrightness (1.25f);
    }
    if (hasKeyboardFocus (false))
    {
        bottom = bottom.withMultipliedBrightness (1.5f);
        top = top.withMultipliedBrightness (1.4f);
    }
    return {top, bottom};
}

void IR_Histogram::paint (juce::Graphics& g)
{
    if (getWidth() < 8 || getHeight() < 8)
        return;
    // An opaque component owns every pixel of its bounds: the inside is the panels' deep background.
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    const auto [top, bottom] = frameColours();
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) getHeight(), false));
    g.drawRect (getLocalBounds(), 2);
}

FIRImpulseFilterUI::FIRImpulseFilterUI (ConvolutionProcessor* p)
    : histogram (p),
      processor (p)
{
    setName ("FIRImpulseFilterUI");
    addAndMakeVisible (histogram);
    for (int i = 0; i < p->getNumParams(); ++i)
    {
        // Added after the frame, so the first knob lies in front where the two overlap.
        auto* knob = knobs.add (new VM_Slider (p->getControlParameter (i)));
        addAndMakeVisible (knob);
    }
    // Comes last because it triggers resized, which places the children.
    setSize (300, 120);
}

FIRImpulseFilterUI::~FIRImpulseFilterUI() = default;

void FIRImpulseFilterUI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void FIRImpulseFilterUI::resized()
{
    if (!knobs.isEmpty())
        knobs[0]->setBounds (10, 10, 20, 100);
    // At 300 by 120 the frame is 280 by 70, starting at y = 48.
    histogram.setBounds (10, getHeight() - 72, getWidth() - 20, 70);
}
