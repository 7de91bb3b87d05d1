#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "host/AudioNode.h"
#include "support/SimdLevels.h"

namespace
{
struct AudioNodeTest : public ::testing::Test
{
    void SetUp() override { shared->setAudioSetup (48000.0, 480); }
    void TearDown() override { shared->setAudioSetup (44100.0, 512); }

    /** Runs a block of ones through the node and returns the channel's samples. */
    static juce::AudioBuffer<float> runOnes (AudioNode& node, int numChannels, int n)
    {
        juce::AudioBuffer<float> b (numChannels, n);
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, n);
        node.processAudio (b);
        return b;
    }

    /** Twelve blocks of ones through two nodes: whatever they measure, they give the same samples. */
    static void expectSameSamples (AudioNode& first, AudioNode& second)
    {
        for (int block = 0; block < 12; ++block)
        {
            auto a = runOnes (first, 2, 480);
            auto b = runOnes (second, 2, 480);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 480; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "block " << block;
        }
    }

    juce::SharedResourcePointer<MySharedData> shared;
};
} // namespace

TEST_F (AudioNodeTest, FreshNodeRampsFromSilenceOverTheFadeTimeThenHoldsUnity)
{
    AudioNode node ("in");
    float previous = -1.0f;
    for (int block = 0; block < 10; ++block)
    {
        auto b = runOnes (node, 2, 480);
        for (int i = 0; i < 480; ++i)
        {
            const float g = b.getSample (0, i);
            EXPECT_GE (g, previous);
            previous = g;
            EXPECT_NEAR (g, (float) (block * 480 + i) / 4800.0f, 1.0e-4f);
        }
    }
    auto after = runOnes (node, 2, 480);
    for (int i = 0; i < 480; ++i)
    {
        EXPECT_EQ (after.getSample (0, i), 1.0f);
        EXPECT_EQ (after.getSample (1, i), 1.0f);
    }
}

