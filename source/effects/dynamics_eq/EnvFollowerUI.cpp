/*
 * Turns the follower's queued level and envelope values into two scaled paths, and lays out the
 * editor around them. The timer checks whether the queues hold anything and asks for a repaint;
 * paint() then reads the values into two rings, so painting changes state as well as drawing it.
 * Processor and threshold are plain borrowed pointers, so both have to outlive these components.
 * Presses and drags share one route to the threshold parameter.
 */
#include "effects/dynamics_eq/EnvFollowerUI.h"

#include "effects/dynamics_eq/EnvelopeFollower.h"
#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/VM_Slider.h"

EnvGraph::EnvGraph (EnvFollowerProcessor* p, MidiParam* t)
    : processor (p),
      threshold (t)
{
    // Filling both rings up front gives paint() a full history to index before any value has
    // arrived.
    levelRing.insertMultiple (0, 0.0f, historyLength);
    envelopeRing.insertMultiple (0, 0.0f, historyLength);
    startTimer (40);
}

EnvGraph::~EnvGraph()
{
    stopTimer();
}

void EnvGraph::timerCallback()
{
    // Only new values change the picture.
    auto ready = [] (const LockFreeQueue::Ptr& q) { return q != nullptr && q->getNumReady() > 0; };
    if (processor != nullptr && (ready (processor->levelHistory) || ready (processor->envelopeHistory)))
        repaint();
}

void EnvGraph::paint (juce::Graphics& g)
{
    refreshColors();
    const int W = getWidth(), H = getHeight();
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));

    if (processor != nullptr)
    {
        // The write position moves on by what the queue returns and wraps at 300: position 290
        // plus 25 values gives 315, which becomes 15.
        if (auto& q = processor->levelHistory; q != nullptr)
            levelWrite = (levelWrite + q->readToArray (&levelRing, levelWrite)) % historyLength;
        if (auto& q = processor->envelopeHistory; q != nullptr)
            envelopeWrite = (envelopeWrite + q->readToArray (&envelopeRing, envelopeWrite)) % historyLength;
    }

    // The floor of the level plot sits 15 dB under the threshold: at -40 dB, e is -55, so a level
    // of -70 is drawn at y = 55 and one of -20 at y = 20. Without a threshold parameter the floor
    // is -100.
    const float e = threshold != nullptr ? juce::jlimit (-100.0f, 0.0f, threshold->getParamValue() - 15.0f) : -100.0f;
    juce::Path level, envelope;
    // The lone point at 0 draws nothing but stays in the path's bounds, so that the scaling below
    // keeps 0 in view however quiet the history is.
    level.startNewSubPath (0.0f, 0.0f);
    level.startNewSubPath (0.0f, -e);
    envelope.startNewSubPath (0.0f, 0.0f);
    envelope.startNewSubPath (0.0f, 1.0f);
    for (int i = 0; i < historyLength; ++i)
    {
        level.lineTo ((float) i, -juce::jmax (levelRing[(levelWrite + i + 1) % historyLength], e));
        envelope.lineTo ((float) i, envelopeRing[(envelopeWrite + i + 1) % historyLength]);
    }
    level.lineTo ((float) (historyLength - 1), -e);
    level.closeSubPath();
    envelope.lineTo ((float) (historyLength - 1), 1.0f);

    // Scaling to fit divides by the height of the bounds, so a path with practically no height
    // must not get there.
    if (level.getBounds().getHeight() >= 0.01f && envelope.getBounds().getHeight() >= 0.01f)
    {
        const auto third = H / 3;
        level.applyTransform (level.getTransformToScaleToFit (juce::Rectangle<float> (4.0f, (float) third, (float) W - 8.0f,
                                                                                      (float) (2 * H / 3) - 8.0f),
                                                              false));
        envelope.applyTransform (envelope.getTransformToScaleToFit (juce::Rectangle<float> (4.0f, 8.0f, (float) W - 8.0f, (float) third),
                                                                    false));
        g.setColour (findColour (StyleSheet::textColourId).withBrightness (0.4f));
        g.strokePath (level, juce::PathStrokeType (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        g.setColour (findColour (StyleSheet::highlightColourId).withBrightness (0.4f));
        g.strokePath (envelope, juce::PathStrokeType (1.1f));

        g.setColour (juce::Colours::lightgrey.withAlpha (0.77f));
        const auto y = (float) (H / 3 + 2 * H / 3);
        g.drawLine (0.0f, y, (float) W, y);

        paintBevel (g, this, W, H);
        paintShine (g, this);
    }
}

void EnvGraph::setThresholdFrom (float y)
{
    // The top edge gives 1 and the bottom edge 0: y = 50 in a height of 200 gives 0.75. The lower
    // limit of 1 avoids a division by zero.
    if (threshold != nullptr)
        threshold->updateValue (1.0f - y / (float) juce::jmax (1, getHeight()), true, 0.0);
}

void EnvGraph::mouseDown (const juce::MouseEvent& e)
{
    setThresholdFrom (e.position.y);
}

void EnvGraph::mouseDrag (const juce::MouseEvent& e)
{
    setThresholdFrom (e.position.y);
}

//==================================================================================================
EnvFollowerUI::EnvFollowerUI (EnvFollowerProcessor* p)
    : processor (p),
      graph (p, nullptr)
{
    for (int k = 0; k < p->getNumParams(); ++k)
    {
        auto* knob = knobs.add (new VM_Slider (p->getControlParameter (k)));
        knob->style = 7;
        addAndMakeVisible (knob);
    }
    addAndMakeVisible (graph);
}

EnvFollowerUI::~EnvFollowerUI() = default;

void EnvFollowerUI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void EnvFollowerUI::resized()
{
    const int W = getWidth(), H = getHeight();
    graph.setBounds (0, 0, W, H / 2);
    if (knobs.isEmpty())
        return;
    // Integer division: 8 knobs across 500 pixels get 62 each, leaving 4 unused at the right.
    const int w = W / knobs.size();
    for (int k = 0; k < knobs.size(); ++k)
    {
        knobs[k]->setVisible (true);
        knobs[k]->setBounds (k * w, H / 2, w, H / 2);
    }
}
