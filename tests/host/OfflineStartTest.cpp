// With no store in reach (the stand-in refuses every connection, as every test program's main sets it up),
// every processor starts from the default preset built into the plug-in: an effect picked into a chain slot
// arrives with its shipped values and sounds like itself, never silent and never much louder than what goes
// in, from the moment it is picked; the synthesizer starts from its own.

#include "HostTestHelpers.h"
#include "HostTestSupport.h"

#include "effects/modulation_time/Delay.h"
#include "host/EffectHost.h"
#include "shared/HostPlayHeadStub.h"
#include "host/InternalEffectFactory.h"
#include "host/InternalPlugin.h"
#include "support/DefaultPresetChoices.h"
#include "support/NativeEffects.h"
#include "synth/QuintaraSynthAP.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace hosttest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

double decibels (double x)
{
    return 20.0 * std::log10 (juce::jmax (x, 1.0e-12));
}

/** C, E and G around middle C, each at 0.04: about -26 dBFS RMS, a quiet chord of a synthesizer. */
void writeChord (juce::AudioBuffer<float>& block, juce::int64 start)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const double t = (double) (start + i) / rate;
        float x = 0.0f;
        for (const double f : {261.63, 329.63, 392.0})
            x += 0.04f * (float) std::sin (juce::MathConstants<double>::twoPi * f * t);
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.setSample (ch, i, x);
    }
}

struct Level
{
    double sumIn = 0.0, sumOut = 0.0, sumDifference = 0.0, sumProduct = 0.0, peakIn = 0.0, peakOut = 0.0;
    bool finite = true;

    void add (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, bool counted)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
            {
                const double x = in.getSample (ch, i), y = out.getSample (ch, i);
                finite = finite && std::isfinite (y);
                peakIn = juce::jmax (peakIn, std::abs (x));
                peakOut = juce::jmax (peakOut, std::abs (y));
                if (counted)
                {
                    sumIn += x * x;
                    sumOut += y * y;
                    sumDifference += (y - x) * (y - x);
                    sumProduct += x * y;
                }
            }
    }
    double gainDb() const { return decibels (std::sqrt (sumOut / juce::jmax (sumIn, 1.0e-30))); }
    /** How far the output is from what went in, against what went in. */
    double differenceDb() const { return decibels (std::sqrt (sumDifference / juce::jmax (sumIn, 1.0e-30))); }
    /** What of the output no gain of what went in accounts for (harmonics, noise, a shifted phase), against what went
        in: a change of level alone is not counted. */
    double unlikeDb() const
    {
        const double in = juce::jmax (sumIn, 1.0e-30);
        return decibels (std::sqrt (juce::jmax (0.0, sumOut - sumProduct * sumProduct / in) / in));
    }
};

std::unique_ptr<InternalPlugin> build (int type)
{
    if (type == 0)
        return std::unique_ptr<InternalPlugin> (dynamic_cast<InternalPlugin*> (createPluginFilter()));
    return std::unique_ptr<InternalPlugin> (createInternalEffect (type));
}

/** Whether every parameter holds the value of the processor's shipped default (reset as a host resets it, or
    chosen), as another instance of it set so shows; the first that does not, told. */
::testing::AssertionResult holdsShippedDefaults (int type, InternalPlugin& processor)
{
    auto reference = build (type);
    reference->loadsDefaultPreset = false;
    pumpUntil ([&] { return ! reference->isLoading() && ! reference->getLoadSaveThread()->isThreadRunning(); }, 20000);
    reference->prepareToPlay (rate, blockSize);
    quintara::test::setShippedDefaults (type, *reference);
    if (reference->params.size() != processor.params.size())
        return ::testing::AssertionFailure() << "another number of parameters";
    // Compared where the host sees them, before any modulation (an effect's own LFO moves what it plays).
    for (int i = 0; i < processor.params.size(); ++i)
    {
        auto* p = processor.params[i];
        auto* r = reference->params[i];
        if (std::abs (p->getValue() - r->getValue()) > 1.0e-4f)
            return ::testing::AssertionFailure() << p->getName (64) << " is " << p->getText (p->getValue(), 64) << ", not "
                                                 << r->getText (r->getValue(), 64);
    }
    return ::testing::AssertionSuccess();
}

