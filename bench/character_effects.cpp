// Cost of one block of each character effect at 96 kHz and 1024 samples, run as a chain slot runs
// it (its own modulators on), the tempo moving between a few values as a host's tempo track does.
// Each run reports nanoseconds per sample and heap allocations per block (0 once prepared).

#include "AllocationCounter.h"

#include "effects/character/BitCrusher.h"
#include "effects/character/DozozoZeziziz.h"
#include "effects/character/Gater.h"
#include "effects/character/Overdrive.h"
#include "effects/character/Stutter.h"
#include "effects/character/Vocoder.h"
#include "effects/character/Zidarer.h"
#include "host/InternalEffectFactory.h"

#include <benchmark/benchmark.h>

#include <cmath>

using benchAlloc::allocations;
using benchAlloc::counting;

namespace
{
// Both values are used twice: to prepare the effect and to work out how far the play head moves
// per block, so the musical position stays in step with the audio. One block lasts 1024 / 96000 s,
// about 10.7 ms.
constexpr double rate = 96000.0;
constexpr int blockSize = 1024;

// Stands in for the host's transport. The effect can query it only through getPosition, so the
// position stays put during a block and moves when runEffect calls advance between blocks.
struct MovingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void advance (long block)
    {
        // The tempo holds for 64 blocks (about 0.68 s), then steps: blocks 0 to 63 run at 120, 64
        // to 127 at 97, and block 256 is back at 120.
        static const double tempi[] = {120.0, 97.0, 143.0, 76.0};
        const double bpm = tempi[(block / 64) % 4];
        // Adds up block by block instead of being computed from the block number, so a tempo
        // change alters the speed without making the position jump. At 120 bpm a block adds 1024 /
        // 96000 * 120 / 60, about 0.0213 quarter notes.
        ppq += blockSize / rate * bpm / 60.0;
        position.setBpm (bpm);
        position.setPpqPosition (ppq);
    }

    PositionInfo position;
    double ppq = 0.0;
};

