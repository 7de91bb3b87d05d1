// Where in the song each synthesizer is. Instances in one host run at once on several audio threads, each
// at the position and tempo its own host gives it (a host delays one track for latency compensation, or
// renders ahead); without a host position each runs its own clock, one step per host sample.
#include "SynthTestSupport.h"

#include "effects/character/Gater.h"
#include "effects/modulation_time/Delay.h"
#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "shared/HostPlayHeadStub.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** Puts one of the system's effects into a slot as the effect menu does; the effect once it plays there. */
template <typename Effect>
Effect* putInSlot (QuintaraSynthAP& synth, int slot, const char* name)
{
    auto ref = synth.getEffectsHost()->getPluginRef (slot);
    if (ref == nullptr)
        return nullptr;
    auto description = nativeDescription (name, Effect::typeNumber);
    ref->loadPlugin (description, true);
    Effect* effect = nullptr;
    pumpUntil (
        [&]
        {
            auto* holder = synth.getEffectsHost()->getEffect (slot);
            effect = holder != nullptr ? dynamic_cast<Effect*> (holder->getInternalEffect()) : nullptr;
            return effect != nullptr && ! ref->isLoading() && ! effect->isLoading();
        },
        20000);
    return effect;
}

/** Sets a plain value of an effect's control as a host moves it. */
void setPlain (InternalPlugin& effect, int index, float plain)
{
    auto& p = *effect.getControlParameter (index);
    p.setValueNotifyingHost (p.convertTo0to1 (plain));
}

/** A Delay in slot 0 that plays only its first line: echoes a quarter of a bar apart, each a little quieter. */
bool putQuarterEcho (QuintaraSynthAP& synth)
{
    auto* delay = putInSlot<DelayProcessor> (synth, 0, "Delay");
    if (delay == nullptr)
        return false;
    setPlain (*delay, DelayProcessor::dryIndex, -80.0f);
    setPlain (*delay, DelayProcessor::wetIndex, 0.0f);
    setPlain (*delay, DelayProcessor::lineParamIndex (0, DelayProcessor::gainParam), 0.0f);
    setPlain (*delay, DelayProcessor::lineParamIndex (0, DelayProcessor::timeParam), 0.25f);
    setPlain (*delay, DelayProcessor::lineParamIndex (0, DelayProcessor::feedbackParam), 60.0f);
    setPlain (*delay, DelayProcessor::lineParamIndex (1, DelayProcessor::gainParam), -80.0f);
    return true;
}

/** A synthesizer whose slot 0 holds a Gater that opens on the first sixteenth of each bar only, briefly. */
struct GatedSynth
{
    GatedSynth()
    {
        synth->prepareToPlay (rate, blockSize);
        gater = putInSlot<GaterProcessor> (*synth, 0, "Vovoda Voda");
        if (gater == nullptr)
            return;
        for (int s = 0; s < 16; ++s)
            gater->sequencer.setChance (s, s == 0 ? 1.0f : 0.0f);
        setPlain (*gater, 0, 1.0f);  // attack, ms
        setPlain (*gater, 1, 10.0f); // release, ms
    }

    std::unique_ptr<QuintaraSynthAP> synth = makeSynth();
    GaterProcessor* gater = nullptr;
};

/** Level of channel 0 in windows of a millisecond. */
std::vector<float> envelope (const std::vector<float>& x)
{
    const int window = (int) (rate / 1000.0);
    std::vector<float> e;
    for (size_t start = 0; start + (size_t) window <= x.size(); start += (size_t) window)
    {
        double sum = 0.0;
        for (int i = 0; i < window; ++i)
            sum += (double) x[start + (size_t) i] * x[start + (size_t) i];
        e.push_back ((float) std::sqrt (sum / window));
    }
    return e;
}

/** Seconds at which a gated signal opens: its level rises through a tenth of its peak after 50 ms below a
    hundredth. */
std::vector<double> openings (const std::vector<float>& x)
{
    const auto e = envelope (x);
    const float peak = e.empty() ? 0.0f : *std::max_element (e.begin(), e.end());
    std::vector<double> times;
    int quietMs = 0;
    for (size_t ms = 0; ms < e.size(); ++ms)
    {
        if (e[ms] < 0.01f * peak)
            ++quietMs;
        else if (e[ms] > 0.1f * peak)
        {
            if (quietMs >= 50)
                times.push_back ((double) ms / 1000.0);
            quietMs = 0;
        }
    }
    return times;
}

/** The lag, in seconds, between lo and hi at which the level repeats best (the envelope's autocorrelation). */
double repeatPeriod (const std::vector<float>& x, double lo, double hi)
{
    const auto e = envelope (x);
    double best = -1.0;
    int bestLag = 0;
    for (int lag = (int) (lo * 1000.0); lag <= (int) (hi * 1000.0) && lag < (int) e.size(); ++lag)
    {
        double sum = 0.0;
        for (size_t i = 0; i + (size_t) lag < e.size(); ++i)
            sum += (double) e[i] * e[i + (size_t) lag];
        if (sum > best)
            best = sum, bestLag = lag;
    }
    return bestLag / 1000.0;
}

