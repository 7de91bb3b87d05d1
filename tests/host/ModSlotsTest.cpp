/*
 * Checks how a processor's modulator slots keep their order, their per-parameter depths and their
 * saved states in step when slots are added, removed or retyped. Most cases build a small
 * processor, set slots by type number, change one and compare the whole order afterwards. A depth
 * lives in the parameter under the slot's index, so a move of slots has to move depths too. Two
 * later cases run audio blocks to see whether modulation reaches a parameter, and the last steps
 * through presets by MIDI program changes.
 */
#include "HostTestHelpers.h"
#include "modulation/WaveGenMod.h"
#include "shared/MessageThreadPoller.h"
#include "support/MessagePump.h"

#include <set>

using namespace quintara::test;

namespace
{
using T = AutoMod::MOD_TYPE;

std::vector<int> typesOf (InternalPlugin& p)
{
    std::vector<int> types;
    for (int i = 0; i < p.getNumMods(); ++i)
        types.push_back ((int) p.getMod (i)->type);
    return types;
}

/** A processor whose slots hold the given types, in order. */
void fill (InternalPlugin& p, std::initializer_list<int> types)
{
    // Sized first, so that each index exists when its type is set. Type 7 belongs at the end of
    // the list: setMod moves a slot retyped to 7 behind the others, which would shift the indices
    // still to be filled.
    p.setNumMods ((int) types.size());
    int i = 0;
    for (int t : types)
        p.setMod (i++, T (t));
}

struct ModSlotsTest : public ::testing::Test
{
    // Held by the fixture, so the shared data outlives each processor made in a test body.
    juce::SharedResourcePointer<MySharedData> shared;
};
} // namespace

TEST_F (ModSlotsTest, RemovingASlotShiftsLaterDepthsDown)
{
    TestProcessor p;
    fill (p, {1, 3, 4});
    ASSERT_EQ (typesOf (p), (std::vector<int>{1, 3, 4}));
    auto* v = p.drive->getParam();
    v->setModScalar (0, 0.5f);
    v->setModScalar (1, 0.0f);
    v->setModScalar (2, 0.3f);

    // Depths 0.5, 0.0, 0.3 become 0.0, 0.3, 0.0: the freed last index is cleared, or a modulator
    // added there later would start with the old 0.3.
    p.removeMod (0);
    EXPECT_EQ (typesOf (p), (std::vector<int>{3, 4}));
    EXPECT_EQ (v->getModScalar (0), 0.0f);
    EXPECT_EQ (v->getModScalar (1), 0.3f);
    EXPECT_EQ (v->getModScalar (2), 0.0f);
    EXPECT_EQ (p.modStates.size(), 2);
}

TEST_F (ModSlotsTest, RemovingTheOnlySlotBlanksIt)
{
    TestProcessor p;
    p.setMod (0, T (1));
    p.drive->getParam()->setModScalar (0, 0.7f);
    // The last remaining slot stays in the list as type 0, and its depth of 0.7 is cleared with
    // it.
    p.removeMod (0);
    ASSERT_EQ (p.getNumMods(), 1);
    EXPECT_EQ ((int) p.getMod (0)->type, 0);
    EXPECT_EQ (p.drive->getParam()->getModScalar (0), 0.0f);
}

TEST_F (ModSlotsTest, MidiModulatorsStayLast)
{
    TestProcessor p;
    fill (p, {3, 7});
    // Type 1 goes in at index 1, ahead of the 7, while a second 7 goes to the end.
    p.addMod (T (1));
    EXPECT_EQ (typesOf (p), (std::vector<int>{3, 1, 7}));
    p.addMod (T (7));
    EXPECT_EQ (typesOf (p), (std::vector<int>{3, 1, 7, 7}));
    EXPECT_EQ (p.addMod (T (9)), nullptr);
    EXPECT_EQ (p.getNumMods(), 4);
}

TEST_F (ModSlotsTest, RetypingToMidiMovesDepthsAndStatesWithTheModulator)
{
    TestProcessor p;
    fill (p, {1, 3});
    auto* v = p.drive->getParam();
    v->setModScalar (0, 0.4f);
    v->setModScalar (1, 0.9f);
    auto adsr = p.getMod (1);
    auto adsrState = p.modStates[1];

    // Slot 0 becomes a 7 and trades places with the type 3 modulator. The same modulator and state
    // objects must turn up at index 0, moved and not rebuilt, with depth 0.9 following them and
    // 0.4 going to index 1.
    p.setMod (0, T (7));
    EXPECT_EQ (typesOf (p), (std::vector<int>{3, 7}));
    EXPECT_EQ (p.getMod (0), adsr);
    EXPECT_EQ (p.modStates[0], adsrState);
    EXPECT_EQ (v->getModScalar (0), 0.9f);
    EXPECT_EQ (v->getModScalar (1), 0.4f);
}

TEST_F (ModSlotsTest, FixedModulatorsAreNeverRetyped)
{
    TestProcessor p;
    p.setMod (0, T (1));
    p.getMod (0)->isFixed = true;
    p.setMod (0, T (4));
    EXPECT_EQ ((int) p.getMod (0)->type, 1);
    // With one slot, index 5 is out of range and must not grow the list.
    p.setMod (5, T (1));
    p.setMod (0, T (8));
    EXPECT_EQ (p.getNumMods(), 1);
}

