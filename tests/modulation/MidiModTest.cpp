/*
 * Runs a modulator that maps its state's input level through an editable curve, and checks the
 * values, the play marker and the scene data. The curve belongs to the modulator and the output to
 * the state, so several voices can share one curve without overwriting each other. The tests set
 * the input level before each block, as a held source would, and change curves or modulators
 * between blocks to catch values kept too long.
 */
#include "modulation/MidiMod.h"

#include "modulation/ModTestSupport.h"

using namespace quintara::test;

namespace
{
class MidiModTest : public ModulatorTest
{
protected:
    static juce::Array<float> runAt (AutoMod& mod, const AutoMod::StatePtr& s, int n, float inputLevel)
    {
        s->inputLevel = inputLevel;
        return run (mod, s, n);
    }
};
} // namespace

TEST_F (MidiModTest, PassesItsInputThroughTheCurve)
{
    juce::ReferenceCountedObjectPtr<MidiMod> mod (new MidiMod());
    EXPECT_EQ ((int) mod->type, 7);
    EXPECT_EQ (mod->midiType, MidiMod::Velocity);
    EXPECT_EQ (mod->modArray, nullptr);
    EXPECT_TRUE (mod->currentState == nullptr);

    struct Case
    {
        float input, expected;
    };
    // The curve holds its end values, so 1.7 reads 1 and -0.3 reads 0.
    for (auto c : {Case{0.8f, 0.8f}, Case{0.0f, 0.0f}, Case{1.7f, 1.0f}, Case{-0.3f, 0.0f}})
    {
        auto state = makeState (0);
        mod->addState (state);
        for (auto v : runAt (*mod, state, 128, c.input))
            ASSERT_FLOAT_EQ (v, c.expected) << c.input;
        mod->removeState (state);
    }
}

TEST_F (MidiModTest, EachVoiceStateGetsItsOwnValue)
{
    juce::ReferenceCountedObjectPtr<MidiMod> mod (new MidiMod());
    {
        const juce::ScopedLock sl (mod->curve.getLock());
        mod->curve.nodes[0]->curve_y = 0.0f; // a slow start: u = t^2
    }
    // The node was edited in place under the lock; this publishes the change and brings the
    // display path up to date.
    mod->curve.refreshCurve (0.0f, 1.0f);

    auto soft = makeState (0), hard = makeState (0);
    mod->addState (soft);
    mod->addState (hard);
    EXPECT_FLOAT_EQ (runAt (*mod, soft, 64, 0.5f).getLast(), 0.25f);
    EXPECT_FLOAT_EQ (runAt (*mod, hard, 64, 0.9f).getLast(), 0.81f);
    // The louder voice has run since, and the first state's output must still hold its own 0.5
    // squared.
    EXPECT_FLOAT_EQ (soft->output[10], 0.25f);
}

TEST_F (MidiModTest, OnlyTheDisplayedStateMovesThePlayMarker)
{
    juce::ReferenceCountedObjectPtr<MidiMod> mod (new MidiMod());
    auto shown = makeState (0), hidden = makeState (0);
    shown->displayed = true;
    mod->addState (shown);
    mod->addState (hidden);

    runAt (*mod, shown, 32, 0.3f);
    // Runs after the displayed state, so a marker still at 0.3 shows that this state did not touch
    // it.
    runAt (*mod, hidden, 32, 0.7f);
    EXPECT_FLOAT_EQ (mod->curve.playMarker.load(), 0.3f);

    mod->enabled = false;
    // Even the displayed state leaves the marker alone while the modulator is disabled.
    runAt (*mod, shown, 32, 0.9f);
    EXPECT_FLOAT_EQ (mod->curve.playMarker.load(), 0.3f);
}

