// Cost of one synth voice holding a note at the synthesizer's internal rate (96 kHz, twice a 48 kHz host) in
// blocks of 1024: how many such voices one core renders in real time, by unison copies, and the allocations per
// block (0 in steady state).
#include <benchmark/benchmark.h>

#include "modulation/ADSRMod.h"
#include "modulation/MidiMod.h"
#include "modulation/WaveGenMod.h"
#include "synth/AddSynthVoice.h"

#include "AllocationCounter.h"

namespace
{
constexpr double rate = 96000.0;
constexpr int blockSize = 1024;

struct BenchSynth : public juce::MPESynthesiser
{
    using juce::MPESynthesiser::startVoice;
};

/** Unison copies from the first argument; a filter LFO-style modulator on the cutoff when the second is 1. */
void voicePerBlock (benchmark::State& state)
{
    juce::SharedResourcePointer<MySharedData> sharedData;
    sharedData->setAudioSetup (rate, blockSize);

    AddSynthVoice::ModList mods, midiMods;
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope (new ADSRMod());
    mods.add (new WaveGenMod());
    mods.add (envelope.get());
    for (int source = MidiMod::Velocity; source <= MidiMod::Release; ++source)
        midiMods.add (new MidiMod ((MidiMod::MidiType) source, &midiMods));
    envelope->setSampleRate ((int) rate);
    envelope->setSustain (1.0f);

    BenchSynth synth;
    auto* voice = new AddSynthVoice();
    synth.addVoice (voice);
    voice->syncModulators (&mods);
    voice->syncMidiModulators (&midiMods);
    synth.setCurrentPlaybackSampleRate (rate);
    voice->setMaximumBlockSize (blockSize);
    voice->getMidiParam (AddSynthVoice::voiceGainIndex)->getParam()->setModScalar (1, 1.0f);
    voice->getMidiParam (AddSynthVoice::filterFreqIndex)->getParam()->setModScalar (0, state.range (1) != 0 ? 0.5f : 0.0f);
    voice->getMidiParam (AddSynthVoice::unisonDepthIndex)->setParamValue ((float) state.range (0));
    voice->updateUnisonFactors();
    for (auto& osc : voice->oscillators)
        while (! osc->renderer.isReady())
            juce::Thread::sleep (1);

    synth.startVoice (voice, juce::MPENote (1, 48, juce::MPEValue::maxValue(), juce::MPEValue::centreValue(),
                                            juce::MPEValue::centreValue(), juce::MPEValue::centreValue()));
    juce::AudioBuffer<float> out (2, blockSize);
    for (int i = 0; i < 20; ++i)
        voice->renderNextBlock (out, 0, blockSize);

    benchAlloc::allocations = 0;
    {
        const benchAlloc::CountAllocations counting;
        for (auto _ : state)
        {
            out.clear();
            voice->renderNextBlock (out, 0, blockSize);
            benchmark::DoNotOptimize (out.getReadPointer (0)[blockSize - 1]);
        }
    }
    state.counters["allocations_per_block"] =
        benchmark::Counter ((double) benchAlloc::allocations.load(), benchmark::Counter::kAvgIterations);
    // Seconds of audio per second of rendering: the number of such voices one core keeps up with.
    state.counters["voices_per_core"] =
        benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
}
BENCHMARK (voicePerBlock)->ArgsProduct ({{1, 3, 9}, {0, 1}})->ArgNames ({"unison", "cutoff_lfo"});
/** The table reads alone: one steady copy of an 8192-sample table a block, at the step of note 48 at 96 kHz (the
    first argument in table samples per sample, times 100), into one channel or two (second argument). */
void steadyTableRead (benchmark::State& state)
{
    juce::Array<float> table;
    for (int i = 0; i < AddSynthVoice::wavetableResolution; ++i)
        table.add (std::sin (AddSynthVoice::twoPi * (float) i / (float) AddSynthVoice::wavetableResolution));
    const double step = (double) state.range (0) / 100.0;
    const bool stereo = state.range (1) != 0;
    juce::AudioBuffer<float> out (2, blockSize);
    out.clear();
    const float multiplier = 1.0f;
    double position = 0.0;
    for (auto _ : state)
    {
        position = AddSynthVoice::readCopy (table, position, step, &multiplier, true, blockSize, 0.3f, 0.7f,
                                            out.getWritePointer (0), stereo ? out.getWritePointer (1) : nullptr);
        benchmark::DoNotOptimize (out.getReadPointer (0)[blockSize - 1]);
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (steadyTableRead)->ArgsProduct ({{1118, 26700}, {0, 1}})->ArgNames ({"step_x100", "stereo"});
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
