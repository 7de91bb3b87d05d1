#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The small title band editors put over a group of controls: a rounded fill in the component's
    header colour (10031) with the title in upper case, 10 px italic, in its header text colour
    (10032). The colours are looked up on the component, so a header follows its panel's shifted
    palette. Called from a component's paint; message thread only. */
void paintHeader (juce::Graphics& g, juce::Component* component, juce::String title, juce::Rectangle<float> area);

/** Four 4-pixel shaded strips along the edges of a w x h rectangle at the painted component's
    origin, lit from where the component sits on its monitor: the strips take colour 10001 with a
    brightness that follows the angle from the component's right edge to the monitor's centre. */
void paintScreenLitBevel (juce::Graphics& g, juce::Component* component, int w, int h);