TEST_F (MidiModTest, SceneReplacesTheCurveAndDefaultsToVelocity)
{
    // Declared before the modulators so that it outlives them; they keep its address.
    MidiMod::ModArray array;
    juce::ReferenceCountedObjectPtr<MidiMod> mod (new MidiMod (MidiMod::MPE_Y, &array));
    EXPECT_EQ (mod->midiType, MidiMod::MPE_Y);
    EXPECT_EQ (mod->modArray, &array);

    juce::ValueTree tree ("mod0");
    mod->curve.resetTo (0.1f);
    mod->saveScene (tree);
    mod->curve.resetTo (0.6f);
    mod->saveScene (tree);
    // The type is stored as its enum number, so renumbering the enum would change the meaning of
    // saved scenes.
    EXPECT_EQ ((int) tree.getProperty ("midiType"), 3);
    EXPECT_EQ (tree.getNumChildren(), 1);

    juce::ReferenceCountedObjectPtr<MidiMod> loaded (new MidiMod (MidiMod::Release, &array));
    loaded->loadScene (tree);
    EXPECT_EQ (loaded->midiType, MidiMod::MPE_Y);
    EXPECT_FLOAT_EQ (loaded->curve.getValueAt (0.2f), 0.6f);

    // A missing key, two numbers outside the enum and a word must all end as Velocity.
    for (const juce::var& stored : {juce::var(), juce::var (42), juce::var (-1), juce::var ("junk")})
    {
        juce::ValueTree bare ("mod0");
        if (!stored.isVoid())
            bare.setProperty ("midiType", stored, nullptr);
        // Set back to another type each time, so that a load that changed nothing could not pass.
        loaded->midiType = MidiMod::Release;
        loaded->loadScene (bare);
        EXPECT_EQ (loaded->midiType, MidiMod::Velocity) << stored.toString();
        // The bare tree has no curve child, so the curve loaded earlier stays.
        EXPECT_FLOAT_EQ (loaded->curve.getValueAt (0.2f), 0.6f);
    }
}

TEST_F (MidiModTest, AHeldInputFollowsACurveChangedBetweenBlocks)
{
    // A held note's source stands still from block to block: what the curve gave it last is not kept past a change
    // of the curve, nor taken by another modulator's curve reading through the same state.
    juce::ReferenceCountedObjectPtr<MidiMod> mod (new MidiMod());
    auto state = makeState (0);
    mod->addState (state);
    EXPECT_FLOAT_EQ (runAt (*mod, state, 64, 0.5f).getLast(), 0.5f);
    mod->curve.resetTo (0.8f);
    EXPECT_FLOAT_EQ (runAt (*mod, state, 64, 0.5f).getLast(), 0.8f);
    {
        const juce::ScopedLock sl (mod->curve.getLock());
        mod->curve.nodes[0]->y = 0.25f; // the editor's way: in place, then refreshed
    }
    mod->curve.refreshCurve (0.0f, 1.0f);
    EXPECT_FLOAT_EQ (runAt (*mod, state, 64, 0.5f).getLast(), 0.25f);

    juce::ReferenceCountedObjectPtr<MidiMod> other (new MidiMod());
    other->curve.resetTo (0.6f);
    other->addState (state);
    // Same state and same input, but another curve: a value remembered in the state must be tied
    // to the curve that gave it, or this would read 0.25.
    EXPECT_FLOAT_EQ (runAt (*other, state, 64, 0.5f).getLast(), 0.6f);

    // A caller that reads the last value alone or takes a steady block gets that value at the end, said steady.
    for (bool lastOnly : {true, false})
    {
        // Exactly one of the two requests is on in each pass, so each is tested without the other.
        state->lastValueOnly = lastOnly;
        state->steadyAccepted = ! lastOnly;
        // Cleared first, so a true below must come from this block. The state was last used by the
        // other modulator, yet must read 0.25 again.
        state->steady = false;
        EXPECT_FLOAT_EQ (runAt (*mod, state, 64, 0.5f).getLast(), 0.25f);
        EXPECT_TRUE (state->steady);
    }
}
