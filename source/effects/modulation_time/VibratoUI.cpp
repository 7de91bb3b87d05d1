/*
 * Shows the LFO's wave over a row of sliders, one per vibrato parameter. The graph arrives from
 * getGraph linked to the LFO's rate and amplitude and is then linked again to the vibrato's own
 * controls.
 */
#include "effects/modulation_time/VibratoUI.h"
#include "effects/modulation_time/EditorCommon.h"

#include "effects/modulation_time/Vibrato.h"

VibratoUI::VibratoUI (VibratoProcessor* p)
    : processor (p)
{
    addSliderPerParameter (*processor, *this, sliders, true);
    graph.reset (processor->lfo.getGraph());
    addAndMakeVisible (*graph);
    // The wave drags the vibrato's own controls, not the LFO's amplitude, which stays at full scale.
    graph->linkXY (processor->getControlParameter (VibratoProcessor::freqIndex),
                   processor->getControlParameter (VibratoProcessor::depthIndex));
    setWantsKeyboardFocus (false);
    // Triggers resized(), so it follows the creation of the graph and the sliders.
    setSize (450, 200);
}

VibratoUI::~VibratoUI()
{
    graph.reset();
    sliders.clear();
}

// At 450 by 200 the graph takes the upper 100 pixels, and the sliders, 90 by 92, start at y = 104.
void VibratoUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph->setBounds (0, 0, w, h / 2);
    const int fifth = w / 5;
    const float f = (float) fifth;
    const int top = (int) ((float) (h / 2) + 4.0f);
    const int height = (int) ((float) (h / 2) - 8.0f);
    // Left to right: Mix, Freq, Delay, Depth, Skew.
    const int order[] = {VibratoProcessor::mixIndex, VibratoProcessor::freqIndex, VibratoProcessor::delayIndex,
                         VibratoProcessor::depthIndex, VibratoProcessor::skewIndex};
    // The order array turns a column into a parameter index, so the screen order can differ from
    // that of params.
    for (int column = 0; column < 5; ++column)
        sliders[order[column]]->setBounds (column == 1 ? fifth : (int) ((float) column * f), top, fifth, height);
}
