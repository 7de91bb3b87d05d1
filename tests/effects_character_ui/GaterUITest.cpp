/*
 * Checks that the gater's editor lays out its pattern and knobs as expected, shares the
 * processor's sequencer, and that turning a knob changes the gate's sound. The sound test compares
 * levels at a fixed sample position, so the rig's sample rate, block size and tempo belong
 * together with the numbers in the level helper.
 */
#include "CharacterUiSupport.h"

#include "effects/character/GaterUI.h"

using namespace charui;

namespace
{
struct GaterEditor : public EditorTest
{
    GaterEditor()
    {
        editor.reset (dynamic_cast<GaterMachineUI*> (rig->createNativeUI()));
        EXPECT_NE (editor, nullptr);
    }

    /** Level in dB of the first 10 ms after the gate's first step fires (pattern all on). */
    double earlyLevelAfterFirstStep()
    {
        for (int i = 0; i < ProbabilitySequencer::numSteps; ++i)
            rig->sequencer.setChance (i, 1.0f);
        // Both positions go back to the start so that repeated calls meet the same step at the
        // same sample; otherwise the two levels could not be compared.
        rig.playHead.position->setPpqPosition (0.0);
        rig->lastBeatPosition = 0.0f;
        // Blocks of 64: the second sixteenth starts at 5512.5 samples, its first block at 5568.
        auto out = rig.render (quintara::test::sine (44100 / 2, 441.0, 44100.0));
        return quintara::test::rmsDb (out, 5568, 441);
    }

    // Small blocks keep the step's start close to the beat: 5512.5 / 64 is 86.1, so it falls in
    // block 87, at 87 * 64 = 5568.
    EffectRig<GaterProcessor> rig{44100.0, 64};
    std::unique_ptr<GaterMachineUI> editor;
};
} // namespace

TEST_F (GaterEditor, ShowsThePatternOverTheEnvelopeKnobs)
{
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 450, 200));
    EXPECT_EQ (editor->getTooltip(), "Gater Machine\nA simple Gater effect, used to stutter short portions of the audio");
    EXPECT_TRUE (editor->getWantsKeyboardFocus());
    EXPECT_EQ (editor->pattern.getBounds(), juce::Rectangle<int> (0, 0, 450, 100));
    EXPECT_EQ (editor->pattern.getSequencer(), &rig->sequencer);
    // Fatal, because the lines below index both knobs.
    ASSERT_EQ (editor->knobs.size(), 2);
    EXPECT_EQ (editor->knobs[0]->getMidiParam()->getName (32), "Attack");
    EXPECT_EQ (editor->knobs[1]->getMidiParam()->getName (32), "Release");
    EXPECT_EQ (editor->knobs[0]->getBounds(), juce::Rectangle<int> (0, 105, 100, 95));
    EXPECT_EQ (editor->knobs[1]->getBounds(), juce::Rectangle<int> (100, 105, 100, 95));

    // As 7 and 16 share no factor, the 16 steps get 16 different heights from 0 to 1.
    for (int i = 0; i < 16; ++i)
        rig->sequencer.setChance (i, (float) ((i * 7) % 16) / 15.0f);
    rig->sequencer.currentStep = 5;
    // The transport playing, a little over a third into the measure: the play line shows there.
    rig.playHead.position->setPpqPosition (1.45);
    rig->getInstancePlayHead().updateFromDAW (&rig.playHead);
    saveShownSnapshot (*editor, "GaterMachineUI");
}

TEST_F (GaterEditor, TurningTheAttackKnobSlowsTheGatesRise)
{
    auto& attack = *editor->knobs[0];
    // 400 pixels down exceeds the 300 of full travel, so the knob ends at 0 from any starting
    // value.
    dragControl (attack, attack.getLocalBounds().toFloat().getCentre() + juce::Point<float> (0.0f, 400.0f));
    EXPECT_FLOAT_EQ (rig.param (0).getValue(), 0.0f);
    const double fast = earlyLevelAfterFirstStep();

    // Relies on the knob standing at 0: 150 / 300 pixels upwards gives 0.5.
    dragControl (attack, attack.getLocalBounds().toFloat().getCentre() + juce::Point<float> (0.0f, -150.0f));
    EXPECT_NEAR (rig.param (0).getValue(), 0.5f, 1.0e-4f);
    const double slow = earlyLevelAfterFirstStep();
    EXPECT_GT (fast, slow + 6.0) << "attack " << rig.param (0).getParamValue() << " ms";
}
