#include "modulation_ui/CurveModUI.h"

#include "modulation/CurveMod.h"

CurveModUI::CurveModUI (CurveMod* mod)
    : keepAlive (mod)
    , curveEditor (mod->curve)
    , rate (mod->rate)
    , depth (mod->depth)
    , loopMode (mod->loopMode)
{
    for (auto* c : std::initializer_list<juce::Component*>{&curveEditor, &rate, &depth, &loopMode})
        addAndMakeVisible (c);

    setSize (420, 220);
    startTimerHz (30); // the play marker moves with the audio
}

CurveModUI::~CurveModUI()
{
    stopTimer();
}

void CurveModUI::timerCallback()
{
    curveEditor.repaint();
}

void CurveModUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void CurveModUI::resized()
{
    auto area = getLocalBounds().reduced (6);
    auto knobs = area.removeFromBottom (90);
    curveEditor.setBounds (area.withTrimmedBottom (4));
    layOutInRow ({&rate, &depth, &loopMode}, knobs);
}
