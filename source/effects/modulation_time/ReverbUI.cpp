/*
 * Builds and lays out the reverb's editor. The constructor makes a knob for each parameter but the
 * last, and shows the filter's graph, its switch and, if the first modulator slot holds an LFO,
 * that LFO's wave. A click on the switch and a change message from the processor both end in
 * followFilterSwitch(), which enables or disables the graphs. Knobs are found by parameter index,
 * so their order must stay that of ReverbProcessor::ParamIndex.
 */
#include "effects/modulation_time/ReverbUI.h"
#include "effects/modulation_time/EditorCommon.h"

#include "effects/modulation_time/Reverb.h"
#include "effects/modulation_time/WaveGenProcessor.h"
#include "modulation/WaveGenMod.h"

Reverb_Editor::Reverb_Editor (ReverbProcessor* p)
    : processor (p)
    , filterGraph (&p->filter)
    , filterButton (p->filter.getControlParameter (AutoFilterProcessor::enabledIndex))
{
    // The last parameter, the LFO's phase, gets no knob.
    addSliderPerParameter (*processor, *this, knobs, false, processor->getNumParams() - 1);
    // Knob i belongs to parameter i and takes its name where the two differ; an empty name leaves
    // the knob alone.
    for (int i = 0; i < knobs.size(); ++i)
    {
        auto* knob = knobs[i];
        const auto name = processor->getControlParameter (i)->getName (1000);
        if (name.isNotEmpty() && name != knob->getName())
        {
            knob->setName (name);
            knob->refreshLabel();
        }
    }

    // Only look the LFO up: the editor never creates a modulator.
    auto* lfo = dynamic_cast<WaveGenMod*> (processor->getMod (0).get());
    if (lfo != nullptr && lfo->generator != nullptr)
        lfoGraph.reset (WaveGenProcessor::createWaveGraph (lfo->generator));
    if (lfoGraph != nullptr)
    {
        lfoGraph->linkXY (processor, ReverbProcessor::lfoFreqIndex, ReverbProcessor::lfoAmountIndex);
        addAndMakeVisible (*lfoGraph);
    }

    addAndMakeVisible (filterGraph);
    addAndMakeVisible (filterButton);
    filterButton.onClick = [this] { followFilterSwitch(); };

    freezeButton.setButtonText ("Freeze");
    addAndMakeVisible (freezeButton);
    freezeButton.setClickingTogglesState (true);

    processor->addChangeListener (this);
    // The change from no size to 800 x 400 runs resized() at once, so the knobs and graphs have to
    // exist by now.
    setSize (800, 400);
    followFilterSwitch();
}

Reverb_Editor::~Reverb_Editor()
{
    // The listener goes first, so that no change message reaches followFilterSwitch() while the
    // graph and knobs are taken down.
    processor->removeChangeListener (this);
    filterButton.onClick = nullptr;
    lfoGraph.reset();
    knobs.clear();
}

void Reverb_Editor::followFilterSwitch()
{
    auto* on = filterButton.getMidiParam();
    const bool e = on != nullptr && on->getValue() != 0.0f;
    filterGraph.setEnabled (e);
    if (lfoGraph != nullptr)
        lfoGraph->setEnabled (e);
}

void Reverb_Editor::paint (juce::Graphics& g)
{
    const auto b = filterButton.getBounds();
    // Reaches from the switch to 2 px short of the graph, with zero as the least width: at 800 x
    // 400 it is 401 px wide, as the graph starts at 403.
    const juce::Rectangle<int> strip (b.getX(), b.getY(), juce::jmax (0, (int) (filterGraph.getX() - b.getX() - 2)), b.getHeight());
    g.setColour (findColour (StyleSheet::controlColourId).withAlpha (0.25f));
    g.fillRect (strip);
    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.66f));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("Filter", strip, juce::Justification::centred, true);
}

void Reverb_Editor::resized()
{
    constexpr int bottomMargin = 4;
    const int W = getWidth(), H = getHeight();
    // The layout uses indices up to lfoAmountIndex, 12, so with fewer than 13 knobs nothing is
    // placed.
    if (knobs.size() < ReverbProcessor::lfoAmountIndex + 1)
        return;

    // At a height of 400 this is 133: the first row's knobs start at 66 and 199, half a knob in
    // from the second row's 0, 133 and 266.
    const float b = (float) (H / 3);
    const int k = (int) b;
    knobs[ReverbProcessor::mixIndex]->setBounds ((int) (b * 0.5f), 0, k, k);
    knobs[ReverbProcessor::sizeIndex]->setBounds ((int) (b * 0.5f + b), 0, k, k);

    // The second row starts under the first: raised into it, its knobs covered the first row's captions.
    const int y1 = k;
    knobs[ReverbProcessor::widthIndex]->setBounds (0, y1, k, k);
    knobs[ReverbProcessor::dampingIndex]->setBounds (k, y1, k, k);
    knobs[ReverbProcessor::preDelayIndex]->setBounds ((int) (2.0f * b), y1, k, k);

    const float q = (float) (H / 4);
    const int m = (int) q;
    // The small knobs end 4 px above the window's edge, so that their captions do not touch it.
    const int y2 = (int) ((float) H - q) - bottomMargin;
    // The small knobs are 9 px narrower than tall, centred in their squares: only then do they
    // draw their captions clear of their rings.
    knobs[ReverbProcessor::filterFreqIndex]->setBounds (4, y2, m - 9, m);
    knobs[ReverbProcessor::filterResIndex]->setBounds (m + 4, y2, m - 9, m);
    knobs[ReverbProcessor::lfoFreqIndex]->setBounds ((int) (2.0f * q) + 4, y2, m - 9, m);
    knobs[ReverbProcessor::lfoAmountIndex]->setBounds ((int) (3.0f * q) + 4, y2, m - 9, m);

    // Sits in the gap between the rows: at a height of 400 the second row ends at 266 and the
    // switch spans 281 to 296.
    filterButton.setBounds (0, y2 - 15, 15, 15);

    const int x = knobs[ReverbProcessor::preDelayIndex]->getRight() + 4;
    filterGraph.setBounds (x, 0, W - x, H * 3 / 4);
    if (lfoGraph != nullptr)
        lfoGraph->setBounds (x, filterGraph.getBottom(), W - x, H / 4);

    freezeButton.setBounds (x, 20, W / 2, 20);
    freezeButton.setVisible (false);
}
