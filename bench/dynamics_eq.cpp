// Audio-thread cost of the dynamics and equaliser effects, run as a chain slot runs them (through the processor
// base) at 96 kHz in 1024-sample stereo blocks: nanoseconds per sample frame and heap allocations per block
// (0 once prepared).
#include <benchmark/benchmark.h>

#include "effects/dynamics_eq/Compressor.h"
#include "host/InternalEffectFactory.h"

#include "AllocationCounter.h"

#include <memory>

namespace
{
constexpr double rate = 96000.0;
constexpr int blockSize = 1024;

juce::AudioBuffer<float> musicLikeBlock (int block)
{
    // Noise with a slow swell, so that the dynamics effects keep moving between reduction and recovery.
    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (11);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample (c, i, (0.1f + 0.4f * (float) (i % 256) / 256.0f) * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

/** Gives the four active bands of an equaliser gains, so that they all filter. */
void shapeBands (VarnisEQAP& eq)
{
    for (int k = 0; k < 4; ++k)
        eq.params[VarnisEQAP::gainIndexOf (k)]->setParamValue (k % 2 == 0 ? 3.0f : -3.0f);
}

/** First argument: the effect's type number (16: the Limiter, which must cost no more than an open limiter, 31 ns per
    stereo sample here; 4: the Delay, whose figure is known from the time effects' run, as a yardstick for how loaded
    the machine is during this run); second: for the compressor, 1 with its detector equaliser on and
    shaping; for the Varnis EQ, 1 with its four bands shaping (0: flat bands, which it leaves out). */
void effectPerSample (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockSize);

    const int type = (int) state.range (0);
    std::unique_ptr<InternalPlugin> effect (createInternalEffect (type));
    if (auto* compressor = dynamic_cast<CompressorProcessor*> (effect.get()))
    {
        compressor->params[CompressorProcessor::thresholdIndex]->setParamValue (-24.0f);
        compressor->detectorEQ.enabledParam.setParamValue (state.range (1) != 0 ? 1.0f : 0.0f);
        shapeBands (compressor->detectorEQ);
    }
    if (auto* eq = dynamic_cast<VarnisEQAP*> (effect.get()); eq != nullptr && state.range (1) != 0)
        shapeBands (*eq);
    effect->enabledParam.setParamValue (1.0f);
    effect->prepareToPlay (rate, blockSize);

    const auto input = musicLikeBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    benchAlloc::measureBlocks (state, blockSize, [&]
    {
        buffer.makeCopyOf (input, true);
        effect->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }, 32, 64);
    auto label = effect->getName();
    if (type == 40)
        label << (state.range (1) != 0 ? ", detector EQ shaping" : ", detector EQ off");
    if (type == 6)
        label << (state.range (1) != 0 ? ", four bands shaping" : ", flat bands");
    state.SetLabel (label.toStdString());
}
BENCHMARK (effectPerSample)->Args ({40, 1})->Args ({40, 0})->Args ({6, 1})->Args ({6, 0})->Args ({1, 0})->Args ({5, 0})->Args ({3, 0})->Args ({16, 0})->Args ({4, 0});

/** Switched on and otherwise at its default settings, on full-band stereo noise (two independent channels, a new
    stretch each block): the figure to compare with other effects of the kind. Argument: the effect's type number
    (40: the Compressor, 16: the Limiter). */
void defaultSettingsOnNoise (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockSize);

    std::unique_ptr<InternalPlugin> effect (createInternalEffect ((int) state.range (0)));
    effect->runsOwnModulators = true;
    effect->enabledParam.setParamValue (1.0f);
    effect->prepareToPlay (rate, blockSize);

    // Sixteen blocks of noise taken in turn, so that the detectors never settle on one repeated block.
    constexpr int stretches = 16;
    juce::AudioBuffer<float> noise (2, stretches * blockSize), buffer (2, blockSize);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    juce::MidiBuffer midi;
    int next = 0;
    benchAlloc::measureBlocks (state, blockSize, [&]
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, noise, c, next * blockSize, blockSize);
        next = (next + 1) % stretches;
        effect->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    });
    state.SetLabel ((effect->getName() + ", defaults on noise").toStdString());
}
BENCHMARK (defaultSettingsOnNoise)->Arg (40)->Arg (16);
} // namespace

BENCHMARK_MAIN();
