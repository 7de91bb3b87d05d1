// Effects loaded, swapped and removed while a chord plays through JUCE's player, as the Standalone app plays it: the
// audio callback is timed on a thread of its own at the pace of a sound card, and the output is searched for runs of
// exact silence and for its largest step from one sample to the next. A load costs the audio nothing: no callback
// over its block's time, no gap; an effect goes out to the dry signal and the next comes in from it without a click,
// and the message thread, beaten by a heartbeat, is never held while it does.
#include "synth/SynthTestSupport.h"

#include "HostTestSupport.h"

#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "support/NullAudioDevice.h"
#include "effects/character/BitCrusher.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <mutex>

using namespace synthtest;

namespace
{
using quintara::test::pickerEntries;

constexpr double rate = 48000.0;
constexpr int blockSize = 1024;

/** A sound card's thread: calls the player once per block at the block's own pace, times every call and keeps the
    output's longest run of exact silence once the chord sounds. */
class TimedDevice
{
public:
    explicit TimedDevice (juce::AudioIODeviceCallback& cb)
        : callback (cb)
    {
    }

    ~TimedDevice() { stop(); }

    void start()
    {
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        if (running.exchange (false))
            thread.join();
    }

    /** Forgets what was measured so far (the chord's start, the first blocks). */
    void resetMeasures()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        longestCallMs = 0.0;
        longestSilence = 0;
        silentRun = 0;
        heard = false;
        largestStep = 0.0f;
        largestKink = 0.0f;
        quietestBlock = 1.0f;
    }

    /** The lowest level (RMS of the left side) of a block since the last reset. */
    float getQuietestBlock()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return quietestBlock;
    }

    /** The largest change of that step (a cut of a smooth sound shows here also where it cut near a zero). */
    float getLargestKink()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return largestKink;
    }

    /** The largest difference between two neighbouring output samples (across blocks too) since the last reset. */
    float getLargestStep()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return largestStep;
    }

    double getLongestCallMs()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return longestCallMs;
    }

    int getLongestSilence()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return juce::jmax (longestSilence, silentRun);
    }

    bool wasHeard()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return heard;
    }

    std::atomic<int> blocksPlayed{0};

private:
    void run()
    {
        std::vector<float> in (2 * (size_t) blockSize, 0.0f), out (2 * (size_t) blockSize, 0.0f);
        const float* ins[] = {in.data(), in.data() + blockSize};
        float* outs[] = {out.data(), out.data() + blockSize};
        callback.audioDeviceAboutToStart (&device);
        const auto blockTime = std::chrono::duration<double> (blockSize / rate);
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            juce::AudioIODeviceCallbackContext context;
            const auto started = std::chrono::steady_clock::now();
            callback.audioDeviceIOCallbackWithContext (ins, 2, outs, 2, blockSize, context);
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
            {
                const std::lock_guard<std::mutex> guard (measureLock);
                longestCallMs = juce::jmax (longestCallMs, ms);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto v = out[(size_t) (ch * blockSize + i)];
                        const auto step = v - previous[ch];
                        largestStep = juce::jmax (largestStep, std::abs (step));
                        largestKink = juce::jmax (largestKink, std::abs (step - previousStep[ch]));
                        previous[ch] = v;
                        previousStep[ch] = step;
                    }
                quietestBlock = juce::jmin (quietestBlock, juce::AudioBuffer<float> (outs, 1, blockSize).getRMSLevel (0, 0, blockSize));
                for (int i = 0; i < blockSize; ++i)
                {
                    if (out[(size_t) i] == 0.0f && out[(size_t) (blockSize + i)] == 0.0f)
                    {
                        ++silentRun;
                        continue;
                    }
                    if (heard)
                        longestSilence = juce::jmax (longestSilence, silentRun);
                    heard = true;
                    silentRun = 0;
                }
            }
            ++blocksPlayed;
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
            std::this_thread::sleep_until (next);
            if (std::chrono::steady_clock::now() > next + blockTime * 4)
                next = std::chrono::steady_clock::now(); // a call that overran starts a new pace, as a card restarts
        }
        callback.audioDeviceStopped();
    }

    /** What the player is started with; its thread is never run: this class calls the player itself. */
    quintara::test::NullAudioDevice device{rate, blockSize};

    juce::AudioIODeviceCallback& callback;
    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex measureLock;
    double longestCallMs = 0.0;
    int longestSilence = 0, silentRun = 0;
    bool heard = false;
    float largestStep = 0.0f, largestKink = 0.0f, quietestBlock = 1.0f;
    float previous[2] = {}, previousStep[2] = {};
};

