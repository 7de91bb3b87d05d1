/*
 * Checks that the modulator editors draw and lay out their parts at given sizes, and that presses
 * and drags on them reach the modulator. One test goes through a list of modulator types, asks
 * each for its editor and looks at the pixels; the others work on one kind of editor in depth.
 * Mouse handlers are called directly with made-up events, so their effect can be read at once,
 * while button clicks go through the message loop.
 */
#include <gtest/gtest.h>

#include "modulation/ADSRMod.h"
#include "modulation/CurveMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/MetaMod.h"
#include "modulation/SeqMod.h"
#include "modulation/WaveGenMod.h"
#include "modulation_ui/ADSRModUI.h"
#include "modulation_ui/BlankModUI.h"
#include "modulation_ui/EnvFollModUI.h"
#include "modulation_ui/MetaModUI.h"
#include "modulation_ui/SlotSnapshot.h"
#include "support/MessagePump.h"
#include "support/UiTestHelpers.h"

using namespace quintara::test;

namespace
{
/** Whether anything but one flat colour was drawn. */
bool drewSomething (const juce::Image& image)
{
    // Compares every third pixel in both directions with the top left one, so a mark lying wholly
    // between the sampled rows and columns is not seen. The image must not be empty, since pixel
    // (0, 0) is read first.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto first = pixels.getPixelColour (0, 0);
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            if (pixels.getPixelColour (x, y) != first)
                return true;
    return false;
}

/** A press at from, a drag to to and the release, as the user makes them. */
void dragOn (juce::Component& c, juce::Point<float> from, juce::Point<float> to)
{
    // The drag and the release carry from as the place of the press, which lets a component
    // measure the whole distance moved instead of the last step.
    c.mouseDown (mouseEventAt (c, from, from));
    c.mouseDrag (mouseEventAt (c, to, from));
    c.mouseUp (mouseEventAt (c, to, from));
}
} // namespace

TEST (ModulatorEditors, EveryTypeReturnsADrawnEditorOfItsOwn)
{
    // Holds the shared data for the whole test, so that it is not destroyed and built again as
    // editors come and go.
    juce::SharedResourcePointer<MySharedData> shared;
    const std::pair<const char*, AutoMod::Ptr> mods[] = {
        {"blank", new AutoMod()},         {"WaveGenModUI", new WaveGenMod()}, {"ADSRModUI", new ADSRMod()},
        {"MetaModUI", new MetaMod()},     {"EnvFollModUI", new EnvFollMod()}, {"SeqModUI", new SeqMod()},
        {"CurveModUI", new CurveMod()},
    };

    for (const auto& [name, mod] : mods)
    {
        if (auto* lfo = dynamic_cast<WaveGenMod*> (mod.get()))
        {
            // As a running slot has it: a rate and the wave's tables.
            lfo->calculateAngleDelta();
            lfo->generator->triggerRefresh();
            pumpUntil ([&] { return lfo->generator->renderer.isReady(); });
        }
        std::unique_ptr<juce::Component> editor (mod->getEditor());
        ASSERT_NE (editor, nullptr) << name;
        // The panel gives its editors this size.
        editor->setSize (348, 174);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_TRUE (drewSomething (image)) << name;
        if (juce::String (name) != "blank")
            saveInSlot (*editor, *mod, name);
    }
}

TEST (ModulatorEditors, BlankSlotButtonsRetypeTheSlot)
{
    AutoMod::Ptr blank (new AutoMod());
    BlankModUI editor (blank);
    ASSERT_EQ (editor.buttons.size(), 6);

    // Listed in the order of the buttons, which is not the order of the type numbers.
    const std::pair<juce::String, int> expected[] = {{"meta", 5},    {"adsr", 3}, {"lfo", 1},
                                                     {"env fol", 2}, {"Seq", 4},  {"Curve", 6}};
    for (int i = 0; i < 6; ++i)
    {
        // Both fields go back to their start before the next click, so that a button that did
        // nothing cannot pass on what the one before it left behind.
        blank->type = AutoMod::BLANK;
        blank->changed = false;
        EXPECT_EQ (editor.buttons[i]->getButtonText(), expected[i].first);
        editor.buttons[i]->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ ((int) blank->type, expected[i].second);
        EXPECT_TRUE (blank->changed);
    }
}

