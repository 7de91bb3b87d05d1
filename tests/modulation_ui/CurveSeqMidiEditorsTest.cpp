/*
 * Drives the curve, MIDI, sequencer and LFO editors with synthetic mouse events and button clicks,
 * then reads the modulators to see what changed. A test creates a modulator, builds its editor,
 * sizes it and checks pixel bounds along the way. Mouse handlers called directly act at once,
 * whereas triggerClick and selector changes need the message loop to run before a result can be
 * read.
 */
#include "modulation/CurveMod.h"
#include "modulation/MidiMod.h"
#include "modulation/SeqMod.h"
#include "modulation/WaveGenMod.h"
#include "modulation_ui/CurveModUI.h"
#include "modulation_ui/MidiModUI.h"
#include "modulation_ui/SeqModUI.h"
#include "modulation_ui/WaveGenModUI.h"

#include <gtest/gtest.h>

#include "modulation_ui/SlotSnapshot.h"
#include "support/MessagePump.h"
#include "support/UiTestHelpers.h"

using namespace quintara::test;

namespace
{
// Six MIDI modulators in one array, where the position decides which source button shows them:
// Velocity is 0, MPE_Y is 3, Release is 5. Reordering the list would break the indices used in the
// tests.
struct MidiArray
{
    MidiArray()
    {
        for (auto t : {MidiMod::Velocity, MidiMod::Aftertouch, MidiMod::MPE_X, MidiMod::MPE_Y, MidiMod::Note,
                       MidiMod::Release})
            array.add (new MidiMod (t, &array));
    }
    MidiMod::ModArray array;
};
} // namespace

TEST (CurveModUI, LayoutAndTheCurveItEdits)
{
    juce::ReferenceCountedObjectPtr<CurveMod> mod (new CurveMod());
    std::unique_ptr<juce::Component> editor (mod->getEditor());
    auto* ui = dynamic_cast<CurveModUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    ui->setSize (300, 100);
    EXPECT_EQ (ui->curveEditor.getHeight(), 60);
    EXPECT_EQ (ui->rateSlider.getHeight(), 20);
    EXPECT_EQ (ui->rateSlider.getY(), 75);

    auto& curveEditor = ui->curveEditor;
    // The double click must leave three nodes in the modulator's own curve, which proves that the
    // editor works on that curve and not on a copy.
    curveEditor.mouseDoubleClick (mouseEventAt (curveEditor, curveEditor.getLocalBounds().getCentre().toFloat()));
    EXPECT_EQ (mod->curve.nodes.size(), 3);

    // The editor keeps its modulator alive.
    mod = nullptr;
    // Gives timers and queued messages 50 ms to run after the test has dropped its reference, then
    // paints, so a lost modulator would show up here.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (ui->createComponentSnapshot (ui->getLocalBounds()).isNull());
}

TEST (MidiModUI, StartsOnVelocityAndSwitchesSources)
{
    MidiArray midi;
    std::unique_ptr<juce::Component> editor (midi.array[0]->getEditor());
    auto* ui = dynamic_cast<MidiModUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->shownMod, midi.array[0].get());
    EXPECT_TRUE (ui->sourceButtons[0]->getToggleState());
    EXPECT_EQ (ui->sourceButtons[1]->getTooltip(), "Aftertouch Modulation Source");
    EXPECT_EQ (ui->sourceButtons[3]->getName(), "MPE Y");

    // The second round clicks the source that is already chosen: its button has to stay down
    // rather than toggle off.
    for (int click = 0; click < 2; ++click)
    {
        ui->sourceButtons[3]->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        EXPECT_EQ (ui->shownMod, midi.array[3].get());
        EXPECT_EQ (ui->curveEditor.editedCurve, &dynamic_cast<MidiMod*> (midi.array[3].get())->curve);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (ui->sourceButtons[i]->getToggleState(), i == 3) << click << " " << i;
    }

    ui->setSize (300, 124);
    EXPECT_EQ (ui->sourceButtons[0]->getWidth(), 16);
    EXPECT_EQ (ui->sourceButtons[0]->getHeight(), 16);
    EXPECT_EQ (ui->curveEditor.getX(), 26);
    ui->setSize (348, 174);
    saveInSlot (*ui, *midi.array[0], "MidiModUI");
}

TEST (MidiModUI, AnEmptyOrForeignArrayShowsAnEmptyEditor)
{
    MidiMod::ModArray empty;
    MidiModUI onEmpty (&empty);
    EXPECT_EQ (onEmpty.shownMod, nullptr);
    onEmpty.setSize (200, 100);
    onEmpty.sourceButtons[2]->triggerClick();
    EXPECT_FALSE (onEmpty.createComponentSnapshot (onEmpty.getLocalBounds()).isNull());

    MidiMod::ModArray foreign;
    // A CurveMod is not a MidiMod, so the editor must treat it as absent, with no curve to edit.
    foreign.add (new CurveMod());
    MidiModUI onForeign (&foreign);
    EXPECT_EQ (onForeign.shownMod, nullptr);
    EXPECT_EQ (onForeign.curveEditor.editedCurve, nullptr);
}

