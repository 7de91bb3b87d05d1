#include "effects_character/CharacterTestSupport.h"

#include "effects/character/DozozoZeziziz.h"

using namespace quintara::test;

namespace
{
/** Settles the dry stage's gain (a new gain stage fades in from silence). */
void settle (EffectRig<GlitchProcessor>& rig)
{
    rig.render (silence (44100));
}
} // namespace

TEST (DozozoZeziziz, ParametersInTheirOrderWithTheirShapes)
{
    EffectRig<GlitchProcessor> rig;
    const char* names[] = {"Enabled", "Thru", "Wet", "Length", "Repeats", "Decay", "Pan", "Reverse Chance",
                           "Pitch Chance", "Pitch Shift", "Pitch Ramp", "Filter Enabled", "Filter Mix",
                           "Filter Freq", "Filter Res", "Filter Gain", "Freq", "Amp", "Skew", "Phase",
                           "Attack", "Decay", "Sustain", "Release"};
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (rig.param (i).getName (64), names[i]) << i;

    EXPECT_EQ (rig.param (GlitchProcessor::lengthIndex).getParamValue(), 0.5f);
    EXPECT_EQ (rig.param (GlitchProcessor::lengthIndex).getUnits(), "meas");
    EXPECT_EQ (rig.param (GlitchProcessor::repeatsIndex).getParamValue(), 8.0f);
    EXPECT_NEAR (rig.param (GlitchProcessor::decayIndex).getParamValue(), 0.2f, 1.0e-6f);
    EXPECT_EQ (rig.param (GlitchProcessor::pitchRampIndex).getParamValue(), 50.0f);
    EXPECT_EQ (rig.param (GlitchProcessor::adsrSustainIndex).getParamValue(), 50.0f);
    EXPECT_EQ (rig.param (GlitchProcessor::adsrReleaseIndex).getParamValue(), 500.0f);
    EXPECT_EQ (rig->filter.getFilterType(), 3);

    // The processor's own LFO sweeps the filter's cutoff; the handles drive that LFO.
    ASSERT_EQ (rig->getNumMods(), 1);
    EXPECT_EQ ((int) rig->getMod (0)->type, 1);
    EXPECT_TRUE (rig->getMod (0)->isFixed);
    EXPECT_EQ (rig.param (GlitchProcessor::filterFreqIndex).getParam()->getModScalar (0), 1.0f);
}

TEST (DozozoZeziziz, WithNoChanceTheOutputIsTheDryStageAlone)
{
    EffectRig<GlitchProcessor> rig (44100.0, 256);
    settle (rig);
    rig.set (GlitchProcessor::dryIndex, -6.0f);
    settle (rig);
    const auto input = sine (88200 * 2, 440.0, 44100.0);
    const auto out = rig.render (input);
    for (int i = 0; i < out.getNumSamples(); i += 7)
        ASSERT_NEAR (out.getSample (0, i), input.getSample (0, i) * 0.5011872f, 1.0e-5f) << i;
    EXPECT_EQ (rig->getRecordLength(), 2 * 88200);
}

TEST (DozozoZeziziz, AStoppedHostRecordsNothingAndStartsNoGlitch)
{
    EffectRig<GlitchProcessor> rig (44100.0, 256);
    for (int s = 0; s < 16; ++s)
        rig->sequencer.setChance (s, 1.0f);
    rig.playHead.position->setIsPlaying (false);
    rig.render (sine (88200, 440.0, 44100.0));
    EXPECT_EQ (rig->writeIndex, 0);
    EXPECT_EQ (rig->sequencer.currentStep.load(), -1);
    EXPECT_EQ (rmsDb (rig->recordBuffer, 0, rig->getRecordLength()), -200.0);
}

TEST (DozozoZeziziz, AFiringStepLoopsLengthOfTheRecordingAndTellsItsTail)
{
    EffectRig<GlitchProcessor> rig (44100.0, 256);
    rig.set (GlitchProcessor::lengthIndex, 1.0f / 64.0f);
    rig.set (GlitchProcessor::repeatsIndex, 16.0f);
    rig.set (GlitchProcessor::dryIndex, -80.0f);
    rig.set (GlitchProcessor::filterFirstIndex, 0.0f); // the band-pass out of the way
    EXPECT_EQ (rig.param (GlitchProcessor::lengthIndex).getParamValue(), 1.0f / 64.0f);
    rig.render (sine (2 * 88200, 440.0, 44100.0)); // two measures recorded

    rig->sequencer.setChance (5, 1.0f);
    const auto out = rig.render (sine (88200, 440.0, 44100.0));
    // At 120 beats per minute in 4/4 a measure is 88200 samples: 1/64 of it is 1378 samples.
    EXPECT_EQ ((rig->loopEnd - rig->loopStart + rig->getRecordLength()) % rig->getRecordLength(), 1378);
    // The window would hold the recording head: it is taken from the other measure.
    EXPECT_EQ (rig->loopStart, (int) (88200 * 5 * 0.0625f) + 88200);
    // Sixteen passes of 1378 samples from the sixth sixteenth on, then the dry stage alone.
    EXPECT_GT (rmsDb (out, 28000, 20000), -30.0);
    EXPECT_LT (rmsDb (out, 60000, 20000), -70.0);

    rig.set (GlitchProcessor::repeatsIndex, 8.0f);
    rig->sequencer.setChance (5, 0.0f);
    rig->loopStart = 1000;
    rig->loopEnd = 1000 + 22050;
    rig.render (silence (256));
    EXPECT_DOUBLE_EQ (rig->getTailLengthSeconds(), 4.0);
}

