#pragma once

// A chord playing through the synthesizer and its chain as the Standalone app plays it: JUCE's player called on a
// thread of its own at the pace of a sound card, a heartbeat on the message thread, and what the output did while
// the test changed something (its largest step from one sample to the next, the change of that step, its quietest
// block and its loudest sample).
#include "synth/SynthTestSupport.h"

#include "support/LoadFreeClock.h"
#include "support/NullAudioDevice.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>
#include <mutex>
#include <thread>

#include <time.h>

namespace hosttest
{
using namespace synthtest;

constexpr double rate = 48000.0;
constexpr int blockSize = 1024;

/** A sound card's thread: calls the player once per block at the block's own pace, times every call and keeps the
    output's longest run of exact silence once the chord sounds. A call is timed by the processor time its thread
    spent in it, which a busy machine does not stretch; its wall time is kept too, for a call that waited. */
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
        longestCallWallMs = 0.0;
        longestSilence = 0;
        silentRun = 0;
        heard = false;
        largestStep = 0.0f;
        largestKink = 0.0f;
        quietestBlock = 1.0f;
        loudest = 0.0f;
    }

    /** The loudest output sample (either side) since the last reset. */
    float getLoudest()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return loudest;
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

    /** The most processor time the audio thread spent in one call since the last reset. */
    double getLongestCallMs()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return longestCallMs;
    }

    /** The longest time of one call since the last reset, less its waits for a processor: a call that waited for another
        thread shows here. */
    double getLongestCallWallMs()
    {
        const std::lock_guard<std::mutex> guard (measureLock);
        return longestCallWallMs;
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
        // A call's length leaves out the time this thread waited for a processor: a busy machine's, not ours.
        const quintara::test::LoadFreeClock clock;
        const auto blockTime = std::chrono::duration<double> (blockSize / rate);
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            juce::AudioIODeviceCallbackContext context;
            const auto started = clock.nowMs();
            const auto startedCpu = quintara::test::processorTimeMs();
            callback.audioDeviceIOCallbackWithContext (ins, 2, outs, 2, blockSize, context);
            const double cpuMs = quintara::test::processorTimeMs() - startedCpu;
            const double ms = clock.nowMs() - started;
            {
                const std::lock_guard<std::mutex> guard (measureLock);
                longestCallMs = juce::jmax (longestCallMs, cpuMs);
                longestCallWallMs = juce::jmax (longestCallWallMs, ms);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto v = out[(size_t) (ch * blockSize + i)];
                        const auto step = v - previous[ch];
                        loudest = juce::jmax (loudest, std::abs (v));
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
    double longestCallWallMs = 0.0;
    int longestSilence = 0, silentRun = 0;
    bool heard = false;
    float largestStep = 0.0f, largestKink = 0.0f, quietestBlock = 1.0f, loudest = 0.0f;
    float previous[2] = {}, previousStep[2] = {};
};

/** Beats on the message thread as often as its timer can: the longest time between two beats is the longest the
    thread was held (by a call of the test itself, or by work it was posted). Time the process's threads spent
    waiting for a processor is not counted: a busy machine delays the beats, and the threads the message thread may
    wait for (starting a plug-in's thread, rendering an effect's first wave), without any fault of ours. */
class Heartbeat : private juce::Timer
{
public:
    Heartbeat() { startTimer (1); }
    ~Heartbeat() override { stopTimer(); }

    void reset()
    {
        last = clock.nowMs();
        longest = 0.0;
    }

    double getLongestStallMs() const
    {
        return juce::jmax (longest, clock.nowMs() - last);
    }

private:
    void timerCallback() override
    {
        const auto now = clock.nowMs();
        longest = juce::jmax (longest, now - last);
        last = now;
    }

    quintara::test::ProcessLoadFreeClock clock;
    double last = clock.nowMs();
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

    /** The largest step from one sample to the next, the largest change of that step, the quietest block and the
        loudest sample. */
    struct Sound
    {
        float step, kink, quietest, loudest;
    };

    struct Measures
    {
        Sound sound;
        double longestStallMs;
    };

    /** What the output and the message thread did from change() until done() holds, and for settleMs after: at
        least as many blocks as settleMs holds at the device's rate, however long a busy machine keeps the device's
        thread from playing them (a stretch measured over no block would read as silence). */
    Measures during (const std::function<void()>& change, const std::function<bool()>& done, int settleMs = 100)
    {
        device.resetMeasures();
        heartbeat.reset();
        change();
        EXPECT_TRUE (pumpUntil (done, 20000));
        const int from = device.blocksPlayed.load();
        const int blocks = juce::jmax (2, (int) std::ceil (settleMs * 0.001 * rate / blockSize));
        pump (settleMs);
        EXPECT_TRUE (pumpUntil ([&] { return device.blocksPlayed.load() - from >= blocks; }, 60000)) << "the device played no blocks";
        return {{device.getLargestStep(), device.getLargestKink(), device.getQuietestBlock(), device.getLoudest()}, heartbeat.getLongestStallMs()};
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
inline juce::String faultOf (PlayingChord::Sound change, PlayingChord::Sound before, PlayingChord::Sound after, bool kinks = true,
                             float stepFactor = 3.0f)
{
    juce::String fault;
    if (change.step > stepFactor * juce::jmax (before.step, after.step) + 1.0e-4f)
        fault << " a step of " << change.step << " (steady " << before.step << ", then " << after.step << ")";
    if (kinks && change.kink > 3.0f * juce::jmax (before.kink, after.kink) + 1.0e-4f)
        fault << " a kink of " << change.kink << " (steady " << before.kink << ", then " << after.kink << ")";
    if (change.quietest < 0.25f * juce::jmin (before.quietest, after.quietest))
        fault << " a drop to " << change.quietest;
    return fault;
}

inline void expectCarriedAcross (PlayingChord::Sound change, PlayingChord::Sound before, PlayingChord::Sound after,
                          const juce::String& what, bool kinks)
{
    const auto fault = faultOf (change, before, after, kinks);
    EXPECT_TRUE (fault.isEmpty()) << what << ":" << fault;
}

/** A change holds the message thread no longer than a few blocks (generous: the machine may be busy); waiting for
    the audio thread's fade took 250 ms a slot. */
constexpr double stallBoundMs = 200.0;

inline void expectNoStall (double ms, const juce::String& what, double boundMs = stallBoundMs)
{
    EXPECT_LT (ms, boundMs) << what;
}

} // namespace hosttest