/** Beats on the message thread as often as its timer can: the longest time between two beats is the longest the
    thread was held (by a call of the test itself, or by work it was posted). */
class Heartbeat : private juce::Timer
{
public:
    Heartbeat() { startTimer (1); }
    ~Heartbeat() override { stopTimer(); }

    void reset()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        longest = 0.0;
    }

    double getLongestStallMs() const
    {
        return juce::jmax (longest, juce::Time::getMillisecondCounterHiRes() - last);
    }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longest = juce::jmax (longest, now - last);
        last = now;
    }

    double last = juce::Time::getMillisecondCounterHiRes();
    double longest = 0.0;
};

/** A chord playing through the synthesizer and its chain on a paced device thread, with a heartbeat on the message
    thread: what a slot's change does to the sound and to the message thread. */
struct PlayingChord
{
    PlayingChord()
    {
        // Sines: a smooth sound whose steps from sample to sample are small, so that a cut stands out.
        for (int o = 0; o < 3; ++o)
            synth->setVoiceWave (o, 0);
        player.setProcessor (synth.get());
        device.start();
        ready = pumpUntil ([&] { return device.blocksPlayed.load() > 4; }, 20000);
        waitForTables (*synth);
        auto& collector = player.getMidiMessageCollector();
        for (int note : {48, 55, 64})
            collector.addMessageToQueue (
                juce::MidiMessage::noteOn (1, note, 0.8f).withTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001));
        ready = ready && pumpUntil ([&] { return device.wasHeard(); }, 5000);
        pump (300);
    }

    ~PlayingChord()
    {
        device.stop();
        player.setProcessor (nullptr);
    }

    /** The largest step from one sample to the next, the largest change of that step and the quietest block. */
    struct Sound
    {
        float step, kink, quietest;
    };

    struct Measures
    {
        Sound sound;
        double longestStallMs;
    };

    /** What the output and the message thread did from change() until done() holds, and for settleMs after. */
    Measures during (const std::function<void()>& change, const std::function<bool()>& done, int settleMs = 100)
    {
        device.resetMeasures();
        heartbeat.reset();
        change();
        EXPECT_TRUE (pumpUntil (done, 20000));
        pump (settleMs);
        return {{device.getLargestStep(), device.getLargestKink(), device.getQuietestBlock()}, heartbeat.getLongestStallMs()};
    }

    /** The steady sound's steps. */
    Sound steady (int ms = 200)
    {
        return during ([] {}, [] { return true; }, ms).sound;
    }

    juce::SharedResourcePointer<MySharedData> shared;
    std::unique_ptr<QuintaraSynthAP> synth = makeSynth();
    juce::AudioProcessorPlayer player;
    TimedDevice device{player};
    Heartbeat heartbeat;
    bool ready = false;
};

/** What is wrong with a change's sound, empty when it is carried across without a click (no step between two samples,
    and no change of that step, much above the steady sound's on either side; generous: an effect's own sound moves)
    and without a drop (no block far below the quieter side). */
juce::String faultOf (PlayingChord::Sound change, PlayingChord::Sound before, PlayingChord::Sound after, bool kinks = true)
{
    juce::String fault;
    if (change.step > 3.0f * juce::jmax (before.step, after.step) + 1.0e-4f)
        fault << " a step of " << change.step << " (steady " << before.step << ", then " << after.step << ")";
    if (kinks && change.kink > 3.0f * juce::jmax (before.kink, after.kink) + 1.0e-4f)
        fault << " a kink of " << change.kink << " (steady " << before.kink << ", then " << after.kink << ")";
    if (change.quietest < 0.25f * juce::jmin (before.quietest, after.quietest))
        fault << " a drop to " << change.quietest;
    return fault;
}

void expectCarriedAcross (PlayingChord::Sound change, PlayingChord::Sound before, PlayingChord::Sound after,
                          const juce::String& what, bool kinks)
{
    const auto fault = faultOf (change, before, after, kinks);
    EXPECT_TRUE (fault.isEmpty()) << what << ":" << fault;
}

