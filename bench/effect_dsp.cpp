// Cost of the effect DSP primitives, in nanoseconds per sample frame.

#include "dsp/ChebychevShaper.h"
#include "dsp/FilterBand.h"
#include "dsp/LiveResampler.h"
#include "dsp/Limiter.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int blockLength = 512;
constexpr double rate = 44100.0;

juce::AudioBuffer<float> noiseBlock (int channels)
{
    juce::AudioBuffer<float> buffer (channels, blockLength);
    juce::Random random (42);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockLength; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

void reportPerSample (benchmark::State& state)
{
    // Seconds per sample frame; the SI suffix of the report reads "n" for nanoseconds.
    state.counters["per_sample"] = benchmark::Counter ((double) state.iterations() * blockLength,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void filterBandEightStages (benchmark::State& state)
{
    const bool gliding = state.range (0) != 0;
    FilterBand band;
    band.filterType = 7;
    band.numStages = 8;
    band.reset ((float) rate);
    band.rebuildFilterCascades ((float) rate, 1000.0f, 1.0f, 2.0f);

    const auto source = noiseBlock (2);
    auto buffer = source;
    juce::ScopedNoDenormals noDenormals;
    int block = 0;
    for (auto _ : state)
    {
        if (gliding)
            band.rebuildFilterCascades ((float) rate, (++block % 2) ? 800.0f : 1200.0f, 1.0f, 2.0f);
        buffer.makeCopyOf (source, true);
        band.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel (gliding ? "stereo, gliding" : "stereo, settled");
    reportPerSample (state);
}
BENCHMARK (filterBandEightStages)->Arg (0)->Arg (1);

void chebyshevShaper (benchmark::State& state)
{
    ChebyshevWaveShaper shaper;
    shaper.setSampleRate ((int) rate);
    shaper.setOrder ((int) state.range (0));
    const auto source = noiseBlock (2);
    auto buffer = source;
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        shaper.processBlock (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel ("stereo, order " + std::to_string (state.range (0)));
    reportPerSample (state);
}
BENCHMARK (chebyshevShaper)->DenseRange (2, 5);

void limiter (benchmark::State& state)
{
    SimpleLimiter limiter;
    const auto source = noiseBlock (2);
    auto buffer = source;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        limiter.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportPerSample (state);
}
BENCHMARK (limiter);

void liveResamplerVaryingSpeed (benchmark::State& state)
{
    LiveResampler resampler;
    resampler.prepareToPlay ((int) rate);
    juce::AudioBuffer<float> source (2, 1 << 16);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    juce::Array<float> speeds;
    for (int i = 0; i < blockLength; ++i)
        speeds.add (0.5f + 2.5f * (float) i / blockLength); // a new anti-alias design nearly every sample
    juce::AudioBuffer<float> destination (2, blockLength);
    float position = 0.0f;
    for (auto _ : state)
    {
        destination.clear();
        position = resampler.resample_Using_Freq_Array (&source, destination, speeds, position);
        if (position > (float) source.getNumSamples() - 4.0f * blockLength)
            position = 0.0f;
        benchmark::DoNotOptimize (destination.getReadPointer (0));
    }
    reportPerSample (state);
}
BENCHMARK (liveResamplerVaryingSpeed);
} // namespace

BENCHMARK_MAIN();
