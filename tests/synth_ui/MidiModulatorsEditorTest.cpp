// The MIDI modulators' editor, reached from the synthesizer's MIDI modulator slot, edits the
// synthesizer's own per-source modulators: what the user bends there is what a voice plays.

#include "synth/SynthTestSupport.h"
#include "ui/UiTestSupport.h"

#include "modulation/MidiMod.h"
#include "modulation_ui/MidiModUI.h"

using namespace uitest;
using synthtest::makeSynth;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** The synthesizer's MIDI modulator slot (the fixed one in its main list). */
MidiMod* midiSlotOf (QuintaraSynthAP& synth)
{
    // The lock covers the walk over the list and is released on return, so the slot must stay in
    // the list for as long as the caller uses the pointer.
    const juce::ScopedLock sl (synth.modulators.getLock());
    for (auto* m : synth.modulators)
        if (auto* midi = dynamic_cast<MidiMod*> (m))
            return midi;
    return nullptr;
}

/** Bends a curve through its editor as a user does: the start node dragged up to start, the end
    node dragged down to end. */
void bend (CurveEditor& editor, float start, float end)
{
    // Component y runs downwards, so a value v lies at (1 - v) * h: on an editor 100 pixels high,
    // an end of 0.9 is dropped at y = 10. Both presses land in the corners, bottom left and top
    // right, so the curve must still run from 0 to 1 when this is called; on a bent curve the
    // nodes would lie elsewhere.
    const auto w = (float) editor.getWidth(), h = (float) editor.getHeight();
    const juce::Point<float> first (0.0f, h), last (w, 0.0f);
    editor.mouseDown (mouseEventAt (editor, last, last));
    editor.mouseDrag (mouseEventAt (editor, {w, (1.0f - end) * h}, last));
    editor.mouseUp (mouseEventAt (editor, {w, (1.0f - end) * h}, last));
    editor.mouseDown (mouseEventAt (editor, first, first));
    editor.mouseDrag (mouseEventAt (editor, {0.0f, (1.0f - start) * h}, first));
    editor.mouseUp (mouseEventAt (editor, {0.0f, (1.0f - start) * h}, first));
}

// One row per MIDI source. A row's index is also the index of the source's button, of its entry in
// midiModulators and of its state in a voice, so the rows can't be reordered on their own.
struct Source
{
    const char* button;
    MidiMod::MidiType type;
    float start, end; // the bend given to its curve
};

// No two rows share a start and end, so a curve edited or played for the wrong source gives wrong
// values.
const Source sources[] = {{"Velocity", MidiMod::Velocity, 0.1f, 0.9f},   {"Aftertouch", MidiMod::Aftertouch, 0.2f, 0.8f},
                          {"MPE X", MidiMod::MPE_X, 0.3f, 0.7f},         {"MPE Y", MidiMod::MPE_Y, 0.4f, 0.6f},
                          {"Note", MidiMod::Note, 0.5f, 0.1f},           {"Release", MidiMod::Release, 0.6f, 0.2f}};
} // namespace

