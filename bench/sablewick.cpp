// Cost per block of the Sablewick reverb at 96 kHz with 1024-sample blocks, with one- and three-second impulses, in
// nanoseconds per sample frame, and the heap allocations it makes per block once running (zero is the requirement).
// Everything but the convolution (pre-delay, equaliser, compressor) is measured by the 0 s case: a one-sample impulse.
// "convolver/<shape>" times the partitioned convolution engine alone with the two-second impulse a slot plays
// (stereo, 96 kHz, latency and blocks of 1024): the average block and the worst block of every 256 (its longer
// partitions' work is shared out over the blocks, so that no block carries a whole long transform), for the layout
// the engine chooses (0) and a few others for comparison.

#include "effects/character/Sablewick.h"
#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <ctime>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

namespace
{
constexpr int blockLength = 1024;
constexpr double rate = 96000.0;

/** A decaying noise impulse of the given length as a WAV file. */
juce::File writeImpulse (double seconds)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("quintara_bench_sablewick_" + juce::String (seconds) + ".wav");
    juce::MemoryBlock data;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (data, false), rate, 1, 24, {}, 0));
    juce::AudioBuffer<float> b (1, juce::jmax (1, (int) (seconds * rate)));
    juce::Random random (7);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, i == 0 ? 1.0f : (random.nextFloat() * 2.0f - 1.0f) * std::exp (-3.0f * (float) i / (float) b.getNumSamples()));
    writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    writer.reset();
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

void sablewick (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockLength);

    const double seconds = (double) state.range (0);
    const auto ir = writeImpulse (seconds);
    SablewickProcessor reverb;
    reverb.prepareToPlay (rate, blockLength);
    reverb.getControlParameter (SablewickProcessor::preDelayIndex)->setParamValue (40.0f);
    reverb.loadImpulseFromFile (ir);

    juce::AudioBuffer<float> source (2, blockLength);
    juce::Random random (42);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockLength; ++i)
            source.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    auto buffer = source;
    juce::MidiBuffer midi;

    // The engine builds the response on its loader thread and switches to it between blocks.
    for (int i = 0; i < 200; ++i)
    {
        buffer.clear();
        reverb.processBlock (buffer, midi);
        juce::Thread::sleep (5);
    }

    juce::ScopedNoDenormals noDenormals;
    auto processBlock = [&]
    {
        buffer.makeCopyOf (source, true);
        reverb.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };
    benchAlloc::measureBlocks (state, blockLength, processBlock, 32, 128);
    state.SetLabel ("Sablewick, " + std::to_string ((int) seconds) + " s impulse");
    ir.deleteFile();
}
BENCHMARK (sablewick)->Arg (0)->Arg (1)->Arg (3)->Unit (benchmark::kMicrosecond);

void convolver (benchmark::State& state)
{
    using Shape = std::vector<PartitionedConvolver::LevelShape>;
    const Shape shapes[] = {{}, {{1, 188}}, {{1, 6}, {4, 46}}, {{1, 14}, {8, 22}}, {{1, 30}, {16, 10}}, {{1, 6}, {4, 14}, {32, 4}}};
    const auto& shape = shapes[(size_t) state.range (0)];

    const int length = (int) (2.0 * rate);
    std::vector<float> impulse ((size_t) length);
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
        impulse[(size_t) i] = 0.05f * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-3.0f * (float) i / (float) length);
    PartitionedConvolver engine;
    engine.prepare (impulse.data(), length, blockLength, shape);

    juce::AudioBuffer<float> source (2, blockLength), buffer (2, blockLength);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockLength; ++i)
            source.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    auto processBlock = [&]
    {
        buffer.makeCopyOf (source, true);
        engine.process (buffer.getArrayOfReadPointers(), buffer.getArrayOfWritePointers(), 2, blockLength);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };
    // Enough blocks that every level has run whole jobs.
    for (int i = 0; i < 512; ++i)
        processBlock();

    // Each block's time on this thread's own clock, so that the time the loaded machine gives other threads
    // meanwhile does not count as the block's.
    auto threadSeconds = []
    {
        timespec t{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    };
    std::vector<double> times;
    times.reserve (1 << 20);
    for (auto _ : state)
    {
        const double start = threadSeconds();
        processBlock();
        times.push_back (threadSeconds() - start);
    }
    // The worst block, and the 99th and 99.9th percentiles: on a loaded machine the very worst is often a block
    // another process slowed, which the same figure for the head alone (no shares of longer transforms) shows.
    std::sort (times.begin(), times.end());
    double total = 0.0;
    for (const double t : times)
        total += t;
    auto at = [&] (double fraction) { return times.empty() ? 0.0 : 1.0e6 * times[(size_t) (fraction * (double) (times.size() - 1))]; };
    state.counters["mean_block_us"] = 1.0e6 * total / (double) std::max<size_t> (1, times.size());
    state.counters["median_us"] = at (0.5);
    state.counters["p99_us"] = at (0.99);
    state.counters["p999_us"] = at (0.999);
    state.counters["worst_us"] = at (1.0);
    state.counters["per_sample"] = benchmark::Counter ((double) state.iterations() * blockLength,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::string label;
    for (const auto& level : engine.getShape())
        label += std::to_string (level.count) + " x " + std::to_string (level.ratio * blockLength) + "  ";
    state.SetLabel (label);
}
BENCHMARK (convolver)->DenseRange (0, 5)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
