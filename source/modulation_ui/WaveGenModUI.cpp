#include "modulation_ui/WaveGenModUI.h"

#include "ui/Style.h"

WaveGenModUI::WaveGenModUI (WaveGenMod* m)
    : AutoModUI (m)
    , freqSlider (&m->freqParam)
    , ampSlider (&m->ampParam)
    , skewSlider (&m->skewParam)
    , phaseSlider (&m->phaseParam)
    , syncSlider (&m->syncParam)
    , rangeSlider (&m->rangeParam)
    , waveGraph (m->generator, &m->freqParam, &m->ampParam)
{
    const std::pair<VM_Slider*, const char*> knobs[] = {
        {&freqSlider, "Frequency: Adjust the speed of the LFO."},
        {&ampSlider, "Amplitude: Adjust the depth of the modulation."},
        {&skewSlider, "Skew: Adjust the symmetry of the waveform."},
        {&phaseSlider, "Phase: Adjust the starting point of the waveform."},
        {&syncSlider, "Sync: Lock the LFO to host tempo."},
        {&rangeSlider, "Range: Adjust the vertical range of the modulation."},
    };
    for (const auto& [knob, tip] : knobs)
        addAndMakeVisible (knob);
    for (const auto& [knob, tip] : knobs)
        if (knob->getName().isNotEmpty())
        {
            knob->setName ("");
            knob->refreshLabel();
        }
    addAndMakeVisible (waveGraph);
    for (const auto& [knob, tip] : knobs)
        knob->setTooltip (tip);
}

WaveGenModUI::~WaveGenModUI() = default;

void WaveGenModUI::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    waveGraph.setBounds (0, 0, (int) W, (int) (0.6f * H));
    const float c = (float) ((double) W / 4.5);
    if (c < 10.0f)
        return;
    const float t = (float) waveGraph.getBottom() + 4.0f;
    const int row = (int) t, k = (int) c;
    freqSlider.setBounds (0, row, k, k);
    ampSlider.setBounds (k, row, k, k);
    skewSlider.setBounds ((int) (2.0f * c), row, k, k);
    phaseSlider.setBounds ((int) (3.0f * c), row, k, k);
    const int side = (int) (c / 2.0f - 2.0f);
    syncSlider.setBounds ((int) (4.0f * c + 2.0f), row, side, side);
    rangeSlider.setBounds ((int) (4.0f * c + 2.0f), (int) (c / 2.0f - 2.0f + t), side, side);
}

//==============================================================================
WaveGenModUI::WaveGraph::WaveGraph (juce::ReferenceCountedObjectPtr<WaveGenerator> g, MidiParam* x, MidiParam* y)
    : generator (std::move (g))
    , xParam (x)
    , yParam (y)
{
}

WaveGenModUI::WaveGraph::~WaveGraph()
{
    if (gesturing)
        for (auto* p : {xParam.get(), yParam.get()})
            if (p != nullptr)
                p->endGesture();
}

void WaveGenModUI::WaveGraph::setFromMouse (const juce::MouseEvent& e)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    if (auto* x = xParam.get())
        x->updateValue (juce::jlimit (0.0f, 1.0f, (float) e.x / (float) getWidth()), true, 0.0);
    if (auto* y = yParam.get())
        y->updateValue (juce::jlimit (0.0f, 1.0f, 1.0f - (float) e.y / (float) getHeight()), true, 0.0);
}

void WaveGenModUI::WaveGraph::mouseDown (const juce::MouseEvent& e)
{
    gesturing = true;
    for (auto* p : {xParam.get(), yParam.get()})
        if (p != nullptr)
            p->startGesture();
    setFromMouse (e);
}

void WaveGenModUI::WaveGraph::mouseDrag (const juce::MouseEvent& e) { setFromMouse (e); }

void WaveGenModUI::WaveGraph::mouseUp (const juce::MouseEvent&)
{
    if (! gesturing)
        return;
    gesturing = false;
    for (auto* p : {xParam.get(), yParam.get()})
        if (p != nullptr)
            p->endGesture();
}

void WaveGenModUI::WaveGraph::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced (2.0f);
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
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
