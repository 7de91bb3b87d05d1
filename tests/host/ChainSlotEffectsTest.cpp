// Every effect the picker offers, as a user meets it in a chain slot: picked into an empty or an
// occupied slot, played, saved and restored; moved by the modulators its editor adds; and mixed with a
// dry signal that is held back by exactly the delay the effect reports.
#include "HostTestHelpers.h"
#include "HostTestSupport.h"
#include "PostWatch.h"

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/LimiterEffect.h"
#include "effects/character/Sablewick.h"
#include "effects/modulation_time/Stereoizer.h"
#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "shared/MessageThreadPoller.h"
#include "modulation/WaveGenMod.h"
#include "shared/NativeEffects.h"
#include "support/AllocationCounter.h"
#include "support/NativeEffects.h"
#include "support/EffectRenderCases.h"
#include "support/ImpulseFiles.h"

#include <juce_dsp/juce_dsp.h>

#include <map>
#include <thread>

using namespace hosttest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

using quintara::test::pickerEntries;
using quintara::test::pickerEntry;

/** A chain of two slots at 48 kHz, run block by block as its owner runs it. */
struct SlotRig
{
    SlotRig()
    {
        shared->setAudioSetup (rate, blockSize);
        chain->addEffect();
        chain->prepareToPlay (rate, blockSize);
    }

    ~SlotRig()
    {
        chain.reset();
        pumpMessages (20);
    }

    /** Picks an entry into a slot as the effect menu does (a fresh request) and waits until it plays. */
    ::testing::AssertionResult pick (int slot, juce::PluginDescription d)
    {
        auto ref = chain->getPluginRef (slot);
        ref->loadPlugin (d, true);
        if (! pumpUntil ([&] { return ref->getPluginEffect()->getUID() == d.uniqueId && ! ref->isLoading(); }, 20000))
            return ::testing::AssertionFailure() << d.name << " did not arrive in slot " << slot;
        pumpMessages (20);
        return ::testing::AssertionSuccess();
    }

    /** Picks the Gain effect into slot 0 and gives its gain, set at the position, an LFO of its own at the depth,
        its tables built. Returns the gain, or nullptr when a step failed. */
    MidiParam* gainWithItsOwnLfo (float position, float depth)
    {
        if (! pick (0, pickerEntry (*shared, 43)))
            return nullptr;
        auto* gain = effect()->params[0];
        gain->setValueNotifyingHost (position);
        if (effect()->getOrCreateModFor (AutoMod::LFO, gain) == nullptr
            || ! pumpUntil ([this] { return quintara::fixtures::modulatorTablesReady (*effect()); }, 20000))
            return nullptr;
        pumpMessages (20);
        gain->getParam()->setModScalar (0, depth);
        return gain;
    }

    InternalPlugin* effect (int slot = 0) const { return chain->getEffect (slot)->getInternalEffect(); }
    PluginEffect& holder (int slot = 0) const { return *chain->getEffect (slot); }

    void process (juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi, scratch;
        chain->processMidi (midi, scratch);
        chain->applyEffects (block, midi);
    }

