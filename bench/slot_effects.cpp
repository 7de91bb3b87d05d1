// Every effect the picker offers, at its default settings, as a chain slot runs it and as the effect alone; in
// nanoseconds per stereo sample frame at 96 kHz with blocks of 1024 samples, on stereo noise.
// - "slot/<entry>": built through the effect factory, taken by a slot as the chain takes it (its own modulators
//   and built-in sweeps running, its parameters taking their modulation), run through the slot's block: the
//   private copy, the processor base's frame, the dry line that aligns the dry side with the effect's latency
//   and the slot's "Mix". This is what a user runs, and what is compared with the open peers (peer_effects).
// - "alone/<entry>": the same factory-built effect, prepared alike, with only its own processing timed
//   (processBlock_internal: no modulators, no framework around it).
// - "first_seconds/<entry>": a fresh slot and effect as in "slot/", timed over its first ten seconds after prepare,
//   the time a musician meets right after loading it (memory touched for the first time, tables filled, lines
//   running over their length once); its figure should match the steady "slot/" one.
// Each also reports the heap allocations per block once running (must be 0) and the output samples of the last
// block that were not finite or were subnormal (must be 0).

#include "AllocationCounter.h"

#include "host/InternalEffectFactory.h"
#include "host/InternalPlugin.h"
#include "host/PluginEffects.h"
#include "host/SlotEffectSupport.h"
#include "effects/character/Sablewick.h"
#include "shared/MySharedData.h"
#include "shared/NativeEffects.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 96000.0;
constexpr int blockLength = 1024;

juce::AudioBuffer<float> noise()
{
    juce::AudioBuffer<float> b (2, blockLength);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockLength; ++i)
            b.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

/** Lets what an effect builds in the background (wave tables, default states) arrive, as it would while the
    session plays. */
void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}

/** A two-second decaying stereo noise impulse at the benchmark's rate, written once into the benchmark's home. */
juce::File twoSecondImpulse()
{
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("two_second_impulse.wav");
    if (file.existsAsFile())
        return file;
    juce::AudioBuffer<float> impulse (2, (int) (2.0 * rate));
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            impulse.setSample (ch, i, (2.0f * random.nextFloat() - 1.0f) * std::exp (-3.0f * (float) i / (float) impulse.getNumSamples()));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
    return file;
}

/** An effect that plays an impulse (Sablewick) gets the two-second one, as a user's would once the store delivered
    its preset's: no download is started, and the figure is that of a real room rather than of an empty engine. */
void provideImpulse (InternalPlugin& fx)
{
    if (auto* reverb = dynamic_cast<SablewickProcessor*> (&fx))
        reverb->loadImpulseFromFile (twoSecondImpulse());
}

double badSamples (const juce::AudioBuffer<float>& b)
{
    int bad = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const auto x = b.getSample (ch, i);
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                ++bad;
        }
    return (double) bad;
}

/** Times process on a fresh copy of the same stereo noise each block; returns the last block's output. */
template <typename Process>
juce::AudioBuffer<float> timeOnNoise (benchmark::State& state, Process&& process)
{
    const auto source = noise();
    juce::AudioBuffer<float> b (2, blockLength);
    juce::MidiBuffer midi;
    benchAlloc::measureBlocks (state, blockLength, [&]
    {
        b.makeCopyOf (source, true);
        process (b, midi);
        benchmark::DoNotOptimize (b.getReadPointer (0));
    });
    return b;
}

/** A prepared slot holding a fresh effect of the type as the chain builds it, at its default settings; null (with
    the benchmark told why) when the factory makes none. */
PluginEffect::Ptr freshSlot (benchmark::State& state, int type, InternalPlugin*& effect)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockLength);

    PluginEffect::Ptr slot (new PluginEffect (nullptr));
    slot->prepareToPlay (rate, blockLength);
    std::unique_ptr<InternalPlugin> fx (InternalPlugin::CreatePluginInstance (type));
    if (fx == nullptr)
    {
        state.SkipWithError ("the factory made no effect");
        return nullptr;
    }
    // At its default settings: not a stored default preset (which the store would have to deliver).
    fx->loadsDefaultPreset = false;
    provideImpulse (*fx);
    runOwnModulatorsInSlot (*fx);
    effect = fx.get();
    slot->setPlugin (fx.release());
    settle();
    return slot;
}