/** Plays two tracks at once, each on a thread of its own as a host's parallel process graph plays them: both
    start together, and each block k of a track is `block (track, k, buffer, midi)`, its buffer and MIDI cleared,
    its host's play head at the track's own place in the song (its start plus k blocks at its tempo). */
template <typename Track, typename Block>
void playAtOnce (Track& a, Track& b, int blocks, Block block)
{
    std::atomic<int> started{0};
    auto play = [&] (Track& t)
    {
        started.fetch_add (1);
        while (started.load() < 2)
            std::this_thread::yield();
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int k = 0; k < blocks; ++k)
        {
            t.host.position = HostPlayHeadStub::at (t.startPpq + k * blockSize / rate * t.bpm / 60.0, t.bpm, 4);
            buffer.clear();
            midi.clear();
            block (t, k, buffer, midi);
        }
    };
    std::thread first (play, std::ref (a)), second (play, std::ref (b));
    first.join();
    second.join();
}
} // namespace

// Each thread plays one instance, as a host's parallel process graph plays two tracks; each block the Gater
// of each instance must read the position that instance's host gave for that block.
TEST (SynthPosition, TwoInstancesOnTwoThreadsEachFollowTheirOwnHost)
{
    struct Track
    {
        double startPpq, bpm;
        GatedSynth instance;
        HostPlayHeadStub host;
        int wrongPositions = 0, wrongTempos = 0;
        double worstBeatsOff = 0.0;
    };
    Track a{0.0, 90.0, {}, {}}, b{16.0, 140.0, {}, {}};
    for (auto* t : {&a, &b})
    {
        ASSERT_NE (t->instance.gater, nullptr);
        t->instance.synth->setPlayHead (&t->host);
    }

    playAtOnce (a, b, 3000,
                [] (Track& t, int k, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
                {
                    if (k == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
                    t.instance.synth->processBlock (block, midi);

                    const double ppq = t.host.position->getPpqPosition().orFallback (0.0);
                    const double off = std::abs ((double) t.instance.gater->lastBeatPosition - ppq);
                    t.worstBeatsOff = std::max (t.worstBeatsOff, off);
                    t.wrongPositions += off > 1.0e-3 ? 1 : 0;
                    const auto tempo = t.instance.gater->getInstancePlayHead().getPosition()->getBpm().orFallback (0.0);
                    t.wrongTempos += tempo != t.bpm ? 1 : 0;
                });

    for (auto* t : {&a, &b})
    {
        SCOPED_TRACE (t == &a ? "90 bpm from quarter 0" : "140 bpm from quarter 16");
        EXPECT_EQ (t->wrongPositions, 0) << "up to " << t->worstBeatsOff << " beats off";
        EXPECT_EQ (t->wrongTempos, 0);
        t->instance.synth->setPlayHead (nullptr);
    }
}

// Without a host position (no play head, or one that tells no place in the song, as JUCE's own player's) each
// instance's clock runs at 120 beats per minute in host time, however many instances play and whatever the
// oversampling: every block the Gater of each reads two beats a second of host samples played, and opens on
// each bar line.
TEST (SynthPosition, WithoutAHostPositionEachClockRunsInHostTime)
{
    struct NoPosition : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setHostTimeNs (1000);
            return info;
        }
    };
    struct Case
    {
        const char* name;
        int instances;
        bool givesPlayHead;
    };
    for (const auto& c : {Case{"one instance, no play head", 1, false}, Case{"two instances, no play head", 2, false},
                          Case{"two instances, a play head without a position", 2, true}})
    {
        SCOPED_TRACE (c.name);
        std::vector<std::unique_ptr<GatedSynth>> gated;
        NoPosition host;
        for (int i = 0; i < c.instances; ++i)
        {
            gated.push_back (std::make_unique<GatedSynth>());
            ASSERT_NE (gated.back()->gater, nullptr);
            gated.back()->synth->setPlayHead (c.givesPlayHead ? &host : nullptr);
        }
        std::vector<double> start;
        for (auto& g : gated)
            start.push_back (g->synth->getInstancePlayHead().getPosition()->getPpqPosition().orFallback (0.0));

        // Block by block, one instance after the other, as a host plays two tracks.
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        std::vector<int> wrong (gated.size(), 0);
        std::vector<std::vector<float>> left (gated.size());
        for (int k = 1; k <= 1500; ++k)
            for (size_t i = 0; i < gated.size(); ++i)
            {
                block.clear();
                midi.clear();
                if (k == 1)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
                gated[i]->synth->processBlock (block, midi);
                left[i].insert (left[i].end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
                const double expected = start[i] + k * blockSize / rate * 2.0;
                wrong[i] += std::abs ((double) gated[i]->gater->lastBeatPosition - expected) > 1.0e-3 ? 1 : 0;
            }
        for (size_t i = 0; i < gated.size(); ++i)
        {
            EXPECT_EQ (wrong[i], 0) << "instance " << i << " ends at beat " << gated[i]->gater->lastBeatPosition
                                    << " after " << 1500.0 * blockSize / rate << " s";
            // Heard: the gate opens on each bar line, every two seconds.
            const auto opened = openings (left[i]);
            ASSERT_GE (opened.size(), 3u) << "instance " << i;
            for (size_t n = 1; n < opened.size(); ++n)
                EXPECT_NEAR (opened[n] - opened[n - 1], 2.0, 0.02) << "instance " << i << ", opening " << n;
        }
        for (auto& g : gated)
            g->synth->setPlayHead (nullptr);
    }
}

// A Delay synced to a quarter of a bar repeats every 500 ms at the own clock's 120 beats per minute, with
// one instance or two.
TEST (SynthPosition, ASyncedDelayRepeatsAtTheOwnTempoWithoutAHostPosition)
{
    for (const int instances : {1, 2})
    {
        SCOPED_TRACE (std::to_string (instances) + " instance(s)");
        std::vector<std::unique_ptr<QuintaraSynthAP>> synths;
        std::vector<Render> renders;
        for (int i = 0; i < instances; ++i)
        {
            synths.push_back (makeSynth());
            auto& synth = *synths.back();
            synth.prepareToPlay (rate, blockSize);
            ASSERT_TRUE (putQuarterEcho (synth));
            synth.setPlayHead (nullptr);
        }
        for (auto& s : synths)
            renders.push_back (Render{*s, blockSize, {}});

        // A short note, then its echoes.
        const int blocks = (int) (3.0 * rate / blockSize);
        for (int k = 0; k < blocks; ++k)
            for (auto& r : renders)
                r.blocks (1,
                          [&] (int, juce::MidiBuffer& m)
                          {
                              if (k == 0)
                                  m.addEvent (juce::MidiMessage::noteOn (1, 84, 1.0f), 0);
                              if (k == 4)
                                  m.addEvent (juce::MidiMessage::noteOff (1, 84), 0);
                          });

        for (size_t i = 0; i < renders.size(); ++i)
        {
            ASSERT_TRUE (renders[i].clean);
            ASSERT_GT (renders[i].peak, 1.0e-3f) << "instance " << i << " played no echo";
            EXPECT_NEAR (repeatPeriod (renders[i].left, 0.2, 0.9), 0.5, 0.005) << "instance " << i;
        }
    }
}

#ifdef QUINTARA_SYNTH_VST3_PATH
// The same through the built plug-in, as a host loads it: two instances restored from one project (a Delay
// synced to a beat in the rack), played at once on two threads, one at 90 and one at 140 beats per minute from
// different places in the song. Each one's echoes come at its own host's beat.
TEST (SynthPosition, TwoBuiltInstancesOnTwoThreadsEchoAtTheirOwnHostsBeat)
{
    juce::MemoryBlock project;
    {
        auto synth = makeSynth();
        synth->prepareToPlay (rate, blockSize);
        ASSERT_TRUE (putQuarterEcho (*synth));
        pump (50);
        project = stateOf (*synth);
    }

    struct Track
    {
        double startPpq, bpm;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        HostPlayHeadStub host;
        std::vector<float> left;
        bool clean = true;
    };
    Track a{0.0, 90.0, loadBuiltVst3 (rate, blockSize), {}, {}}, b{16.0, 140.0, loadBuiltVst3 (rate, blockSize), {}, {}};
    for (auto* t : {&a, &b})
    {
        ASSERT_NE (t->instance, nullptr);
        t->instance->setPlayHead (&t->host);
        t->instance->prepareToPlay (rate, blockSize);
        t->host.position = HostPlayHeadStub::at (t->startPpq, t->bpm, 4);
        // A host hands the plug-in its own state inside its VST3 wrapping; restored once it saves what it was given.
        const auto hostState = withComponentState (stateOf (*t->instance), project);
        ASSERT_GT (hostState.getSize(), 0u);
        t->instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        juce::AudioBuffer<float> silence (2, blockSize);
        juce::MidiBuffer none;
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                silence.clear();
                t->instance->processBlock (silence, none);
                return leadsWith (componentStateOf (stateOf (*t->instance)), project);
            },
            30000));
    }
    waitForTables (*a.instance); // the built plug-in: a fixed wait, for both

    playAtOnce (a, b, (int) (3.0 * rate / blockSize),
                [] (Track& t, int k, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
                {
                    if (k == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 84, 1.0f), 0);
                    if (k == 4)
                        midi.addEvent (juce::MidiMessage::noteOff (1, 84), 0);
                    t.instance->processBlock (block, midi);
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float sample = block.getSample (0, i);
                        t.clean = t.clean && std::isfinite (sample);
                        t.left.push_back (sample);
                    }
                });

    for (auto* t : {&a, &b})
    {
        SCOPED_TRACE (t == &a ? "90 bpm from quarter 0" : "140 bpm from quarter 16");
        ASSERT_TRUE (t->clean);
        EXPECT_NEAR (repeatPeriod (t->left, 0.2, 0.9), 60.0 / t->bpm, 0.005);
        t->instance->setPlayHead (nullptr);
        t->instance->releaseResources();
    }
}
#endif