    /** Runs a whole signal through in blocks and returns what came out. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& in)
    {
        juce::AudioBuffer<float> out (2, in.getNumSamples());
        juce::AudioBuffer<float> block (2, blockSize);
        for (int start = 0; start < in.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, in.getNumSamples() - start);
            juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), 2, 0, n);
            for (int ch = 0; ch < 2; ++ch)
                piece.copyFrom (ch, 0, in, ch, start, n);
            process (piece);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, piece, ch, 0, n);
        }
        return out;
    }

    juce::SharedResourcePointer<MySharedData> shared;
    std::unique_ptr<EffectsHost> chain = std::make_unique<EffectsHost> (nullptr);
};

juce::AudioBuffer<float> whiteNoise (int numSamples, float amplitude, juce::int64 seed = 48)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

double rmsOf (const juce::AudioBuffer<float>& b, int start = 0)
{
    double sum = 0.0;
    int count = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = start; i < b.getNumSamples(); ++i, ++count)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

juce::String savedChain (EffectsHost& chain)
{
    juce::ValueTree scene ("scene");
    chain.saveEffectsChain (scene);
    return scene.toXmlString();
}

/** The type number of the effect a saved chain names for its first slot, as a restore finds it. */
int savedType (EffectsHost& chain)
{
    juce::SharedResourcePointer<MySharedData> shared;
    const auto scene = juce::ValueTree::fromXml (savedChain (chain));
    const auto name = scene.getChildWithName ("effectsChain").getChildWithName ("effect0").getProperty ("pluginName").toString();
    const auto found = findPluginForIdentifier (shared->knownPluginList, name);
    return found != nullptr ? found->uniqueId : 0;
}

/** What each picker entry does at its defaults to loud noise. Effects that are neutral until a user
    turns something (a flat equaliser, 0 dB of gain, a stutter waiting for a grain) pass it unchanged. */
bool changesNoiseAtItsDefaults (int type)
{
    switch (type)
    {
        case 43: // Gain at 0 dB
        case 42: // Graphic Equalizer, flat
        case 6:  // Varnis EQ, no bands
        case 5:  // Multi Band EQ, flat
        case 52: // Stutter, no grain without a running transport
        case 11: // Dozozo Zeziziz: its grains follow the transport too
            return false;
        default:
            return true;
    }
}

class EveryPickerEntry : public ::testing::TestWithParam<int>
{
};

const int pickerTypes[] = {2, 5, 40, 10, 8, 37, 38, 39, 17, 15, 16, 4, 11, 35, 18, 43, 42, 6, 41, 52, 54};
} // namespace

INSTANTIATE_TEST_SUITE_P (Picker, EveryPickerEntry, ::testing::ValuesIn (pickerTypes),
                          [] (const ::testing::TestParamInfo<int>& tested) { return "type" + std::to_string (tested.param); });

TEST (PickerEntries, AreTheTwentyOneNativeEffectsWithTheirLabels)
{
    juce::SharedResourcePointer<MySharedData> shared;
    std::map<int, juce::String> labels;
    for (const auto& d : pickerEntries (*shared))
        labels[d.uniqueId] = d.name;
    EXPECT_EQ (labels.size(), std::size (pickerTypes));
    for (int type : pickerTypes)
        EXPECT_EQ (labels.count (type), 1u) << type;
    EXPECT_EQ (labels[5], "Multi Band EQ");
    EXPECT_EQ (labels[16], "Limiter");
}

