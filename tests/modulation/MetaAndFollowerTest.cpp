/*
 * Runs a knob modulator and an envelope follower on hand-made states and checks their output, the
 * state fields they leave behind and what they restore from a scene. Envelope, held level and peak
 * belong to the state, so a new state starts afresh while one that is run again carries on. The
 * follower tests count in samples at the fixture's 48 kHz, where 480 samples are 10 ms.
 */
#include "ModTestSupport.h"
#include "modulation/EnvFollMod.h"
#include "modulation/MetaMod.h"

using namespace quintara::test;

class MetaModulator : public ModulatorTest
{
protected:
    juce::ReferenceCountedObjectPtr<MetaMod> meta{new MetaMod()};
};

TEST_F (MetaModulator, OutputsTheKnobAsAProportion)
{
    for (auto [percent, expected] : {std::pair{50.0f, 0.5f}, std::pair{-100.0f, -1.0f}})
    {
        meta->metaParam.setParamValue (percent);
        for (auto v : run (*meta, makeState (0), 128))
            ASSERT_FLOAT_EQ (v, expected);
    }
}

TEST_F (MetaModulator, AShorterBlockRewritesOnlyItsStart)
{
    auto s = makeState (0);
    meta->metaParam.setParamValue (20.0f);
    run (*meta, s, 128);
    meta->metaParam.setParamValue (40.0f);
    run (*meta, s, 64);
    // The buffer does not shrink with the block: indexes 64 to 127 still hold the 0.2 of the first
    // run, so only the first numSamples values belong to the latest block.
    ASSERT_EQ (s->output.size(), 128);
    EXPECT_NEAR (s->output[63], 0.4f, 1e-6f);
    EXPECT_NEAR (s->output[64], 0.2f, 1e-6f);
}

TEST_F (MetaModulator, RunsAndFeedsTheDisplayEvenWhenDisabled)
{
    meta->enabled = false;
    meta->metaParam.setParamValue (30.0f);
    // Displayed and registered, so that the blocks also reach the display data read below.
    auto s = makeState (0, 0.0f, true);
    meta->addState (s);
    for (int i = 0; i < 3; ++i)
        run (*meta, s, 32);
    EXPECT_FLOAT_EQ (s->output[0], 0.3f);
    EXPECT_FLOAT_EQ (meta->getLatestData().getLast(), 0.3f);
}

TEST_F (MetaModulator, TheKnobIsSavedWithTheScene)
{
    meta->metaParam.setParamValue (-35.0f);
    meta->rangeParam.setParamValue (0.0f);
    juce::ValueTree tree ("mod2");
    meta->saveScene (tree);

    // A separate instance, so the values can only have come from the tree.
    juce::ReferenceCountedObjectPtr<MetaMod> restored (new MetaMod());
    restored->loadScene (tree);
    EXPECT_NEAR (restored->metaParam.getParamValue(), -35.0f, 1e-4f);
    EXPECT_EQ (restored->rangeParam.getParamValue(), 0.0f);
}

//==============================================================================
class EnvelopeFollower : public ModulatorTest
{
protected:
    /** Feeds a steady input level long enough for the envelope to settle (2 s with the default 108 ms attack)
        and returns the last output; the held level must already be where the envelope heads. */
    float settle (float amplitude)
    {
        // A new state for each call keeps the envelope of one level out of the next measurement.
        auto s = makeState (0, amplitude);
        for (int i = 0; i < 200; ++i)
            run (*follower, s, 480);
        EXPECT_NEAR (s->heldLevel, s->output.getLast(), 1e-4f);
        return s->output.getLast();
    }

    juce::ReferenceCountedObjectPtr<EnvFollMod> follower{new EnvFollMod()};
};

