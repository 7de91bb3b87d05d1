// Cost of the effects chain per block at 96 kHz / 1024 samples (the synthesizer's oversampled
// rate), and the allocations its audio pass makes (0 per block once running).
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include "host/EffectHost.h"
#include "host/GainProcessor.h"

namespace
{
constexpr double rate = 96000.0;
constexpr int blockSize = 1024;

/** Runs a chain of n Gain effects (n = 0: every slot empty) on a stereo block with some MIDI. */
void chainPerBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    EffectsHost chain (nullptr);
    while (chain.getNumSlots() < 4)
        chain.addEffect();
    chain.prepareToPlay (rate, blockSize);
    for (int i = 0; i < state.range (0); ++i)
        chain.loadEffect (new GainProcessor());

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi, scratch;
    midi.ensureSize (256);
    scratch.ensureSize (256);

    auto runBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.25f * std::sin (0.01f * (float) i));
        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 10);
        scratch.clear();
        chain.processMidi (midi, scratch);
        chain.applyEffects (buffer, midi);
    };

    for (int i = 0; i < 20; ++i)
        runBlock(); // fades settle, buffers reach their size

    const auto before = benchAlloc::allocations.load();
    {
        const benchAlloc::CountAllocations counting;
        for (auto _ : state)
            runBlock();
    }
    state.counters["allocations_per_block"] =
        benchmark::Counter ((double) (benchAlloc::allocations - before), benchmark::Counter::kAvgIterations);
    benchmark::DoNotOptimize (buffer.getSample (0, 0));
}
BENCHMARK (chainPerBlock)->Arg (0)->Arg (1)->Arg (4);
} // namespace

BENCHMARK_MAIN();