TEST_F (AudioNodeTest, PanVolumeAndMuteLaws)
{
    struct Case
    {
        float pan, volumeDb, mute;
        float left, right;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
        {-100.0f, 0.0f, 0.0f, 1.4076f, 0.0f},
        {100.0f, 0.0f, 0.0f, 0.0f, 1.4076f},
        {0.0f, -80.0f, 0.0f, 1.0e-4f, 1.0e-4f},
        {-100.0f, -12.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        AudioNode node ("out");
        node.pan.setParamValue (c.pan);
        node.volume.setParamValue (c.volumeDb);
        node.mute.setParamValue (c.mute);
        node.solo.setParamValue (1.0f); // never changes the signal
        node.calculateCurrentVolume();
        EXPECT_NEAR (node.leftRamp.target, c.left, 1.0e-4f) << "pan " << c.pan << " vol " << c.volumeDb;
        EXPECT_NEAR (node.rightRamp.target, c.right, 1.0e-4f) << "pan " << c.pan << " vol " << c.volumeDb;
    }
}

TEST_F (AudioNodeTest, MonoBufferTouchesOnlyTheLeftSide)
{
    AudioNode node ("in");
    const AudioNode::MeterReader reader (&node);
    for (int i = 0; i < 20; ++i)
        runOnes (node, 1, 480);
    EXPECT_GT (node.getOutputLevel (0), 0.9f);
    EXPECT_EQ (node.getOutputLevel (1), 0.0f);
    EXPECT_EQ (node.rightQueue->getNumReady(), 0);
    EXPECT_GT (node.leftQueue->getNumReady(), 0);
    EXPECT_EQ (node.getOutputLevel (2), 0.0f);
    EXPECT_EQ (node.getPeakLevel (5), 0.0f);
    EXPECT_NEAR (node.getOutputLevel (-1), 0.5f * node.getOutputLevel (0), 1.0e-6f);
}

TEST_F (AudioNodeTest, NothingHappensWithoutASampleRate)
{
    shared->setAudioSetup (0.0, 480);
    AudioNode node ("in");
    auto b = runOnes (node, 2, 64);
    EXPECT_EQ (b.getSample (0, 10), 1.0f);
}

TEST_F (AudioNodeTest, SceneRoundTripRestoresTheFourParameters)
{
    AudioNode a ("in"), b ("in");
    a.volume.setParamValue (-6.0f);
    a.pan.setParamValue (40.0f);
    a.mute.setParamValue (1.0f);
    juce::ValueTree tree ("inNode");
    a.saveScene (tree);
    EXPECT_TRUE (tree.getChildWithName ("Volume").isValid());
    EXPECT_TRUE (tree.getChildWithName ("Solo").isValid());
    b.loadScene (tree);
    EXPECT_NEAR (b.volume.getParamValue(), -6.0f, 1.0e-3f);
    EXPECT_NEAR (b.pan.getParamValue(), 40.0f, 1.0e-3f);
    EXPECT_EQ (b.mute.getParamValue(), 1.0f);
}

TEST_F (AudioNodeTest, MeteringOffKeepsTheGainButMeasuresAndQueuesNothing)
{
    AudioNode metered ("a"), silent ("b");
    const AudioNode::MeterReader readsMetered (&metered), readsSilent (&silent);
    silent.setMetering (false);
    EXPECT_TRUE (metered.isMetering());
    expectSameSamples (metered, silent);
    EXPECT_GT (metered.getOutputLevel (0), 0.5f);
    EXPECT_GT (metered.getPeakLevel (1), 0.5f);
    EXPECT_GT (metered.leftQueue->getNumReady(), 0);
    EXPECT_EQ (silent.getOutputLevel (-1), 0.0f);
    EXPECT_EQ (silent.getPeakLevel (-1), 0.0f);
    EXPECT_EQ (silent.leftQueue->getNumReady() + silent.rightQueue->getNumReady(), 0);

    // Switched back on, it measures again.
    silent.setMetering (true);
    runOnes (silent, 2, 480);
    EXPECT_GT (silent.getPeakLevel (0), 0.5f);
}

// A slot's nodes run in every session, mostly with no editor open: unread, they neither measure nor queue, and
// give the same samples. A view arriving later sees the level of what played since, not of what played before.
TEST_F (AudioNodeTest, LevelsAreMeasuredOnlyWhileAViewReadsThem)
{
    AudioNode read ("a"), unread ("b");
    for (auto* node : {&read, &unread})
        node->prepare (48000.0);
    {
        const AudioNode::MeterReader reader (&read);
        EXPECT_TRUE (read.isMeasuring());
        EXPECT_FALSE (unread.isMeasuring());
        expectSameSamples (read, unread);
        EXPECT_GT (read.getOutputLevel (0), 0.5f);
        EXPECT_GT (read.leftQueue->getNumReady(), 0);
        EXPECT_EQ (unread.getPeakLevel (-1), 0.0f);
        EXPECT_EQ (unread.getOutputLevel (-1), 0.0f);
        EXPECT_EQ (unread.leftQueue->getNumReady() + unread.rightQueue->getNumReady(), 0);
    }
    EXPECT_FALSE (read.isMeasuring());

    // Loud while nobody looks, then silent: the view opened now shows silence, not the old peak.
    for (int block = 0; block < 4; ++block)
        runOnes (unread, 2, 480);
    const AudioNode::MeterReader late (&unread);
    juce::AudioBuffer<float> silence (2, 480);
    silence.clear();
    silence.getWritePointer (0); // holding samples (zeros), not a cleared block
    unread.processAudio (silence);
    unread.processAudio (silence);
    EXPECT_EQ (unread.getPeakLevel (-1), 0.0f);
    EXPECT_EQ (unread.getOutputLevel (-1), 0.0f);
    runOnes (unread, 2, 480);
    EXPECT_GT (unread.getPeakLevel (0), 0.5f);
}

// A host opening a project prepares many chains whose editor never opens: their queues stay small until a view
// reads the node, and then carry its blocks.
TEST_F (AudioNodeTest, OnlyANodeAViewReadsHoldsFullQueues)
{
    AudioNode node ("a");
    node.prepare (96000.0);
    EXPECT_LT (node.leftQueue->getTotalSize() + node.rightQueue->getTotalSize(), AudioNode::queueSize);
    runOnes (node, 2, 480);

    {
        const AudioNode::MeterReader reader (&node);
        EXPECT_EQ (node.leftQueue->getTotalSize(), AudioNode::queueSize);
        EXPECT_EQ (node.rightQueue->getTotalSize(), AudioNode::queueSize);
        EXPECT_EQ (node.leftQueue->getNumReady(), 0);
        runOnes (node, 2, 480);
        EXPECT_EQ (node.leftQueue->getNumReady(), 480);
    }

    // A later reader finds the queues as they were (a host's prepare in between leaves them alone).
    node.prepare (48000.0);
    const AudioNode::MeterReader later (&node);
    EXPECT_EQ (node.leftQueue->getTotalSize(), AudioNode::queueSize);
    EXPECT_EQ (node.leftQueue->getNumReady(), 480);
}

TEST (RunningRMSTest, PeakFollowsTheWindow)
{
    RunningRMS rms (4);
    for (float x : {1.0f, -3.0f, 2.0f, 0.5f, 0.1f})
        rms.addSample (x);
    EXPECT_EQ (rms.getCurrentPeak(), 3.0f);
    rms.addSample (0.1f);
    EXPECT_EQ (rms.getCurrentPeak(), 2.0f);
    rms.addSample (0.1f);
    EXPECT_EQ (rms.getCurrentPeak(), 0.5f);
}

TEST (RunningRMSTest, SquaresAreCappedAndMeanIsSigned)
{
    RunningRMS rms (2);
    rms.addSample (2.0f);
    rms.addSample (0.0f);
    EXPECT_NEAR (rms.getCurrentRMS(), std::sqrt (0.5f), 1.0e-6f);
    EXPECT_NEAR (rms.getCurrentAverage(), 1.0f, 1.0e-6f);

    const float block[] = {-1.0f, -1.0f};
    rms.addSamples (block, 2);
    EXPECT_NEAR (rms.getCurrentAverage(), -1.0f, 1.0e-6f);
    EXPECT_NEAR (rms.getCurrentRMS(), 1.0f, 1.0e-6f);
}

TEST (RunningRMSTest, ShrinkingTheWindowKeepsTheRingsAndMeasuresTheNewWindow)
{
    RunningRMS rms (1000);
    EXPECT_EQ (rms.getRingSize(), 2000);
    rms.setWinSize (10);
    EXPECT_EQ (rms.getRingSize(), 2000);
    for (int i = 0; i < 50; ++i)
        rms.addSample (1.0f);
    for (int i = 0; i < 10; ++i)
        rms.addSample (0.5f);
    EXPECT_NEAR (rms.getCurrentRMS(), 0.5f, 1.0e-6f);
    EXPECT_EQ (rms.getCurrentPeak(), 0.5f);

    RunningRMS empty (0);
    empty.addSample (1.0f);
    EXPECT_EQ (empty.getCurrentPeak(), 0.0f);
    EXPECT_EQ (empty.getCurrentRMS(), 0.0f);
}

namespace
{
/** Feeds a meter calls of the given lengths in turn (the running values are carried from call to call) for
    the given number of rounds, and checks it after each call against a brute-force look at the last W
    samples: the peak exactly, RMS and mean within the rounding of running sums. The maker fills call
    number k. */
void measureAgainstTheLastWindow (RunningRMS& rms, const std::vector<int>& lengths, int rounds,
                                  const std::function<void (int, std::vector<float>&)>& make)
{
    const int window = rms.getWindowSize();
    std::vector<float> history;
    int k = 0;
    for (int round = 0; round < rounds; ++round)
        for (int length : lengths)
        {
            std::vector<float> block ((size_t) length);
            make (k++, block);
            rms.addSamples (block.data(), length);
            history.insert (history.end(), block.begin(), block.end());

            double squares = 0.0, sum = 0.0, magnitudes = 0.0;
            float peak = 0.0f;
            for (size_t i = history.size() - (size_t) juce::jmin ((int) history.size(), window); i < history.size(); ++i)
            {
                squares += juce::jmin (1.0, (double) history[i] * history[i]);
                sum += history[i];
                magnitudes += std::abs (history[i]);
                peak = juce::jmax (peak, std::abs (history[i]));
            }
            const double expectedRMS = std::sqrt (squares / window);
            ASSERT_EQ (rms.getCurrentPeak(), peak) << "call " << k - 1 << " of " << length;
            // Relative to the window's own scale (a silent window must read exactly zero), and never looser than
            // 1e-5 of full scale.
            ASSERT_NEAR (rms.getCurrentRMS(), expectedRMS, 1.0e-5 * juce::jmin (1.0, expectedRMS)) << "call " << k - 1;
            ASSERT_NEAR (rms.getCurrentAverage(), sum / window, 1.0e-5 * juce::jmin (1.0, magnitudes / window))
                << "call " << k - 1;
        }
}

void measureAgainstTheLastWindow (int window, const std::function<void (int, std::vector<float>&)>& make)
{
    RunningRMS rms (window);
    measureAgainstTheLastWindow (rms, {1, 5, 64, 13, 128, 2, 100, 37, 250}, 6, make);
}
} // namespace

TEST (RunningRMSTest, BlocksOfAnyLengthMeasureTheLastWindowExactly)
{
    juce::Random random (3);
    measureAgainstTheLastWindow (37,
                                 [&] (int, std::vector<float>& block)
                                 {
                                     for (auto& x : block)
                                         x = (random.nextFloat() * 2.0f - 1.0f) * (random.nextBool() ? 1.5f : 0.2f);
                                 });
}

TEST (RunningRMSTest, SilentStretchesMeasureTheLastWindowExactly)
{
    // Silence in every place a block can hold it: whole blocks, leading and trailing stretches, a lone
    // sample between zeros; shorter and longer than the window.
    juce::Random random (8);
    measureAgainstTheLastWindow (37,
                                 [&] (int k, std::vector<float>& block)
                                 {
                                     const int n = (int) block.size();
                                     for (int i = 0; i < n; ++i)
                                     {
                                         const float x = (random.nextFloat() * 2.0f - 1.0f) * 0.8f;
                                         switch (k % 5)
                                         {
                                             case 0: block[(size_t) i] = 0.0f; break;
                                             case 1: block[(size_t) i] = i < n / 2 ? x : 0.0f; break;
                                             case 2: block[(size_t) i] = i >= n / 3 ? x : -0.0f; break;
                                             case 3: block[(size_t) i] = i == n / 2 ? x : 0.0f; break;
                                             default: block[(size_t) i] = x; break;
                                         }
                                     }
                                 });
}

TEST (RunningRMSTest, MixedCallsOfAnyLengthMeasureTheLastWindowExactly)
{
    // A meter fed whole blocks, another one sample at a time, and one switching between the two, over windows
    // from one sample to a tenth of a second at 96 kHz, some in rings grown for longer windows. The signal
    // runs on across calls: noise at levels from -60 dB to past full scale, silences longer than the window,
    // lone spikes in silence, decaying tones (whose falling peaks the meter must all keep) and rising ramps.
    struct Case
    {
        int window, reserved;
        std::vector<int> lengths;
    };
    const std::vector<int> mixed{1, 3, 64, 511, 1024, 4000, 1, 1, 4, 5, 17, 700, 2};
    const Case cases[] = {
        {1, 1, mixed},          {7, 7, mixed},          {7, 1000, mixed},       {64, 64, mixed},
        {100, 100, mixed},      {100, 5000, mixed},     {9600, 9600, mixed},    {9600, 9600, {1024}},
        {100, 100, {1}},        {64, 1000, {1, 4, 2, 5}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "window " << c.window << ", reserved " << c.reserved << ", lengths from "
                                         << c.lengths.front());
        juce::Random random (c.window + 31 * c.reserved + (int) c.lengths.size());
        int total = 0;
        for (int length : c.lengths)
            total += length;
        const int rounds = juce::jmax (1, 6 * juce::jmax (c.window, 200) / total);

        std::vector<float> signal;
        while ((int) signal.size() < rounds * total)
        {
            const int length = 1 + random.nextInt (juce::jmax (2, 5 * c.window / 2));
            const float level = std::pow (10.0f, -3.0f + 3.2f * random.nextFloat());
            const int kind = random.nextInt (5);
            for (int i = 0; i < length; ++i)
            {
                const float noise = random.nextFloat() * 2.0f - 1.0f;
                const float t = (float) i / (float) length;
                switch (kind)
                {
                    case 0: signal.push_back (level * noise); break;
                    case 1: signal.push_back (0.0f); break;
                    case 2: signal.push_back (i == length / 2 ? (noise < 0.0f ? -3.0f : 3.0f) * level : 0.0f); break;
                    case 3: signal.push_back (level * (1.0f - t) * std::sin (0.05f * (float) i)); break;
                    default: signal.push_back (level * t); break;
                }
            }
        }

        RunningRMS rms (c.window);
        rms.reserve (c.reserved);
        ASSERT_EQ (rms.getWindowSize(), c.window);
        size_t read = 0;
        measureAgainstTheLastWindow (rms, c.lengths, rounds,
                                     [&] (int, std::vector<float>& block)
                                     {
                                         for (auto& x : block)
                                             x = signal[read++];
                                     });
    }
}

TEST (LevelMeterTest, MeasuresTheNewestWholeRunsOfTheWindow)
{
    // Calls of any length, over windows shorter than a run, between runs and a tenth of a second at 192 kHz,
    // some limited by a ring sized for less: after each call the levels are those of the newest finished runs
    // that the window covers, the peak exactly; a silent window reads exactly zero.
    struct Case
    {
        int window, reserved;
    };
    const Case cases[] = {{1, 1}, {100, 100}, {4410, 4410}, {19200, 19200}, {19200, 1024}, {100, 19200}};
    const std::vector<int> lengths{1, 3, 64, 511, 2048, 4000, 1, 63, 700, 2};
    constexpr int run = LevelMeter::runLength;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "window " << c.window << ", reserved " << c.reserved);
        LevelMeter meter (1);
        meter.reserve (c.reserved);
        meter.setWinSizeWithinCapacity (c.window);
        const int runs = juce::jmin (meter.getCapacity(), (c.window + run - 1) / run);

        juce::Random random (c.window + c.reserved);
        std::vector<float> history;
        for (int round = 0; round < 8; ++round)
            for (int length : lengths)
            {
                const int kind = random.nextInt (3);
                const float level = std::pow (10.0f, -3.0f + 3.2f * random.nextFloat());
                std::vector<float> block ((size_t) length);
                for (auto& x : block)
                    x = kind == 0 ? 0.0f : level * (random.nextFloat() * 2.0f - 1.0f);
                meter.addSamples (block.data(), length);
                history.insert (history.end(), block.begin(), block.end());

                const int finished = (int) history.size() / run * run;
                const int from = juce::jmax (0, finished - runs * run);
                double squares = 0.0;
                float peak = 0.0f;
                for (int i = from; i < finished; ++i)
                {
                    squares += juce::jmin (1.0, (double) history[(size_t) i] * history[(size_t) i]);
                    peak = juce::jmax (peak, std::abs (history[(size_t) i]));
                }
                const double expectedRMS = std::sqrt (squares / (runs * run));
                ASSERT_EQ (meter.getCurrentPeak(), peak) << "after " << history.size() << " samples";
                ASSERT_NEAR (meter.getCurrentRMS(), expectedRMS, 1.0e-6 + 1.0e-5 * expectedRMS);
                if (peak == 0.0f)
                {
                    ASSERT_EQ (meter.getCurrentRMS(), 0.0f);
                }
            }
    }
}

