#include "modulation_ui/EnvFollModUI.h"

EnvFollModUI::EnvFollModUI (EnvFollMod* mod)
    : keepAlive (mod)
    , modulator (*mod)
    , rangeControl (*mod)
    , attack (mod->attackParam)
    , release (mod->releaseParam)
    , attackSlope (mod->attackSlopeParam)
    , releaseSlope (mod->releaseSlopeParam)
    , hold (mod->holdParam)
    , sync (mod->syncParam)
{
    for (auto* c : std::initializer_list<juce::Component*>{&history, &rangeControl, &attack, &release, &attackSlope,
                                                           &releaseSlope, &hold, &sync})
        addAndMakeVisible (c);

    setSize (480, 240);
    startTimerHz (30);
}

EnvFollModUI::~EnvFollModUI()
{
    stopTimer();
}

void EnvFollModUI::resized()
{
    auto area = getLocalBounds().reduced (6);
    auto knobs = area.removeFromBottom (90);
    rangeControl.setBounds (area.removeFromBottom (24));
    area.removeFromBottom (4);
    history.setBounds (area);
    layOutInRow ({&attack, &release, &attackSlope, &releaseSlope, &hold, &sync}, knobs);
}

void EnvFollModUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void EnvFollModUI::timerCallback()
{
    if (auto state = modulator.getCurrentState())
        history.push (state->phase, state->heldLevel);
    rangeControl.repaint();
}

//==============================================================================
void EnvFollModUI::HistoryGraph::push (float envelope, float held)
{
    envelopes[next] = envelope;
    helds[next] = held;
    next = (next + 1) % length;
    repaint();
}

void EnvFollModUI::HistoryGraph::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillRoundedRectangle (bounds, 4.0f);
    if (bounds.isEmpty())
        return;

    auto pathOf = [&] (const float* values)
    {
        juce::Path p;
        for (int i = 0; i < length; ++i)
        {
            const float v = juce::jlimit (0.0f, 1.0f, values[(next + i) % length]);
            const float x = bounds.getX() + bounds.getWidth() * (float) i / (float) (length - 1);
            const float y = bounds.getBottom() - v * bounds.getHeight();
            if (i == 0)
                p.startNewSubPath (x, y);
            else
                p.lineTo (x, y);
        }
        return p;
    };

    g.setColour (juce::Colours::white.withAlpha (0.4f));
    g.strokePath (pathOf (helds), juce::PathStrokeType (1.0f));
    g.setColour (juce::Colours::white);
    g.strokePath (pathOf (envelopes), juce::PathStrokeType (1.5f));
}

//==============================================================================
float EnvFollModUI::RangeControl::dbAt (int x) const
{
    const float proportion = juce::jlimit (0.0f, 1.0f, (float) x / (float) juce::jmax (1, getWidth()));
    return lowestDb * (1.0f - proportion);
}

void EnvFollModUI::RangeControl::mouseDown (const juce::MouseEvent& e)
{
    const float db = dbAt (e.x);
    draggingTop = std::abs (db - mod.envRange_max) < std::abs (db - mod.envRange_min);
    mouseDrag (e);
}

void EnvFollModUI::RangeControl::mouseDrag (const juce::MouseEvent& e)
{
    const float db = dbAt (e.x);
    if (draggingTop)
        mod.setEnvRange (juce::jmin (mod.envRange_min, db), db);
    else
        mod.setEnvRange (db, juce::jmax (mod.envRange_max, db));
    repaint();
}

void EnvFollModUI::RangeControl::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillRect (bounds);

    auto xOf = [&] (float db)
    { return bounds.getX() + bounds.getWidth() * (1.0f - juce::jlimit (lowestDb, 0.0f, db) / lowestDb); };

    if (auto state = mod.getCurrentState())
    {
        const float peakDb = state->peak > 0.0f ? 20.0f * std::log10 (state->peak) : lowestDb;
        g.setColour (juce::Colours::white.withAlpha (0.3f));
        g.fillRect (bounds.withRight (xOf (peakDb)));
    }

    g.setColour (mod.colour.withAlpha (0.7f));
    const float left = xOf (mod.envRange_min), right = xOf (mod.envRange_max);
    g.fillRect (juce::Rectangle<float> (left, bounds.getY() + 4.0f, juce::jmax (2.0f, right - left),
                                        bounds.getHeight() - 8.0f));
}
