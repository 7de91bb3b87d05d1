/*
 * Lays out the tremolo's sliders around a graph of its LFO's wave. The sliders are looked up by
 * ParamIndex, so they must stand in the order of the processor's params.
 */
#include "effects/modulation_time/TremoloUI.h"
#include "effects/modulation_time/EditorCommon.h"

#include "effects/modulation_time/Tremolo.h"

TremoloUI::TremoloUI (TremoloProcessor* p)
    : processor (p)
{
    addSliderPerParameter (*processor, *this, sliders, true);
    // The LFO's "Freq" and "Amp" are the tremolo's rate and depth: the graph keeps its own links.
    graph.reset (processor->lfo.getGraph());
    addAndMakeVisible (*graph);
    setWantsKeyboardFocus (false);
    // Calls resized() at once, which uses the graph and the sliders, so both must exist by now.
    setSize (450, 200);
    setTooltip ("Tremolo\nA Tremolo creates a subtle audio doubling effect.  We use stereo spreading and feedback to "
                "heighten the effect.");
}

TremoloUI::~TremoloUI()
{
    graph.reset();
    sliders.clear();
}

// At 450 by 200 the graph is 425 by 155 at (20, 25), and "Freq" takes the last 20 pixels below it.
void TremoloUI::resized()
{
    const int w = getWidth(), h = getHeight();
    sliders[TremoloProcessor::skewIndex]->setBounds (20, 0, w / 2 - 25, 20);
    sliders[TremoloProcessor::mixIndex]->setBounds (w / 2 + 25, 0, w / 2 - 25, 20);
    auto* depth = sliders[TremoloProcessor::depthIndex];
    depth->setBounds (0, 25, 20, h - 45);
    const juce::Rectangle<int> area (depth->getRight(), 25, w - depth->getRight() - 5, h - 45);
    graph->setBounds (area);
    sliders[TremoloProcessor::freqIndex]->setBounds (area.getX(), area.getBottom(), area.getWidth(), 20);
}
