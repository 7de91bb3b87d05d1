/*
 * Builds the LFO editor and lays it out. The constructor ties the sliders and the graph to the
 * parameters and generator of one WaveGenMod, and resized() derives the bounds from the current
 * size alone.
 */
#include "modulation_ui/WaveGenModUI.h"

#include "ui/Style.h"

// The initialisers already dereference m, so it must not be null.
WaveGenModUI::WaveGenModUI (WaveGenMod* m)
    : AutoModUI (m)
    , freqSlider (&m->freqParam)
    , ampSlider (&m->ampParam)
    , skewSlider (&m->skewParam)
    , phaseSlider (&m->phaseParam)
    , syncSlider (&m->syncParam)
    , rangeSlider (&m->rangeParam)
    , waveGraph (m->generator)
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
    // Added after the knobs, so the graph lies in front of them should they overlap.
    addAndMakeVisible (waveGraph);
    waveGraph.linkXY (&m->freqParam, &m->ampParam);
    for (const auto& [knob, tip] : knobs)
        knob->setTooltip (tip);
}

WaveGenModUI::~WaveGenModUI() = default;

void WaveGenModUI::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    waveGraph.setBounds (0, 0, (int) W, (int) (0.6f * H));
    // Four knob columns plus a half column for Sync and Range: a width of 450 gives c = 100.
    const float c = (float) ((double) W / 4.5);
    // Below a width of 45 only the graph is resized; the knobs keep their earlier bounds.
    if (c < 10.0f)
        return;
    const float t = (float) waveGraph.getBottom() + 4.0f;
    // The knobs' cells end at the editor's bottom edge, which cut their captions off in the
    // panels (a column wide cell is taller than the 40 % under the graph).
    const int row = (int) t, k = (int) c, knobH = juce::jmin (k, (int) H - row);
    freqSlider.setBounds (knobWithCaptionIn ({0, row, k, knobH}));
    ampSlider.setBounds (knobWithCaptionIn ({k, row, k, knobH}));
    skewSlider.setBounds (knobWithCaptionIn ({(int) (2.0f * c), row, k, knobH}));
    phaseSlider.setBounds (knobWithCaptionIn ({(int) (3.0f * c), row, k, knobH}));
    // Two squares must stack under the graph: at 450 x 200, row is 124 and side is min (48, 36) =
    // 36, so Range ends at 198. A negative result becomes 0.
    const int side = juce::jmax (0, juce::jmin ((int) (c / 2.0f - 2.0f), ((int) H - row) / 2 - 2));
    syncSlider.setBounds ((int) (4.0f * c + 2.0f), row, side, side);
    rangeSlider.setBounds ((int) (4.0f * c + 2.0f), row + side + 2, side, side);
}