TEST (SeqModUI, DrawingWritesDivisionAnchorsAndClearZeroes)
{
    juce::ReferenceCountedObjectPtr<SeqMod> mod (new SeqMod());
    // Four divisions put their anchors 32 entries apart in autoData, at 0, 32, 64 and 96. A press
    // at 0.6 of the width gives 0.6 * 4 = 2.4, so division 2 and entry 64; 0.1 gives 0.4, so entry
    // 0.
    mod->steps.setParamValue (4.0f);
    mod->setWasRecorded (true);
    std::unique_ptr<juce::Component> editor (mod->getEditor());
    auto* ui = dynamic_cast<SeqModUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    ui->setSize (348, 174);
    auto& graph = ui->graph;
    const int w = graph.getWidth(), h = graph.getHeight();

    // A press in the third quarter at the top writes +1 at step 64; mid-height writes 0.
    const juce::Point<float> third ((float) w * 0.6f, 0.0f);
    // A direct call reaches one object and is not passed on to listeners, so the editor and the
    // graph are both given the press.
    ui->mouseDown (mouseEventAt (graph, third, third));
    graph.mouseDown (mouseEventAt (graph, third, third));
    graph.mouseUp (mouseEventAt (graph, third, third));
    EXPECT_FALSE (mod->wasRecorded.load()) << "a press in the editor clears the recorded flag";
    EXPECT_FLOAT_EQ (mod->autoData[64], 1.0f);
    const juce::Point<float> middle ((float) w * 0.1f, (float) (h / 2));
    graph.mouseDown (mouseEventAt (graph, middle, middle));
    graph.mouseUp (mouseEventAt (graph, middle, middle));
    EXPECT_NEAR (mod->autoData[0], 0.0f, 0.02f);

    // Past the right edge the last division is written, not the first step.
    const juce::Point<float> beyond ((float) w + 40.0f, (float) h);
    // A point 40 px past the edge is held to division 3, so entry 96, and the full height gives
    // -1. Entry 0 is read again to show that the write did not wrap round.
    graph.mouseDown (mouseEventAt (graph, beyond, beyond));
    graph.mouseUp (mouseEventAt (graph, beyond, beyond));
    EXPECT_FLOAT_EQ (mod->autoData[96], -1.0f);
    EXPECT_NEAR (mod->autoData[0], 0.0f, 0.02f);
    saveInSlot (*ui, *mod, "SeqModUI_drawn");

    EXPECT_FALSE (ui->clearButton.getBounds().isEmpty());
    EXPECT_TRUE (ui->getLocalBounds().contains (ui->clearButton.getBounds()));
    ui->clearButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    for (auto v : mod->autoData)
        ASSERT_FLOAT_EQ (v, 0.0f);
}

TEST (WaveGenModUI, LayoutAndTheGraphDragsRateAndDepth)
{
    juce::ReferenceCountedObjectPtr<WaveGenMod> mod (new WaveGenMod());
    WaveGenModUI ui (mod.get());
    ui.setSize (450, 200);
    // Four column-wide cells under the graph, down to the editor's bottom edge (76 px): each knob
    // 67 px wide in the middle of its cell, its caption under its ring; "Sync" over "Range" inside.
    const int xs[] = {0, 100, 200, 300};
    VM_Slider* knobs[] = {&ui.freqSlider, &ui.ampSlider, &ui.skewSlider, &ui.phaseSlider};
    // The spare 100 - 67 = 33 px of a cell are halved and rounded down, which gives the 16 px on
    // the left; 124 + 76 reaches the bottom at 200.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (knobs[i]->getBounds(), juce::Rectangle<int> (xs[i] + 16, 124, 67, 76)) << i;
    EXPECT_EQ (ui.syncSlider.getBounds(), juce::Rectangle<int> (402, 124, 36, 36));
    EXPECT_EQ (ui.rangeSlider.getBounds(), juce::Rectangle<int> (402, 162, 36, 36));
    for (auto* c : ui.getChildren())
        EXPECT_TRUE (ui.getLocalBounds().contains (c->getBounds())) << c->getName();
    EXPECT_EQ (ui.freqSlider.getTooltip(), "Frequency: Adjust the speed of the LFO.");

    auto& graph = ui.waveGraph;
    // Horizontal position sets the rate and vertical position the depth, with full depth at the
    // top.
    const juce::Point<float> left (0.0f, 0.0f);
    graph.mouseDown (mouseEventAt (graph, left, left));
    graph.mouseUp (mouseEventAt (graph, left, left));
    EXPECT_NEAR (mod->freqParam.getParamValue(), 0.1f, 1e-4f);
    EXPECT_NEAR (mod->ampParam.getParamValue(), 100.0f, 1e-3f);
    const juce::Point<float> bottomRight ((float) graph.getWidth(), (float) graph.getHeight());
    graph.mouseDown (mouseEventAt (graph, bottomRight, bottomRight));
    graph.mouseUp (mouseEventAt (graph, bottomRight, bottomRight));
    EXPECT_NEAR (mod->freqParam.getParamValue(), 10.0f, 1e-3f);
    EXPECT_NEAR (mod->ampParam.getParamValue(), 0.0f, 1e-3f);

    // The graph shows the LFO's own generator: a wave picked in its selector is the one the LFO
    // saves, and a wave the LFO loads moves the selector.
    EXPECT_EQ (graph.generator, mod->generator);
    // Picks a wave other than the current one, so that the wait below cannot succeed before the
    // callback has worked.
    const int chosen = mod->generator->waveType.load() == waveSquare ? waveTriangle : waveSquare;
    // Menu results are one above the index, because JUCE reports 0 for a menu closed without a
    // choice.
    VM_IconComboBox::myMenuCallback (chosen + 1, &graph.waveSelector);
    ASSERT_TRUE (pumpUntil ([&] { return mod->generator->waveType.load() == chosen; }));
    juce::ValueTree saved ("LFO");
    mod->saveScene (saved);
    EXPECT_EQ ((int) saved["waveType"], chosen);

    saved.setProperty ("waveType", waveSine, nullptr);
    mod->loadScene (saved);
    EXPECT_TRUE (pumpUntil ([&] { return graph.waveSelector.selectedIndex == waveSine; }));
}