TEST_F (EnvelopeFollower, MapsTheDecibelWindowOntoZeroToOne)
{
    // The default window runs from -60 to 0 dB. 0.001 is -60 dB and reads 0, 0.0001 is -80 dB and
    // is clamped to 0, and 10^-1.5 is -30 dB, halfway up. Silence, whose logarithm is minus
    // infinity, and NaN must both read exactly 0.
    EXPECT_NEAR (settle (1.0f), 1.0f, 1e-4f);
    EXPECT_NEAR (settle (0.001f), 0.0f, 1e-4f);
    EXPECT_NEAR (settle (0.0001f), 0.0f, 1e-4f);
    EXPECT_NEAR (settle (std::pow (10.0f, -1.5f)), 0.5f, 1e-3f);
    EXPECT_EQ (settle (0.0f), 0.0f);
    EXPECT_EQ (settle (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST_F (EnvelopeFollower, HoldsThePeakThenReleases)
{
    follower->holdParam.setParamValue (10.0f); // 480 samples at 48 kHz
    follower->attackParam.setParamValue (0.1f);
    // Taken from the parameter as it was stored and truncated, so the silent block doesn't run
    // past the hold time.
    const int holdSamples = (int) (follower->holdParam.getParamValue() * 48000.0f * 0.001f);

    auto s = makeState (0, 1.0f);
    run (*follower, s, 480);
    EXPECT_EQ (s->heldLevel, 1.0f);
    EXPECT_EQ (s->peak, 1.0f);

    s->inputLevel = 0.0f;
    auto out = run (*follower, s, holdSamples);
    EXPECT_EQ (s->heldLevel, 1.0f); // still held
    EXPECT_NEAR (out.getLast(), 1.0f, 1e-4f);
    // The hold is used up, so this 100 ms block lets the held level drop and the envelope fall.
    out = run (*follower, s, 4800);
    EXPECT_EQ (s->heldLevel, 0.0f);
    EXPECT_LT (out.getLast(), out.getFirst());
    EXPECT_EQ (s->peak, 1.0f); // the peak only ever grows
}

TEST_F (EnvelopeFollower, ShortestAttackCoversTheStepAtItsTimeConstant)
{
    follower->attackParam.setParamValue (0.1f); // 4.8 samples at 48 kHz
    const auto out = run (*follower, makeState (0, 1.0f), 48);
    // After n samples the envelope has covered 1 - exp(-n / 4.8) of the step: about 0.19 after the
    // first, and all but 0.00005 after 48.
    EXPECT_NEAR (out[0], 1.0f - std::exp (-1.0f / 4.8f), 1e-5f);
    EXPECT_NEAR (out[47], 1.0f - std::exp (-10.0f), 1e-4f);
}

TEST_F (EnvelopeFollower, SlopesDoNotChangeTheOutput)
{
    const auto before = run (*follower, makeState (0, 0.3f), 256);
    follower->attackSlopeParam.setParamValue (80.0f);
    follower->releaseSlopeParam.setParamValue (-80.0f);
    // The output of a run depends on its state's history, so both runs start from a new one and
    // can be compared exactly.
    EXPECT_EQ (run (*follower, makeState (0, 0.3f), 256), before);
}

TEST_F (EnvelopeFollower, InputSamplesTakeOverFromTheLevelWhereThereAreAny)
{
    follower->attackParam.setParamValue (0.1f);
    follower->holdParam.setParamValue (0.1f);
    auto s = makeState (0, 1.0f);
    // 16 silent samples for a block of 64: the first 16 outputs follow them, and the other 48
    // follow the input level of 1. With an attack of 4.8 samples that is ten time constants,
    // enough to pass 0.9.
    for (int i = 0; i < 16; ++i)
        s->inputSamples.add (0.0f);
    const auto out = run (*follower, s, 64);
    EXPECT_EQ (out[15], 0.0f);
    EXPECT_GT (out[63], 0.9f);
}

TEST_F (EnvelopeFollower, LoadedWindowsAlwaysStayOpen)
{
    struct Case
    {
        juce::var min, max;
        float expectedMin, expectedMax;
    };
    const Case cases[] = {
        {{}, {}, -60.0f, 0.0f},          // missing keys reset the window
        {-20.0, -40.0, -40.0f, -39.0f},  // crossed ends meet, then open by 1 dB
        {-60.0, -60.0, -60.0f, -59.0f},  // equal ends open upwards
        {0.0, 0.0, -1.0f, 0.0f},         // ...or downwards at the top
        {"junk", -30.0, -30.0f, -29.0f}, // a non-number reads as 0 and is clamped by the max
        {-50.0, -10.0, -50.0f, -10.0f},
    };

    for (const auto& c : cases)
    {
        // Start values that match no expected result, so a load that left an end untouched would
        // show.
        follower->setEnvRange (-45.0f, -5.0f);
        juce::ValueTree tree ("mod3");
        // A void value stands for a key that is absent from the tree.
        if (!c.min.isVoid())
            tree.setProperty ("envRange_min", c.min, nullptr);
        if (!c.max.isVoid())
            tree.setProperty ("envRange_max", c.max, nullptr);
        follower->loadScene (tree);
        EXPECT_FLOAT_EQ (follower->envRange_min, c.expectedMin) << c.min.toString() << " " << c.max.toString();
        EXPECT_FLOAT_EQ (follower->envRange_max, c.expectedMax) << c.min.toString() << " " << c.max.toString();

        // The window's width divides the level's distance from its lower end, so the 1 dB minimum
        // also keeps this output finite.
        for (auto v : run (*follower, makeState (0, 0.1f), 64))
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f);
    }
}

TEST_F (EnvelopeFollower, AClosedWindowSetDirectlyActsAsAThreshold)
{
    // Writing the fields directly skips the widening done on load, leaving a width of 0 dB. A
    // level of 0 dB then reads 1 and one of -40 dB reads 0, with nothing in between to scale.
    follower->envRange_min = follower->envRange_max = -20.0f;
    follower->attackParam.setParamValue (0.1f);
    EXPECT_NEAR (settle (1.0f), 1.0f, 1e-4f);
    EXPECT_NEAR (settle (0.01f), 0.0f, 1e-4f);
}

TEST_F (EnvelopeFollower, ALongSilenceEndsAtZero)
{
    auto s = makeState (0, 1.0f);
    run (*follower, s, 4800);
    s->inputLevel = 0.0f;
    for (int block = 0; block < 300; ++block) // 60 s: a float envelope falling at 500 ms would be subnormal
        run (*follower, s, 9600);
    // An exact comparison: exponential decay alone only comes near zero, and run() would already
    // have failed on a subnormal value on the way down.
    EXPECT_EQ (s->output.getLast(), 0.0f);
}