void inSlot (benchmark::State& state, int type)
{
    InternalPlugin* effect = nullptr;
    auto slot = freshSlot (state, type, effect);
    if (slot == nullptr)
        return;

    const auto b = timeOnNoise (state, [&] (auto& buffer, auto& midi) { slot->processBlock (buffer, midi); });
    state.counters["bad_samples"] = badSamples (b);
    state.counters["latency"] = slot->getLatencySamples();
    // What shows that the slot figure includes the effect's own modulation: it runs its modulators, how many it
    // has at its defaults, and how many of its parameters stood away from their stored values in the last block.
    state.counters["own_modulators"] = effect->runsOwnModulators ? effect->getNumMods() : -1;
    int moved = 0;
    for (auto* p : effect->params)
        moved += std::abs (p->getParamValueProp() - p->getValue()) > 1.0e-6f ? 1 : 0;
    state.counters["modulated_params"] = moved;
    state.SetLabel ("in a slot, its modulators running");
}

void firstSeconds (benchmark::State& state, int type)
{
    constexpr int blocks = (int) (10.0 * rate) / blockLength;
    const auto source = noise();
    juce::AudioBuffer<float> b (2, blockLength);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        InternalPlugin* effect = nullptr;
        auto slot = freshSlot (state, type, effect);
        if (slot == nullptr)
            return;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < blocks; ++i)
        {
            b.makeCopyOf (source, true);
            slot->processBlock (b, midi);
            benchmark::DoNotOptimize (b.getReadPointer (0));
        }
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    state.counters["per_sample"] = benchmark::Counter ((double) state.iterations() * blocks * blockLength,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel ("its first ten seconds in a fresh slot");
}

void alone (benchmark::State& state, int type)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockLength);

    // As a slot hands it its instance's play head; it outlives the effect.
    CustomPlayHead instancePlayHead;
    std::unique_ptr<InternalPlugin> fx (InternalPlugin::CreatePluginInstance (type));
    if (fx == nullptr)
    {
        state.SkipWithError ("the factory made no effect");
        return;
    }
    fx->loadsDefaultPreset = false;
    // A slot links its own power switch to the effect's "Enabled" and holds it on: an effect that starts
    // switched off until a slot takes it (Vovizezuz 5) would otherwise time its early return.
    fx->enabledParam.setParamValue (1.0f);
    provideImpulse (*fx);
    fx->setPlayHead (&instancePlayHead);
    fx->prepareToPlay (rate, blockLength);
    settle();

    timeOnNoise (state, [&] (auto& buffer, auto& midi) { fx->processBlock_internal (buffer, midi); });
    state.SetLabel ("the effect alone");
}
} // namespace

// Without a window manager (Xvfb) the message a failed store download puts up raises X errors that would end the run.
void installXErrorHandler();

int main (int argc, char** argv)
{
    // A home of its own: the assets it provides and the settings the effects write stay out of the user's.
    const auto home = juce::File::createTempFile ("quintara_bench_home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI gui;
    installXErrorHandler();

    // The picker's entries, as the known plug-in list holds them.
    juce::KnownPluginList list;
    MySharedData::AddNativePlugs (&list);
    auto entries = list.getTypes();
    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.name < b.name; });

    for (const auto& entry : entries)
    {
        const auto type = entry.uniqueId;
        const auto name = entry.name.toStdString();
        benchmark::RegisterBenchmark (("slot/" + name).c_str(), [type] (benchmark::State& s) { inSlot (s, type); });
        benchmark::RegisterBenchmark (("alone/" + name).c_str(), [type] (benchmark::State& s) { alone (s, type); });
        benchmark::RegisterBenchmark (("first_seconds/" + name).c_str(), [type] (benchmark::State& s) { firstSeconds (s, type); })
            ->UseManualTime()
            ->Iterations (3);
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}

#include <X11/Xlib.h>

namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

void installXErrorHandler() { XSetErrorHandler (ignoreXErrors); }
