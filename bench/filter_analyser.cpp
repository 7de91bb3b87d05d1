// Audio-thread cost of the auto filter (per sample, stereo at 96 kHz) and of the spectrum analyser (per block at
// N = 16384), with the allocations each call makes (0 in steady state).
#include <benchmark/benchmark.h>

#include "synth/AutoFilter.h"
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

/** Order from the first argument; the second sweeps the cutoff every block (the glide and a new design each
    block) when 1, or holds it (settled coefficients) when 0; the third gives both channels the same noise (a
    centred synth voice, whose filter runs one channel for both) when 1. */
void autoFilterPerSample (benchmark::State& state)
{
    juce::SharedResourcePointer<MySharedData> sharedData;
    sharedData->setAudioSetup (rate, blockSize);

    AutoFilterProcessor filter;
    filter.setFilterOrder ((int) state.range (0));
    filter.setFilterType (1);
    filter.prepareToPlay (rate, blockSize);

    auto input = noiseBlock();
    if (state.range (2) != 0)
        input.copyFrom (1, 0, input, 0, 0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto* freq = filter.getControlParameter (AutoFilterProcessor::freqIndex);
    const bool sweep = state.range (1) != 0;

    // Settle the start-up glide first.
    for (int i = 0; i < 20; ++i)
    {
        buffer.makeCopyOf (input, true);
        filter.processBlock_internal (buffer, midi);
    }

    CountedLoop counted;
    float position = 0.0f;
    for (auto _ : state)
    {
        if (sweep)
        {
            position = std::fmod (position + 0.01f, 1.0f);
            freq->getParam()->setValue (spectrumRange.convertFrom0to1 (position), false);
        }
        buffer.makeCopyOf (input, true);
        filter.processBlock_internal (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    counted.report (state);
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (autoFilterPerSample)->ArgsProduct ({{1, 4, 8}, {0, 1}, {0, 1}})->ArgNames ({"order", "sweep", "alike"});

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