TEST_F (AudioNodeTest, APreparedNodeMetersATenthOfASecondAtItsRate)
{
    // A node prepared at an oversampled 192 kHz shows a burst for a tenth of a second after it, then nothing;
    // its meters hold a few kilobytes, not a ring of every sample.
    shared->setAudioSetup (192000.0, 2048);
    AudioNode node ("out");
    const AudioNode::MeterReader reader (&node);
    node.prepare (192000.0);
    EXPECT_LE (node.leftMeter.getCapacity(), 19200 / LevelMeter::runLength + 1);
    node.settleAtTargets();

    auto runLevel = [&] (float level, int n)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), level, n);
        node.processAudio (b);
    };
    runLevel (0.5f, 2048);
    EXPECT_FLOAT_EQ (node.getPeakLevel (0), 0.5f);
    for (int silent = 2048; silent <= 16384; silent += 2048)
    {
        runLevel (0.0f, 2048);
        EXPECT_FLOAT_EQ (node.getPeakLevel (1), 0.5f) << silent << " silent samples";
        EXPECT_GT (node.getOutputLevel (-1), 0.0f);
    }
    runLevel (0.0f, 4096);
    EXPECT_EQ (node.getPeakLevel (-1), 0.0f);
    EXPECT_EQ (node.getOutputLevel (-1), 0.0f);
}

