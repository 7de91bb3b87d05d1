#include "effects/character/CharacterViews.h"

#include "modulation/WaveGenMod.h"
#include "modulation_ui/ADSR_UI.h"
#include "ui/AutoFilterUI.h"
#include "ui/FFTUI.h"
#include "ui/WaveGeneratorUI.h"

namespace CharacterViews
{
std::unique_ptr<juce::Component> createWaveGraph (WaveGenMod* lfo)
{
    // Without an LFO the graph has no wave to draw, but the editors keep their layouts whole.
    return std::make_unique<WaveGeneratorGraph> (lfo != nullptr ? lfo->generator : nullptr);
}

std::unique_ptr<juce::Component> createEnvelopePanel (ADSRMod* envelope)
{
    return std::make_unique<ADSR_ControlUI> (envelope);
}

std::unique_ptr<juce::Component> createSpectrogram (FFT_History* history)
{
    return std::make_unique<Spectrogram> (history);
}

void linkGraph (juce::Component* graph, MidiParam* x, MidiParam* y)
{
    if (auto* xy = dynamic_cast<XY_Graph*> (graph))
        xy->linkXY (x, y);
}

void showFilterTypeSelector (juce::Component* filterGraph)
{
    if (auto* graph = dynamic_cast<FilterGraph*> (filterGraph))
    {
        graph->typeSelector.setVisible (true);
        graph->typeSelector.toFront (false);
        graph->refreshUI();
    }
}

void refreshWaveGraph (juce::Component* waveGraph)
{
    if (auto* graph = dynamic_cast<WaveGeneratorGraph*> (waveGraph))
    {
        graph->refreshUI();
        // Shown from the start; the graph hides it when the pointer leaves and shows it on return.
        graph->waveSelector.setVisible (true);
        graph->repaint();
    }
}
} // namespace CharacterViews
