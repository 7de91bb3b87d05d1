// The envelope follower driven by the level of what passes through it.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/EnvelopeFollower.h"

using namespace quintara::test;

namespace
{
// The base class makes and prepares the effect before follower binds to it, so both names refer to
// one object, which the base owns. The reference cast throws when the factory built another class.
struct PreparedFollower : EffectUnderTest
{
    PreparedFollower()
        : EffectUnderTest (EnvFollowerProcessor::internalType), follower (dynamic_cast<EnvFollowerProcessor&> (*effect))
    {
        // The envelope starts listening to its controls from the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        set (EnvFollowerProcessor::thresholdIndex, -30.0f);
        set (EnvFollowerProcessor::attackIndex, 10.0f);
        set (EnvFollowerProcessor::decayIndex, 10.0f);
        set (EnvFollowerProcessor::sustainIndex, 50.0f);
        set (EnvFollowerProcessor::releaseIndex, 20.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the envelope re-reads its stages
        settle();
    }

    EnvFollowerProcessor& follower;
};
} // namespace

TEST (EnvelopeFollower, AudioPassesUnchanged)
{
    PreparedFollower p;
    // The effect starts switched off, so without this line the samples could match merely because
    // nothing was running.
    p.effect->enabledParam.setParamValue (1.0f);
    const auto in = makeSine (2, 8192, 330.0, p.rate, 0.5f);
    const auto out = p.render (in);
    // Exact equality, not a tolerance. ASSERT stops at the first sample that differs instead of
    // reporting thousands.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << i;
}

TEST (EnvelopeFollower, LevelAboveThresholdStartsAndBelowReleases)
{
    PreparedFollower p;
    EXPECT_EQ (p.follower.envelopeValue.load(), 0.0f);

    // Loud: attack to the top, then decay to the sustain level.
    p.render (makeSine (2, 4800, 200.0, p.rate, 0.5f));
    // The 4800 samples, 100 ms at 48 kHz, have to outlast attack and decay, or the value would
    // still be moving. Sustain 50 then reads as 0.5.
    EXPECT_TRUE (p.follower.envelope.isPlaying());
    EXPECT_NEAR (p.follower.envelopeValue.load(), 0.5f, 0.01f);
    // The published level is an RMS value: a sine of amplitude 0.5 gives 0.5 / sqrt (2), about
    // 0.354.
    EXPECT_NEAR (p.follower.levels[0].load(), 0.5f / std::sqrt (2.0f), 0.02f);

    // Quiet: released to silence.
    p.render (makeSine (2, 4800, 200.0, p.rate, 0.001f));
    // Amplitude 0.001 is -60 dB, below the -30 dB threshold.
    EXPECT_FALSE (p.follower.envelope.isPlaying());
    EXPECT_EQ (p.follower.envelopeValue.load(), 0.0f);
}

TEST (EnvelopeFollower, SilenceNeverStartsItEvenAtTheLowestThreshold)
{
    PreparedFollower p;
    p.set (EnvFollowerProcessor::thresholdIndex, -100.0f);
    p.settle (4800);
    EXPECT_FALSE (p.follower.envelope.isPlaying());
    EXPECT_EQ (p.follower.envelopeValue.load(), 0.0f);
}

TEST (EnvelopeFollower, HandlesMoveTheEnvelopesOwnControls)
{
    PreparedFollower p;
    p.set (EnvFollowerProcessor::attackIndex, 250.0f);
    // Host handle to envelope first, then the other direction through releaseParam.
    EXPECT_NEAR (p.follower.envelope.attackParam.getParamValue(), 250.0f, 0.01f);
    p.follower.envelope.releaseParam.setParamValue (1234.0f);
    EXPECT_NEAR (p.param (EnvFollowerProcessor::releaseIndex).getParamValue(), 1234.0f, 0.1f);
    // Here the underlying parameter objects are compared, not their values.
    EXPECT_EQ (p.param (EnvFollowerProcessor::attackSlopeIndex).getParam(), p.follower.envelope.attackSlopeParam.getParam());
}
