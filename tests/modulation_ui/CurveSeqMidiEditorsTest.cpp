#include "modulation/CurveMod.h"
#include "modulation/MidiMod.h"
#include "modulation/SeqMod.h"
#include "modulation_ui/CurveModUI.h"
#include "modulation_ui/MidiModUI.h"
#include "modulation_ui/SeqModUI.h"

#include <gtest/gtest.h>

#include "support/UiTestHelpers.h"

using namespace quintara::test;

TEST (CurveModUI, ShowsTheCurveAndTheThreeKnobs)
{
    juce::ReferenceCountedObjectPtr<CurveMod> mod (new CurveMod());
    std::unique_ptr<juce::Component> editor (mod->getEditor());
    auto* ui = dynamic_cast<CurveModUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    ui->setSize (420, 220);
    saveSnapshot (*ui, "CurveModUI");

    // The curve editor edits the modulator's own curve.
    auto& curveEditor = ui->getCurveEditor();
    curveEditor.mouseDoubleClick (mouseEventAt (curveEditor, curveEditor.getLocalBounds().getCentre().toFloat()));
    EXPECT_EQ (mod->curve.nodes.size(), 3);

    // The editor outlives its modulator safely.
    mod = nullptr;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (80);
    EXPECT_FALSE (ui->createComponentSnapshot (ui->getLocalBounds()).isNull());
}

TEST (MidiModUI, SelectsModulatorsBySource)
{
    MidiMod::ModArray array;
    for (auto t : {MidiMod::Velocity, MidiMod::Aftertouch, MidiMod::MPE_X, MidiMod::MPE_Y, MidiMod::Note,
                   MidiMod::Release, MidiMod::Velocity})
        array.add (new MidiMod (t, &array));

    std::unique_ptr<juce::Component> editor (array[2]->getEditor());
    auto* ui = dynamic_cast<MidiModUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getShownModulator(), array[0].get());
    EXPECT_TRUE (ui->getSourceButton (0).getToggleState());
    EXPECT_EQ (ui->getSourceButton (1).getTooltip(), "Aftertouch Modulation Source");
    EXPECT_EQ (ui->getSourceButton (2).getButtonText(), "MPE X");

    ui->getSourceButton (5).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (ui->getShownModulator(), array[5].get());
    EXPECT_TRUE (ui->getSourceButton (5).getToggleState());
    EXPECT_FALSE (ui->getSourceButton (0).getToggleState());

    ui->setSize (420, 220);
    saveSnapshot (*ui, "MidiModUI");
}

TEST (MidiModUI, AModulatorWithoutAnArrayGetsTheBlankEditor)
{
    juce::ReferenceCountedObjectPtr<MidiMod> loose (new MidiMod());
    std::unique_ptr<juce::Component> editor (loose->getEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (dynamic_cast<MidiModUI*> (editor.get()), nullptr);

    MidiMod::ModArray empty;
    juce::ReferenceCountedObjectPtr<MidiMod> outside (new MidiMod (MidiMod::Note, &empty));
    editor.reset (outside->getEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (dynamic_cast<MidiModUI*> (editor.get()), nullptr);
}

TEST (SeqModUI, DrawingWritesStepsAndClearEmptiesThem)
{
    juce::ReferenceCountedObjectPtr<SeqMod> mod (new SeqMod());
    mod->setRecording (nullptr);
    ASSERT_TRUE (mod->wasRecorded);

    std::unique_ptr<juce::Component> editor (mod->getEditor());
    auto* ui = dynamic_cast<SeqModUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    ui->setSize (520, 240);
    auto& graph = ui->getGraph();
    const auto w = (float) graph.getWidth(), h = (float) graph.getHeight();

    // A press at the top of the graph, an eighth of the way along, writes 1 into key cell 16.
    const juce::Point<float> press{w * 0.125f + 0.5f, 0.0f};
    graph.mouseDown (mouseEventAt (graph, press, press));
    EXPECT_TRUE (mod->gesturing);
    EXPECT_FALSE (mod->wasRecorded);
    EXPECT_FLOAT_EQ (mod->autoData[16], 1.0f);

    // Dragging to the bottom at five sixteenths fills the steps in between; release ends the gesture.
    graph.mouseDrag (mouseEventAt (graph, {w * 0.3125f + 0.5f, h}, press));
    graph.mouseUp (mouseEventAt (graph, {w * 0.3125f + 0.5f, h}, press));
    EXPECT_FLOAT_EQ (mod->autoData[40], -1.0f);
    EXPECT_LT (mod->autoData[24], 1.0f);
    EXPECT_GT (mod->autoData[24], -1.0f);
    EXPECT_FALSE (mod->gesturing);
    saveSnapshot (*ui, "SeqModUI");

    ui->getClearButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    for (auto v : mod->autoData)
        ASSERT_FLOAT_EQ (v, 0.0f);
}
