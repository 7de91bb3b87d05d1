// Cost of the modulators per sample: each type on one state, and one LFO serving the synthesizer's 12 voices.

#include <benchmark/benchmark.h>

#include "modulation/ADSRMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/MetaMod.h"
#include "modulation/WaveGenMod.h"

namespace
{
constexpr int blockSize = 512;

AutoMod::StatePtr makeState (float inputLevel)
{
    AutoMod::StatePtr s (new AutoMod::ModState());
    s->numSamples = blockSize;
    s->inputLevel = inputLevel;
    s->displayed = true;
    return s;
}

/** Runs one modulator on numStates states per block; gated types get their gate toggled every block so the
    envelope keeps moving instead of resting on its sustain. */
template <typename Mod>
void perState (benchmark::State& run, int numStates, bool toggleGate = false)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (48000.0, blockSize);

    AutoMod::Ptr mod (new Mod());
    juce::Array<AutoMod::StatePtr> states;
    for (int i = 0; i < numStates; ++i)
    {
        states.add (makeState (1.0f));
        mod->addState (states.getLast());
    }

    for (auto _ : run)
        for (auto& s : states)
        {
            if (toggleGate)
                s->inputLevel = 1.0f - s->inputLevel;
            mod->processAutomation (s.get());
            benchmark::DoNotOptimize (s->output.getUnchecked (blockSize - 1));
        }

    run.SetItemsProcessed ((int64_t) run.iterations() * blockSize * numStates);
    run.counters["ns_per_sample"] = benchmark::Counter ((double) run.iterations() * blockSize * numStates,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void lfo (benchmark::State& s)
{
    perState<WaveGenMod> (s, 1);
}
void lfoTwelveVoices (benchmark::State& s)
{
    perState<WaveGenMod> (s, 12);
}
void adsr (benchmark::State& s)
{
    perState<ADSRMod> (s, 1, true);
}
void meta (benchmark::State& s)
{
    perState<MetaMod> (s, 1);
}
void envelopeFollower (benchmark::State& s)
{
    perState<EnvFollMod> (s, 1);
}
} // namespace

BENCHMARK (lfo);
BENCHMARK (lfoTwelveVoices);
BENCHMARK (adsr);
BENCHMARK (meta);
BENCHMARK (envelopeFollower);
BENCHMARK_MAIN();
