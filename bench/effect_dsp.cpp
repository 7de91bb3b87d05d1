// Cost of the effect DSP primitives, in nanoseconds per sample frame, and the heap allocations they make per block
// once running (zero is the requirement for everything that runs on the audio thread).

#include "dsp/ChebychevShaper.h"
#include "dsp/FilterBand.h"
#include "dsp/Limiter.h"
#include "dsp/LiveResampler.h"

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

namespace
{
constexpr int blockLength = 512;
constexpr double rate = 44100.0;

// The seed is fixed, so every run measures the same samples, in the range -1 up to but not
// including 1. One generator runs on through the channels, so left and right differ.
juce::AudioBuffer<float> noiseBlock (int channels, int length = blockLength)
{
    juce::AudioBuffer<float> buffer (channels, length);
    juce::Random random (42);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

/** Runs one block of work: first untimed, to count the allocations of a steady stream of blocks, then timed. */
template <typename ProcessBlock>
void run (benchmark::State& state, ProcessBlock&& processBlock)
{
    // Covers the untimed and the timed blocks alike, so quiet filter tails can't slow some of them
    // with denormal arithmetic.
    juce::ScopedNoDenormals noDenormals;
    // The callable is passed as an lvalue, so whatever it captures by reference, such as a read
    // position or filter state, carries on from the counted blocks into the timed ones.
    benchAlloc::measureBlocks (state, blockLength, processBlock, 16, 256);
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
    // Incremented before it is tested, so the first gliding block asks for 800 Hz, the next for
    // 1200 Hz, and so on. Neither equals the 1000 Hz set above, so the first block has a move to
    // make too.
    int block = 0;
    run (state,
         [&]
         {
             // A new target every block keeps every coefficient ramp of every stage moving.
             if (gliding)
                 band.rebuildFilterCascades ((float) rate, (++block % 2) ? 800.0f : 1200.0f, 1.0f, 2.0f);
             // Processing is in place, so the input is restored first; otherwise each block would
             // filter the previous output. Passing true reuses the existing storage, which keeps
             // the copy out of the allocation count, though its time is measured.
             buffer.makeCopyOf (source, true);
             band.process (buffer);
             benchmark::DoNotOptimize (buffer.getReadPointer (0));
         });
    state.SetLabel (gliding ? "stereo, gliding" : "stereo, settled");
}
BENCHMARK (filterBandEightStages)->Arg (0)->Arg (1);

void chebyshevShaper (benchmark::State& state)
{
    ChebyshevWaveShaper shaper;
    shaper.setSampleRate ((int) rate);
    shaper.setOrder ((int) state.range (0));
    const auto source = noiseBlock (2);
    auto buffer = source;
    run (state,
         [&]
         {
             buffer.makeCopyOf (source, true);
             shaper.processBlock (buffer);
             benchmark::DoNotOptimize (buffer.getReadPointer (0));
         });
    state.SetLabel ("stereo, order " + std::to_string (state.range (0)));
}
// The range includes both ends, giving one run for each order from 2 to 5.
BENCHMARK (chebyshevShaper)->DenseRange (2, 5);

void limiter (benchmark::State& state)
{
    SimpleLimiter limiter;
    const auto source = noiseBlock (2);
    auto buffer = source;
    run (state,
         [&]
         {
             // Without a fresh copy the limiter would work on its own, already limited output from
             // the second block on.
             buffer.makeCopyOf (source, true);
             limiter.process (buffer);
             benchmark::DoNotOptimize (buffer.getReadPointer (0));
         });
}
BENCHMARK (limiter);

void liveResamplerSpeedCurve (benchmark::State& state)
{
    LiveResampler resampler;
    resampler.prepareToPlay ((int) rate);
    const auto source = noiseBlock (2, 1 << 16);

    juce::Array<float> speeds;
    // Speeds climb from 0.5 at i = 0 through 1.75 at i = 256 to just under 3 at i = 511, and sum
    // to about 895 source frames per block.
    for (int i = 0; i < blockLength; ++i)
        speeds.add (0.5f + 2.5f * (float) i / blockLength); // a new anti-alias design nearly every sample
    juce::AudioBuffer<float> destination (2, blockLength);
    float position = 0.0f;
    run (state,
         [&]
         {
             destination.clear();
             position = resampler.resample_Using_Freq_Array (&source, destination, speeds, position);
             // Rewinds once fewer than 2048 frames remain, here past 63488 of 65536. That margin
             // exceeds the roughly 895 frames the speeds add up to, so the next block has enough
             // source left.
             if (position > (float) source.getNumSamples() - 4.0f * blockLength)
                 position = 0.0f;
             benchmark::DoNotOptimize (destination.getReadPointer (0));
         });
    state.SetLabel ("stereo, speed array 0.5 to 3");
}
BENCHMARK (liveResamplerSpeedCurve);

/** Stutter's default: a grain read two octaves up, a block's stretch of the source at a time. */
void liveResamplerFourTimes (benchmark::State& state)
{
    LiveResampler resampler;
    resampler.prepareToPlay ((int) rate);
    // 512 outputs at speed 4 span 2048 source frames; the two extra lie beyond that stretch.
    const auto source = noiseBlock (2, 4 * blockLength + 2);
    juce::Array<float> speeds;
    for (int i = 0; i < blockLength; ++i)
        speeds.add (4.0f);
    juce::AudioBuffer<float> destination (2, blockLength);
    run (state,
         [&]
         {
             destination.clear();
             // The start is 0 every time and the returned position is dropped, so each block reads
             // the same stretch.
             resampler.resample_Using_Freq_Array (&source, destination, speeds, 0.0f);
             benchmark::DoNotOptimize (destination.getReadPointer (0));
         });
    state.SetLabel ("stereo, speed 4");
}
BENCHMARK (liveResamplerFourTimes);

void liveResamplerCircular (benchmark::State& state)
{
    LiveResampler resampler;
    resampler.prepareToPlay ((int) rate);
    const auto delayLine = noiseBlock (2, 1 << 15);
    std::vector<float> speeds ((size_t) blockLength);
    // The jump of 500 falls at i = 0, 128, 256 and 384; every other step stays within 0.01 of 1.
    for (int i = 0; i < blockLength; ++i)
        speeds[(size_t) i] = i % 128 == 0 ? 500.0f : 1.0f + 0.01f * std::sin ((float) i); // modulated, with jumps
    juce::AudioBuffer<float> destination (2, blockLength);
    float position = 100.0f;
    run (state,
         [&]
         {
             resampler.resampleFromCircularBuffer (delayLine, destination, speeds.data(), position, blockLength);
             // The start moves by a fixed 700 frames, whatever the speeds add up to, and wraps to
             // stay inside the 32768-frame line: 32300 becomes 33000, which wraps to 232.
             position = std::fmod (position + 700.0f, (float) delayLine.getNumSamples());
             benchmark::DoNotOptimize (destination.getReadPointer (0));
         });
    state.SetLabel ("stereo, modulated delay read");
}
BENCHMARK (liveResamplerCircular);
} // namespace

// Supplies main, so it has to stand outside the unnamed namespace to be the program's entry point.
BENCHMARK_MAIN();