TEST (DozozoZeziziz, ReversedGlitchesPlayTheRecordingBackwards)
{
    EffectRig<GlitchProcessor> rig (44100.0, 256);
    rig.set (GlitchProcessor::lengthIndex, 1.0f / 8.0f);
    rig.set (GlitchProcessor::repeatsIndex, 2.0f);
    rig.set (GlitchProcessor::reverseChanceIndex, 100.0f);
    rig.set (GlitchProcessor::dryIndex, -80.0f);
    rig.set (GlitchProcessor::filterFirstIndex, 0.0f);
    rig.set (GlitchProcessor::adsrAttackIndex, 0.1f); // the envelope flat at full level
    rig.set (GlitchProcessor::adsrSustainIndex, 100.0f);

    // A rising ramp in every measure: played backwards it falls.
    juce::AudioBuffer<float> ramp (2, 3 * 88200);
    for (int i = 0; i < ramp.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            ramp.setSample (ch, i, 0.5f * (float) (i % 88200) / 88200.0f);
    std::vector<int> directions;
    const auto out = rig.render (ramp, [&] (int start)
                                 {
                                     if (start >= 2 * 88200)
                                         rig->sequencer.setChance (2, 1.0f);
                                 });
    EXPECT_EQ (rig->targetRate, -1.0f);
    // The glitch starts in the third sixteenth of the third measure; well inside its first pass
    // (away from the fades at its ends) every sample is below the one before.
    const int from = 2 * 88200 + 2 * 5512 + 1500;
    int falling = 0;
    for (int i = from; i < from + 4000; ++i)
        falling += out.getSample (0, i) < out.getSample (0, i - 1) ? 1 : 0;
    EXPECT_GT (falling, 3990);
}

TEST (DozozoZeziziz, ItsLfoSweepsTheFilterCutoff)
{
    EffectRig<GlitchProcessor> rig (48000.0, 480);
    rig.set (GlitchProcessor::filterFirstIndex + AutoFilterProcessor::lfoFreqIndex, 4.0f); // Hz
    float low = 1.0e9f, high = 0.0f;
    rig.render (silence (48000), [&] (int)
                {
                    const float f = rig.param (GlitchProcessor::filterFreqIndex).getParamValue();
                    low = std::min (low, f);
                    high = std::max (high, f);
                });
    EXPECT_GT (high / low, 2.0f);
}

TEST (DozozoZeziziz, LoopLengthsBeyondAMeasureComeBackFromASavedState)
{
    // The parameter editor's range slider can widen "Length" to the most its beat set holds (four
    // measures); the host then sets a longer loop. A restore keeps the value and its range.
    for (const float measures : {0.25f, 2.0f, 4.0f})
    {
        EffectRig<GlitchProcessor> rig;
        auto& length = rig.param (GlitchProcessor::lengthIndex);
        length.setRange (length.getMaxRange().start, length.getMaxRange().end);
        ASSERT_EQ (length.getCurrentRange().end, 4.0f);
        rig.set (GlitchProcessor::lengthIndex, measures);
        ASSERT_NEAR (length.getParamValue(), measures, 1.0e-5f) << measures;
        rig.render (silence (4096));

        juce::MemoryBlock saved;
        rig->getStateInformation (saved);
        EffectRig<GlitchProcessor> fresh;
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (processUntilRestored (*fresh.effect, fresh.block)) << measures;
        ASSERT_TRUE (pumpUntil ([&] { return ! fresh->filter.isRestorePending()
                                             && ! fresh->filter.getLoadSaveThread()->isThreadRunning(); },
                                5000));
        EXPECT_EQ (fresh.param (GlitchProcessor::lengthIndex).getParamValue(), length.getParamValue()) << measures;
        EXPECT_EQ (fresh.param (GlitchProcessor::lengthIndex).getCurrentRange().end, 4.0f) << measures;
        juce::MemoryBlock again;
        fresh->getStateInformation (again);
        EXPECT_EQ (again, saved) << measures;
    }
}
