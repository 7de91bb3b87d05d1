#include "ui/FFTUI.h"

#include "synth/FFT.h"

FFTGraphView::FFTGraphView (FFTProcessor* analyser)
    : processor (analyser)
{
    setWantsKeyboardFocus (false);
    setInterceptsMouseClicks (false, false);
    setSize (300, 300);
    startTimerHz (maxFps);
}

FFTGraphView::~FFTGraphView()
{
    stopTimer();
}

int FFTGraphView::bandsForWidth (int width)
{
    if (width > 2048)
        return 1024;
    if (width > 512)
        return 512;
    return 256;
}

void FFTGraphView::update()
{
    if (processor == nullptr)
        return;

    const int bands = bandsForWidth (getWidth());
    auto& curveValues = differenceMode ? processor->getMelDiffSpec (bands) : processor->getMelSpectrum (bands, true);
    points.resize (bands);
    for (int i = 0; i < bands; ++i)
        points.setUnchecked (i, i < curveValues.size() ? curveValues.getUnchecked (i) : 0.0f);

    const float w = (float) getWidth(), h = (float) getHeight();
    curve.clear();
    curve.startNewSubPath (0.0f, h);
    for (int i = 0; i < bands; ++i)
    {
        const float value = juce::jmax (0.0f, points.getUnchecked (i));
        const float y = differenceMode ? h * 0.5f * (1.0f - juce::jlimit (-1.0f, 1.0f, points.getUnchecked (i)))
                                       : h * (1.0f - juce::jlimit (0.0f, 1.0f, value * 0.5f));
        curve.lineTo (w * (float) i / (float) juce::jmax (1, bands - 1), y);
    }
    curve.lineTo (w, h);
    curve.closeSubPath();
}

void FFTGraphView::resized()
{
    if (getWidth() > 0 && getHeight() > 0)
        trail = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
}

void FFTGraphView::paint (juce::Graphics& g)
{
    if (getWidth() < 50 || getHeight() < 50 || !trail.isValid())
        return;

    {
        // Earlier curves fade away at every paint.
        juce::Graphics trailGraphics (trail);
        trail.multiplyAllAlphas (fadeMultiple);
        trailGraphics.setColour (colour.withAlpha (0.3f));
        trailGraphics.fillPath (curve);
    }
    g.drawImageAt (trail, 0, 0);
    g.setColour (colour.brighter (0.4f));
    g.strokePath (curve, juce::PathStrokeType (1.5f));
}

void FFTGraphView::timerCallback()
{
    if (!isShowing())
        return;
    update();
    repaint();
}
