/*
 * Drives an ADSRMod in two ways: through per-voice states passed to run(), where the input level
 * acts as the gate, and directly through startPlaying(), stopPlaying() and applyToBlock(), which
 * work on the envelope's own currentState. Parameters are set in plain units and must reach the
 * envelope's cached fields before a block is computed. The checks then compare output samples,
 * stage and envelope time with values worked out at 48 kHz. The last tests cover change messages
 * and the values published for editors from another thread.
 */
#include "modulation/ADSRMod.h"
#include "ModTestSupport.h"

#include <thread>

using namespace quintara::test;

class AdsrModulator : public ModulatorTest
{
protected:
    void SetUp() override
    {
        ModulatorTest::SetUp();
        env = new ADSRMod();
        // At 48000 Hz one millisecond is 48 samples; the block lengths and sample indices in these
        // tests are worked out from that.
        env->setSampleRate (48000);
    }

    /** Sets a time or level in plain units and refreshes the envelope's fields. */
    void set (MidiParam& p, float plain)
    {
        p.setParamValue (plain);
        // Without this call the new value reaches fields such as attack only later, through the
        // message loop, so a block run straight afterwards could still use the old time.
        env->refreshAllParams();
    }

    juce::ReferenceCountedObjectPtr<ADSRMod> env;
};

TEST_F (AdsrModulator, StraightAttackReachesHalfwayAtHalfTheTimeThenDecays)
{
    set (env->attackParam, 10.0f);
    ASSERT_FLOAT_EQ (env->attack, 10.0f);
    auto s = makeState (0, 1.0f);
    const auto out = run (*env, s, 479);

    // 10 ms is 480 samples. The first output is already one step in, so index 239 is step 240 and
    // gives 240 / 480 = 0.5.
    EXPECT_NEAR (out[239], 0.5f, 1e-3f);
    EXPECT_EQ (s->envStage, ADSRMod::attackPhase);
    // The first run stops at step 479, one short of the peak. Two more samples pass step 480, so
    // the stage has to change here.
    run (*env, s, 2);
    EXPECT_EQ (s->envStage, ADSRMod::decayPhase);
}

TEST_F (AdsrModulator, AttackSlopeBendsTheCurve)
{
    struct Case
    {
        float slopePercent, halfway;
    };
    // At half the attack time a straight line gives 0.5. Full positive slope gives 0.25, a slow
    // start, and full negative slope gives 0.75, a fast one; the two lie equally far from the
    // line.
    for (auto c : {Case{100.0f, 0.25f}, Case{0.0f, 0.5f}, Case{-100.0f, 0.75f}})
    {
        env->attackSlopeParam.setParamValue (c.slopePercent);
        EXPECT_NEAR (env->getEnvelopeAtTime (ADSRMod::attackPhase, env->attack / 2.0f), c.halfway, 1e-5f)
            << c.slopePercent;
    }
}

TEST_F (AdsrModulator, WithoutDecayTheAttackGoesStraightToSustain)
{
    env->decayEnabled = false;
    // 1 ms is 48 samples, so the 200-sample run is well past the attack and its last value must be
    // the sustain level, 30 % = 0.3.
    set (env->attackParam, 1.0f);
    set (env->sustainParam, 30.0f);
    auto s = makeState (0, 1.0f);
    const auto out = run (*env, s, 200);
    EXPECT_EQ (s->envStage, ADSRMod::sustainPhase);
    EXPECT_FLOAT_EQ (out.getLast(), 0.3f);
}

TEST_F (AdsrModulator, GateOpensAboveAndClosesBelowTheTriggerLevelOnly)
{
    auto s = makeState (0, env->triggerLevel);
    run (*env, s, 64);
    EXPECT_FALSE (s->playing); // equal: no trigger

    s->inputLevel = 1.0f;
    run (*env, s, 64);
    EXPECT_TRUE (s->playing);

    // Only 128 samples, about 2.7 ms, have run since the trigger by the next check, so the default
    // attack must stay longer than that for the stage to still read attackPhase.
    s->inputLevel = env->triggerLevel;
    run (*env, s, 64);
    EXPECT_EQ (s->envStage, ADSRMod::attackPhase); // equal: no release either

    s->inputLevel = 0.0f;
    run (*env, s, 64);
    EXPECT_EQ (s->envStage, ADSRMod::releasePhase);

    s->inputLevel = 1.0f; // a trigger during the release restarts from 0
    // A single sample is enough to tell a restart from a continuation: one step up from 0 stays
    // under 0.01, whereas resuming from the released level need not.
    const auto out = run (*env, s, 1);
    EXPECT_EQ (s->envStage, ADSRMod::attackPhase);
    EXPECT_LT (out[0], 0.01f);
}

