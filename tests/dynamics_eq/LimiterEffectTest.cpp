// The "Limiter" effect: its limiter moved by its parameters where a host moves them, and its state.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/LimiterEffect.h"

using namespace quintara::test;

namespace
{
/** Peak in dB of the last half second of a one-second render of a loud 200 Hz sine. */
double limitedPeakDb (EffectUnderTest& e, float amplitude = 0.9f)
{
    const int length = (int) e.rate;
    const auto out = e.render (makeSine (2, length, 200.0, e.rate, amplitude));
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        peak = juce::jmax (peak, out.getMagnitude (ch, length / 2, length / 2));
    return juce::Decibels::gainToDecibels (peak);
}
} // namespace

TEST (LimiterEffect, HoldsPeaksAtTheThresholdTheHostSets)
{
    // Rows: threshold the host sets (dB) -> the peak that comes out (a sine's peaks pass the attack's ramp
    // with a little overshoot).
    for (float threshold : {-12.0f, -6.0f, -3.0f})
    {
        SCOPED_TRACE (threshold);
        EffectUnderTest e (LimiterProcessor::typeNumber);
        e.set (LimiterProcessor::thresholdIndex, threshold);
        EXPECT_NEAR (limitedPeakDb (e), threshold, 1.0);
    }

    // Quiet signals pass untouched; switched off, loud ones too.
    EffectUnderTest quiet (LimiterProcessor::typeNumber);
    EXPECT_NEAR (limitedPeakDb (quiet, 0.25f), juce::Decibels::gainToDecibels (0.25f), 0.05);
    EffectUnderTest off (LimiterProcessor::typeNumber);
    off.effect->enabledParam.setValueNotifyingHost (0.0f);
    EXPECT_NEAR (limitedPeakDb (off), juce::Decibels::gainToDecibels (0.9f), 0.05);
}

TEST (LimiterEffect, AttackAndReleaseInMillisecondsReachTheLimiterInSamples)
{
    EffectUnderTest e (LimiterProcessor::typeNumber, 48000.0);
    auto& limiter = dynamic_cast<LimiterProcessor&> (*e.effect).limiter;
    e.set (LimiterProcessor::attackIndex, 10.0f);
    e.set (LimiterProcessor::releaseIndex, 500.0f);
    e.settle (512);
    EXPECT_NEAR (limiter.attack.load(), 480.0f, 1.0f);
    EXPECT_EQ (limiter.holdLength.load(), 240);
    EXPECT_NEAR (limiter.release.load(), 24000.0f, 10.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (e.effect->getParameters()[i]->getLabel(), juce::String (i == 0 ? "dB" : "ms"));
}

TEST (LimiterEffect, ARestoredStateGivesTheSameBytesAndSettings)
{
    EffectUnderTest a (LimiterProcessor::typeNumber);
    a.set (LimiterProcessor::thresholdIndex, -9.0f);
    a.set (LimiterProcessor::attackIndex, 2.0f);
    a.set (LimiterProcessor::releaseIndex, 1000.0f);
    a.effect->enabledParam.setValueNotifyingHost (0.0f);
    const auto saved = a.state();

    EffectUnderTest b (LimiterProcessor::typeNumber);
    restore (b, saved);
    EXPECT_EQ (b.state(), saved);
    EXPECT_NEAR (b.effect->params[LimiterProcessor::thresholdIndex]->getParamValue(), -9.0f, 1.0e-3f);
    EXPECT_FALSE (dynamic_cast<LimiterProcessor&> (*b.effect).limiter.useLimiter.load());
}