// Takes the value in the parameter's own units; setValueNotifyingHost expects 0 to 1, hence the
// conversion.
void setPlain (InternalPlugin& fx, int index, float plain)
{
    auto* p = fx.getControlParameter (index);
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

/** With noiseOnly the input is full-band stereo noise (two independent channels), as the effects' cost is
    compared with other effects'; otherwise a sine with a little noise. */
void runEffect (benchmark::State& state, int type, void (*configure) (InternalPlugin&), bool noiseOnly = false)
{
    // Declared first so that JUCE's message manager exists before the shared data and the effect,
    // and is torn down after them.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockSize);

    std::unique_ptr<InternalPlugin> fx (createInternalEffect (type));
    MovingPlayHead head;
    head.position.setTimeSignature (juce::AudioPlayHead::TimeSignature{4, 4});
    head.position.setIsPlaying (true);
    // Gives the position a tempo and a beat before the effect can ask for them.
    head.advance (0);
    fx->runsOwnModulators = true;
    fx->setPlayHead (&head);
    fx->prepareToPlay (rate, blockSize);
    configure (*fx);

    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    // The fixed seed gives every run the same noise, so that figures can be compared between runs.
    juce::Random random (1);
    auto fill = [&]
    {
        // The channels are filled one after the other from one generator, so their noise differs,
        // while the sine is the same in both. The sine restarts at phase 0 in each block and is
        // about 306 Hz (0.02 * 96000 / 2π).
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                b.setSample (ch, i, noiseOnly ? random.nextFloat() - 0.5f
                                              : 0.5f * std::sin (0.02f * (float) i) + 0.1f * (random.nextFloat() - 0.5f));
    };
    long block = 0;
    // Lets the effect take up its settings and make any first-use allocations. Counting is still
    // off here, so these blocks don't appear in the result.
    for (int i = 0; i < 20; ++i, ++block)
    {
        fill();
        fx->processBlock (b, m);
        head.advance (block);
    }

    long blocks = 0;
    // The counter is global and the library may call this function several times while it looks
    // for an iteration count, so each call starts from zero.
    allocations = 0;
    for (auto _ : state)
    {
        // Filling the buffer and moving the play head are kept out of the time; the counting flag
        // goes up only around processBlock, which keeps them out of the allocation count too.
        state.PauseTiming();
        fill();
        head.advance (block++);
        state.ResumeTiming();
        counting = true;
        fx->processBlock (b, m);
        counting = false;
        ++blocks;
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations.load() / (double) blocks : 0.0;
    // The rate is sample frames per second and kInvert turns it into seconds per frame: 10 blocks
    // in 204.8 µs are 10240 frames, so 20 ns each.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) blocks * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::kIs1000);
    state.SetItemsProcessed (blocks * blockSize);
}

void BM_Vocoder (benchmark::State& state)
{
    // The settings lambdas must capture nothing, since runEffect takes a plain function pointer.
    runEffect (state, Vocoder::typeNumber, [] (InternalPlugin& fx) { setPlain (fx, Vocoder::pitchShiftIndex, 7.0f); });
}

void BM_Stutter (benchmark::State& state)
{
    runEffect (state, StutterProcessor::typeNumber,
               [] (InternalPlugin& fx)
               {
                   setPlain (fx, StutterProcessor::grainMoveIndex, 0.5f);
                   setPlain (fx, StutterProcessor::fadeLengthIndex, 20.0f);
                   // A member, not a parameter, so it needs the concrete type; the reference cast
                   // throws if the factory made another effect.
                   dynamic_cast<StutterProcessor&> (fx).dynamics = true;
               });
}

void BM_DozozoZeziziz (benchmark::State& state)
{
    runEffect (state, GlitchProcessor::typeNumber,
               [] (InternalPlugin& fx)
               {
                   auto& glitch = dynamic_cast<GlitchProcessor&> (fx);
                   for (int s = 0; s < 16; ++s)
                       glitch.sequencer.setChance (s, 0.8f);
                   setPlain (fx, GlitchProcessor::lengthIndex, 1.0f / 8.0f);
                   // This 50 is in the parameter's units, whereas setChance above takes its 0.8
                   // directly, without conversion.
                   setPlain (fx, GlitchProcessor::pitchChanceIndex, 50.0f);
               });
}

void BM_VovodaVoda (benchmark::State& state)
{
    runEffect (state, GaterProcessor::typeNumber,
               [] (InternalPlugin& fx)
               {
                   for (int s = 0; s < 16; ++s)
                       dynamic_cast<GaterProcessor&> (fx).sequencer.setChance (s, 0.7f);
               });
}
void BM_Vovizezuz5 (benchmark::State& state)
{
    // Every stage at work: saturation and all four harmonic generators.
    runEffect (state, OverdriveProcessor::typeNumber,
               [] (InternalPlugin& fx)
               {
                   setPlain (fx, OverdriveProcessor::enabledIndex, 1.0f);
                   setPlain (fx, OverdriveProcessor::fattenIndex, 50.0f);
                   // Relies on the harmonics' parameters having consecutive indices from
                   // distBIndex.
                   for (int k = 0; k < OverdriveProcessor::numHarmonics; ++k)
                       setPlain (fx, OverdriveProcessor::distBIndex + k, 50.0f);
               });
}

void BM_BitCrusher (benchmark::State& state)
{
    // Noise through the swept filter and a widened image (the Stereoizer's transforms at work).
    runEffect (state, BitCrusherProcessor::typeNumber,
               [] (InternalPlugin& fx)
               {
                   setPlain (fx, BitCrusherProcessor::noiseIndex, -20.0f);
                   setPlain (fx, BitCrusherProcessor::bitsIndex, 8.0f);
                   setPlain (fx, BitCrusherProcessor::rateReductionIndex, 4.0f);
                   setPlain (fx, BitCrusherProcessor::spreadIndex, 170.0f);
               });
}
void BM_Zidarer (benchmark::State& state)
{
    // Shaped bands, the limiter and the low-pass all at work.
    runEffect (state, ZidarerProcessor::typeNumber,
               [] (InternalPlugin& fx)
               {
                   setPlain (fx, ZidarerProcessor::enabledIndex, 1.0f);
                   setPlain (fx, ZidarerProcessor::limitIndex, 1.0f);
                   // Every third band is shaped, and the odd step makes the sign alternate: band 0
                   // gets 6, band 3 gets -6, band 6 gets 6. An even step would give them all 6.
                   for (int k = 0; k < ZidarerProcessor::numBands; k += 3)
                       setPlain (fx, ZidarerProcessor::firstBandIndex + k, k % 2 == 0 ? 6.0f : -6.0f);
               });
}

/** Switched on and otherwise at its default settings, on stereo noise: the figure to compare with other
    effects of the kind. */
void BM_DefaultSettings (benchmark::State& state)
{
    const int type = (int) state.range (0);
    // Parameter 0 is set to the top of its normalised range directly, without setPlain.
    runEffect (state, type, [] (InternalPlugin& fx) { fx.getControlParameter (0)->setValueNotifyingHost (1.0f); }, true);
    // Any type not tested here is labelled BitCrusher, so a further Arg below needs its own case.
    state.SetLabel (type == OverdriveProcessor::typeNumber ? "Vovizezuz 5 on, defaults"
                    : type == ZidarerProcessor::typeNumber ? "Zidarer on, defaults"
                                                           : "BitCrusher, defaults");
}
} // namespace

// Each Arg becomes a separate run and arrives as range (0). The unit affects the time columns
// only, not the counters.
BENCHMARK (BM_DefaultSettings)
    ->Arg (OverdriveProcessor::typeNumber)
    ->Arg (ZidarerProcessor::typeNumber)
    ->Arg (BitCrusherProcessor::typeNumber)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Vocoder)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Stutter)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DozozoZeziziz)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VovodaVoda)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Vovizezuz5)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BitCrusher)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Zidarer)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
