/*
 * Draws the title band and the edge bevel that editors share. Both functions keep no state and
 * take their colours from the component passed in.
 */
#include "effects/character/PanelHeader.h"

#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/Style.h"

#include <cmath>

void paintHeader (juce::Graphics& g, juce::Component* component, juce::String title, juce::Rectangle<float> area)
{
    if (component == nullptr)
        return;

    g.setColour (component->findColour (StyleSheet::headerBandColourId));
    g.fillRoundedRectangle (area, 4.0f);

    g.setFont (juce::Font (10.0f, juce::Font::italic));
    g.setColour (component->findColour (StyleSheet::headerTextColourId));
    // Ten pixels stay free at either end; a band narrower than 20 gets a text width of 0, not a
    // negative one.
    const juce::Rectangle<float> textArea (area.getX() + 10.0f, area.getY(), juce::jmax (area.getWidth() - 20.0f, 0.0f),
                                           juce::jmax (area.getHeight(), 0.0f));
    g.drawText (title.toUpperCase(), textArea, juce::Justification::centred, false);
}

void paintScreenLitBevel (juce::Graphics& g, juce::Component* component, int w, int h)
{
    // One bevel for every panel: the shared panel drawing's.
    paintBevel (g, component, w, h);
}
