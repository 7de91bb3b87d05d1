#pragma once

#include <juce_graphics/juce_graphics.h>

/** The look every curve graph shares (waveforms, filter responses, envelopes, sequences): the area
    between the first sub-path of a fitted curve and the baseline zeroY, strongest far from it and
    clear on it, then the curve stroked with a radial gradient from the centre, both in the contrast
    colour of background (its brightness turned half way round). */
void paintCurveArea (juce::Graphics& g, const juce::Path& fitted, float zeroY, float width, float height,
                     juce::Colour background, float strokeWidth = 1.5f);