/** The parameters whose value at the start differs from their reset value, each with both values. */
juce::String differencesFromReset (InternalPlugin& processor)
{
    juce::StringArray differences;
    for (auto* p : processor.params)
        if (std::abs (p->getValue() - p->getDefaultValue()) > 1.0e-4f)
            differences.add (p->getName (64) + " " + p->getText (p->getValue(), 64) + " " + p->getLabel() + " (reset "
                             + p->getText (p->getDefaultValue(), 64) + ")");
    return differences.isEmpty() ? juce::String ("-") : differences.joinIntoString ("; ");
}

/** The name the processor is to carry once its start is done: its default preset, unless it starts from
    its constructor's values (those that never load a default preset). */
bool startIsDone (InternalPlugin& fx)
{
    if (fx.isLoading() || fx.getLoadSaveThread()->isThreadRunning())
        return false;
    return fx.getCurrentPresetName() == fx.defaultPresetName || (! fx.loadsDefaultPreset && fx.getCurrentPresetName().isEmpty());
}
} // namespace

namespace
{
/** The chord through the first slot of a chain, the effect picked into the slot while the chord plays, as a user picks
    it: played until the effect has settled on its start, and two seconds more, the last of them measured; or, with the
    host's transport playing (at 120 beats a minute), four seconds more, the last two (a whole measure) measured. */
struct Picked
{
    HostPlayHeadStub transport;
    std::unique_ptr<EffectsHost> chain = std::make_unique<EffectsHost> (nullptr);
    Level level;
    bool settled = false;

    InternalPlugin* effect() const { return chain->getEffect (0)->getInternalEffect(); }
};

std::unique_ptr<Picked> pickWhileTheChordPlays (juce::PluginDescription entry, bool transportPlays = false)
{
    const int type = entry.uniqueId;
    auto picked = std::make_unique<Picked>();
    auto& chain = *picked->chain;
    chain.addEffect();
    chain.prepareToPlay (rate, blockSize);
    if (transportPlays)
    {
        picked->transport.position = HostPlayHeadStub::at (0.0);
        chain.setPlayHead (&picked->transport);
    }
    const int measuredBlocks = transportPlays ? 188 : 94;

    auto ref = chain.getPluginRef (0);
    ref->loadPlugin (entry, true);

    juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
    juce::MidiBuffer midi, scratch;
    juce::int64 position = 0;
    int settledAt = -1;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    for (int block = 0; juce::Time::getMillisecondCounter() < deadline; ++block)
    {
        writeChord (in, position);
        out.makeCopyOf (in, true);
        if (transportPlays)
        {
            picked->transport.position->setPpqPosition ((double) position / rate * 2.0);
            picked->transport.position->setTimeInSamples (position);
        }
        chain.processMidi (midi, scratch);
        chain.applyEffects (out, midi);
        position += blockSize;

        auto* fx = ref->getPluginEffect() != nullptr && ref->getPluginEffect()->getUID() == type && ! ref->isLoading()
                       ? chain.getEffect (0)->getInternalEffect()
                       : nullptr;
        if (settledAt < 0 && fx != nullptr && startIsDone (*fx))
            settledAt = block;
        picked->level.add (in, out, settledAt >= 0 && block - settledAt > measuredBlocks);
        if (settledAt >= 0 && block - settledAt > 2 * measuredBlocks)
            break;
        pumpMessages (1);
    }
    picked->settled = settledAt >= 0;
    return picked;
}
} // namespace

