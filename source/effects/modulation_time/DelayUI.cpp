/*
 * Builds and lays out the delay's editor: two side-by-side blocks, one per delay line, each with a
 * filter graph, an LFO graph and its knobs, and the wet and dry levels at the right edge. Knobs
 * are addressed by the processor's parameter indices, so their order must match the parameter
 * array. The constructor creates the knobs and graphs, then registers as listener and lays out.
 * Refreshing links each filter graph to the gain or the resonance, whichever applies, and then
 * lays out again, since that choice also changes the knob row.
 */
#include "effects/modulation_time/DelayUI.h"
#include "effects/modulation_time/EditorCommon.h"

#include "effects/modulation_time/Delay.h"
#include "effects/modulation_time/WaveGenProcessor.h"
#include "modulation/WaveGenMod.h"

namespace
{
int base (int line)
{
    return DelayProcessor::lineParamIndex (line, DelayProcessor::gainParam);
}
} // namespace

// Reduces a parameter name to what fits beside its graph. The number goes first and then the
// prefix, so the exact comparisons see the bare word: "LFO F 1" becomes "LFO F", then "F", and
// returns as "Rate".
juce::String DelayUI::captionOf (juce::String name)
{
    if (name.endsWith (" 1") || name.endsWith (" 2"))
        name = name.dropLastCharacters (2);
    if (name.startsWith ("LFO "))
        name = name.substring (4);
    // The LFO's rate and depth are abbreviated in their names to fit a host's list; beside the LFO's
    // graph a letter says nothing, so they are spelled out.
    if (name == "F")
        return "Rate";
    if (name == "Amt")
        return "Amount";
    return name;
}

DelayUI::DelayUI (DelayProcessor* p)
    : processor (p)
{
    addSliderPerParameter (*processor, *this, knobs, false);
    for (int i = 0; i < knobs.size(); ++i)
    {
        auto* knob = knobs[i];
        const auto caption = captionOf (processor->getControlParameter (i)->getName (1000));
        if (caption != knob->getName())
        {
            knob->setName (caption);
            knob->refreshLabel();
        }
    }

    for (int line = 0; line < DelayProcessor::numLines; ++line)
    {
        auto* graph = filterGraphs.add (new FilterGraph (&processor->lines[line]->filter));
        addAndMakeVisible (graph);
        graph->typeSelector.setVisible (true);
        graph->typeSelector.toFront (false);
        graph->fadeSelectors = true;
        graph->refreshUI();
        graph->linkXY (processor, base (line) + DelayProcessor::sweepParam, base (line) + DelayProcessor::resParam);

        // Only look the line's LFO up: a missing slot shows no graph.
        auto* lfo = dynamic_cast<WaveGenMod*> (processor->getMod (line).get());
        if (lfo != nullptr && lfo->generator != nullptr)
            lfoGraphs[(size_t) line].reset (WaveGenProcessor::createWaveGraph (lfo->generator));
        if (auto* lfoGraph = lfoGraphs[(size_t) line].get())
        {
            lfoGraph->linkXY (processor, base (line) + DelayProcessor::lfoFreqParam,
                              base (line) + DelayProcessor::lfoAmountParam);
            addAndMakeVisible (lfoGraph);
            lfoGraph->refreshUI();
            // Shown from the start; the graph hides it when the pointer leaves and shows it on return.
            lfoGraph->waveSelector.setVisible (true);
        }
    }

    processor->addChangeListener (this);
    // A line's filter announces its own type changes (from its graph's selector): they re-link too.
    for (auto* line : processor->lines)
        line->filter.addChangeListener (this);
    // Comes after the knobs and graphs are made, because a size change calls resized(), which
    // places them.
    setSize (750, 400);
    refreshUI();
}

// Stops listening before the graphs and knobs go, so no change message finds a half-destroyed
// editor. The processor must still be alive here.
DelayUI::~DelayUI()
{
    processor->removeChangeListener (this);
    for (auto* line : processor->lines)
        line->filter.removeChangeListener (this);
    for (auto& graph : lfoGraphs)
        graph.reset();
    filterGraphs.clear();
    knobs.clear();
}

// Tells whether the filter's gain control is enabled at present; a missing parameter counts as
// unavailable. Both the graph's link and the knob row depend on it, so they agree.
bool DelayUI::gainAvailable (int line) const
{
    auto* gain = processor->getControlParameter (base (line) + DelayProcessor::filterGainParam);
    return gain != nullptr && gain->isEnabled();
}

