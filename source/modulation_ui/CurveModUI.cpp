/*
 * Binds a CurveMod's curve and parameters to an editor and three knobs, and polls the play marker
 * to repaint the curve alone.
 */
#include "modulation_ui/CurveModUI.h"

// The modulator must not be null: its members are bound right here.
CurveModUI::CurveModUI (CurveMod* m)
    : AutoModUI (m)
    , curveMod (m)
    , curveEditor (&m->curve)
    , rateSlider (&m->rate)
    , depthSlider (&m->depth)
    , loopModeSlider (&m->loopMode)
{
    for (auto* c : std::initializer_list<juce::Component*> {&curveEditor, &rateSlider, &depthSlider, &loopModeSlider})
        addAndMakeVisible (c);
    ticker.start (33);
}

// Stopped first, so no look runs while the members it uses are being destroyed.
CurveModUI::~CurveModUI() { ticker.stop(); }

void CurveModUI::timerCallback()
{
    const float marker = curveMod->curve.playMarker.load();
    if (marker != lastMarker)
    {
        lastMarker = marker;
        curveEditor.repaint();
    }
}

void CurveModUI::resized()
{
    const auto b = getLocalBounds();
    // At 310 by 200, c is 140: the curve gets 300 by 130 at (5, 5), the knobs 50 px of height from
    // y 145.
    const int c = juce::jmin (b.getHeight(), (int) (0.7 * b.getHeight()));
    const int W = juce::jmax (b.getWidth() - 10, 0);
    curveEditor.setBounds (b.getX() + 5, b.getY() + 5, W, juce::jmax (c - 10, 0));
    const int y = b.getY() + c + 5, h = juce::jmax (b.getHeight() - c - 10, 0);
    const int third = W / 3;
    rateSlider.setBounds (b.getX() + 5, y, third, h);
    depthSlider.setBounds (rateSlider.getRight(), y, juce::jmin (W - third, third), h);
    // Takes what the division left over: a W of 200 splits into 66, 66 and 68.
    loopModeSlider.setBounds (depthSlider.getRight(), y, W - rateSlider.getWidth() - depthSlider.getWidth(), h);
}
