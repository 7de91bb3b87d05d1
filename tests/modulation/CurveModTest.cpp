/*
 * Feeds a curve-driven modulator block by block through one registered state and checks its
 * output, its playback fields and what it stores in a scene. The fixture makes a fresh modulator
 * and state for each test and registers the state once the base class has set the sample rate. The
 * playback position lives in the state and carries over between blocks, so the expected values
 * depend on the samples already run.
 */
#include "modulation/CurveMod.h"

#include "modulation/ModTestSupport.h"

using namespace quintara::test;

namespace
{
class CurveModTest : public ModulatorTest
{
protected:
    juce::ReferenceCountedObjectPtr<CurveMod> mod{new CurveMod()};
    AutoMod::StatePtr state = makeState (0);

    void SetUp() override
    {
        ModulatorTest::SetUp();
        mod->addState (state);
    }

    /** One block of n samples at the given input level. */
    juce::Array<float> block (int n, float inputLevel)
    {
        state->inputLevel = inputLevel;
        return run (*mod, state, n);
    }
};
} // namespace

TEST_F (CurveModTest, StartsWithItsParametersAndDefaultCurve)
{
    EXPECT_EQ ((int) mod->type, 6);
    EXPECT_FLOAT_EQ (mod->rate.getParamValue(), 1000.0f);
    EXPECT_EQ (mod->rate.getUnits(), "ms");
    EXPECT_FLOAT_EQ (mod->depth.getValue(), 1.0f);
    EXPECT_FLOAT_EQ (mod->loopMode.getValue(), 1.0f);
    EXPECT_TRUE (mod->currentState != nullptr);
    EXPECT_FLOAT_EQ (mod->curve.getValueAt (0.3f), 0.3f);
}

TEST_F (CurveModTest, LoopModePlaysTheCurveOverTheRate)
{
    setSampleRate (48000.0);
    for (int b = 0; b < 200; ++b)
    {
        const auto out = block (512, 0.0f);
        for (int i = 0; i < 512; i += 37)
        {
            // k is the running sample index over the blocks. At the default 1000 ms and 48 kHz a
            // cycle is 48000 samples, so the 102400 samples run here pass the wrap twice.
            const auto k = (juce::int64) b * 512 + i;
            ASSERT_NEAR (out[i], (double) (k % 48000) / 48000.0, 1.0e-5) << "sample " << k;
        }
    }
}

TEST_F (CurveModTest, OneShotRisesOverTheRateAndHolds)
{
    setSampleRate (44100.0);
    mod->loopMode.setValue (0.0f);
    mod->rate.setParamValue (10.0f);

    // Never triggered: holds the value at position 0.
    EXPECT_FLOAT_EQ (block (64, 0.0f).getLast(), 0.0f);

    // The level goes from 0 to 1, which starts the shot, so index 0 reads position 0.
    const auto out = block (1000, 1.0f);
    EXPECT_FLOAT_EQ (out[0], 0.0f);
    // 10 ms at 44.1 kHz is 441 samples: index 220 reads 220/441, index 440 is still below 1, and
    // 441 is the first held value.
    EXPECT_NEAR (out[220], 220.0f / 441.0f, 1.0e-5f);
    EXPECT_LT (out[440], 1.0f);
    for (int i = 441; i < 1000; ++i)
        ASSERT_FLOAT_EQ (out[i], 1.0f) << i;
    EXPECT_FALSE (state->playing);
    EXPECT_TRUE (mod->currentState == state);
}

TEST_F (CurveModTest, TriggersOnlyWhenTheLevelRisesThroughHalf)
{
    setSampleRate (44100.0);
    mod->loopMode.setValue (0.0f);
    mod->rate.setParamValue (10.0f);

    // 600 samples outlast the 441 of the shot, so the output holds 1 and a later 0 can only mean a
    // restart.
    block (600, 1.0f);
    EXPECT_FLOAT_EQ (block (16, 0.9f)[0], 1.0f); // still high: no new trigger
    EXPECT_FLOAT_EQ (block (16, 0.5f)[0], 1.0f); // 0.5 is not above half
    EXPECT_FLOAT_EQ (block (16, 0.6f)[0], 0.0f); // rose through it: restarted
}

TEST_F (CurveModTest, DepthScalesAndDisabledLeavesTheStateAlone)
{
    setSampleRate (48000.0);
    mod->depth.setValue (0.0f);
    for (auto v : block (256, 1.0f))
        ASSERT_EQ (v, 0.0f);

    mod->depth.setValue (0.5f);
    // A block longer than the state's room keeps the block's final value at the last index.
    block (24000, 0.0f);
    // The 256 samples at depth 0 advanced the position too, so the last of the next 24000 reads
    // 24255/48000, halved by the depth to about 0.253.
    EXPECT_NEAR (state->output.getLast(), 0.5f * (24255.0f / 48000.0f), 1.0e-5f);
    EXPECT_EQ (state->sampleCount, 24256);

    mod->enabled = false;
    const auto countBefore = state->sampleCount;
    block (256, 1.0f);
    EXPECT_EQ (state->sampleCount, countBefore);
}

TEST_F (CurveModTest, SavingReplacesTheCurveChild)
{
    mod->rate.setParamValue (250.0f);
    mod->curve.resetTo (0.4f);

    juce::ValueTree tree ("mod0");
    mod->saveScene (tree);
    // A second level tells a replaced child from a kept one: the load below must read 0.7, not
    // 0.4.
    mod->curve.resetTo (0.7f);
    mod->saveScene (tree);
    int curveChildren = 0;
    for (const auto& child : tree)
        curveChildren += child.hasType ("curve") ? 1 : 0;
    EXPECT_EQ (curveChildren, 1);

    juce::ReferenceCountedObjectPtr<CurveMod> loaded (new CurveMod());
    loaded->loadScene (tree);
    EXPECT_FLOAT_EQ (loaded->rate.getParamValue(), 250.0f);
    EXPECT_FLOAT_EQ (loaded->curve.getValueAt (0.5f), 0.7f);

    // Without a "curve" child the curve stays as it was.
    tree.removeChild (tree.getChildWithName ("curve"), nullptr);
    loaded->curve.resetTo (0.2f);
    loaded->loadScene (tree);
    EXPECT_FLOAT_EQ (loaded->curve.getValueAt (0.5f), 0.2f);
}

TEST_F (CurveModTest, PassesParameterAndCurveChangesOn)
{
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;
    mod->addChangeListener (&counter);
    mod->curve.resetTo (0.5f);
    // Change messages arrive through the message loop, so nothing is counted until it runs.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_GE (counter.count, 1);

    counter.count = 0;
    mod->rate.setParamValue (20.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_GE (counter.count, 1);
    // The counter lives on this function's stack while the modulator belongs to the fixture, so it
    // must be taken off before it goes.
    mod->removeChangeListener (&counter);
}