TEST_P (EveryPickerEntry, ArrivesSwitchedOnPlaysAndComesBackFromASavedChainTheSame)
{
    SlotRig rig;
    const auto entry = pickerEntry (*rig.shared, GetParam());
    ASSERT_EQ (entry.uniqueId, GetParam());

    // Into an empty slot: it is there, named, switched on, and it plays.
    ASSERT_TRUE (rig.pick (0, entry));
    auto* fx = rig.effect();
    ASSERT_NE (fx, nullptr);
    EXPECT_EQ (rig.chain->getSlotPluginName (0), fx->getName());
    EXPECT_EQ (rig.holder().enabled.getParamValue(), 1.0f);
    EXPECT_EQ (fx->enabledParam.getParamValue(), 1.0f) << "the effect arrived switched off";

    // The slot knows what it holds by the picker's identifier: it saves that, and the same entry asked of it
    // again keeps the effect as it is instead of building it anew.
    const auto savedName = juce::ValueTree::fromXml (savedChain (*rig.chain)).getChildWithName ("effectsChain").getChildWithName ("effect0").getProperty ("pluginName").toString();
    EXPECT_EQ (savedName, entry.createIdentifierString());
    auto again = entry;
    rig.holder().loadPlugin (again, true);
    pumpMessages (20);
    EXPECT_EQ (rig.effect(), fx) << entry.name << " was built anew";

    const auto noise = whiteNoise ((int) rate, 0.9f);
    const auto out = rig.run (noise);
    EXPECT_TRUE (allFinite (out));
    if (changesNoiseAtItsDefaults (GetParam()))
    {
        EXPECT_GT (maxDifference (out, noise, (int) rate / 2), 1.0e-3f) << entry.name << " left the noise as it was";
    }

    // Saved and restored into a new chain: the same bytes, and the same sound.
    const auto saved = savedChain (*rig.chain);
    EXPECT_EQ (savedType (*rig.chain), GetParam()) << saved.substring (0, 400);
    SlotRig copy;
    copy.chain->loadEffectsChain (juce::ValueTree::fromXml (saved));
    ASSERT_TRUE (pumpUntil ([&] { return copy.holder().getUID() == GetParam() && ! copy.chain->isLoading(); }, 20000));
    pumpMessages (50);
    EXPECT_EQ (savedChain (*copy.chain), saved);

    SlotRig fresh;
    ASSERT_TRUE (fresh.pick (0, entry));
    const auto reference = fresh.run (noise);
    const auto restored = copy.run (noise);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (rmsOf (restored, (int) rate / 2)),
                 juce::Decibels::gainToDecibels (rmsOf (reference, (int) rate / 2)), 0.5);

    // Into a slot that holds another effect: that one goes, and the saved chain names the new one.
    SlotRig occupied;
    ASSERT_TRUE (occupied.pick (0, pickerEntry (*occupied.shared, GetParam() == 10 ? 4 : 10)));
    ASSERT_TRUE (occupied.pick (0, entry));
    EXPECT_EQ (occupied.chain->getSlotPluginName (0), occupied.effect()->getName());
    EXPECT_EQ (savedType (*occupied.chain), GetParam());
    EXPECT_EQ (occupied.effect()->enabledParam.getParamValue(), 1.0f);
    EXPECT_TRUE (allFinite (occupied.run (noise)));
}

TEST_P (EveryPickerEntry, AllocatesNothingWhilePlayingWithAModulatorRunning)
{
    SlotRig rig;
    ASSERT_TRUE (rig.pick (0, pickerEntry (*rig.shared, GetParam())));
    auto* fx = rig.effect();
    ASSERT_NE (fx, nullptr);
    // An LFO on the last parameter, as the modulation panel adds one.
    if (fx->getNumParams() > 0)
        fx->getOrCreateModFor (AutoMod::LFO, fx->params[fx->getNumParams() - 1]);

    juce::AudioBuffer<float> block (2, blockSize);
    const auto noise = whiteNoise (blockSize, 0.5f);
    for (int i = 0; i < 50; ++i)
    {
        block.makeCopyOf (noise);
        rig.process (block);
    }
    pumpMessages (50);
    quintara::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, noise, ch, 0, blockSize);
        rig.process (block);
    }
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.frees(), 0);
}

//==================================================================================================
// Latency: the slot holds its dry side back by what the effect reports.
namespace
{
/** Mean power spectrum (Hann, 4096-point frames, half overlap) in dB per bin. */
std::vector<double> powerSpectrumDb (const juce::AudioBuffer<float>& b, int start)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<double> sum (size / 2, 0.0);
    std::vector<float> frame (2 * size);
    int frames = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int at = start; at + size <= b.getNumSamples(); at += size / 2, ++frames)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = b.getSample (ch, at + i) * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (int k = 0; k < size / 2; ++k)
                sum[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
        }
    for (auto& v : sum)
        v = 10.0 * std::log10 (v / juce::jmax (1, frames) + 1.0e-20);
    return sum;
}

/** The effect in a slot, warmed up on silence so that the slot's fade-in is over. */
struct LatencyRig : SlotRig
{
    explicit LatencyRig (int type, float mixPercent)
    {
        // An effect's own modulators (the BitCrusher's filter sweep) play once their tables are built off the
        // audio thread: rigs compared with each other wait for them, or one sweeps while the other does not yet.
        ok = pick (0, pickerEntry (*shared, type))
          && pumpUntil ([this] { return quintara::fixtures::modulatorTablesReady (*effect()); }, 20000);
        pumpMessages (20);
        if (ok)
        {
            holder().mix.setParamValue (mixPercent);
            // Rigs compared with each other turn the same angles (each Stereoizer draws its own).
            quintara::fixtures::fixStereoizerPhases (*effect());
            // What the message thread follows on its poller's next tick, up to a tenth of a second away (the
            // BitCrusher's widening, and its latency, as its default preset's "Spread" asks) is done now: rigs
            // compared with each other have it done alike.
            juce::SharedResourcePointer<MessageThreadPoller>()->pollNow();
        }
        juce::AudioBuffer<float> silence (2, blockSize);
        for (int i = 0; i < 8; ++i)
        {
            silence.clear();
            process (silence);
        }
    }
    bool ok = false;
};
} // namespace

