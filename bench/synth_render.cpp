// Cost of rendering the synthesizer: at rest (no note), 1, 8 and 12 held voices of the default patch (three
// oscillators, the filter, 2x oversampling) at 48 kHz in 512-sample blocks, and 12 voices with every
// oscillator played as nine unison copies. Reports the share of real time a block takes ("realtime")
// and heap allocations per block, which must be 0.

#include "AllocationCounter.h"

#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<QuintaraSynthAP> makePreparedSynth()
{
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    // Its settings job first: a processor that is loading renders silence.
    while (synth->getLoadSaveThread()->isThreadRunning())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    synth->loadsDefaultPreset = false;
    synth->prepareToPlay (hostRate, blockSize);
    return synth;
}

void renderHeldVoices (benchmark::State& state, int voices, int unison)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto synth = makePreparedSynth();
    if (unison > 1)
    {
        // Through the host's interface, as automation would move it.
        auto* depth = synth->getParameters()[QuintaraSynthAP::unisonDepthIndex];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (depth);
        depth->setValueNotifyingHost (ranged != nullptr ? ranged->convertTo0to1 ((float) unison) : 1.0f);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < voices; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * i, (juce::uint8) 100), i);
    // Into the sustain of every envelope before measuring.
    for (int k = 0; k < 100; ++k)
    {
        buffer.clear();
        synth->processBlock (buffer, midi);
        midi.clear();
    }

    const auto before = benchAlloc::allocations.load();
    double seconds = 0.0;
    for (auto _ : state)
    {
        buffer.clear();
        const auto start = std::chrono::steady_clock::now();
        {
            const benchAlloc::CountAllocations counting;
            synth->processBlock (buffer, midi);
        }
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    int active = 0;
    for (int i = 0; i < synth->getNumVoices(); ++i)
        active += synth->getVoice (i)->isActive() ? 1 : 0;
    state.counters["voices"] = active;
    state.counters["realtime"] = seconds / ((double) state.iterations() * blockSize / hostRate);
    state.counters["allocs/block"] =
        benchmark::Counter ((double) (benchAlloc::allocations - before), benchmark::Counter::kAvgIterations);
    state.counters["unison"] = unison;
}

void heldVoices (benchmark::State& state)
{
    renderHeldVoices (state, (int) state.range (0), 1);
}

void heldVoicesUnison9 (benchmark::State& state)
{
    renderHeldVoices (state, (int) state.range (0), 9);
}
} // namespace

BENCHMARK (heldVoices)->Arg (0)->Arg (1)->Arg (8)->Arg (12)->Unit (benchmark::kMicrosecond);
BENCHMARK (heldVoicesUnison9)->Arg (12)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
