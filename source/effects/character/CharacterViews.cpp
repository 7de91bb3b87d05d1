#include "effects/character/CharacterViews.h"

#include "ui/AutoFilterUI.h"
#include "ui/XYControl.h"

namespace CharacterViews
{
namespace
{
std::unique_ptr<juce::Component> placeholder (const juce::String& name)
{
    return std::make_unique<juce::Component> (name);
}
} // namespace

std::unique_ptr<juce::Component> createWaveGraph (WaveGenMod*)
{
    return placeholder ("WaveGeneratorGraph");
}

std::unique_ptr<juce::Component> createEnvelopePanel (ADSRMod*)
{
    return placeholder ("Envelope");
}

std::unique_ptr<juce::Component> createSpectrogram (FFT_History*)
{
    return placeholder ("Spectrogram");
}

void linkGraph (juce::Component* graph, MidiParam* x, MidiParam* y)
{
    if (auto* xy = dynamic_cast<XY_Graph*> (graph))
        xy->linkXY (x, y);
}

void showFilterTypeSelector (juce::Component* filterGraph)
{
    if (auto* graph = dynamic_cast<FilterGraph*> (filterGraph))
        graph->refreshUI();
}

void refreshWaveGraph (juce::Component*) {}
} // namespace CharacterViews
