// Cost of one block of the processor base: an oversampling master with modulators at 96 kHz and
// 1024 samples (as the synthesizer runs), an effect in a chain, and the audio node alone. Each run
// also reports heap allocations per block, which must be 0 once prepared.

#include "AllocationCounter.h"

#include "host/InternalPlugin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using benchAlloc::allocations;
using benchAlloc::counting;

namespace
{
// Sixteen parameters and an in-place gain: so little work of its own that the base's frame around
// it dominates the time.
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

// Processing is in place, so without a refill the 0.9 gain would compound from block to block
// (about 0.35 after ten). The sine restarts at phase zero each time, giving every block the same
// input.
void fill (juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.5f * std::sin (0.01f * (float) i));
}

// The processor must already be prepared for blockSize. What the ten blocks before the loop
// allocate stays out of the count, as the counter is zeroed after them.
void runBlocks (benchmark::State& state, InternalPlugin& p, int blockSize)
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    for (int i = 0; i < 10; ++i)
        p.processBlock (b, m);

    long blocks = 0;
    // The counter is shared and the library may call a benchmark several times to settle its
    // iteration count, so each call starts it afresh.
    allocations = 0;
    for (auto _ : state)
    {
        fill (b);
        // Only processBlock is counted; fill is outside the count but inside the timed loop.
        counting = true;
        p.processBlock (b, m);
        counting = false;
        ++blocks;
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    // A rare allocation shows as a fraction: 2 in 1000 blocks gives 0.002.
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations.load() / (double) blocks : 0.0;
    // Items are sample frames, not samples per channel, so runs with different block sizes compare
    // directly.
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
    // The type alternates between 1 and 3 (i = 0, 1, 2 gives 1, 3, 1), and the modulo keeps the
    // parameter index in range.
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
// A cost that is fixed per block weighs sixteen times more per frame at 64 than at 1024.
BENCHMARK (BM_EffectInChain)->Arg (64)->Arg (1024);

void BM_AudioNode (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::SharedResourcePointer<MySharedData> shared;
    // The shared setup is set before the node exists, and declaration order keeps it alive until
    // the node is gone.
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

/** One output meter of the synthesizer's master: 1024-sample blocks at 96 kHz into a 0.1 s window, for
    noise, a decaying tone (whose falling peaks the meter must all keep), and silence after a tone. */
void BM_MeterBlocks (benchmark::State& state)
{
    // The signal stays 65536 samples long: 64 blocks of 1024 or 2048 of 32.
    const int window = 9600, blockSize = (int) state.range (1), numBlocks = 64 * 1024 / blockSize;
    RunningRMS meter (window);
    std::vector<float> signal ((size_t) (numBlocks * blockSize));
    juce::Random random (1);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const float t = (float) i;
        switch (state.range (0))
        {
            case 0: signal[i] = random.nextFloat() * 2.0f - 1.0f; break;
            case 1: signal[i] = std::exp (-t / 30000.0f) * std::sin (0.02f * t); break;
            // The tone fills 16384 samples and the silence 49152, so the 9600-sample window
            // empties completely.
            default: signal[i] = i < signal.size() / 4 ? std::sin (0.02f * t) : 0.0f; break;
        }
    }
    long blocks = 0;
    for (auto _ : state)
    {
        // Wraps to the start after numBlocks; the meter keeps its window across the wrap.
        meter.addSamples (signal.data() + (size_t) ((blocks % numBlocks) * blockSize), blockSize);
        benchmark::DoNotOptimize (meter.getCurrentPeak());
        ++blocks;
    }
    state.SetItemsProcessed (blocks * blockSize);
}
BENCHMARK (BM_MeterBlocks)->ArgNames ({"signal", "block"})->Args ({0, 1024})->Args ({1, 1024})->Args ({2, 1024})->Args ({0, 32});

/** A detector's way: one sample at a time, reading the levels after each. */
void BM_MeterSingleSamples (benchmark::State& state)
{
    RunningRMS meter ((int) state.range (0));
    std::vector<float> signal (4096);
    juce::Random random (2);
    for (auto& x : signal)
        x = random.nextFloat() * 2.0f - 1.0f;
    long samples = 0;
    for (auto _ : state)
    {
        for (float x : signal)
        {
            meter.addSample (x);
            benchmark::DoNotOptimize (meter.getCurrentPeak() + meter.getCurrentRMS());
        }
        samples += (long) signal.size();
    }
    state.SetItemsProcessed (samples);
}
// A short and a long window show whether the cost per sample grows with window length.
BENCHMARK (BM_MeterSingleSamples)->ArgName ("window")->Arg (9)->Arg (9600);
} // namespace

BENCHMARK_MAIN();