juce::AudioBuffer<float> stereoImpulse (int numSamples)
{
    juce::AudioBuffer<float> impulse (2, numSamples);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    return impulse;
}

TEST_P (EveryPickerEntry, AnImpulseAtHalfMixComesOutAtTheReportedLatency)
{
    LatencyRig rig (GetParam(), 50.0f);
    ASSERT_TRUE (rig.ok);
    const int latency = rig.holder().getLatencySamples();
    EXPECT_EQ (latency, rig.effect()->getLatencySamples());
    EXPECT_EQ (rig.chain->getLatencySamples(), latency);

    const auto out = rig.run (stereoImpulse (4 * blockSize));
    int first = -1;
    for (int i = 0; i < out.getNumSamples() && first < 0; ++i)
        if (std::abs (out.getSample (0, i)) > 1.0e-3f || std::abs (out.getSample (1, i)) > 1.0e-3f)
            first = i;
    EXPECT_EQ (first, latency) << "nothing may come out before the reported latency, and the dry half comes out then";
}

/** Effects whose wet signal answers an impulse at once (no delay line, no pre-delay, no grain waiting for
    the transport): at Mix 100 % the first sound comes exactly at the reported latency. */
bool wetAnswersAtOnce (int type)
{
    switch (type)
    {
        case 4:  // Delay: its first echo is its time
        case 10: // Reverb: its own pre-delay and diffusion
        case 15: // Chorus, 8 Flanger, 38 Vibrato: a modulated delay line
        case 8:
        case 38:
        case 52: // Stutter and Dozozo Zeziziz: grains that follow the transport
        case 11:
        case 54: // the Stereoizer's frames, and BitCrusher's inside it
        case 17:
            return false;
        default:
            return true;
    }
}

TEST_P (EveryPickerEntry, AnImpulseAtFullWetComesOutNoEarlierThanTheReportedLatency)
{
    LatencyRig rig (GetParam(), 100.0f);
    ASSERT_TRUE (rig.ok);
    const int latency = rig.holder().getLatencySamples();
    if (auto* sablewick = dynamic_cast<SablewickProcessor*> (rig.effect()))
    {
        // A unit response, so that what is measured is the engine's delay and not the onset of a recorded space
        // (a recording may rise over a few samples, which is its sound, not a delay to report).
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("unit-onset.wav");
        ASSERT_TRUE (quintara::test::writeUnitImpulse (file, rate));
        sablewick->loadImpulseFromFile (file);
        juce::AudioBuffer<float> silence (2, blockSize);
        for (int i = 0; i < 40; ++i)
        {
            silence.clear();
            rig.process (silence);
            pumpMessages (5);
        }
    }

    // Long enough for the latest first sound of any entry at its defaults (the Delay's first echo, half a
    // measure at 120 beats a minute).
    const auto out = rig.run (stereoImpulse ((int) (3 * rate)));
    // The first sample that stands out of the response: a hundredth of its peak.
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        peak = juce::jmax (peak, out.getMagnitude (ch, 0, out.getNumSamples()));
    int first = -1;
    for (int i = 0; i < out.getNumSamples() && first < 0 && peak > 0.0f; ++i)
        if (std::abs (out.getSample (0, i)) > 0.01f * peak || std::abs (out.getSample (1, i)) > 0.01f * peak)
            first = i;
    ASSERT_GE (first, 0) << "nothing of the impulse came out in three seconds";
    EXPECT_GE (first, latency) << "the wet signal comes out before the delay the dry side is held back by";
    if (wetAnswersAtOnce (GetParam()))
    {
        EXPECT_EQ (first, latency) << "the wet signal is later than the reported latency: at Mix below 100 % it combs with the dry";
    }
}

