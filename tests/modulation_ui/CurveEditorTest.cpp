#include "modulation_ui/CurveEditor.h"

#include <gtest/gtest.h>

#include "support/UiTestHelpers.h"

using namespace quintara::test;

TEST (CurveEditor, DoubleClicksAddAndDeleteNodesButKeepOne)
{
    Curve curve;
    CurveEditor editor (curve);
    editor.setSize (210, 110); // a 200 by 100 drawing area inside the node margin

    editor.mouseDoubleClick (mouseEventAt (editor, {5.0f + 50.0f, 5.0f + 20.0f}));
    ASSERT_EQ (curve.nodes.size(), 3);
    EXPECT_NEAR (curve.nodes[1]->x, 0.25f, 1.0e-6f);
    EXPECT_NEAR (curve.nodes[1]->y, 0.8f, 1.0e-6f);
    EXPECT_NEAR (curve.getValueAt (0.25f), 0.8f, 1.0e-6f);

    for (int i = 0; i < 5; ++i)
    {
        const auto* n = curve.nodes[0];
        editor.mouseDoubleClick (mouseEventAt (editor, {5.0f + n->x * 200.0f, 5.0f + (1.0f - n->y) * 100.0f}));
    }
    ASSERT_EQ (curve.nodes.size(), 1);
}

TEST (CurveEditor, DraggingMovesAndBendsNodes)
{
    Curve curve;
    CurveEditor editor (curve);
    editor.setSize (210, 110);

    // Drag the end node (1, 1) to (0.5, 0.5): the curve is re-sorted and the drag follows the node.
    const juce::Point<float> end{205.0f, 5.0f};
    editor.mouseDown (mouseEventAt (editor, end, end));
    editor.mouseDrag (mouseEventAt (editor, {105.0f, 55.0f}, end));
    editor.mouseUp (mouseEventAt (editor, {105.0f, 55.0f}, end));
    EXPECT_FLOAT_EQ (curve.nodes[1]->x, 0.5f);
    EXPECT_FLOAT_EQ (curve.getValueAt (0.25f), 0.25f);

    // Dragging the start node upwards with alt bends its segment towards a fast start.
    const juce::Point<float> start{5.0f, 105.0f};
    editor.mouseDown (mouseEventAt (editor, start, start));
    editor.mouseDrag (mouseEventAt (editor, {5.0f, 50.0f}, start, juce::ModifierKeys::altModifier));
    EXPECT_GT (curve.nodes[0]->curve_y, 0.9f);
    EXPECT_GT (curve.getValueAt (0.25f), 0.25f);
}

TEST (CurveEditor, DrawsTheCurveAndFollowsItsChanges)
{
    Curve curve;
    CurveEditor editor (curve);
    editor.setSize (210, 110);
    saveSnapshot (editor, "CurveEditor");

    // The rising default curve: its top-right corner is drawn, the bottom-right one is not.
    auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    const auto background = image.getPixelAt (200, 100);
    EXPECT_NE (image.getPixelAt (200, 8), background);

    curve.resetTo (0.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    image = editor.createComponentSnapshot (editor.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (200, 8), image.getPixelAt (100, 50));
}