//==================================================================================================
TEST (ADSREditors, SegmentSharesHoverAndSustainDrag)
{
    juce::ReferenceCountedObjectPtr<ADSRMod> mod (new ADSRMod());
    mod->attackParam.setParamValue (100.0f);
    mod->decayParam.setParamValue (300.0f);
    mod->releaseParam.setParamValue (600.0f);
    mod->sustainParam.setValue (0.2f);

    // Sustain takes 0.2 of the width and the three times share the other 0.8 in proportion: out of
    // a sum of 1000, attack gets 0.8 * 0.1 = 0.08, decay 0.24 and release 0.48.
    ADSR_GenGraph graph (mod.get());
    graph.setSize (200, 100);
    graph.updateShares();
    EXPECT_NEAR (graph.attackFrac, 0.08f, 1e-4f);
    EXPECT_NEAR (graph.decayFrac, 0.24f, 1e-4f);
    EXPECT_NEAR (graph.sustainFrac, 0.2f, 1e-6f);
    EXPECT_NEAR (graph.releaseFrac, 0.48f, 1e-4f);

    // On a width of 200 px the first three segments end at 16, 64 and 104, and a boundary pixel
    // still belongs to the segment on its left.
    const std::pair<int, int> hovers[] = {{16, 1}, {17, 2}, {64, 2}, {65, 3}, {104, 3}, {105, 4}, {199, 4}};
    for (const auto& [x, segment] : hovers)
    {
        graph.mouseMove (mouseEventAt (graph, {(float) x, 50.0f}, {(float) x, 50.0f}));
        EXPECT_EQ (graph.hoverSegment, segment) << x;
    }

    // 50 px up on the sustain raises it by half its range, inside one gesture.
    graph.mouseMove (mouseEventAt (graph, {80.0f, 60.0f}, {80.0f, 60.0f}));
    graph.mouseDown (mouseEventAt (graph, {80.0f, 60.0f}, {80.0f, 60.0f}));
    // The value is worked out from the press, not from the last drag: 25 px give 0.2 + 0.25 =
    // 0.45, then 50 px give 0.2 + 0.5 = 0.7. Adding up the drags would give 0.95.
    graph.mouseDrag (mouseEventAt (graph, {80.0f, 35.0f}, {80.0f, 60.0f}));
    EXPECT_TRUE (mod->sustainParam.isGesturing());
    graph.mouseDrag (mouseEventAt (graph, {80.0f, 10.0f}, {80.0f, 60.0f}));
    EXPECT_NEAR (mod->sustainParam.getValue(), 0.7f, 1e-4f);
    graph.mouseUp (mouseEventAt (graph, {80.0f, 10.0f}, {80.0f, 60.0f}));
    EXPECT_FALSE (mod->sustainParam.isGesturing());

    // Past the range it stays at 1.
    graph.mouseDown (mouseEventAt (graph, {80.0f, 60.0f}, {80.0f, 60.0f}));
    // Moving 260 px up would ask for 0.7 + 2.6 = 3.3, which is held at 1.
    graph.mouseDrag (mouseEventAt (graph, {80.0f, -200.0f}, {80.0f, 60.0f}));
    graph.mouseUp (mouseEventAt (graph, {80.0f, -200.0f}, {80.0f, 60.0f}));
    EXPECT_FLOAT_EQ (mod->sustainParam.getValue(), 1.0f);
}

TEST (ADSREditors, HitSetsTheTriggerLevelAndTheCompactPanelFollowsItsHeight)
{
    juce::ReferenceCountedObjectPtr<ADSRMod> mod (new ADSRMod());
    ADSRModUI editor (mod.get());
    editor.setSize (348, 174);
    auto& hit = editor.level;
    const float h = (float) hit.getHeight();
    const auto middle = (float) hit.getPositionOfValue ((hit.getMinimum() + hit.getMaximum()) / 2.0);
    // The level follows a decibel scale: its ends are 1 and 0.001, or 0 and -60 dB, so halfway is
    // -30 dB, 10^(-30/20) = 0.0316, and not the linear mean. Presses 5 px outside the slider are
    // held at its ends.
    const std::pair<float, float> presses[] = {{-5.0f, 1.0f}, {h + 5.0f, 0.001f}, {middle, 0.0316f}};
    for (const auto& [y, level] : presses)
    {
        const juce::Point<float> at (5.0f, y);
        hit.mouseDown (mouseEventAt (hit, at, at));
        hit.mouseUp (mouseEventAt (hit, at, at));
        EXPECT_NEAR (mod->triggerLevel, level, level * 0.05f) << y;
    }

    // The threshold never follows a value set from outside.
    mod->triggerLevel = 0.5f;
    hit.setValue (hit.getMinimum(), juce::sendNotificationSync);
    EXPECT_EQ (mod->triggerLevel, 0.5f);

    // At 110 px the graph takes four fifths of the height and the knob is not forced to be rotary.
    // One pixel more switches the layout: the graph drops to 66 of 111 px and forceRotary is set.
    ADSR_ControlUI panel (mod.get());
    panel.setSize (150, 110);
    EXPECT_EQ (panel.graph.getHeight(), 88);
    EXPECT_FALSE (panel.knobs[0]->forceRotary);
    panel.setSize (150, 111);
    EXPECT_EQ (panel.graph.getHeight(), 66);
    EXPECT_TRUE (panel.knobs[3]->forceRotary);
    panel.setSize (150, 200);
    saveInSlot (panel, *mod, "ADSR_ControlUI");
}

