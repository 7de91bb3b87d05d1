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
