// Cost of the per-block parameter work on the audio thread: the value pipeline, MIDI matching and
// the modulation pass of one parameter.
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include "shared/ParameterReferencer.h"

namespace
{
using Range = juce::NormalisableRange<float>;

// The input climbs by 0.001 a call and falls back to 0 on the call after it passes 1. One sweep is
// therefore about a thousand calls across the whole skewed range, and its last value lies slightly
// above 1.
void BM_UpdateValue (benchmark::State& state)
{
    MidiParam p ("Cutoff", Range (20.0f, 20000.0f, 0.0f, 0.3f));
    p.setQProps (Pitch, Range (-24.0f, 24.0f), 0, true);
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x > 1.0f ? 0.0f : x + 0.001f;
        p.updateValue (x, false, 0.0);
        benchmark::DoNotOptimize (p.getParamValue());
    }
}
BENCHMARK (BM_UpdateValue);

void BM_MatchMidiBlock (benchmark::State& state)
{
    // Declared before the parameter, so JUCE's message manager exists while the parameter is built
    // and is shut down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    MidiParam p ("Cutoff", Range (0.0f, 1.0f));
    for (int cc = 0; cc < 8; ++cc)
    {
        MidiMessageParsed entry (juce::MidiMessage::controllerEvent (1, cc, 0), juce::String());
        p.mapMidiCommand (entry);
    }

    juce::MidiBuffer block, unused;
    // Controllers cycle through 0 to 15 while only 0 to 7 are mapped, so half the events carry a
    // mapped number: 8 of 16, or 128 of 256. The modulo 128 keeps values within MIDI's range.
    for (int i = 0; i < (int) state.range (0); ++i)
        block.addEvent (juce::MidiMessage::controllerEvent (1, i % 16, i % 128), i);

    for (auto _ : state)
        benchmark::DoNotOptimize (p.processMidi (block, unused, {}, p.getValue()));
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_MatchMidiBlock)->Arg (16)->Arg (256);

void BM_ModulationPass (benchmark::State& state)
{
    ParameterValueObject value;
    const auto blockLength = (int) state.range (0);
    std::vector<float> output ((size_t) blockLength, 0.25f);
    for (int slot = 0; slot < 8; ++slot)
        value.setModScalar (slot, 0.1f * (float) slot);
    value.prepareVisualModulation(); // as a master's value, which commits its modulation for the editors

    for (auto _ : state)
    {
        // The same object serves every iteration, so each pass begins by clearing what the last
        // one left.
        value.clearModBuffer (blockLength);
        for (int slot = 0; slot < 8; ++slot)
            value.addToModBuffer (output.data(), blockLength, value.getModScalar (slot));
        value.commitVisualModulation (blockLength);
        benchmark::DoNotOptimize (value.getModulationAt (0));
    }
    // An item is one sample of the block with all eight slots together: a block of 1024 counts
    // 1024 items, not 8192.
    state.SetItemsProcessed (state.iterations() * blockLength);
}
BENCHMARK (BM_ModulationPass)->Arg (64)->Arg (1024)->Arg (2048);
} // namespace

BENCHMARK_MAIN();
