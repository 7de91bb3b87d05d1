// Cost of the time and modulation effects, in nanoseconds per sample frame, at 96 kHz with 1024-sample
// blocks as they run in a chain slot (through the processor base), and the heap allocations they make per
// block once prepared (must be zero). The reverb's 74 ns per sample is the ceiling for every one of them.

#include "AllocationCounter.h"

#include "effects/modulation_time/Chorus.h"
#include "effects/modulation_time/Flanger.h"
#include "effects/modulation_time/Stereoizer.h"
#include "effects/modulation_time/Tremolo.h"
#include "effects/modulation_time/Vibrato.h"
#include "effects/modulation_time/WaveGenProcessor.h"
#include "host/InternalEffectFactory.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double rate = 96000.0;
constexpr int blockLength = 1024;

void fill (juce::AudioBuffer<float>& b, juce::Random& random)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
}

/** Waits (pumping messages) until an oscillator's tables are built, so that the wave is measured, not silence. */
void waitForTables (WaveGenerator& generator)
{
    for (int i = 0; i < 500 && ! generator.renderer.isReady(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** With own = true the effect's own processing is measured alone (processBlock_internal), without the
    framework's gain stages, meters and load fade around it. */
void runEffect (benchmark::State& state, InternalPlugin& p, WaveGenerator* generator, bool own = false)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockLength);
    p.runsOwnModulators = true;
    p.prepareToPlay (rate, blockLength);
    if (generator != nullptr)
        waitForTables (*generator);

    juce::Random random (3);
    juce::AudioBuffer<float> source (2, blockLength), b (2, blockLength);
    fill (source, random);
    juce::MidiBuffer m;
    for (int i = 0; i < 16; ++i)
    {
        b.makeCopyOf (source, true);
        p.processBlock (b, m);
    }

    long blocks = 0;
    const long before = benchAlloc::allocations.load();
    for (auto _ : state)
    {
        b.makeCopyOf (source, true);
        benchAlloc::counting = true;
        if (own)
            p.processBlock_internal (b, m);
        else
            p.processBlock (b, m);
        benchAlloc::counting = false;
        ++blocks;
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    state.counters["allocs_per_block"] = blocks > 0 ? (double) (benchAlloc::allocations.load() - before) / (double) blocks : 0.0;
    // Seconds per sample frame; the report's SI suffix reads "n" for nanoseconds.
    state.counters["per_sample"] = benchmark::Counter ((double) blocks * blockLength,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Effect>
void effect (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto p = std::make_unique<Effect>();
    runEffect (state, *p, p->lfo.waveGenerator.get(), state.range (0) != 0);
    state.SetLabel (state.range (0) != 0 ? "effect alone" : "in a slot, with the framework");
}

void BM_Tremolo (benchmark::State& state) { effect<TremoloProcessor> (state); }
void BM_Vibrato (benchmark::State& state) { effect<VibratoProcessor> (state); }
void BM_Chorus (benchmark::State& state) { effect<ChorusProcessor> (state); }
void BM_Flanger (benchmark::State& state) { effect<FlangerProcessor> (state); }

void BM_Stereoizer (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    StereoizerProcessor p;
    runEffect (state, p, nullptr, state.range (0) != 0);
    state.SetLabel (state.range (0) != 0 ? "effect alone" : "in a slot, with the framework");
}

void BM_LfoAlone (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    WaveGenProcessor p;
    p.waveGenerator->stereo = true;
    runEffect (state, p, p.waveGenerator.get(), true);
    state.SetLabel ("stereo, as an owner runs it");
}

BENCHMARK (BM_Tremolo)->Arg (0)->Arg (1);
BENCHMARK (BM_Vibrato)->Arg (0)->Arg (1);
BENCHMARK (BM_Chorus)->Arg (0)->Arg (1);
BENCHMARK (BM_Flanger)->Arg (0)->Arg (1);
BENCHMARK (BM_Stereoizer)->Arg (0)->Arg (1);
BENCHMARK (BM_LfoAlone);
} // namespace

BENCHMARK_MAIN();
