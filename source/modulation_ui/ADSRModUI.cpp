#include "modulation_ui/ADSRModUI.h"

ADSRModUI::ADSRModUI (ADSRMod* mod)
    : keepAlive (mod)
    , modulator (*mod)
    , graph (*mod)
    , trigger (*mod)
    , attack (mod->attackParam)
    , decay (mod->decayParam)
    , sustain (mod->sustainParam)
    , release (mod->releaseParam)
    , attackSlope (mod->attackSlopeParam)
    , decaySlope (mod->decaySlopeParam)
    , releaseSlope (mod->releaseSlopeParam)
{
    for (auto* c : std::initializer_list<juce::Component*>{&graph, &trigger, &attack, &decay, &sustain, &release,
                                                           &attackSlope, &decaySlope, &releaseSlope})
        addAndMakeVisible (c);

    modulator.addChangeListener (this);
    setSize (520, 240);
    startTimerHz (30);
}

ADSRModUI::~ADSRModUI()
{
    stopTimer();
    modulator.removeChangeListener (this);
}

void ADSRModUI::resized()
{
    auto area = getLocalBounds().reduced (6);
    trigger.setBounds (area.removeFromRight (24));
    area.removeFromRight (6);
    auto knobs = area.removeFromBottom (90);
    graph.setBounds (area);
    layOutInRow ({&attack, &decay, &sustain, &release, &attackSlope, &decaySlope, &releaseSlope}, knobs);
}

void ADSRModUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void ADSRModUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    graph.repaint();
}

void ADSRModUI::timerCallback()
{
    graph.repaint();
    trigger.repaint();
}

//==============================================================================
void ADSRModUI::EnvelopeGraph::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillRoundedRectangle (bounds, 4.0f);
    if (bounds.isEmpty())
        return;

    // Each moving stage gets a width in proportion to its time, the sustain a fixed quarter.
    const float a = mod.attack, d = mod.decayEnabled ? mod.decay : 0.0f, r = mod.release;
    const float moving = juce::jmax (0.001f, a + d + r);
    const float usable = bounds.getWidth() * 0.75f;
    const float wa = usable * a / moving, wd = usable * d / moving, wr = usable * r / moving;
    const float ws = bounds.getWidth() - wa - wd - wr;
    auto yOf = [&] (float v) { return bounds.getBottom() - v * bounds.getHeight(); };

    juce::Path p;
    p.startNewSubPath (bounds.getX(), yOf (0.0f));
    constexpr int steps = 32;
    auto addStage = [&] (ADSRMod::EnvPhase stage, float x0, float width, float length)
    {
        for (int i = 1; i <= steps; ++i)
        {
            const float t = length * (float) i / (float) steps;
            p.lineTo (x0 + width * (float) i / (float) steps, yOf (mod.getEnvelopeAtTime (stage, t)));
        }
    };

    addStage (ADSRMod::attackPhase, bounds.getX(), wa, a);
    if (mod.decayEnabled)
        addStage (ADSRMod::decayPhase, bounds.getX() + wa, wd, d);
    p.lineTo (bounds.getX() + wa + wd + ws, yOf (mod.sustain));

    // The release drawn from the sustain level, whatever the current state's release level is.
    const float releaseX = bounds.getX() + wa + wd + ws;
    for (int i = 1; i <= steps; ++i)
    {
        const float x = (float) i / (float) steps;
        const float v = mod.sustain * (1.0f - ADSRMod::bend (mod.releaseSlopeParam.getValue(), x));
        p.lineTo (releaseX + wr * x, yOf (v));
    }

    g.setColour (mod.colour);
    g.strokePath (p, juce::PathStrokeType (1.5f));

    g.setColour (juce::Colours::white);
    const float current = juce::jlimit (0.0f, 1.0f, mod.getCurrentEnvelopValue());
    g.fillEllipse (bounds.getRight() - 10.0f, yOf (current) - 4.0f, 8.0f, 8.0f);
}

void ADSRModUI::TriggerLevelControl::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillRect (bounds);

    const float level = juce::jlimit (0.0f, 1.0f, mod.lastInputLevel);
    g.setColour (mod.colour.withAlpha (0.6f));
    g.fillRect (bounds.withTop (bounds.getBottom() - level * bounds.getHeight()));

    const float y = bounds.getBottom() - juce::jlimit (0.0f, 1.0f, mod.triggerLevel) * bounds.getHeight();
    g.setColour (juce::Colours::white);
    g.drawHorizontalLine ((int) y, bounds.getX(), bounds.getRight());
}

void ADSRModUI::TriggerLevelControl::setFromMouse (const juce::MouseEvent& e)
{
    const float h = (float) juce::jmax (1, getHeight());
    mod.triggerLevel = juce::jlimit (0.0f, 1.0f, 1.0f - (float) e.y / h);
    repaint();
}
