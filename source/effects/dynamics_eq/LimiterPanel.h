/*
 * Gives an editor a small switch for a limiter it does not own: a click writes straight into the
 * limiter's flag, and each paint reads the flag back, so a change made elsewhere shows at the next
 * repaint. The limiter must outlive the panel.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/Limiter.h"
#include "ui/ColorShiftingComponent.h"

/** A compact panel of a SimpleLimiter for the equaliser and shaper editors: its on/off switch and a caption
    written upwards along the left edge. Message thread only. */
class LimiterPanel : public ColorShiftingComponent
{
public:
    explicit LimiterPanel (SimpleLimiter& l)
        : limiter (l)
    {
        addAndMakeVisible (enable);
        enable.setClickingTogglesState (true);
        enable.setToggleState (limiter.useLimiter.load(), juce::dontSendNotification);
        enable.onClick = [this] { limiter.useLimiter = enable.getToggleState(); };
    }

    void resized() override { enable.setBounds (0, 0, 20, 20); }

    void paint (juce::Graphics& g) override
    {
        refreshColors();
        /* Silent, so showing the state cannot fire onClick and write it back. */
        enable.setToggleState (limiter.useLimiter.load(), juce::dontSendNotification);
        g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.66f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
        g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.6f));
        g.setFont (juce::Font (10.0f, juce::Font::italic));
        juce::Graphics::ScopedSaveState state (g);
        /* A quarter turn about the bottom left corner takes (x, height + d) to (d, height - x):
           the caption climbs the left edge and stops 24 pixels below the top, clear of the button. */
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 0.0f, (float) getHeight()));
        g.drawText ("LIMITER", juce::Rectangle<float> (0.0f, (float) getHeight(), (float) getHeight() - 24.0f, 14.0f),
                    juce::Justification::centredLeft, false);
    }

    SimpleLimiter& limiter;
    juce::TextButton enable{"on"};
};