/** A change holds the message thread no longer than a few blocks (generous: the machine may be busy); waiting for
    the audio thread's fade took 250 ms a slot. */
void expectNoStall (double ms, const juce::String& what, double boundMs = 200.0)
{
    EXPECT_LT (ms, boundMs) << what;
}

bool settled (PluginReferencer& ref, int wantedId)
{
    return ref.getPluginEffect()->getUID() == wantedId && ! ref.isLoading();
}

/** Every entry of the effect picker loaded into each slot in turn, each replacing what the slot held, then every slot
    emptied, while a chord plays; as the user picks them from the rack's menu. Every callback is held to twice its
    block's time (generous: the machine may be busy), and, with checkGaps, the output to no run of exact silence
    longer than a block. */
void swapEveryEntryWhileAChordPlays (bool checkGaps)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto synth = makeSynth();
    juce::AudioProcessorPlayer player;
    player.setProcessor (synth.get());
    TimedDevice device (player);
    device.start();
    ASSERT_TRUE (pumpUntil ([&] { return device.blocksPlayed.load() > 4; }, 20000));
    waitForTables (*synth);

    auto& collector = player.getMidiMessageCollector();
    for (int note : {48, 55, 64})
        collector.addMessageToQueue (juce::MidiMessage::noteOn (1, note, 0.8f).withTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001));
    ASSERT_TRUE (pumpUntil ([&] { return device.wasHeard(); }, 5000));
    pump (300);
    device.resetMeasures();

    auto& chain = *synth->getEffectsHost();
    const auto entries = pickerEntries (*shared);
    ASSERT_GE (entries.size(), 21);
    const double boundMs = 2.0 * 1000.0 * blockSize / rate;

    auto settle = [&] (PluginReferencer& ref, int wantedId)
    {
        return pumpUntil ([&] { return settled (ref, wantedId); }, 20000);
    };
    auto check = [&] (const juce::String& what)
    {
        pump (60); // the effect's first blocks
        EXPECT_LT (device.getLongestCallMs(), boundMs) << "a callback overran while " << what;
        if (checkGaps)
            EXPECT_LE (device.getLongestSilence(), blockSize) << "a gap while " << what;
        device.resetMeasures();
    };
    for (int e = 0; e < entries.size(); ++e)
    {
        auto d = entries.getReference (e);
        auto ref = chain.getPluginRef (e % chain.getNumSlots());
        ASSERT_NE (ref, nullptr);
        ref->loadPlugin (d, true);
        ASSERT_TRUE (settle (*ref, d.uniqueId)) << d.name;
        if (d.uniqueId == BitCrusherProcessor::typeNumber)
        {
            // A new BitCrusher crushes to 2 bits until its default preset comes from the store (out of reach
            // here): that turns a quiet chord into silence, its own sound rather than a gap. Its word length
            // goes where a reset puts it.
            auto* bits = ref->getPluginEffect()->getInternalEffect()->getParameterByName ("Bits");
            ASSERT_NE (bits, nullptr);
            bits->setValueNotifyingHost (bits->getDefaultValue());
        }
        check (d.name + " loaded");
    }
    for (int slot = 0; slot < chain.getNumSlots(); ++slot)
    {
        auto ref = chain.getPluginRef (slot);
        ref->removePlugin();
        ASSERT_TRUE (settle (*ref, 0));
        check ("slot " + juce::String (slot) + " emptied");
    }

    device.stop();
    player.setProcessor (nullptr);
}
} // namespace

TEST (EffectSwapWhilePlaying, NoCallbackOverItsTime)
{
    swapEveryEntryWhileAChordPlays (false);
}

TEST (EffectSwapWhilePlaying, NoGap)
{
    swapEveryEntryWhileAChordPlays (true);
}

