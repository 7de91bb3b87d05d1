#include "modulation_ui/WaveGenModUI.h"

WaveGenModUI::WaveGenModUI (WaveGenMod* mod)
    : keepAlive (mod)
    , graph (mod->generator)
    , freq (mod->freqParam)
    , amp (mod->ampParam)
    , skew (mod->skewParam)
    , phase (mod->phaseParam)
    , sync (mod->syncParam)
    , range (mod->rangeParam)
{
    for (auto* c : std::initializer_list<juce::Component*>{&graph, &freq, &amp, &skew, &phase, &sync, &range})
        addAndMakeVisible (c);

    setSize (420, 220);
    startTimerHz (30);
}

WaveGenModUI::~WaveGenModUI()
{
    stopTimer();
}

void WaveGenModUI::resized()
{
    auto area = getLocalBounds().reduced (6);
    auto switches = area.removeFromBottom (24);
    auto knobs = area.removeFromBottom (90);
    graph.setBounds (area);
    layOutInRow ({&freq, &amp, &skew, &phase}, knobs);
    layOutInRow ({&sync, &range}, switches);
}

void WaveGenModUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void WaveGenModUI::timerCallback()
{
    graph.repaint();
}

//==============================================================================
WaveGenModUI::WaveGraph::WaveGraph (juce::ReferenceCountedObjectPtr<WaveGenerator> g)
    : generator (std::move (g))
{
}

void WaveGenModUI::WaveGraph::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillRoundedRectangle (bounds, 4.0f);
    if (generator == nullptr || bounds.isEmpty())
        return;

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    const float midY = bounds.getCentreY();
    const float halfHeight = bounds.getHeight() * 0.45f;

    juce::Path wave;
    const int points = juce::jmax (2, (int) bounds.getWidth());
    for (int i = 0; i < points; ++i)
    {
        const float angle = twoPi * (float) i / (float) points;
        const float value = generator->getValueAt (generator->skewAngle (angle)) * generator->volume;
        const float x = bounds.getX() + bounds.getWidth() * (float) i / (float) (points - 1);
        const float y = midY - value * halfHeight;
        if (i == 0)
            wave.startNewSubPath (x, y);
        else
            wave.lineTo (x, y);
    }

    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.drawHorizontalLine ((int) midY, bounds.getX(), bounds.getRight());
    g.setColour (juce::Colours::white);
    g.strokePath (wave, juce::PathStrokeType (1.5f));

    const float markerX = bounds.getX() + bounds.getWidth() * std::fmod (generator->currentAngle, twoPi) / twoPi;
    g.setColour (juce::Colours::gold);
    g.drawVerticalLine ((int) markerX, bounds.getY(), bounds.getBottom());
}