TEST (OfflineStart, EveryPickedEffectArrivesWithItsShippedDefaultsAndSoundsNearItsDryLevel)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockSize);
    std::printf ("%-18s %-14s %9s %9s %11s %11s  %s\n", "effect", "preset", "level dB", "differs", "peak dBFS", "dry peak",
                 "off their reset values");

    // Every effect of the picker, in its order; Sablewick ships none (its default preset is a room of the store)
    // and starts from its constructor's values, which are its reset values.
    const std::vector<int> types{2, 5, 40, 10, 8, 37, 38, 39, 17, 15, 16, 4, 11, 35, 18, 43, 42, 6, 41, 52, 54};
    std::vector<int> picker;
    for (const auto& entry : quintara::test::pickerEntries (*shared))
        picker.push_back (entry.uniqueId);
    ASSERT_EQ (picker, types) << "an effect of the picker that this test does not start";

    for (const int type : types)
    {
        auto entry = quintara::test::pickerEntry (*shared, type);
        SCOPED_TRACE (entry.name);
        ASSERT_EQ (entry.uniqueId, type);

        auto picked = pickWhileTheChordPlays (entry);
        ASSERT_TRUE (picked->settled) << "it never settled on its default preset";
        auto* fx = picked->effect();
        ASSERT_NE (fx, nullptr);
        const auto& level = picked->level;

        EXPECT_TRUE (holdsShippedDefaults (type, *fx));
        EXPECT_TRUE (level.finite);
        const double gain = level.gainDb();
        std::printf ("%-18s %-14s %+9.1f %+9.1f %11.1f %11.1f  %s\n", entry.name.toRawUTF8(), fx->getCurrentPresetName().toRawUTF8(),
                     gain, level.differenceDb(), decibels (level.peakOut), decibels (level.peakIn), differencesFromReset (*fx).toRawUTF8());
        // Never silent, never much louder, no burst when it arrives.
        EXPECT_GT (gain, -10.0);
        EXPECT_LT (gain, 3.0);
        EXPECT_LT (decibels (level.peakOut), decibels (level.peakIn) + 6.0);

        picked.reset();
        pumpMessages (20);
    }
}

/** A default chosen so that the effect is heard (why each, in DefaultPresetChoices.h) changes the chord that goes in
    through a chain slot clearly, by far more than the effect's reset values did: a compressor its level, the others
    what no change of level accounts for (their harmonics, aliases, the filter's turn of phase). */
TEST (OfflineStart, EveryDefaultChosenToBeHeardChangesTheChordClearly)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockSize);

    struct Case
    {
        int type;
        double (Level::*change)() const; // what the effect changes, against the chord
        double atLeastDb;
        bool transportPlays = false; // for an effect that plays only while the host does
    };
    const Case cases[] = {
        // At its reset values the crush alone is 72 dB below the chord (its hiss, 20 dB below, the only change).
        {17, &Level::unlikeDb, -26.0},
        // At its reset values: 46 dB below.
        {2, &Level::unlikeDb, -26.0},
        // At its reset values: 59 dB below.
        {40, &Level::differenceDb, -20.0},
        // At its reset values: 34 dB below.
        {18, &Level::unlikeDb, -22.0},
        // At its reset values it passes the chord as it came, the host playing or not.
        {11, &Level::differenceDb, -20.0, true},
    };
    for (const auto& c : cases)
    {
        auto entry = quintara::test::pickerEntry (*shared, c.type);
        SCOPED_TRACE (entry.name);
        auto picked = pickWhileTheChordPlays (entry, c.transportPlays);
        ASSERT_TRUE (picked->settled) << "it never settled on its default preset";
        EXPECT_TRUE (holdsShippedDefaults (c.type, *picked->effect()));
        const auto& level = picked->level;
        EXPECT_TRUE (level.finite);
        std::printf ("%-18s differs from the chord by %+.1f dB, %+.1f dB of it unlike the chord at any level (level %+.1f dB)\n",
                     entry.name.toRawUTF8(), level.differenceDb(), level.unlikeDb(), level.gainDb());
        EXPECT_GT ((level.*c.change)(), c.atLeastDb);
        picked.reset();
        pumpMessages (20);
    }
}

