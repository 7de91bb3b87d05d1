#include "effects/character/CharacterViews.h"

#include "modulation_ui/ADSR_UI.h"
#include "ui/AutoFilterUI.h"
#include "ui/FFTUI.h"
#include "ui/XYControl.h"

namespace CharacterViews
{
std::unique_ptr<juce::Component> createWaveGraph (WaveGenMod*)
{
    // The toolkit has no waveform graph yet: a plain panel keeps the editors' layouts whole.
    return std::make_unique<juce::Component> ("WaveGeneratorGraph");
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

void refreshWaveGraph (juce::Component*) {}
} // namespace CharacterViews