TEST (MidiModulatorsEditor, EachSourceButtonEditsTheSynthesizersCurveForThatSourceWhichVoicesPlayAndStatesKeep)
{
    auto synth = makeSynth();
    auto* slot = midiSlotOf (*synth);
    ASSERT_NE (slot, nullptr);
    EXPECT_EQ (slot->modArray, &synth->midiModulators) << "the slot edits the per-source modulators";

    std::unique_ptr<juce::Component> editor (slot->getEditor());
    auto* ui = dynamic_cast<MidiModUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    // bend() takes its mouse positions from the curve editor's size, so the layout has to come
    // first.
    ui->setSize (400, 200);
    ASSERT_EQ (ui->sourceButtons.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        const auto& s = sources[i];
        SCOPED_TRACE (s.button);
        auto* button = ui->sourceButtons[i];
        EXPECT_EQ (button->getName(), s.button);
        button->triggerClick();
        // triggerClick() posts the click as a message. The condition here is never true, so the
        // pump runs for its full time and the click is handled before the checks below.
        pumpUntil ([] { return false; }, 10);
        auto* own = dynamic_cast<MidiMod*> (synth->midiModulators[i].get());
        ASSERT_NE (own, nullptr);
        EXPECT_EQ (own->midiType, s.type);
        EXPECT_EQ (ui->shownMod, own);
        EXPECT_EQ (ui->curveEditor.editedCurve, &own->curve);
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ (ui->sourceButtons[j]->getToggleState(), j == i) << j;
        bend (ui->curveEditor, s.start, s.end);
        EXPECT_NEAR (own->curve.getValueAt (0.0f), s.start, 0.02f);
        EXPECT_NEAR (own->curve.getValueAt (1.0f), s.end, 0.02f);
    }
    ui->sourceButtons[0]->triggerClick();
    saveSnapshot (*ui, "MidiModulatorsEditor");

    // A note with known sources: velocity 0.6, then pressure, bend and timbre, then a release at
    // velocity 0.5. Each of the voice's MIDI states puts out its source value through its own curve.
    synth->prepareToPlay (rate, blockSize);
    ASSERT_TRUE (pumpUntil ([&] { return synth->areVoiceTablesCurrent(); }, 20000));
    synthtest::Render render{*synth, blockSize};
    // Six blocks of 512 samples are 64 ms at 48 kHz. The controllers change in block 1 while the
    // note is held, and the release in block 4 leaves two blocks in which its level can reach the
    // voice.
    render.blocks (6, [] (int block, juce::MidiBuffer& midi) {
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.6f), 0);
        if (block == 1)
        {
            midi.addEvent (juce::MidiMessage::channelPressureChange (1, 96), 0);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 12288), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 32), 0);
        }
        if (block == 4)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60, 0.5f), 0);
    });
    EXPECT_TRUE (render.clean);

    AddSynthVoice* voice = nullptr;
    // The voice that took the note is found by its velocity state, index 0, whose level is above
    // 0. The size check comes first because a voice without states has no element 0 to read.
    for (int v = 0; v < synth->getNumVoices() && voice == nullptr; ++v)
        if (auto* candidate = synth->getVoice (v); candidate != nullptr && candidate->midiModStates.size() == 6
                                                   && candidate->midiModStates[0]->inputLevel > 0.0f)
            voice = candidate;
    ASSERT_NE (voice, nullptr);
    // MIDI carries velocity in 7 bits: 0.6 * 127 = 76.2 is sent as 76, so the level to expect is
    // 76 / 127, about 0.598.
    const float velocity = juce::MidiMessage::floatValueToMidiByte (0.6f) / 127.0f;
    // -1 marks a source whose input level isn't compared; its output is still checked against its
    // curve.
    const float known[] = {velocity, -1.0f, -1.0f, -1.0f, 0.0f, juce::MidiMessage::floatValueToMidiByte (0.5f) / 127.0f};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (sources[i].button);
        auto state = voice->midiModStates[i];
        auto* own = dynamic_cast<MidiMod*> (synth->midiModulators[i].get());
        if (known[i] >= 0.0f)
        {
            EXPECT_NEAR (state->inputLevel, known[i], 0.01f);
        }
        // Dragging the ends leaves a straight line from start to end. For Release, a level of
        // about 0.5 gives 0.6 + 0.5 * (0.2 - 0.6) = 0.4, where the curve before the bend would
        // give about 0.5.
        const float expected = own->curve.getValueAt (state->inputLevel);
        EXPECT_NEAR (state->getLastValue(), expected, 1.0e-4f);
        EXPECT_NEAR (expected, sources[i].start + state->inputLevel * (sources[i].end - sources[i].start), 0.03f)
            << "the bent curve, not the straight one";
    }

    // Saved and restored with the synthesizer: a new one plays the same curves.
    juce::MemoryBlock saved;
    synth->getStateInformation (saved);
    auto restored = makeSynth();
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (quintara::test::processUntilRestored (*restored, blockSize));
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (sources[i].button);
        auto* before = dynamic_cast<MidiMod*> (synth->midiModulators[i].get());
        auto* after = dynamic_cast<MidiMod*> (restored->midiModulators[i].get());
        ASSERT_NE (after, nullptr);
        EXPECT_EQ (after->midiType, sources[i].type);
        for (float x : {0.0f, 0.3f, 0.7f, 1.0f})
            EXPECT_NEAR (after->curve.getValueAt (x), before->curve.getValueAt (x), 1.0e-5f) << x;
    }
    juce::MemoryBlock again;
    restored->getStateInformation (again);
    EXPECT_EQ (again, saved) << "the restored state saves byte for byte the same";
}
