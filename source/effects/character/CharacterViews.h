#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ADSRMod;
class FFT_History;
class MidiParam;
class WaveGenMod;

/** The shared views the character editors embed, made in one place: each editor holds them as plain
    components and reaches their axes through linkGraph. */
namespace CharacterViews
{
/** The waveform graph of an LFO's wave generator (a WaveGeneratorGraph sharing it), its wave-type
    selector shown on hover; a null LFO gives a graph that draws nothing. */
std::unique_ptr<juce::Component> createWaveGraph (WaveGenMod* lfo);
/** The knob panel of an envelope that an effect drives itself. */
std::unique_ptr<juce::Component> createEnvelopePanel (ADSRMod* envelope);
/** The measure-synchronous spectrogram of a frame history. */
std::unique_ptr<juce::Component> createSpectrogram (FFT_History* history);

/** Links the X and Y axes of a graph built on the X-Y graph base; other components are left alone. */
void linkGraph (juce::Component* graph, MidiParam* x, MidiParam* y);
/** Shows a filter graph's type selector in front of it and redraws the graph. */
void showFilterTypeSelector (juce::Component* filterGraph);
/** Redraws a waveform graph from its generator and shows its wave-type selector. */
void refreshWaveGraph (juce::Component* waveGraph);
} // namespace CharacterViews
