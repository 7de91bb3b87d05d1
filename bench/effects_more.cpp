// Cost per block at 96 kHz with 1024-sample blocks of the Graphic Equalizer, the Lumbrac shaper, the AudioVisual
// analyser and the convolution engine with a three-second impulse, in nanoseconds per sample frame, and the heap
// allocations each makes per block once running (zero is the requirement).

#include "effects/character/AudioVisual.h"
#include "effects/character/FIRImpulseFilter.h"
#include "effects/dynamics_eq/GraphicEQ.h"
#include "effects/dynamics_eq/Shaper.h"
#include "host/InternalEffectFactory.h"

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

namespace
{
constexpr int blockLength = 1024;
constexpr double rate = 96000.0;

juce::AudioBuffer<float> noiseBlock (int length = blockLength)
{
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (42);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

/** Runs blocks through the processor's host interface: first untimed, counting the allocations of a steady
    stream of blocks, then timed. */
void run (benchmark::State& state, InternalPlugin& processor)
{
    juce::ScopedNoDenormals noDenormals;
    const auto source = noiseBlock();
    auto buffer = source;
    juce::MidiBuffer midi;
    auto processBlock = [&]
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };

    benchAlloc::measureBlocks (state, blockLength, processBlock, 32, 128);
}

struct SharedSetup
{
    SharedSetup() { shared->setAudioSetup (rate, blockLength); }
    juce::ScopedJuceInitialiser_GUI gui;
    juce::SharedResourcePointer<MySharedData> shared;
};

void factoryEffect (benchmark::State& state)
{
    SharedSetup setup;
    std::unique_ptr<InternalPlugin> effect (createInternalEffect ((int) state.range (0)));
    effect->prepareToPlay (rate, blockLength);
    if (auto* eq = dynamic_cast<GraphicEQProcessor*> (effect.get()))
        for (int k = 0; k < eq->getNumBands(); ++k)
            eq->setGain (k, (float) ((k * 7) % 13 - 6)); // a shaped curve, not the flat default
    run (state, *effect);
    state.SetLabel (effect->getName().toStdString());
}
BENCHMARK (factoryEffect)->Arg (42)->Arg (19)->Arg (21)->Unit (benchmark::kMicrosecond);

void convolutionThreeSeconds (benchmark::State& state)
{
    SharedSetup setup;
    auto ir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quintara_bench_ir.wav");
    {
        juce::MemoryBlock data;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (data, false), rate, 1, 24, {}, 0));
        juce::AudioBuffer<float> b (1, (int) (3.0 * rate));
        juce::Random random (7);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-3.0f * (float) i / (float) b.getNumSamples()));
        writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        writer.reset();
        ir.replaceWithData (data.getData(), data.getSize());
    }

    ConvolutionProcessor conv;
    conv.prepareToPlay (rate, blockLength);
    conv.loadImpulseFromFile (ir);
    // The engine builds the response on its loader thread and switches to it between blocks.
    juce::AudioBuffer<float> b (2, blockLength);
    juce::MidiBuffer m;
    for (int i = 0; i < 200; ++i)
    {
        b.clear();
        conv.processBlock (b, m);
        juce::Thread::sleep (5);
    }
    run (state, conv);
    state.SetLabel ("Impulse Tester, 3 s impulse");
    ir.deleteFile();
}
BENCHMARK (convolutionThreeSeconds)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
