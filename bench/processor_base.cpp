// Cost of one block of the processor base: an oversampling master with modulators at 96 kHz and
// 1024 samples (as the synthesizer runs), an effect in a chain, and the audio node alone. Each run
// also reports heap allocations per block, which must be 0 once prepared.

#include "AllocationCounter.h"

#include "host/InternalPlugin.h"

#include <benchmark/benchmark.h>

#include <cmath>

using benchAlloc::allocations;
using benchAlloc::counting;

namespace
{
class BenchProcessor : public InternalPlugin
{
public:
    BenchProcessor()
    {
        for (int i = 0; i < 16; ++i)
            params.add (new MidiParam ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));
        initParams();
    }
    const juce::String getName() const override { return "Bench"; }
    void processBlock_internal (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.applyGain (0.9f); }
};

void fill (juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.5f * std::sin (0.01f * (float) i));
}

void runBlocks (benchmark::State& state, InternalPlugin& p, int blockSize)
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    for (int i = 0; i < 10; ++i)
        p.processBlock (b, m);

    long blocks = 0;
    allocations = 0;
    for (auto _ : state)
    {
        fill (b);
        counting = true;
        p.processBlock (b, m);
        counting = false;
        ++blocks;
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations.load() / (double) blocks : 0.0;
    state.SetItemsProcessed (blocks * blockSize);
}

void BM_MasterWithModulators (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    BenchProcessor p;
    p.oversamplingFactor = 2;
    p.loadsDefaultPreset = false;
    p.setAsMasterProcessor (true);
    p.stopLoadThreads();
    for (int i = 0; i < (int) state.range (0); ++i)
        p.getOrCreateModFor (AutoMod::MOD_TYPE (1 + i % 2 * 2), p.params[i % p.params.size()]);
    p.prepareToPlay (96000.0, 1024);
    runBlocks (state, p, 1024);
}
BENCHMARK (BM_MasterWithModulators)->Arg (0)->Arg (4)->Arg (8);

void BM_EffectInChain (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    BenchProcessor p;
    p.runsOwnModulators = true;
    p.prepareToPlay (96000.0, (int) state.range (0));
    runBlocks (state, p, (int) state.range (0));
}
BENCHMARK (BM_EffectInChain)->Arg (64)->Arg (1024);

void BM_AudioNode (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (96000.0, 1024);
    AudioNode node ("out");
    node.prepare (96000.0);
    juce::AudioBuffer<float> b (2, 1024);
    long blocks = 0;
    allocations = 0;
    for (auto _ : state)
    {
        fill (b);
        counting = true;
        node.processAudio (b);
        counting = false;
        ++blocks;
    }
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations.load() / (double) blocks : 0.0;
    state.SetItemsProcessed (blocks * 1024);
}
BENCHMARK (BM_AudioNode);
} // namespace

BENCHMARK_MAIN();