TEST (ADSREditors, KnobsMoveTheEnvelope)
{
    juce::ReferenceCountedObjectPtr<ADSRMod> mod (new ADSRMod());
    ADSRModUI editor (mod.get());
    editor.setSize (348, 174);
    EXPECT_EQ (editor.attackSlider.getTooltip(), "Attack Time");
    const float before = mod->releaseParam.getValue();
    dragOn (editor.releaseSlider, {10.0f, 10.0f}, {10.0f, -60.0f});
    EXPECT_GT (mod->releaseParam.getValue(), before);
}

//==================================================================================================
TEST (EnvFollModUI, LayoutAndRangeWindow)
{
    juce::ReferenceCountedObjectPtr<EnvFollMod> follower (new EnvFollMod());
    EnvFollModUI editor (follower.get());
    editor.setSize (300, 200);
    EXPECT_EQ (editor.range.getBounds(), juce::Rectangle<int> (5, 22, 20, 160));
    EXPECT_EQ (editor.history.getBounds(), juce::Rectangle<int> (45, 0, 255, 100));
    // 50 px cells; each knob 41 px wide in the middle of its cell, its caption under its ring.
    EXPECT_EQ (editor.attackSlider.getBounds(), juce::Rectangle<int> (39, 104, 41, 50));
    EXPECT_EQ (editor.releaseSlider.getBounds(), juce::Rectangle<int> (93, 104, 41, 50));
    EXPECT_EQ (editor.holdSlider.getBounds(), juce::Rectangle<int> (147, 104, 41, 50));
    EXPECT_EQ (editor.attackSlopeSlider.getPosition(), juce::Point<int> (48, 158));
    EXPECT_EQ (editor.releaseSlopeSlider.getPosition(), juce::Point<int> (102, 158));
    EXPECT_EQ (editor.syncSlider.getPosition(), juce::Point<int> (225, 130));
    saveInSlot (editor, *follower, "EnvFollModUI_300x200");

    // Thumbs dragged together still leave a window of 1 dB; at the top, 0 dB gives -1 to 0.
    auto& range = editor.range;
    for (const double at : {-20.0, 0.0})
    {
        // Both thumbs are placed without notification, so that the follower's range has to come
        // from the drag that follows.
        range.setMinValue (-60.0, juce::dontSendNotification);
        range.setMaxValue (at, juce::dontSendNotification);
        const juce::Point<float> from (10.0f, (float) range.getPositionOfValue (-60.0));
        // For the top case the drag runs 20 px past the edge, which pushes the lower thumb right
        // up to 0 dB.
        const juce::Point<float> to (10.0f, at == 0.0 ? -20.0f : (float) range.getPositionOfValue (at));
        range.mouseDown (mouseEventAt (range, from, from));
        range.mouseDrag (mouseEventAt (range, to, from));
        range.mouseUp (mouseEventAt (range, to, from));
        const float met = (float) range.getMinValue();
        ASSERT_EQ (met, (float) range.getMaxValue()) << at;
        EXPECT_NEAR (met, (float) at, 0.6f);
        if (at == 0.0)
        {
            // The window may not reach above 0 dB, so it opens downwards here, while at -20 it
            // opens upwards to met + 1.
            EXPECT_FLOAT_EQ (follower->envRange_min, -1.0f);
            EXPECT_FLOAT_EQ (follower->envRange_max, 0.0f);
        }
        else
        {
            EXPECT_FLOAT_EQ (follower->envRange_min, met);
            EXPECT_FLOAT_EQ (follower->envRange_max, met + 1.0f);
        }
    }
}
