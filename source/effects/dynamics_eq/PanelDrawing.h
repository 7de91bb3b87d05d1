#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/Style.h" // paintShine

#include <functional>

/** The drawing routines the effects' panels share. Colours are the StyleSheet's custom ids, looked
    up on the component passed in. Message thread, inside paint; no state between calls. */

/** One section header: a radial wash from colour 10020 to 10001, the text in upper case (10 px
    italic, colour 10008, ellipsis when too long) and a thin line under it. */
void paintHeader2 (juce::Graphics& g, juce::Component* component, juce::String text, juce::Rectangle<float> r);

/** The small title band over a group of controls: a rounded fill (corner 4) in colour 10031 with the
    title in upper case (10 px italic, colour 10032) centred in the band less 10 px at either side,
    never shortened. Colours come from the component, so a header follows its panel's palette. */
void paintHeader (juce::Graphics& g, juce::Component* component, juce::String title, juce::Rectangle<float> area);

/** The screen-lit bevel: four 4-px edge strips over the w x h rectangle at the origin, shaded by
    where component sits on its monitor. */
void paintBevel (juce::Graphics& g, juce::Component* component, int w, int h);

/** The light angle of the bevel: atan2 (monitor centre x - right edge, vertical centre), in screen
    pixels. */
float bevelLightAngle (juce::Component* component);

/** Level lines across area at the given dB, each labelled at its left in a 10 px font ("+12", "0 dB",
    "-24"), the 0 dB line the stronger; yOf gives a level's height. */
void paintLevelScale (juce::Graphics& g, juce::Colour text, juce::Rectangle<float> area, std::initializer_list<float> levels,
                      const std::function<float (float)>& yOf);

/** A frequency's label ("100", "1k") in a 10 px font, centred on x at the foot of area. */
void paintFrequencyLabel (juce::Graphics& g, juce::Colour text, juce::Rectangle<float> area, float x, float hz);
