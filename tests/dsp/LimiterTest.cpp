/*
 * Feeds constant levels through a limiter and divides the output by the input, so that the gain
 * curve can be read sample by sample and compared with the attack, hold and release lengths. Each
 * test makes its own limiter, and its gain state carries on from one process call to the next,
 * which the tests use to build a signal from quiet and loud stretches. The remaining tests cover
 * the on/off switch, the channel count, and settings that go through a scene tree, including
 * absent and damaged values.
 */
#include "dsp/Limiter.h"

#include "SignalProbes.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> constant (int channels, int length, float value)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, length);
    return buffer;
}

/** Runs the limiter over a constant level and returns the gain it applied to each sample. */
std::vector<float> gainsFor (SimpleLimiter& limiter, int length, float level)
{
    // The level must not be zero, as the output is divided by it. Only channel 0 is read back, and
    // the limiter keeps its state for the next call.
    auto buffer = constant (2, length, level);
    limiter.process (buffer);
    std::vector<float> gains ((size_t) length);
    for (int i = 0; i < length; ++i)
        gains[(size_t) i] = buffer.getSample (0, i) / level;
    return gains;
}

// A factor of two is 6.0206 dB, so this is about 0.5012, the linear gain of the default threshold
// of -6 dB.
const float minus6Db = std::pow (2.0f, -6.0f / 6.0206f);
} // namespace

TEST (SimpleLimiter, SwitchedOffLeavesTheBufferUnchanged)
{
    SimpleLimiter limiter;
    limiter.useLimiter = false;
    auto buffer = constant (2, 256, 1.0f);
    limiter.process (buffer);
    // The magnitude is the peak over both channels and the range start is the lowest sample of
    // channel 1, so a drop as well as a rise shows there.
    EXPECT_EQ (buffer.getMagnitude (0, 256), 1.0f);
    EXPECT_EQ (buffer.findMinMax (1, 0, 256).getStart(), 1.0f);
}

TEST (SimpleLimiter, StartsFromSilenceWithoutADip)
{
    SimpleLimiter limiter;
    const auto gains = gainsFor (limiter, 20000, 0.1f); // -20 dB, well below the threshold
    for (size_t i = 0; i < gains.size(); ++i)
        ASSERT_FLOAT_EQ (gains[i], 1.0f) << i;
}

TEST (SimpleLimiter, SettlesAtTheThresholdForALoudSteadySignal)
{
    SimpleLimiter limiter;
    // Ten samples at -40 dB leave the gain at 1, so the loud part that follows starts its attack
    // from there.
    gainsFor (limiter, 10, 0.01f);
    const auto gains = gainsFor (limiter, 20000, 1.0f);
    EXPECT_NEAR (gains[0], 1.0f - (1.0f - minus6Db) / 250.0f, 1.0e-4f); // the default attack is 250 samples
    // The gain falls in 250 equal steps of (1 - 0.5012) / 250, and index 249 is the last of them.
    for (size_t i = 249; i < gains.size(); ++i)
        ASSERT_NEAR (gains[i], 0.5012f, 1.0e-4f) << i;
}

TEST (SimpleLimiter, AttackHoldAndReleaseFollowTheirLengths)
{
    SimpleLimiter limiter;
    limiter.setAttack (100.0f);
    limiter.setRelease (1000.0f);
    // The sample indices below are counted with this hold, so the test stops here if the default
    // changes.
    ASSERT_EQ (limiter.holdLength.load(), 50);

    gainsFor (limiter, 10, 0.01f);
    // 401 loud samples end just as the held peak is taken again, so the hold then lasts its full length.
    const auto attackGains = gainsFor (limiter, 401, 1.0f);
    // Index 49 is the 50th of 100 attack steps, half way down: 1 - 0.5 * 0.4988 = 0.7506. Index 99
    // ends the attack.
    EXPECT_NEAR (attackGains[49], 1.0f - 0.5f * (1.0f - minus6Db), 1.0e-3f);
    EXPECT_NEAR (attackGains[99], minus6Db, 1.0e-4f);

    // The loud part ends: a quiet probe shows the gain held for 50 samples, then rising over 1000.
    const auto releaseGains = gainsFor (limiter, 1200, 0.01f);
    EXPECT_NEAR (releaseGains[48], minus6Db, 1.0e-4f);
    // 50 held samples and 500 of the 1000 release steps give 0.5012 + 0.2494 = 0.7506; the
    // tolerance is about four release steps.
    EXPECT_NEAR (releaseGains[549], minus6Db + 0.5f * (1.0f - minus6Db), 2.0e-3f);
    EXPECT_NEAR (releaseGains[1100], 1.0f, 1.0e-4f);
    for (size_t i = 50; i < 1100; ++i)
        ASSERT_GE (releaseGains[i], releaseGains[i - 1]) << i;
}

