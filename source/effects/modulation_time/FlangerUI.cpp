/*
 * Builds and lays out the flanger's editor, whose controls act on the processor's own parameters.
 * The knobs are created one per parameter in parameter order, so the layout can pick them by the
 * processor's index constants. The wave graph and the goniometer are each linked to the same two
 * parameters as the bars placed along their edges.
 */
#include "effects/modulation_time/FlangerUI.h"
#include "effects/modulation_time/EditorCommon.h"

#include "effects/modulation_time/Flanger.h"

FlangerUI::FlangerUI (FlangerProcessor* p)
    : processor (p)
    , lfoGraph (p->lfo.getGraph())
    , goniometer (p->scopeQueueLeft, p->scopeQueueRight)
{
    // The knobs and the graph have to exist before setSize() below, because that call runs
    // resized(), which uses them.
    addSliderPerParameter (*processor, *this, sliders, true);
    addAndMakeVisible (*lfoGraph);
    lfoGraph->linkXY (processor->getControlParameter (FlangerProcessor::freqIndex),
                      processor->getControlParameter (FlangerProcessor::depthIndex));
    addAndMakeVisible (goniometer);
    goniometer.linkXY (processor->getControlParameter (FlangerProcessor::feedbackIndexParam),
                       processor->getControlParameter (FlangerProcessor::spreadIndex));
    setWantsKeyboardFocus (false);
    setSize (500, 200);
    setTooltip ("Flanger\nA flanger creates a subtle audio doubling effect.  We use stereo spreading and feedback to "
                "heighten the effect.");
}

FlangerUI::~FlangerUI()
{
    // The graph goes first and the knobs next, while the goniometer and the component base still
    // exist.
    lfoGraph.reset();
    sliders.clear();
}

void FlangerUI::resized()
{
    const int W = getWidth(), H = getHeight();
    // At 500 x 200 this is x 15 to 245 and 110 px high. The 15 px on its left hold the depth bar.
    const juce::Rectangle<int> graphArea (15, 0, W / 2 - 20, (int) ((double) H * 0.55));
    lfoGraph->setBounds (graphArea);

    auto* freq = sliders[FlangerProcessor::freqIndex];
    freq->setBounds (15, graphArea.getBottom(), graphArea.getWidth(), 15);
    sliders[FlangerProcessor::depthIndex]->setBounds (graphArea.getX() - 15, 0, 15, graphArea.getHeight());

    const int top = (int) ((float) freq->getBottom() + 4.0f);
    const float q = (float) (graphArea.getWidth() / 4);
    // The square is limited by the height left or by a quarter of the graph's width. At 500 x 200
    // that is min (71, 57) = 57, so the knobs are 48 x 57 at x = 19, 76, 133 and 190.
    const float s = juce::jmin ((float) (H - top), q);
    const int w = (int) s;
    const int row[] = {FlangerProcessor::mixIndex, FlangerProcessor::warpIndex, FlangerProcessor::toneIndex,
                       FlangerProcessor::phaseIndex};
    // Each knob 9 px narrower than tall, centred in its square: a knob this small draws its
    // caption clear of its ring only then.
    for (int k = 0; k < 4; ++k)
        sliders[row[k]]->setBounds ((int) ((float) k * s + 15.0f) + 4, top, w - 9, w);

    const int x0 = graphArea.getRight() + 25;
    goniometer.setBounds (x0, 0, W - x0, H - 15);
    sliders[FlangerProcessor::spreadIndex]->setBounds (goniometer.getX() - 15, 0, 15, H - 15);
    sliders[FlangerProcessor::feedbackIndexParam]->setBounds (x0, goniometer.getBottom(), goniometer.getWidth(), 15);
}
