#pragma once

#include <juce_graphics/juce_graphics.h>

/** The look every curve graph shares (waveforms, filter responses, envelopes, sequences): the area
    between the first sub-path of a fitted curve and the baseline zeroY, strongest far from it and
    clear on it, then the curve stroked with a radial gradient from the centre, both in the contrast
    colour of background (its brightness turned half way round). */
void paintCurveArea (juce::Graphics& g, const juce::Path& fitted, float zeroY, float width, float height,
                     juce::Colour background, float strokeWidth = 1.5f);

/** The contrast colour curves are drawn in over background. */
juce::Colour curveColourOver (juce::Colour background);
/** The area part of paintCurveArea alone. */
void fillCurveArea (juce::Graphics& g, const juce::Path& fitted, float zeroY, float height, juce::Colour background);
/** The radial gradient paintCurveArea strokes the curve with in a picture of width by height. */
juce::ColourGradient curveStrokeGradient (juce::Colour background, float width, float height);