TEST (RunningRMSTest, EveryLoopWidthReadsWhatThePlainLoopReads)
{
    // The meters add a run's squares and samples in four lanes, in one AVX register or in four plain sums:
    // the same terms in the same order, so every width reads the plain loop's levels to the bit.
    juce::Random random (7);
    std::vector<std::vector<float>> calls;
    for (int round = 0; round < 3; ++round)
        for (const int length : {1, 5, 64, 13, 128, 2, 100, 37, 250, 1000, 3})
        {
            std::vector<float> block ((size_t) length);
            for (auto& x : block)
                x = (random.nextFloat() * 2.0f - 1.0f) * (random.nextBool() ? 1.5f : 0.2f);
            calls.push_back (block);
        }
    auto readings = [&] (SimdLevel level)
    {
        quintara::test::ScopedSimdLimit limit (level);
        RunningRMS rms (300);
        LevelMeter meter (2048);
        meter.reserve (2048);
        std::vector<float> read;
        for (const auto& block : calls)
        {
            rms.addSamples (block.data(), (int) block.size());
            meter.addSamples (block.data(), (int) block.size());
            for (const float v : {rms.getCurrentRMS(), rms.getCurrentAverage(), rms.getCurrentPeak(), meter.getCurrentRMS(),
                                  meter.getCurrentPeak()})
                read.push_back (v);
        }
        return read;
    };
    const auto plain = readings (SimdLevel::scalar);
    EXPECT_GT (plain[plain.size() - 5], 0.1f);
    for (const auto level : quintara::test::everySimdLevel)
        EXPECT_EQ (readings (level), plain) << quintara::test::nameOf (level);
}
