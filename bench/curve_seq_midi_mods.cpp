// Cost of one block of the curve, step sequencer and MIDI modulators (per state, as the processor and each synth
// voice run them), and heap allocations in steady state (must be 0).

#include "AllocationCounter.h"

#include "modulation/CurveMod.h"
#include "modulation/MidiMod.h"
#include "modulation/SeqMod.h"

#include <benchmark/benchmark.h>

namespace
{
struct Environment
{
    Environment()
    {
        juce::MessageManager::getInstance();
        shared->setAudioSetup (96000.0, 1024);
    }
    juce::ScopedJuceInitialiser_GUI gui;
    juce::SharedResourcePointer<MySharedData> shared;
};

Environment& environment()
{
    static Environment env;
    return env;
}

/** Runs blocks of the given length on one state and reports time per block and allocations per block. */
void runBlocks (benchmark::State& bench, AutoMod& mod, int numStates)
{
    const auto blockSize = (int) bench.range (0);
    juce::Array<AutoMod::ModState::Ptr> states;
    for (int i = 0; i < numStates; ++i)
    {
        AutoMod::ModState::Ptr s (new AutoMod::ModState());
        s->displayed = i == 0;
        s->inputLevel = (float) (i + 1) / (float) (numStates + 1);
        mod.addState (s);
        states.add (s);
    }

    for (auto& s : states) // warm-up: the first block may grow nothing, but keep steady state honest
    {
        s->numSamples = blockSize;
        mod.processAutomation (s.get());
    }

    benchAlloc::allocations = 0;
    long blocks = 0;
    for (auto _ : bench)
    {
        benchAlloc::counting = true;
        for (auto& s : states)
        {
            s->numSamples = blockSize;
            mod.processAutomation (s.get());
        }
        benchAlloc::counting = false;
        benchmark::DoNotOptimize (states.getFirst()->output.getLast());
        ++blocks;
    }
    bench.counters["allocs_per_block"] = blocks > 0 ? (double) benchAlloc::allocations.load() / (double) blocks : 0.0;
    bench.SetItemsProcessed (bench.iterations() * blockSize * numStates);

    for (auto& s : states)
        mod.removeState (s);
}

void BM_CurveModLoop (benchmark::State& bench)
{
    environment();
    juce::ReferenceCountedObjectPtr<CurveMod> mod (new CurveMod());
    {
        const juce::ScopedLock sl (mod->curve.getLock());
        for (int i = 1; i < 8; ++i)
        {
            auto* n = mod->curve.nodes.add (new Curve::ControlNode());
            n->x = (float) i / 8.0f;
            n->y = (float) (i % 2);
        }
    }
    mod->curve.refreshCurve (0.0f, 1.0f);
    mod->rate.setParamValue (250.0f);
    runBlocks (bench, *mod, 1);
}

void BM_SeqModFree (benchmark::State& bench)
{
    environment();
    juce::ReferenceCountedObjectPtr<SeqMod> mod (new SeqMod());
    mod->setGesturing (true);
    for (int i = 0; i < 16; ++i)
        mod->setAutomationData ((float) i / 16.0f, (i % 3) * 0.5f - 0.5f);
    mod->setGesturing (false);
    runBlocks (bench, *mod, 1);
}

void BM_MidiModTwelveVoices (benchmark::State& bench)
{
    environment();
    juce::ReferenceCountedObjectPtr<MidiMod> mod (new MidiMod());
    runBlocks (bench, *mod, 12);
}
} // namespace

BENCHMARK (BM_CurveModLoop)->Arg (64)->Arg (1024)->Arg (2048);
BENCHMARK (BM_SeqModFree)->Arg (64)->Arg (1024)->Arg (2048);
BENCHMARK (BM_MidiModTwelveVoices)->Arg (64)->Arg (1024)->Arg (2048);

BENCHMARK_MAIN();