TEST_P (EveryPickerEntry, NoiseAtHalfMixIsTheWetAndTheDryBlendedInTime)
{
    // Deterministic effects only compare sample for sample; the magnitude comparison holds for all.
    LatencyRig half (GetParam(), 50.0f);
    LatencyRig full (GetParam(), 100.0f);
    ASSERT_TRUE (half.ok && full.ok);
    const int latency = half.holder().getLatencySamples();

    const int length = 6 * (int) rate / 2;
    const auto noise = whiteNoise (length, 0.25f);
    const auto mixed = half.run (noise);
    const auto wet = full.run (noise);
    juce::AudioBuffer<float> expected (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            expected.setSample (ch, i, 0.5f * wet.getSample (ch, i) + 0.5f * (i >= latency ? noise.getSample (ch, i - latency) : 0.0f));

    const auto a = powerSpectrumDb (mixed, (int) rate / 2);
    const auto b = powerSpectrumDb (expected, (int) rate / 2);
    // 200 Hz to 10 kHz, three bins (35 Hz) at a time: a comb of a 512-sample delay has its notches 94 Hz apart.
    double worst = 0.0;
    int worstBin = 0;
    for (int k = 17; k < 853; k += 3)
    {
        const double x = (a[(size_t) k] + a[(size_t) k + 1] + a[(size_t) k + 2]) / 3.0;
        const double y = (b[(size_t) k] + b[(size_t) k + 1] + b[(size_t) k + 2]) / 3.0;
        if (y < -100.0)
            continue;
        if (std::abs (x - y) > worst)
        {
            worst = std::abs (x - y);
            worstBin = k;
        }
    }
    EXPECT_LT (worst, 1.0) << "at " << worstBin * rate / 4096.0 << " Hz (latency " << latency << ")";
}

TEST (ChainLatency, TheChainReportsTheSumOfItsSlotsAndItsOwnMixIsInTime)
{
    SlotRig rig;
    juce::SharedResourcePointer<MySharedData> shared;
    ASSERT_TRUE (rig.pick (0, pickerEntry (*shared, 54)));
    ASSERT_TRUE (rig.pick (1, pickerEntry (*shared, 40)));
    auto* compressor = rig.effect (1);
    compressor->getParameterByName ("Lookahead")->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return rig.holder (1).getLatencySamples() == 480; }));
    const int stereoizer = rig.holder (0).getLatencySamples();
    EXPECT_GT (stereoizer, 0);
    EXPECT_EQ (rig.chain->getLatencySamples(), stereoizer + 480);

    // "FX Mix" at 0 %: the dry signal, as late as the slots make the wet one.
    rig.chain->fxMix.setParamValue (0.0f);
    juce::AudioBuffer<float> silence (2, blockSize);
    for (int i = 0; i < 20; ++i)
    {
        silence.clear();
        rig.process (silence);
    }
    juce::AudioBuffer<float> impulse (2, 4 * blockSize);
    impulse.clear();
    impulse.setSample (0, 3, 1.0f);
    const auto out = rig.run (impulse);
    EXPECT_NEAR (out.getSample (0, 3 + stereoizer + 480), 1.0f, 1.0e-4f);
    EXPECT_NEAR (out.getSample (0, 3), 0.0f, 1.0e-4f);

    // The latency goes with the effect.
    rig.chain->getPluginRef (1)->removePlugin();
    ASSERT_TRUE (pumpUntil ([&] { return rig.chain->getLatencySamples() == stereoizer; }));
}