TEST (EffectSwapWhilePlaying, AnEffectComesInFromTheDrySignalAndGoesOutToIt)
{
    // Each picker entry in a slot while a chord plays, then replaced by a hosted plug-in without a fade of its own
    // (the test plug-in: half the level), which is then taken out, and another put in the emptied slot: each goes
    // out to the dry signal and the next comes in from it, without a click and without holding the message thread.
    PlayingChord play;
    ASSERT_TRUE (play.ready);
    const auto hosted = hosttest::addTestPluginToKnownList (*play.shared);
    ASSERT_TRUE (hosted.name.isNotEmpty());
    auto slot = play.synth->getEffectsHost()->getPluginRef (0);
    ASSERT_NE (slot, nullptr);
    auto load = [&] (juce::PluginDescription d) { return [&slot, d]() mutable { slot->loadPlugin (d, true); }; };
    auto holds = [&] (int id) { return [&slot, id] { return settled (*slot, id); }; };

    // Each of the many changes below is held to it: a click that comes once in thirty changes shows here.
    juce::StringArray faults;
    auto check = [&] (PlayingChord::Sound change, PlayingChord::Sound before, PlayingChord::Sound after, const juce::String& what)
    {
        if (const auto fault = faultOf (change, before, after); fault.isNotEmpty())
            faults.add (what + ":" + fault);
    };
    auto dry = play.steady();
    for (const auto& entry : quintara::test::pickerEntries (*play.shared))
    {
        // Its own sound may begin with a step (a delay's first echo): not the slot's, so not measured. But the sound
        // carries on through its coming in, also while an effect that delays its wet side fills its line, against
        // the quieter side (its own sound may be quieter: a filter, a crushed word). The RingMod's sound is the tone
        // times its carrier, a slow wave that starts from its zero crossing: its own sound swells in.
        const auto loading = play.during (load (entry), holds (entry.uniqueId), 500);
        const auto own = play.steady (300);
        if (entry.uniqueId != 35)
            EXPECT_GE (loading.sound.quietest, 0.25f * juce::jmin (dry.quietest, own.quietest)) << entry.name << " loading";

        const auto replaced = play.during (load (hosted), holds (hosted.uniqueId));
        const auto half = play.steady();
        check (replaced.sound, own, half, entry.name + " replaced");
        expectNoStall (replaced.longestStallMs, entry.name + " replaced");

        const auto emptied = play.during ([&] { slot->removePlugin(); }, holds (0));
        const auto after = play.steady();
        check (emptied.sound, half, after, entry.name + " replacement emptied");
        expectNoStall (emptied.longestStallMs, entry.name + " replacement emptied");

        const auto refilled = play.during (load (hosted), holds (hosted.uniqueId));
        check (refilled.sound, after, play.steady(), entry.name + " emptied slot filled");
        play.during ([&] { slot->removePlugin(); }, holds (0));
        dry = play.steady();
    }
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}

TEST (EffectSwapWhilePlaying, AProjectWithFourEffectsGivesWayToOneWithout)
{
    // The project restored over the one playing (Gain, Delay, Chorus and Reverb in its chain) has no effects: each
    // goes out to the dry signal while the chord plays on, and the message thread is never held meanwhile.
    PlayingChord play;
    ASSERT_TRUE (play.ready);
    const auto withoutEffects = stateOf (*play.synth);
    auto& chain = *play.synth->getEffectsHost();
    const int types[] = {43, 4, 15, 10};
    for (int slot = 0; slot < 4; ++slot)
    {
        auto d = quintara::test::pickerEntry (*play.shared, types[slot]);
        ASSERT_TRUE (d.name.isNotEmpty()) << types[slot];
        auto ref = chain.getPluginRef (slot);
        ref->loadPlugin (d, true);
        ASSERT_TRUE (pumpUntil ([&] { return settled (*ref, types[slot]); }, 20000)) << d.name;
    }
    // The Gain at -12 dB: its wet side is far from the dry one.
    chain.getPluginRef (0)->getPluginEffect()->getInternalEffect()->params[0]->setParamValue (-12.0f);
    pump (500);
    const auto before = play.steady();

    const auto replaced = play.during ([&] { play.synth->setStateInformation (withoutEffects.getData(), (int) withoutEffects.getSize()); },
                                       [&]
                                       {
                                           for (int slot = 0; slot < 4; ++slot)
                                               if (! settled (*chain.getPluginRef (slot), 0))
                                                   return false;
                                           return true;
                                       });
    // The restore ends the chord too, as it resets the voices (under the synthesizer's own short fade): only the
    // steps are held to the steady sound's, not their changes.
    expectCarriedAcross (replaced.sound, before, play.steady(), "the project replaced", false);
    expectNoStall (replaced.longestStallMs, "the project replaced", 400.0);
}