TEST (SimpleLimiter, MonoBufferIsLimitedOnItsOnlyChannel)
{
    SimpleLimiter limiter;
    auto buffer = constant (1, 5000, 1.0f);
    limiter.process (buffer);
    EXPECT_NEAR (buffer.getSample (0, 4999), 0.5012f, 1.0e-4f);
}

TEST (SimpleLimiter, ChannelsAboveTheSecondAreLeftAlone)
{
    SimpleLimiter limiter;
    auto buffer = constant (3, 5000, 1.0f);
    limiter.process (buffer);
    EXPECT_NEAR (buffer.getSample (1, 4999), 0.5012f, 1.0e-4f);
    EXPECT_EQ (buffer.getSample (2, 4999), 1.0f);
}

TEST (SimpleLimiter, SceneRoundTripAndDefaults)
{
    SimpleLimiter limiter;
    limiter.useLimiter = false;
    limiter.setThreshold (-12.0f);
    limiter.setAttack (400.0f);
    limiter.setRelease (2000.0f);

    juce::ValueTree scene ("Scene");
    limiter.saveScene (scene);
    // The literal keys pin the stored form: renaming one fails here even if saving and loading
    // still agree with each other.
    EXPECT_FALSE ((bool) scene["useLimiter"]);
    EXPECT_DOUBLE_EQ ((double) scene["limThreshold"], -12.0);
    EXPECT_DOUBLE_EQ ((double) scene["limAtt"], 400.0);
    EXPECT_DOUBLE_EQ ((double) scene["limRel"], 2000.0);

    SimpleLimiter restored;
    restored.loadScene (scene);
    EXPECT_FALSE (restored.useLimiter.load());
    EXPECT_EQ (restored.threshold.load(), -12.0f);
    EXPECT_EQ (restored.attack.load(), 400.0f);
    EXPECT_EQ (restored.release.load(), 2000.0f);
    EXPECT_EQ (restored.holdLength.load(), 50); // loading does not retune the hold

    // A scene without these properties brings back the defaults instead of keeping the values
    // loaded before.
    restored.loadScene (juce::ValueTree ("Empty"));
    EXPECT_TRUE (restored.useLimiter.load());
    EXPECT_EQ (restored.threshold.load(), -6.0f);
    EXPECT_EQ (restored.attack.load(), 250.0f);
    EXPECT_EQ (restored.release.load(), 10000.0f);
}

TEST (SimpleLimiter, LoadingASceneTellsListeners)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;

    SimpleLimiter limiter;
    limiter.addChangeListener (&counter);
    limiter.loadScene (juce::ValueTree ("Scene"));
    // Change messages are delivered asynchronously, so the message loop has to run before the
    // count can move.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    limiter.removeChangeListener (&counter);
    EXPECT_EQ (counter.count, 1);
}

TEST (SimpleLimiter, DamagedSceneValuesKeepTheOutputFinite)
{
    SimpleLimiter limiter;
    juce::ValueTree scene ("Scene");
    // One value is not a number, one is far out of range and one is text where a number belongs;
    // the limiter must still process with whatever it makes of them.
    scene.setProperty ("limAtt", std::numeric_limits<double>::quiet_NaN(), nullptr);
    scene.setProperty ("limRel", -1.0e30, nullptr);
    scene.setProperty ("limThreshold", "loud", nullptr);
    limiter.loadScene (scene);

    auto buffer = quintara::test::makeSine (2, 4096, 440.0, 44100.0);
    limiter.process (buffer);
    EXPECT_TRUE (quintara::test::allFinite (buffer));
    EXPECT_LE (buffer.getMagnitude (0, 4096), 1.0f);
}