TEST_F (ModSlotsTest, GetOrCreateReusesBlankAndUnusedSlots)
{
    {
        TestProcessor p;
        auto lfo = p.getOrCreateModFor (T (1), p.drive);
        ASSERT_NE (lfo, nullptr);
        EXPECT_EQ (p.getNumMods(), 1);
        EXPECT_EQ ((int) lfo->type, 1);
        EXPECT_EQ (p.drive->getParam()->getModScalar (0), 1.0f);
    }
    {
        TestProcessor p;
        // No depth is set for either slot, so the type 3 one counts as unused and is handed back
        // instead of a new one.
        fill (p, {3, 1});
        auto adsr = p.getOrCreateModFor (T (3), p.drive);
        EXPECT_EQ (adsr, p.getMod (0));
        // Taken over for "drive", it reaches it.
        EXPECT_EQ (p.drive->getParam()->getModScalar (0), 1.0f);
    }
    {
        TestProcessor p;
        fill (p, {3, 7});
        auto lfo = p.getOrCreateModFor (T (1), p.drive);
        EXPECT_EQ (typesOf (p), (std::vector<int>{3, 1, 7}));
        EXPECT_EQ (lfo, p.getMod (1));
        EXPECT_EQ (p.drive->getParam()->getModScalar (1), 1.0f);
    }
}

TEST_F (ModSlotsTest, ModulationDrivesTheValueThroughTheValuePipeline)
{
    TestProcessor p;
    prepareAsMaster (p, 48000.0, 256);
    auto lfo = p.getOrCreateModFor (T (1), p.steps);
    ASSERT_NE (lfo, nullptr);
    p.steps->getParam()->setModScalar (0, 1.0f);
    // The LFO reads silence until its table has been rendered in the background.
    auto* wave = dynamic_cast<WaveGenMod*> (lfo.get());
    ASSERT_NE (wave, nullptr);
    ASSERT_TRUE (pumpUntil ([wave] { return wave->generator->renderer.isReady(); }));

    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    std::set<float> seen;
    // 400 blocks of 256 samples are about 2.1 seconds at 48 kHz, time for the LFO to move the
    // value across whole steps.
    for (int i = 0; i < 400; ++i)
    {
        fillSine (b);
        p.processBlock (b, m);
        const float v = p.steps->getParam()->getValue();
        EXPECT_EQ (v, std::trunc (v)) << "whole-number parameter modulated to " << v;
        EXPECT_GE (v, 0.0f);
        EXPECT_LE (v, 8.0f);
        seen.insert (v);
    }
    // A value that never moved would pass the checks in the loop, so at least two different ones
    // are required.
    EXPECT_GT (seen.size(), 1u);
}

TEST_F (ModSlotsTest, EmbeddedProcessorsLearnMidiButDoNotRunModulators)
{
    TestProcessor p;
    // Prepared without being made a master, so even a full depth must leave the value exactly as
    // it was.
    p.prepareToPlay (48000.0, 256);
    p.setMod (0, T (1));
    p.drive->getParam()->setModScalar (0, 1.0f);
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    const float before = p.drive->getParamValue();
    for (int i = 0; i < 20; ++i)
        p.processBlock (b, m);
    EXPECT_EQ (p.drive->getParamValue(), before);
}

TEST_F (ModSlotsTest, ProgramChangesStepThroughPresets)
{
    TestProcessor p;
    prepareAsMaster (p, 48000.0, 128);

    // Three presets in the user folder.
    for (auto name : {"A", "B", "C"})
        ASSERT_TRUE (writePresetFile (p, name));
    // Starting from the middle preset leaves a neighbour on both sides. All three files hold the
    // same state, so only the name tells which one is loaded.
    p.loadPreset ("B", false);
    ASSERT_TRUE (processUntilRestored (p, 128));
    ASSERT_EQ (p.getCurrentPresetName(), "B");

    auto send = [&p] (int program)
    {
        juce::AudioBuffer<float> b (2, 128);
        juce::MidiBuffer m;
        m.addEvent (juce::MidiMessage::programChange (1, program), 0);
        p.processBlock (b, m);
        // The step waits for the message thread's poll of the audio thread's requests: run it now.
        juce::SharedResourcePointer<MessageThreadPoller>()->pollNow();
        pump (30);
        processUntilRestored (p, 128);
        return p.getCurrentPresetName();
    };
    EXPECT_EQ (send (5), "B");  // only recorded
    EXPECT_EQ (send (7), "C");  // two up: next
    EXPECT_EQ (send (7), "C");  // same: nothing
    EXPECT_EQ (send (30), "C"); // too far: nothing
    // 25 is five below 30, so the ignored 30 was still recorded as the last program; measured from
    // 7 it would be 18 up.
    EXPECT_EQ (send (25), "B"); // five down: previous
    EXPECT_GE (p.recentMidi.getRecentMidi().size(), 1);
    userPresetsFolder.getChildFile ("Test Proc").deleteRecursively();
}