TEST_F (AdsrModulator, AReleaseThatEndsMidBlockLeavesSilenceAfterIt)
{
    set (env->attackParam, 0.1f);
    set (env->releaseParam, 1.0f);
    auto s = makeState (0, 1.0f);
    run (*env, s, 256);
    s->inputLevel = 0.0f;
    // The 1 ms release takes about 48 of these 256 samples. The rest of the block must be written
    // as zeros, not left at the last value or at old data.
    const auto out = run (*env, s, 256);
    EXPECT_FALSE (s->playing);
    EXPECT_EQ (s->envStage, ADSRMod::idle);
    EXPECT_EQ (out.getLast(), 0.0f);

    const auto next = run (*env, s, 256);
    for (auto v : next)
        ASSERT_EQ (v, 0.0f);
}

TEST_F (AdsrModulator, DirectStartContinuesFromTheCurrentValue)
{
    auto* cs = env->currentState.get();
    cs->setLastValue (0.5f);
    env->startPlaying (false);
    // A straight attack passes 0.5 at half its time. The start point lands one hundredth of the
    // attack beyond that, hence 0.51, so the envelope carries on upwards without a jump back to 0.
    EXPECT_NEAR (cs->envTime, 0.51f * env->attack, 1e-3f);
    EXPECT_TRUE (env->isPlaying());

    env->startPlaying (true);
    EXPECT_EQ (cs->envTime, 0.0f);
    EXPECT_EQ (env->getCurrentEnvelopValue(), 0.0f);
}

TEST_F (AdsrModulator, DirectReleaseStartsOneStepInAndEndsAtOnceWhenNearlySilent)
{
    auto* cs = env->currentState.get();
    env->startPlaying (true);
    cs->setLastValue (0.8f);
    env->stopPlaying (true);
    EXPECT_FLOAT_EQ (cs->releaseLevel, 0.8f);
    EXPECT_TRUE (env->isInRelease());
    // The release begins one hundredth of its time in, falling from the level captured in
    // releaseLevel.
    EXPECT_NEAR (cs->envTime, env->release / 100.0f, 1e-3f);

    // At 0.0005 there is nothing worth fading, so envTime is put at the very end of the release
    // and the next single step yields 0 and goes idle.
    cs->setLastValue (0.0005f);
    env->stopPlaying (true);
    EXPECT_FLOAT_EQ (cs->envTime, env->release);
    EXPECT_EQ (env->getValueAfter (1), 0.0f);
    EXPECT_EQ (cs->envStage, ADSRMod::idle);
    EXPECT_FALSE (env->isPlaying());
}

TEST_F (AdsrModulator, ValueAfterOnAnIdleEnvelopeChangesNothing)
{
    auto* cs = env->currentState.get();
    // The 0.3 is a marker: an idle envelope must answer 0 without writing that answer back as its
    // last value.
    cs->setLastValue (0.3f);
    EXPECT_EQ (env->getValueAfter (100), 0.0f);
    EXPECT_EQ (cs->getLastValue(), 0.3f);
    EXPECT_EQ (cs->envStage, ADSRMod::idle);
}

TEST_F (AdsrModulator, SustainUnderstandsDecibelsAndPercent)
{
    EXPECT_FLOAT_EQ (env->sustain, 0.5f); // 50 %

    env->sustainParam.setUnits ("dB");
    // The range has to admit negative values before -6 is set, since the percent range starts at
    // 0.
    env->sustainParam.setRange (-120.0f, 0.0f);
    set (env->sustainParam, -6.0f);
    EXPECT_NEAR (env->sustain, 0.501f, 1e-3f);
    // The plain formula would give 10^(-100/20) = 0.00001 here; the level is expected to be
    // exactly 0 instead.
    set (env->sustainParam, -100.0f);
    EXPECT_EQ (env->sustain, 0.0f);
}

