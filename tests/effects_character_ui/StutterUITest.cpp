#include "CharacterUiSupport.h"

#include "effects/character/StutterUI.h"

using namespace charui;
using S = StutterProcessor;

namespace
{
struct StutterEditor : public EditorTest
{
    StutterEditor()
    {
        editor.reset (dynamic_cast<StutterUI*> (rig->createNativeUI()));
        EXPECT_NE (editor, nullptr);
    }

    StutterUI::MeasureViewer& view() { return editor->viewer; }

    EffectRig<S> rig;
    std::unique_ptr<StutterUI> editor;
};
} // namespace

TEST_F (StutterEditor, LaysOutTheMeasureViewMetersButtonsAndKnobs)
{
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 700, 250));
    EXPECT_EQ (view().getBounds(), juce::Rectangle<int> (4, 4, 602, 117));
    EXPECT_EQ (editor->stuttersMeter.getBounds(), juce::Rectangle<int> (610, 0, 44, 187));
    EXPECT_EQ (editor->thruMeter.getBounds(), juce::Rectangle<int> (655, 0, 44, 187));
    EXPECT_EQ (editor->gateButton.getBounds(), juce::Rectangle<int> (4, 129, 100, 25));
    EXPECT_EQ (editor->dynamicsButton.getBounds(), juce::Rectangle<int> (4, 159, 100, 25));
    ASSERT_EQ (editor->knobs.size(), 10);
    for (int i = 2; i <= 7; ++i)
        EXPECT_EQ (editor->knobs[i]->getBounds(), juce::Rectangle<int> (110 + (i - 2) * 80, 129, 80, 80)) << i;
    for (int hidden : {0, 1, 8, 9})
        EXPECT_TRUE (editor->knobs[hidden]->getBounds().isEmpty());
    // The envelope image is rescaled to 1.5 times the view's width and 0.75 times its height.
    EXPECT_EQ (view().envelope.getBounds(), juce::Rectangle<int> (0, 0, 903, 87));
}

TEST_F (StutterEditor, DrawsTheRecordedMeasureAsItGrows)
{
    rig.render (quintara::test::sine (44100, 220.0, 44100.0, 0.7f));
    ASSERT_GT (rig->ringLength.load(), 0);
    view().timerCallback();
    EXPECT_GT (view().drawnPosition, 0);
    // The envelope image carries the level line where the ring has been drawn.
    EXPECT_TRUE (drawsOtherThan (view().envelope, {10, 0, 200, view().envelope.getHeight()}, juce::Colours::black));

    // Nothing new recorded: the next tick neither draws nor asks for a repaint.
    const int requests = view().repaintRequests;
    view().timerCallback();
    EXPECT_EQ (view().repaintRequests, requests);

    view().mouseDown (mouseEventAt (view(), {200.0f, 30.0f}));
    view().mouseUp (mouseEventAt (view(), {200.0f, 30.0f}));
    rig.render (quintara::test::sine (8192, 220.0, 44100.0, 0.7f));
    view().timerCallback();
    saveShownSnapshot (*editor, "StutterUI");
}

TEST_F (StutterEditor, PressingTheViewPlacesAndSizesTheGrainAndSwitchesTheEffectOn)
{
    rig.param (S::enabledIndex).setValueNotifyingHost (0.0f);
    rig.render (quintara::test::sine (44100, 220.0, 44100.0));

    view().mouseDown (mouseEventAt (view(), {0.0f, 0.0f}));
    EXPECT_FLOAT_EQ (rig.param (S::grainPositionIndex).getValue(), 0.0f);
    EXPECT_FLOAT_EQ (rig.param (S::grainLengthIndex).getValue(), 1.0f);
    EXPECT_TRUE (rig.param (S::grainPositionIndex).isGesturing());
    EXPECT_TRUE (rig->isTriggered());

    // A drag past the edges is held to the view; the release keeps the effect on outside live mode.
    const auto w = (float) view().getWidth(), h = (float) view().getHeight();
    view().mouseDrag (mouseEventAt (view(), {w * 0.25f, h * 1.5f}));
    EXPECT_FLOAT_EQ (rig.param (S::grainPositionIndex).getValue(), 0.25f);
    EXPECT_FLOAT_EQ (rig.param (S::grainLengthIndex).getValue(), 0.0f);
    view().mouseDrag (mouseEventAt (view(), {w * 0.5f, h * 0.8f}));
    EXPECT_FLOAT_EQ (rig.param (S::grainPositionIndex).getValue(), 0.5f);
    EXPECT_NEAR (rig.param (S::grainLengthIndex).getValue(), 0.2f, 0.02f); // held to the beat grid
    view().mouseUp (mouseEventAt (view(), {w * 0.5f, h * 0.8f}));
    EXPECT_FALSE (rig.param (S::grainPositionIndex).isGesturing());
    EXPECT_TRUE (rig->isTriggered());

    // The processor hears of the change through the message thread, and the grain follows at the next
    // block: half a measure in (a point on every window grid).
    EXPECT_TRUE (pumpUntil ([&] {
        rig.render (quintara::test::sine (512, 220.0, 44100.0));
        return std::abs ((double) rig->grainStart.load() / rig->ringLength.load() - 0.5) < 0.01;
    }));

    // In live mode the effect stutters only while the button is held.
    rig->liveParam.setParamValue (1.0f);
    view().mouseDown (mouseEventAt (view(), {w * 0.5f, h * 0.5f}));
    EXPECT_TRUE (rig->isTriggered());
    view().mouseUp (mouseEventAt (view(), {w * 0.5f, h * 0.5f}));
    EXPECT_FALSE (rig->isTriggered());
}

TEST_F (StutterEditor, SwitchesStartOffAndWriteTheProcessorsFlags)
{
    rig->setGate (true);
    rig->dynamics = true;
    StutterUI reopened (rig.effect.get());
    EXPECT_FALSE (reopened.gateButton.getToggleState());
    EXPECT_FALSE (reopened.dynamicsButton.getToggleState());

    editor->dynamicsButton.triggerClick();
    editor->gateButton.triggerClick();
    pumpUntil ([&] { return editor->gateButton.getToggleState(); });
    EXPECT_TRUE (rig->dynamics.load());
    editor->gateButton.triggerClick();
    pumpUntil ([&] { return ! editor->gateButton.getToggleState(); });
    EXPECT_FALSE (rig->gate.load());
    EXPECT_TRUE (rig->dynamics.load());
}

TEST_F (StutterEditor, TheFreqKnobRepitchesTheGrain)
{
    auto& freq = *editor->knobs[S::grainFreqIndex];
    dragControl (freq, freq.getLocalBounds().toFloat().getCentre() + juce::Point<float> (0.0f, -400.0f));
    EXPECT_FLOAT_EQ (rig.param (S::grainFreqIndex).getValue(), 1.0f);
    EXPECT_GT (rig->speedFromParameter(), 1.5f);
    dragControl (freq, freq.getLocalBounds().toFloat().getCentre() + juce::Point<float> (0.0f, 400.0f));
    EXPECT_LT (rig->speedFromParameter(), 0.75f);
}
