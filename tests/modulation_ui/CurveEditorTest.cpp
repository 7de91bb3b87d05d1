#include "modulation_ui/CurveEditor.h"

#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "support/MessagePump.h"
#include "support/UiTestHelpers.h"

using namespace quintara::test;

namespace
{
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

TEST (CurveEditor, DoubleClicksAddFocusedNodesAndRemoveThemButKeepTheLast)
{
    Curve curve;
    CurveEditor editor (&curve);
    editor.setSize (200, 100);

    // Free space: a node exactly there, straight and focused.
    editor.mouseDown (mouseEventAt (editor, {50.0f, 20.0f}));
    editor.mouseDoubleClick (mouseEventAt (editor, {50.0f, 20.0f}));
    ASSERT_EQ (curve.nodes.size(), 3);
    auto* added = curve.nodes[1];
    EXPECT_FLOAT_EQ (added->x, 0.25f);
    EXPECT_FLOAT_EQ (added->y, 0.8f);
    EXPECT_FLOAT_EQ (added->curve_x, 0.5f);
    EXPECT_FLOAT_EQ (added->curve_y, 0.5f);
    EXPECT_EQ (added->curveType, 1);
    EXPECT_EQ (editor.focusedNode, added);
    saveSnapshot (editor, "CurveEditor");

    // On a node: pressed, then double-clicked, it goes; the last node always stays.
    for (int i = 0; i < 4; ++i)
    {
        const auto* n = curve.nodes[0];
        const juce::Point<float> at (n->x * 200.0f, (1.0f - n->y) * 100.0f);
        editor.mouseDown (mouseEventAt (editor, at));
        editor.mouseDoubleClick (mouseEventAt (editor, at));
    }
    EXPECT_EQ (curve.nodes.size(), 1);
}

TEST (CurveEditor, KeysRemoveTheFocusedNodeAndPassOthersOn)
{
    Curve curve;
    CurveEditor editor (&curve);
    editor.setSize (200, 100);
    editor.mouseDown (mouseEventAt (editor, {200.0f, 0.0f}));
    ASSERT_EQ (editor.focusedNode, curve.nodes[1]);

    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('a'), &editor));
    EXPECT_EQ (curve.nodes.size(), 2);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &editor));
    EXPECT_EQ (curve.nodes.size(), 1);
    EXPECT_EQ (editor.focusedNode, nullptr);
}

TEST (CurveEditor, DragsMoveNodesAndBendSegmentsWithinRange)
{
    Curve curve;
    CurveEditor editor (&curve);
    editor.setSize (200, 100);

    // The end node dragged past the border stays on it; the segment bend follows the pointer.
    const juce::Point<float> end (200.0f, 0.0f);
    editor.mouseDown (mouseEventAt (editor, end, end));
    editor.mouseDrag (mouseEventAt (editor, {100.0f, -40.0f}, end));
    EXPECT_FLOAT_EQ (curve.nodes[1]->x, 0.5f);
    EXPECT_FLOAT_EQ (curve.nodes[1]->y, 1.0f);

    const juce::Point<float> between (50.0f, 60.0f);
    editor.mouseDown (mouseEventAt (editor, between, between));
    ASSERT_EQ (editor.focusedNode, nullptr);
    editor.mouseDrag (mouseEventAt (editor, {25.0f, 25.0f}, between));
    EXPECT_FLOAT_EQ (curve.nodes[0]->curve_x, 0.25f);
    EXPECT_FLOAT_EQ (curve.nodes[0]->curve_y, 0.75f);

    // A flat segment level with the pointer still bends to a number within 0..1.
    curve.nodes[1]->y = 0.0f;
    curve.refreshCurve (0.0f, 1.0f);
    editor.mouseDown (mouseEventAt (editor, between, between));
    editor.mouseDrag (mouseEventAt (editor, {30.0f, 100.0f}, between));
    const float bend = curve.nodes[0]->curve_y;
    EXPECT_TRUE (bend >= 0.0f && bend <= 1.0f) << bend;
}

TEST (CurveEditor, FollowsItsCurveWithoutFeedingItself)
{
    Curve first, second;
    CurveEditor editor (&first);
    editor.setSize (200, 100);
    editor.setCurve (&second);
    EXPECT_EQ (editor.editedCurve, &second);

    ChangeCounter counter;
    second.addChangeListener (&counter);
    second.resetTo (0.5f);
    pumpUntil ([&] { return counter.count > 0; }, 2000);
    const int settled = counter.count;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (counter.count, settled) << "a change message must not rebuild the curve again";
    second.removeChangeListener (&counter);
}

// While a modulator plays the curve, the editor looks at it on every tick of the refresh clock and
// finds a new frame each time: the look keeps its numbers in storage of its own and allocates nothing.
TEST (CurveEditor, LooksAtItsPlayingCurveOnEveryTickWithoutAllocating)
{
    struct Looked : public CurveEditor
    {
        using CurveEditor::CurveEditor;
        using CurveEditor::hasFrameToShow;
    };
    Curve curve;
    Looked editor (&curve);
    editor.setSize (200, 100);
    EXPECT_TRUE (editor.hasFrameToShow());

    int frames = 0, allocations = 0;
    {
        const ScopedAllocationCounter counter;
        for (int i = 1; i <= 100; ++i)
        {
            curve.playMarker = (float) i / 100.0f;
            frames += editor.hasFrameToShow() ? 1 : 0;
        }
        allocations = counter.allocations();
    }
    EXPECT_EQ (frames, 100) << "each new play position is a frame to show";
    EXPECT_EQ (allocations, 0);
}

// A segment's bend handle shows while the pointer is over the segment: where the pointer is comes
// from the editor's own mouse events (nothing asks the window system), and leaving hides it again.
TEST (CurveEditor, TheBendHandleFollowsThePointerInAndOut)
{
    Curve curve;
    CurveEditor editor (&curve);
    editor.setSize (200, 100);
    const auto plain = editor.createComponentSnapshot (editor.getLocalBounds());

    editor.mouseEnter (mouseEventAt (editor, {100.0f, 50.0f}));
    editor.mouseMove (mouseEventAt (editor, {100.0f, 50.0f}));
    const auto over = editor.createComponentSnapshot (editor.getLocalBounds());
    editor.mouseExit (mouseEventAt (editor, {250.0f, 50.0f}));
    const auto left = editor.createComponentSnapshot (editor.getLocalBounds());

    auto differs = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    };
    EXPECT_TRUE (differs (plain, over)) << "the handle shows under the pointer";
    EXPECT_FALSE (differs (plain, left)) << "and goes with it";
}