//==================================================================================================
// Modulation in a slot: the effect's own modulators move its parameters, each block from a cleared base.
namespace
{
struct ModRow
{
    int type;
    const char* parameter;
    /** False for a built-in sweep: the effect moves the parameter itself, nothing is added. */
    bool addLfo = true;
};

const ModRow modRows[] = {
    {4, "Time 1"},        {10, "Size"},  {2, "Freq"},      {17, "Filter Freq"}, {11, "Filter Freq"},
    {15, "Depth"},        {8, "Depth"},  {8, "Freq"},      {37, "Depth"},       {40, "Threshold"},
    {43, "Gain"},         {54, "Width"}, {16, "Threshold"}, {17, "Filter Freq", false},
    {52, "Position"},     {52, "Fade"},
};

std::string modRowName (const ::testing::TestParamInfo<int>& info)
{
    const auto& row = modRows[info.param];
    auto name = juce::String (row.type) + "_" + juce::String (row.parameter).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
                + (row.addLfo ? "" : "_builtIn");
    return name.toStdString();
}
} // namespace

class ModulatedInASlot : public ::testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P (Rows, ModulatedInASlot, ::testing::Range (0, (int) std::size (modRows)), modRowName);

TEST_P (ModulatedInASlot, SwingsAsTheDepthSaysAndStillDoesAfterTenSeconds)
{
    const auto& row = modRows[GetParam()];
    SlotRig rig;
    ASSERT_TRUE (rig.pick (0, pickerEntry (*rig.shared, row.type)));
    auto* fx = rig.effect();
    auto* p = fx->getParameterByName (row.parameter);
    ASSERT_NE (p, nullptr) << row.parameter;

    if (row.addLfo)
    {
        // Mid-travel, so that the swing of depth 1 is not cut at either end more than the range does.
        p->setValueNotifyingHost (0.5f);
        auto lfo = fx->getOrCreateModFor (AutoMod::LFO, p);
        ASSERT_NE (lfo, nullptr);
        auto* wave = dynamic_cast<WaveGenMod*> (lfo.get());
        ASSERT_NE (wave, nullptr);
        wave->freqParam.setParamValue (1.0f);
    }
    // The LFOs draw from tables a renderer thread builds: what is measured is the swing once they are built,
    // however long a loaded machine takes to build them.
    ASSERT_TRUE (pumpUntil ([fx] { return quintara::fixtures::modulatorTablesReady (*fx); }, 20000));
    pumpMessages (20);
    const float base = p->getParam()->normalisedValue.load();

    // The position the value holds each block, through two seconds once the LFO has long settled (its first
    // second glides in) and two after ten.
    const auto noise = whiteNoise (blockSize, 0.25f);
    juce::AudioBuffer<float> block (2, blockSize);
    const int blocksPerSecond = (int) (rate / blockSize);
    juce::Range<float> early, late;
    bool earlySet = false, lateSet = false;
    for (int b = 0; b < 12 * blocksPerSecond; ++b)
    {
        block.makeCopyOf (noise);
        rig.process (block);
        const float at = p->getNormalisableRange().convertTo0to1 (p->getParamValue());
        if (b >= 4 * blocksPerSecond && b < 6 * blocksPerSecond)
        {
            early = earlySet ? early.getUnionWith (at) : juce::Range<float> (at, at);
            earlySet = true;
        }
        else if (b >= 10 * blocksPerSecond)
        {
            late = lateSet ? late.getUnionWith (at) : juce::Range<float> (at, at);
            lateSet = true;
        }
    }
    EXPECT_GT (early.getLength(), 0.2f) << "the parameter did not move: " << early.getStart();
    EXPECT_NEAR (late.getStart(), early.getStart(), 0.05f) << "the modulation piled up";
    EXPECT_NEAR (late.getEnd(), early.getEnd(), 0.05f) << "the modulation piled up";
    if (row.addLfo)
    {
        EXPECT_TRUE (early.expanded (0.02f).contains (base)) << "the swing is not about the base " << base;
    }
    // The stored position is never written by the modulation.
    EXPECT_EQ (p->getParam()->normalisedValue.load(), base);
}