TEST_F (AdsrModulator, TimesInMeasuresFollowTheTempo)
{
    env->attackParam.getParam()->setQProps (QuantizeType::Beat, juce::NormalisableRange<float> (0.015625f, 4.0f), 0,
                                            false);
    env->attackParam.setUnits ("meas");
    set (env->attackParam, 0.25f);
    // A quarter of a measure lasting 500 ms means a measure of 2000 ms, which is four beats at 120
    // beats per minute.
    EXPECT_NEAR (env->attack, 500.0f, 1e-2f);
}

TEST_F (AdsrModulator, LoadingPutsSustainBackInPercent)
{
    juce::ValueTree tree ("mod1");
    env->sustainParam.setUnits ("dB");
    env->sustainParam.setRange (-60.0f, 0.0f);
    env->sustainParam.setParamValue (-12.0f);
    env->triggerLevel = 0.2f;
    env->saveScene (tree);

    juce::ReferenceCountedObjectPtr<ADSRMod> other (new ADSRMod());
    other->loadScene (tree);
    EXPECT_EQ (other->sustainParam.getUnits(), "%");
    EXPECT_EQ (other->sustainParam.getMaxRange().start, 0.0f);
    EXPECT_EQ (other->sustainParam.getMaxRange().end, 100.0f);
    // The saved value was -12 dB, which has no place in a 0 to 100 range, so it must not come back
    // as a negative percentage.
    EXPECT_GE (other->sustainParam.getParamValue(), 0.0f);
    EXPECT_FLOAT_EQ (other->triggerLevel, 0.2f);

    other->loadScene (juce::ValueTree ("empty")); // missing keys keep the trigger level
    EXPECT_FLOAT_EQ (other->triggerLevel, 0.2f);
}

TEST_F (AdsrModulator, AppliedToAudioTheEnvelopeIsALinearGain)
{
    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 256);

    env->applyToBlock (buffer); // idle at 0: silence
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);

    set (env->attackParam, 0.1f);
    set (env->decayParam, 0.1f);
    set (env->sustainParam, 50.0f);
    env->startPlaying (true);
    // The idle pass multiplied the buffer down to 0, so it is refilled with ones; each output
    // sample then equals the gain applied to it.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 256);
    env->applyToBlock (buffer);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LE (buffer.getMagnitude (c, 0, 256), 1.0f);
        // Attack and decay together last 0.2 ms, about 10 samples, so sample 255 lies deep in the
        // sustain at 0.5.
        EXPECT_NEAR (buffer.getSample (c, 255), 0.5f, 1e-4f);
    }
}

TEST_F (AdsrModulator, ParameterChangesReachTheTimesAndTellTheEditors)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
        int messages = 0;
    } counter;
    env->addChangeListener (&counter);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the listener registration runs

    env->attackParam.setParamValue (20.0f);
    env->releaseSlopeParam.setParamValue (50.0f);
    // No refreshAllParams() here: the change has to arrive by itself while messages are pumped.
    // Change messages may be merged, so the count is only required to be above 0.
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (env->attack - 20.0f) < 0.05f && counter.messages > 0; }));
    // The counter lives on this test's stack and must be unregistered before it is destroyed.
    env->removeChangeListener (&counter);
}

TEST_F (AdsrModulator, ItsEditorsDrawTheFollowedStateAsTheThreadRunningItLeftIt)
{
    // The graph reads the stage, time and value the thread that runs the followed (displayed) state published after
    // its step, never the state's own fields; a voice's state nobody follows publishes nothing, and once the followed
    // state is gone the envelope shows its own idle one.
    set (env->attackParam, 10.0f);
    auto followed = makeState (0, 1.0f, true);
    auto unseen = makeState (0, 1.0f);
    env->addState (followed);
    env->addState (unseen);
    EXPECT_EQ (env->getShownStage(), ADSRMod::idle);

    std::thread audio (
        [&]
        {
            run (*env, followed, 240); // halfway up the attack
            run (*env, unseen, 960);   // into the decay
        });
    // Joining first makes it valid to read followed->envTime here, as that field belongs to the
    // thread running the state. The unseen state ran last, so anything it published would show up
    // as decayPhase.
    audio.join();
    EXPECT_EQ (env->getShownStage(), ADSRMod::attackPhase);
    EXPECT_FLOAT_EQ (env->getShownTime(), followed->envTime);
    EXPECT_NEAR (env->getShownValue(), 0.5f, 1e-2f);

    env->removeState (followed);
    EXPECT_EQ (env->getShownStage(), ADSRMod::idle);
    EXPECT_EQ (env->getShownValue(), 0.0f);
}
