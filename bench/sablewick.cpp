// Cost per block of the Sablewick reverb at 96 kHz with 1024-sample blocks, with one- and three-second impulses, in
// nanoseconds per sample frame, and the heap allocations it makes per block once running (zero is the requirement).
// Everything but the convolution (pre-delay, equaliser, compressor) is measured by the 0 s case: a one-sample impulse.

#include "effects/character/Sablewick.h"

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
} // namespace

BENCHMARK_MAIN();