TEST (ModulatedInASlot, AMastersShareOfAValueStaysAndTheEffectsIsAddedForItsBlockOnly)
{
    // A value the synthesizer's handle on a slot parameter shares: the master put its modulation there for
    // this block. The effect's own LFO moves the value on top of it, and leaves the master's share as it was.
    SlotRig rig;
    auto* gain = rig.gainWithItsOwnLfo (0.3f, 0.25f);
    ASSERT_NE (gain, nullptr);
    gain->getParam()->modValue.store (0.1f);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::Range<float> seen;
    for (int b = 0; b < (int) (2 * rate / blockSize); ++b)
    {
        block.clear();
        rig.process (block);
        const float at = gain->getNormalisableRange().convertTo0to1 (gain->getParamValue());
        seen = b == 0 ? juce::Range<float> (at, at) : seen.getUnionWith (at);
        ASSERT_EQ (gain->getParam()->modValue.load(), 0.1f);
    }
    // About 0.3 + 0.1 from the master, swung both ways by the effect's LFO.
    EXPECT_NEAR (0.5f * (seen.getStart() + seen.getEnd()), 0.4f, 0.01f);
    EXPECT_LT (seen.getStart(), 0.37f);
    EXPECT_GT (seen.getEnd(), 0.43f);
}

TEST (ModulatedInASlot, ItsSlidersColourIsMovedByItsOwnModulatorWithoutAnEditorOfItsOwn)
{
    // A slot's knobs are drawn in the synthesizer's editor: the effect never opens an editor of its own, yet its
    // sliders show its modulators' colours.
    SlotRig rig;
    auto* gain = rig.gainWithItsOwnLfo (0.3f, 0.5f);
    ASSERT_NE (gain, nullptr);
    const auto before = gain->modColour;

    juce::AudioBuffer<float> block (2, blockSize);
    for (int b = 0; b < (int) (rate / blockSize); ++b)
    {
        block.clear();
        rig.process (block);
    }
    EXPECT_NE (gain->modColour.getARGB(), before.getARGB());
}

//==================================================================================================
// The audio thread hands its requests to the message thread through flags that the message thread polls:
// a message posted from it allocates and takes the message queue's lock.
namespace
{
/** Runs the work on a thread of its own, as a host's audio thread runs blocks, while the message thread
    waits with nothing pending, and returns how many times that thread wrote (a posted message writes). */
int writesFromAnAudioThread (const std::function<void()>& work)
{
    pumpMessages (30);
    int writes = -1;
    std::thread audio ([&] {
        ScopedWriteWatch watch;
        work();
        writes = watch.writes();
    });
    audio.join();
    return writes;
}

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
    int changes = 0;
};

struct HostParameterSpy : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    juce::Array<int> changed;
};

/** A master on the processor base, prepared, with its default preset wanted or not. */
struct MasterRig
{
    explicit MasterRig (bool wantsDefaultPreset)
    {
        quintara::test::prepareAsMaster (processor, rate, blockSize);
        processor.loadsDefaultPreset = wantsDefaultPreset;
    }

    void process (juce::MidiBuffer midi, int blocks = 1)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int i = 0; i < blocks; ++i)
        {
            quintara::test::fillSine (block);
            processor.processBlock (block, midi);
            midi.clear();
        }
    }

    quintara::test::TestProcessor processor;
};

juce::MidiBuffer controller (int number, int value)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
    return m;
}
} // namespace

