#include "modulation_ui/SeqModUI.h"

#include "modulation/SeqMod.h"

SeqModUI::SeqModUI (SeqMod* mod)
    : keepAlive (mod)
    , seq (*mod)
    , steps (mod->steps)
    , shape (mod->shape)
    , skew (mod->skew)
    , dest (mod->dest)
    , amt (mod->amt)
    , len (mod->len)
{
    clearButton.onClick = [this]
    {
        seq.clearAutomation (0.0f);
        graph.repaint();
    };

    for (auto* c :
         std::initializer_list<juce::Component*>{&graph, &clearButton, &steps, &shape, &skew, &dest, &amt, &len})
        addAndMakeVisible (c);

    setSize (520, 240);
    startTimerHz (30); // the play position moves with the audio
}

SeqModUI::~SeqModUI()
{
    stopTimer();
}

void SeqModUI::timerCallback()
{
    graph.repaint();
}

void SeqModUI::mouseDown (const juce::MouseEvent&)
{
    seq.setWasRecorded (false);
}

void SeqModUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void SeqModUI::resized()
{
    auto area = getLocalBounds().reduced (6);
    auto knobRow = area.removeFromBottom (90);
    clearButton.setBounds (knobRow.removeFromRight (60).withSizeKeepingCentre (56, 24));
    layOutInRow ({&steps, &shape, &skew, &dest, &amt, &len}, knobRow);
    graph.setBounds (area.withTrimmedBottom (4));
}

SeqModUI::Graph::Graph (SeqModUI& o)
    : owner (o)
{
}

void SeqModUI::Graph::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.fillAll (juce::Colours::black.withAlpha (0.6f));
    g.setColour (juce::Colours::grey.withAlpha (0.5f));
    g.drawHorizontalLine (getHeight() / 2, 0.0f, area.getWidth());

    auto* m = &owner.seq;
    if (area.isEmpty())
        return;

    juce::Path line;
    const auto points = juce::jmax (2, (int) area.getWidth());
    for (int i = 0; i < points; ++i)
    {
        const auto p = (float) i / (float) (points - 1);
        const auto y = (1.0f - (m->getAutoVal (p) + 1.0f) * 0.5f) * area.getHeight();
        if (i == 0)
            line.startNewSubPath (0.0f, y);
        else
            line.lineTo (p * area.getWidth(), y);
    }
    g.setColour (m->isRecording() ? juce::Colours::red : juce::Colours::orange);
    g.strokePath (line, juce::PathStrokeType (2.0f));

    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.drawVerticalLine ((int) (m->getCurrentPercentage() * area.getWidth()), 0.0f, area.getHeight());
}

void SeqModUI::Graph::draw (juce::Point<float> p)
{
    auto* m = &owner.seq;
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto x = juce::jlimit (0.0f, 1.0f, p.x / (float) getWidth());
    const auto y = juce::jlimit (0.0f, 1.0f, p.y / (float) getHeight());
    m->setGesturing (true);
    m->setAutomationData (x, 2.0f * (1.0f - y) - 1.0f);
    repaint();
}

void SeqModUI::Graph::mouseDown (const juce::MouseEvent& e)
{
    owner.mouseDown (e.getEventRelativeTo (&owner));
    draw (e.position);
}

void SeqModUI::Graph::mouseDrag (const juce::MouseEvent& e)
{
    draw (e.position);
}

void SeqModUI::Graph::mouseUp (const juce::MouseEvent&)
{
    owner.seq.setGesturing (false);
}