TEST (OfflineStart, TheSynthesizerStartsFromItsShippedPresetAndPlaysAChordAtAModestLevel)
{
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    ASSERT_NE (synth, nullptr);
    synth->setRateAndBufferSizeDetails (rate, blockSize);
    synth->prepareToPlay (rate, blockSize);

    // A master that has loaded nothing loads its default preset on its own, from its first blocks.
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    ASSERT_TRUE (pumpUntil ([&] {
        block.clear();
        synth->processBlock (block, midi);
        return synth->getCurrentPresetName() == synth->defaultPresetName && ! synth->isLoading()
               && ! synth->getLoadSaveThread()->isThreadRunning();
    }, 30000));
    EXPECT_EQ (synth->getCurrentPresetName(), "Dizidiraru");
    EXPECT_TRUE (holdsShippedDefaults (0, *synth));

    for (int i = 0; i < 200 && ! synth->areVoiceTablesCurrent(); ++i)
        pumpMessages (50);
    double sum = 0.0, peak = 0.0;
    long count = 0;
    for (int k = 0; k < 200; ++k)
    {
        block.clear();
        midi.clear();
        if (k == 0)
            for (const int note : {60, 64, 67})
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        synth->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const double x = block.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (x));
                peak = juce::jmax (peak, std::abs (x));
                if (k >= 50)
                {
                    sum += x * x;
                    ++count;
                }
            }
    }
    const double rms = decibels (std::sqrt (sum / (double) count));
    std::printf ("Quintara Synth, %s: chord at %.1f dBFS RMS, peak %.1f dBFS; off their reset values: %s\n",
                 synth->getCurrentPresetName().toRawUTF8(), rms, decibels (peak), differencesFromReset (*synth).toRawUTF8());
    EXPECT_GT (rms, -50.0);
    EXPECT_LT (decibels (peak), -1.0);
}

namespace
{
/** An effect as a slot makes it, with its shipped default loaded (the store out of reach), prepared. */
std::unique_ptr<InternalPlugin> withShippedDefault (int type)
{
    auto fx = build (type);
    fx->loadsDefaultPreset = false;
    fx->runsOwnModulators = true;
    fx->loadDefaultPreset();
    EXPECT_EQ (fx->getCurrentPresetName(), fx->defaultPresetName);
    EXPECT_TRUE (holdsShippedDefaults (type, *fx));
    fx->prepareToPlay (rate, blockSize);
    return fx;
}

/** Plays blocks of input through the effect and hands each block's input and output to look. */
template <typename Input, typename Look>
void play (InternalPlugin& fx, int blocks, Input&& input, Look&& look)
{
    juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        input (in, (juce::int64) block * blockSize);
        out.makeCopyOf (in, true);
        fx.processBlock (out, midi);
        look (in, out, block);
    }
}
} // namespace

/** A musician picking the Delay hears its echo: the echo of a short burst comes back
    clearly (within 12 dB of the dry burst), and below it. */
TEST (OfflineStart, TheShippedDelayEchoesClearly)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockSize);

    auto delay = withShippedDefault (DelayProcessor::typeNumber);
    // 20 ms of 1 kHz, then silence for three seconds.
    const auto burst = [] (juce::AudioBuffer<float>& in, juce::int64 start) {
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            const auto t = (double) (start + i) / rate;
            const float x = t < 0.02 ? 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t) : 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                in.setSample (ch, i, x);
        }
    };
    double dryPeak = 0.0, echoPeak = 0.0;
    const auto drySamples = (juce::int64) (0.05 * rate);
    play (*delay, (int) (3.0 * rate / blockSize), burst, [&] (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& out, int block) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto at = (juce::int64) block * blockSize + i;
                auto& peak = at < drySamples ? dryPeak : echoPeak;
                peak = juce::jmax (peak, (double) std::abs (out.getSample (ch, i)));
            }
    });
    const double echoDb = decibels (echoPeak) - decibels (dryPeak);
    std::printf ("Delay: loudest echo %.1f dB against the dry burst\n", echoDb);
    // At its reset values: -29 dB.
    EXPECT_GT (echoDb, -12.0);
    EXPECT_LT (echoDb, -3.0);
}
