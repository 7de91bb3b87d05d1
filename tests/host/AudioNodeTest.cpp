#include <gtest/gtest.h>

#include <functional>

#include "host/AudioNode.h"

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
    silent.setMetering (false);
    EXPECT_TRUE (metered.isMetering());
    for (int block = 0; block < 12; ++block)
    {
        auto a = runOnes (metered, 2, 480);
        auto b = runOnes (silent, 2, 480);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i));
    }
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

TEST_F (AudioNodeTest, OnlyAPreparedMeteringNodeHoldsFullQueues)
{
    AudioNode metered ("a"), silent ("b");
    silent.setMetering (false);
    for (auto* node : {&metered, &silent})
        node->prepare (96000.0);
    EXPECT_EQ (metered.leftQueue->getTotalSize(), AudioNode::queueSize);
    EXPECT_EQ (metered.rightQueue->getTotalSize(), AudioNode::queueSize);
    EXPECT_LT (silent.leftQueue->getTotalSize() + silent.rightQueue->getTotalSize(), AudioNode::queueSize);

    // Switched on later, the next prepare gives it full queues, which then carry its blocks.
    silent.setMetering (true);
    silent.prepare (96000.0);
    EXPECT_EQ (silent.leftQueue->getTotalSize(), AudioNode::queueSize);
    runOnes (silent, 2, 480);
    EXPECT_EQ (silent.leftQueue->getNumReady(), 480);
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
/** Feeds a meter blocks of irregular length (the running values are carried from block to block) over
    several trips round its rings, and checks each against a brute-force look at the last W samples. The
    maker fills block number k. */
void measureAgainstTheLastWindow (int window, const std::function<void (int, std::vector<float>&)>& make)
{
    RunningRMS rms (window);
    std::vector<float> history;
    const int lengths[] = {1, 5, 64, 13, 128, 2, 100, 37, 250};
    int k = 0;
    for (int round = 0; round < 6; ++round)
        for (int length : lengths)
        {
            std::vector<float> block ((size_t) length);
            make (k++, block);
            rms.addSamples (block.data(), length);
            history.insert (history.end(), block.begin(), block.end());

            double squares = 0.0, sum = 0.0;
            float peak = 0.0f;
            for (size_t i = history.size() - (size_t) juce::jmin ((int) history.size(), window); i < history.size(); ++i)
            {
                squares += juce::jmin (1.0, (double) history[i] * history[i]);
                sum += history[i];
                peak = juce::jmax (peak, std::abs (history[i]));
            }
            ASSERT_EQ (rms.getCurrentPeak(), peak) << "block " << k - 1 << " of " << length;
            ASSERT_NEAR (rms.getCurrentRMS(), std::sqrt (squares / window), 1.0e-5);
            ASSERT_NEAR (rms.getCurrentAverage(), sum / window, 1.0e-5);
        }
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
