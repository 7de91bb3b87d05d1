// Audio-thread cost of the auto filter (per sample, stereo at 96 kHz) and of the spectrum analyser (per block at
// N = 16384), with the allocations each call makes (0 in steady state).
#include <benchmark/benchmark.h>

#include "synth/FFT.h"

#include "AllocationCounter.h"

#include <cmath>

namespace
{
constexpr double rate = 96000.0;
constexpr int blockSize = 1024;

/** Counts this thread's allocations while the benchmark loop runs. */
struct CountedLoop
{
    CountedLoop()
    {
        benchAlloc::allocations = 0;
        benchAlloc::counting = true;
    }

    void report (benchmark::State& state)
    {
        benchAlloc::counting = false;
        state.counters["allocations_per_block"] =
            benchmark::Counter ((double) benchAlloc::allocations.load(), benchmark::Counter::kAvgIterations);
    }
};

juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
    return buffer;
}

/** The analyser's audio path at N = 16384, with the measure ring recording (1)
 * or not (0). */
void analyserPerBlock (benchmark::State& state)
{
    juce::SharedResourcePointer<MySharedData> sharedData;
    sharedData->setAudioSetup (rate, blockSize);

    FFTProcessor analyser;
    analyser.setResolution (16384, true);
    analyser.setSTFTEnabled (state.range (0) != 0);
    analyser.prepareToPlay (rate, blockSize);

    auto input = noiseBlock();
    juce::MidiBuffer midi;
    std::vector<float> drain (16384);

    CountedLoop counted;
    for (auto _ : state)
    {
        analyser.processBlock_internal (input, midi);
        state.PauseTiming();
        // The view's side empties the queue, as it would between blocks.
        analyser.pipe.queue->readFrom (drain.data(), analyser.getNumReadyInQueue());
        state.ResumeTiming();
    }
    counted.report (state);
}
BENCHMARK (analyserPerBlock)->Arg (0)->Arg (1)->ArgName ("ring");

/** The message thread's spectrum getter at N = 16384, for comparison with the
 * audio path. */
void analyserCurrentSpectrum (benchmark::State& state)
{
    FFTProcessor analyser;
    analyser.setResolution (16384, true);
    analyser.prepareToPlay (rate, blockSize);
    auto input = noiseBlock();
    juce::MidiBuffer midi;
    for (int i = 0; i < 16; ++i)
        analyser.processBlock_internal (input, midi);

    for (auto _ : state)
        benchmark::DoNotOptimize (analyser.getCurrentFFT().getFirst());
}
BENCHMARK (analyserCurrentSpectrum);
} // namespace

BENCHMARK_MAIN();
