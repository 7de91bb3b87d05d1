#include "ui/AutoFilterUI.h"

#include "synth/AutoFilter.h"

FilterGraph::FilterGraph (AutoFilterProcessor* p)
{
    setFilter (p);
    setSize (300, 200);
    startTimerHz (30);
}

FilterGraph::~FilterGraph()
{
    stopTimer();
    setFilter (nullptr);
}

void FilterGraph::setFilter (AutoFilterProcessor* p)
{
    if (processor != nullptr)
        processor->removeChangeListener (this);
    spectrumView.reset();
    processor = p;
    if (processor != nullptr)
    {
        processor->addChangeListener (this);
        spectrumView = std::make_unique<FFTGraphView> (&processor->analyser);
        addAndMakeVisible (*spectrumView);
        spectrumView->setBounds (getLocalBounds());
    }
    refreshUI();
}

void FilterGraph::refreshUI()
{
    if (processor != nullptr)
        processor->refreshResponseCurve (juce::jmax (1, getWidth()));
    repaint();
}

void FilterGraph::timerCallback()
{
    if (isShowing() && processor != nullptr)
        processor->refreshResponseCurve (juce::jmax (1, getWidth()));
}

void FilterGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (processor != nullptr)
        responsePath = processor->getFreqResponse();
    repaint();
}

void FilterGraph::resized()
{
    if (spectrumView != nullptr)
        spectrumView->setBounds (getLocalBounds());
    if (processor != nullptr)
        processor->refreshResponseCurve (juce::jmax (1, getWidth()));
}

void FilterGraph::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId).darker (0.3f));
    if (responsePath.isEmpty())
        return;

    // Attenuation in dB downwards: 0 dB a quarter from the top, rangeDb at the
    // bottom.
    const float w = (float) getWidth(), h = (float) getHeight();
    const float top = h * 0.25f;
    auto shown = responsePath;
    const auto bounds = shown.getBounds();
    const float columns = juce::jmax (1.0f, bounds.getRight());
    shown.applyTransform (juce::AffineTransform::scale (w / columns, (h - top) / rangeDb).translated (0.0f, top));
    g.setColour (juce::Colours::orange);
    g.strokePath (shown, juce::PathStrokeType (2.0f));
}

void FilterGraph::dragTo (juce::Point<float> position)
{
    if (processor == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;
    if (auto* freq = processor->getControlParameter (AutoFilterProcessor::freqIndex))
        freq->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, position.x / (float) getWidth()));
    if (auto* res = processor->getControlParameter (AutoFilterProcessor::resIndex))
        res->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, 1.0f - position.y / (float) getHeight()));
}

void FilterGraph::mouseDown (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;
    for (int i : {AutoFilterProcessor::freqIndex, AutoFilterProcessor::resIndex})
        if (auto* p = processor->getControlParameter (i))
            p->beginChangeGesture();
    dragTo (e.position);
}

void FilterGraph::mouseDrag (const juce::MouseEvent& e)
{
    dragTo (e.position);
}

void FilterGraph::mouseUp (const juce::MouseEvent&)
{
    if (processor == nullptr)
        return;
    for (int i : {AutoFilterProcessor::freqIndex, AutoFilterProcessor::resIndex})
        if (auto* p = processor->getControlParameter (i))
            p->endChangeGesture();
}

//==============================================================================
AutoFilterUI::AutoFilterUI (AutoFilterProcessor* p)
    : graph (p)
    , processor (p)
{
    setName ("filter control");
    getProperties().set ("miniview", true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (graph);

    if (processor != nullptr)
    {
        for (int i = 0; i < processor->getNumParams(); ++i)
            if (auto* param = processor->getControlParameter (i))
            {
                auto* slider = sliders.add (
                    new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
                slider->setName (param->getName (100));
                attachments.add (new juce::SliderParameterAttachment (*param, *slider));
                addAndMakeVisible (slider);
            }
        processor->addChangeListener (this);
    }
    setSize (550, 420);
}

AutoFilterUI::~AutoFilterUI()
{
    if (processor != nullptr)
        processor->removeChangeListener (this);
    attachments.clear();
}

void AutoFilterUI::refreshUI()
{
    graph.refreshUI();
}

void AutoFilterUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

void AutoFilterUI::resized()
{
    auto area = getLocalBounds().reduced (8);
    graph.setBounds (area.removeFromTop (area.getHeight() * 2 / 3));
    if (sliders.isEmpty())
        return;
    const int width = area.getWidth() / sliders.size();
    for (auto* slider : sliders)
        slider->setBounds (area.removeFromLeft (width));
}