void DelayUI::refreshUI()
{
    for (int line = 0; line < filterGraphs.size(); ++line)
    {
        const int b = base (line);
        filterGraphs[line]->linkXY (processor, b + DelayProcessor::sweepParam,
                                    b + (gainAvailable (line) ? DelayProcessor::filterGainParam : DelayProcessor::resParam));
    }
    resized();
}

void DelayUI::resized()
{
    const int W = getWidth(), H = getHeight();
    // Below this size, or before there is a knob for every parameter, the indexing further down
    // would have nothing valid to place.
    if (W < 100 || H < 200 || knobs.size() < DelayProcessor::numParams)
        return;

    // 50 pixels on the right are kept for the levels. At 750 by 400, e is 175 and r is 20.
    const int e = (W - 50) / 4;
    const int r = juce::jmin (H / 12, 20);
    for (int line = 0; line < filterGraphs.size(); ++line)
    {
        const int b = base (line);
        const int x0 = (int) ((((double) (W - 50) - 8.0) * 0.5 + 8.0) * line);
        knobs[b]->setBounds (x0, 0, e, r);
        knobs[b + DelayProcessor::feedbackParam]->setBounds (x0 + e, 0, e, r);
        knobs[b + DelayProcessor::panParam]->setBounds (x0, r, e, r);
        knobs[b + DelayProcessor::timeParam]->setBounds (x0 + e, r, e, r);

        auto* graph = filterGraphs[line];
        const int y = knobs[base (0) + DelayProcessor::timeParam]->getBottom();
        // Two rows lie above the graph; the other four leave room for the filter knobs, an 8 pixel
        // gap and the 50 pixel LFO strip. At height 400 the graph ends at 320 and the strip at
        // 398.
        graph->setBounds (x0, y, 2 * e, H - 6 * r);
        const int g = graph->getBottom();

        auto* freq = knobs[b + DelayProcessor::sweepParam];
        auto* res = knobs[b + DelayProcessor::resParam];
        auto* gain = knobs[b + DelayProcessor::filterGainParam];
        const bool withGain = gainAvailable (line);
        gain->setVisible (withGain);
        if (withGain)
        {
            // Three knobs share the graph's width in thirds: with e at 175 they start at 0, 116
            // and 233.
            const int t = 2 * e / 3, u = 4 * e / 3;
            freq->setBounds (graph->getX(), g, t, r);
            res->setBounds (graph->getX() + t, g, t, r);
            gain->setBounds (graph->getX() + u, g, t, r);
        }
        else
        {
            freq->setBounds (graph->getX(), g, e, r);
            res->setBounds (graph->getX() + e, g, e, r);
        }

        const juce::Rectangle<int> lfoArea (x0 + (W - 50) / 8, freq->getBottom() + 8, e, 50);
        if (auto* lfoGraph = lfoGraphs[(size_t) line].get())
            lfoGraph->setBounds (lfoArea);
        // Two narrow knobs fit on each side of the LFO graph: at width 750 each is 43 wide, and
        // the graph spans 87 to 262 within its block.
        const int s = (W - 50) / 16;
        const int left = lfoArea.getX() - (W - 50) / 8;
        knobs[b + DelayProcessor::lfoFreqParam]->setBounds (left, lfoArea.getY(), s, lfoArea.getHeight());
        knobs[b + DelayProcessor::lfoAmountParam]->setBounds (left + s, lfoArea.getY(), s, lfoArea.getHeight());
        knobs[b + DelayProcessor::lfoSkewParam]->setBounds (lfoArea.getRight(), lfoArea.getY(), s, lfoArea.getHeight());
        knobs[b + DelayProcessor::lfoOffsetParam]->setBounds (lfoArea.getRight() + s, lfoArea.getY(), s, lfoArea.getHeight());
    }

    // The levels stand in the reserved right-hand strip, as tall as the filter graphs, so they are
    // placed once those have their bounds.
    const auto first = filterGraphs[0]->getBounds();
    knobs[DelayProcessor::dryIndex]->setBounds (W - 42, first.getY(), 20, first.getHeight());
    knobs[DelayProcessor::wetIndex]->setBounds (W - 22, first.getY(), 20, first.getHeight());
}
