// Effects loaded, swapped and removed while a chord plays through JUCE's player, as the Standalone app plays it: the
// audio callback is timed on a thread of its own at the pace of a sound card, and the output is searched for runs of
// exact silence. A load costs the audio nothing: no callback over its block's time, no gap.
#include "synth/SynthTestSupport.h"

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
};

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
        return pumpUntil ([&] { return ref.getPluginEffect()->getUID() == wantedId && ! ref.isLoading(); }, 20000);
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
    // A steady tone through the chain while each picker entry is loaded into a slot, swapped for another and the
    // slot emptied: the slot's mix carries the sound across (no block falls far below the level on either side),
    // also for effects that delay their wet side and must fill their line before it is heard.
    juce::SharedResourcePointer<MySharedData> shared;
    const auto entries = pickerEntries (*shared);
    constexpr int block = 1024;
    for (const auto& entry : entries)
    {
        auto synth = makeSynth();
        synth->prepareToPlay (rate, block);
        auto& chain = *synth->getEffectsHost();
        juce::AudioBuffer<float> b (2, block);
        int played = 0;
        auto play = [&]
        {
            for (int i = 0; i < block; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, i, 0.3f * std::sin ((float) (played * block + i) * 0.05f));
            ++played;
            juce::MidiBuffer m, scratch;
            chain.processMidi (m, scratch);
            chain.applyEffects (b, m);
            pump (2);
            return b.getRMSLevel (0, 0, block);
        };
        auto lowestWhile = [&] (const std::function<void()>& change, int blocks)
        {
            change();
            float lowest = 1.0f;
            for (int k = 0; k < blocks; ++k)
                lowest = juce::jmin (lowest, play());
            return lowest;
        };
        for (int k = 0; k < 8; ++k)
            play();

        auto d = entry;
        auto slot = chain.getPluginRef (0);
        const float loading = lowestWhile ([&] { slot->loadPlugin (d, true); }, 12);
        const float steady = lowestWhile ([] {}, 8);
        // Swapped for the Gain (no delay, no sound of its own), then emptied.
        auto gain = quintara::test::pickerEntry (*shared, 43);
        const float swapping = lowestWhile ([&] { slot->loadPlugin (gain, true); }, 12);
        const float emptying = lowestWhile ([&] { slot->removePlugin(); }, 8);

        // Against the quieter side of each change: the tone alone is 0.21, and an effect's own sound may be
        // quieter (a filter, a crushed word) or move (a tremolo).
        const float tone = 0.3f / std::sqrt (2.0f);
        const float side = juce::jmin (tone, steady);
        // The RingMod's sound is the tone times its carrier, a slow wave that starts from its zero crossing: its
        // own sound swells in.
        if (entry.uniqueId != 35)
            EXPECT_GT (loading, 0.25f * side) << entry.name << " loading";
        EXPECT_GT (swapping, 0.25f * side) << entry.name << " swapped for the Gain";
        EXPECT_GT (emptying, 0.25f * tone) << entry.name << " emptied";
    }
}
