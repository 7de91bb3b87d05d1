// Cost of the oscillator: reading its tables per output sample (as a synth voice and as renderWave do) and
// rendering a full set of 8192-sample tables. Also counts heap allocations on the reading paths (must be 0).

#include "dsp/Resampler.h"
#include "dsp/WaveGenerator.h"

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>


namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

WaveGenerator::Ptr readyGenerator (int type, int resolution)
{
    WaveGenerator::Ptr generator (new WaveGenerator());
    generator->waveType = type;
    generator->renderer.setResolution (resolution);
    generator->triggerRefresh();
    while (!generator->renderer.isReady())
        juce::Thread::sleep (1);
    generator->prepareToPlay ((float) sampleRate);
    return generator;
}

void reportAllocations (benchmark::State& state)
{
    state.counters["allocs_per_block"] =
        benchmark::Counter ((double) benchAlloc::allocations.exchange (0), benchmark::Counter::kAvgIterations);
}

void reportPerSample (benchmark::State& state)
{
    reportAllocations (state);
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A voice reads the full table, or its 1/8 or 1/64 copy once the read step reaches 8 table samples.
// Arguments: wave type, frequency in Hz (30 Hz picks the full 8192 table, 200 Hz the 1/8 copy, 2 kHz the 1/64).
void BM_VoiceTableRead (benchmark::State& state)
{
    auto generator = readyGenerator ((int) state.range (0), 8192);
    const auto frequency = (double) state.range (1);
    SimpleResampler resampler;
    resampler.reset (0.0f);
    juce::Array<float> speeds;
    speeds.insertMultiple (0, 0.0f, blockSize);
    juce::AudioBuffer<float> out (1, blockSize);
    const float increment = (float) (twoPi * frequency / sampleRate);
    double phase = 0.0;

    benchAlloc::allocations = 0;
    for (auto _ : state)
    {
        benchAlloc::CountAllocations count;
        WaveGenerator::TableReader tables (*generator);
        const juce::Array<float>* table = &tables->currentWave;
        float rate = (float) table->size() * increment / twoPi;
        if (rate >= 8.0f && rate / 8.0f < 8.0f)
        {
            table = &tables->currentWaveEighth;
            rate /= 8.0f;
        }
        else if (rate >= 8.0f)
        {
            table = &tables->currentWaveSixtyFourth;
            rate /= 64.0f;
        }
        juce::FloatVectorOperations::fill (speeds.getRawDataPointer(), rate, blockSize);
        const auto start = (float) (table->size() * phase / twoPi);
        resampler.resample (out.getWritePointer (0), table->getRawDataPointer(), table->size(), start, speeds, true);
        phase = std::fmod (phase + increment * blockSize, (double) twoPi);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    reportPerSample (state);
}

// renderWave: per-sample table read with the pan law's gain ramps, as the LFO effect and graphs use it.
void BM_RenderWave (benchmark::State& state)
{
    auto generator = readyGenerator ((int) state.range (0), 8192);
    generator->setCurrentFreq ((float) (twoPi * (double) state.range (1) / sampleRate));
    juce::AudioBuffer<float> out (2, blockSize);

    benchAlloc::allocations = 0;
    for (auto _ : state)
    {
        benchAlloc::CountAllocations count;
        generator->renderWave (out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    reportPerSample (state);
}

// getValueAt: one lock-free read of the full table, as the LFO modulator does per sample.
void BM_GetValueAt (benchmark::State& state)
{
    auto generator = readyGenerator (waveSine, 8192);
    float angle = 0.0f;
    benchAlloc::allocations = 0;
    for (auto _ : state)
    {
        benchAlloc::CountAllocations count;
        float sum = 0.0f;
        for (int i = 0; i < blockSize; ++i)
        {
            sum += generator->getValueAt (angle);
            angle = std::fmod (angle + 0.0123f, twoPi);
        }
        benchmark::DoNotOptimize (sum);
    }
    reportPerSample (state);
}

// One render of the six shapes at 8192 samples with minBLEP steps, their copies and band-limited levels. Sets
// are shared by their settings, so every render asks for settings of its own (another overtone depth).
void BM_RenderTables (benchmark::State& state)
{
    auto generator = readyGenerator (waveSquare, 8192);
    generator->bandLimited = state.range (0) != 0;
    float depth = 64.0f;
    for (auto _ : state)
    {
        depth = depth < 120.0f ? depth + 0.001f : 64.0f;
        generator->blepOvertoneDepth = depth;
        generator->renderer.rebuildWaveforms();
    }
}

void waveTypesAndPitches (benchmark::internal::Benchmark* b)
{
    for (int type = 0; type < WaveGenerator::numWaveTypes; ++type)
        for (int frequency : {30, 200, 2000})
            b->Args ({type, frequency});
}
} // namespace

BENCHMARK (BM_VoiceTableRead)->Apply (waveTypesAndPitches);
BENCHMARK (BM_RenderWave)->Apply (waveTypesAndPitches);
BENCHMARK (BM_GetValueAt);
BENCHMARK (BM_RenderTables)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