TEST (AudioThreadRequests, AreCarriedOverByTheMessageThreadWithoutAPostFromTheAudioThread)
{
    // The watch sees a post: an update triggered from the audio thread is counted.
    {
        struct Updater : juce::AsyncUpdater
        {
            void handleAsyncUpdate() override {}
        } updater;
        EXPECT_EQ (writesFromAnAudioThread ([&] { updater.triggerAsyncUpdate(); }), 1);
        updater.cancelPendingUpdate();
    }

    // The Compressor's lookahead automated by the host on the audio thread: its new latency reaches the
    // host, and the chain's sum, from the message thread.
    {
        SlotRig rig;
        ASSERT_TRUE (rig.pick (0, pickerEntry (*rig.shared, CompressorProcessor::internalType)));
        auto* compressor = dynamic_cast<CompressorProcessor*> (rig.effect());
        ASSERT_NE (compressor, nullptr);
        auto* lookahead = compressor->params[CompressorProcessor::lookaheadIndex];
        const float target = lookahead->getValue() < 0.5f ? 0.8f : 0.2f;
        EXPECT_EQ (writesFromAnAudioThread ([&] {
                       lookahead->setValueNotifyingHost (target);
                       juce::AudioBuffer<float> block (2, blockSize);
                       for (int i = 0; i < 4; ++i)
                       {
                           block.makeCopyOf (whiteNoise (blockSize, 0.5f), true);
                           rig.process (block);
                       }
                   }),
                   0)
            << "the Compressor's lookahead";
        const int wanted = compressor->getLookaheadSamples();
        EXPECT_TRUE (pumpUntil ([&] { return compressor->getLatencySamples() == wanted && rig.chain->getLatencySamples() == wanted; }));
    }

    // The Stereoizer's "Min Freq" automated above "Max Freq": the band is put in order on the message thread.
    {
        SlotRig rig;
        ASSERT_TRUE (rig.pick (0, pickerEntry (*rig.shared, StereoizerProcessor::typeNumber)));
        auto* fx = rig.effect();
        auto* minFreq = fx->params[StereoizerProcessor::minFreqIndex];
        auto* maxFreq = fx->params[StereoizerProcessor::maxFreqIndex];
        maxFreq->setValueNotifyingHost (0.5f);
        pumpMessages (20);
        EXPECT_EQ (writesFromAnAudioThread ([&] { minFreq->setValueNotifyingHost (0.9f); }), 0) << "the Stereoizer's band";
        EXPECT_TRUE (pumpUntil ([&] {
            return maxFreq->getValue() >= minFreq->getValue() + StereoizerProcessor::minimumBandGap - 1.0e-4f;
        }));
    }

    // A learned controller moves "Drive" on the audio thread; the host and the control hear of it later.
    {
        MasterRig rig (false);
        auto& p = rig.processor;
        MidiMessageParsed entry (juce::MidiMessage::controllerEvent (1, 7, 0), juce::String());
        p.drive->mapMidiCommand (entry);
        ChangeCounter control;
        p.drive->addChangeListener (&control);
        HostParameterSpy host;
        p.addListener (&host);
        EXPECT_EQ (writesFromAnAudioThread ([&] { rig.process (controller (7, 127)); }), 0) << "a learned controller";
        EXPECT_EQ (p.drive->getValue(), 1.0f);
        EXPECT_TRUE (pumpUntil ([&] { return control.changes > 0 && host.changed.contains (p.drive->getParameterIndex()); }));

        // Learning a controller on the audio thread: it is stored from the message thread.
        p.steps->mapNextMidi();
        EXPECT_EQ (writesFromAnAudioThread ([&] { rig.process (controller (9, 64)); }), 0) << "a controller being learned";
        EXPECT_TRUE (pumpUntil ([&] { return p.steps->isMappedToMidi(); }));
        p.removeListener (&host);
        p.drive->removeChangeListener (&control);
    }

    // A modulator replaced under the audio thread: the modulation panels are told from the message thread.
    {
        MasterRig rig (false);
        auto& p = rig.processor;
        auto lfo = p.getOrCreateModFor (AutoMod::LFO, p.drive);
        ASSERT_NE (lfo, nullptr);
        ChangeCounter panels;
        p.modChangeBroadcaster.addChangeListener (&panels);
        pumpMessages (20);
        panels.changes = 0;
        lfo->changed = true;
        EXPECT_EQ (writesFromAnAudioThread ([&] { rig.process ({}, 3); }), 0) << "a changed modulator";
        EXPECT_TRUE (pumpUntil ([&] { return panels.changes > 0; }));
        lfo->changed = false;
        p.modChangeBroadcaster.removeChangeListener (&panels);
    }

    // A master that loaded nothing asks for its default preset, and program changes step through presets.
    {
        MasterRig rig (true);
        juce::MidiBuffer programs;
        programs.addEvent (juce::MidiMessage::programChange (1, 3), 0);
        programs.addEvent (juce::MidiMessage::programChange (1, 4), 1);
        EXPECT_EQ (writesFromAnAudioThread ([&] { rig.process (programs, 2); }), 0) << "the default preset and a program step";
        pumpMessages (50);
    }
}
