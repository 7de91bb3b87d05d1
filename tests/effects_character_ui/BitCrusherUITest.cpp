/*
 * Checks the bit crusher's editor against the processor that created it, in both directions: mouse
 * gestures must arrive as parameter values and as a change in the rendered sound, and parameter,
 * preset or filter changes must show in the controls. The fixture builds a fresh rig and editor
 * for each test, so one test's settings do not reach the next. Sliders are looked up by parameter
 * index, which lets the layout and sound checks address the same control. Geometry is compared in
 * exact pixels, so a layout change has to be followed here.
 */
#include "CharacterUiSupport.h"

#include "effects/character/BitCrusherUI.h"

using namespace charui;
using P = BitCrusherProcessor;

namespace
{
struct BitCrusherEditor : public EditorTest
{
    BitCrusherEditor()
    {
        editor.reset (dynamic_cast<BitCrusherUI*> (rig->createNativeUI()));
        // A fatal ASSERT returns from its function and cannot be used in a constructor, so a
        // failed cast is reported here without stopping the test.
        EXPECT_NE (editor, nullptr);
        // Full mix keeps the dry input out of the measurements; the count of crushed levels
        // depends on it.
        rig.set (P::mixIndex, 100.0f);
    }

    juce::Rectangle<int> boundsOf (int index) { return editor->sliders[index]->getBounds(); }

    // Declared before the editor so that it is destroyed after it: the editor refers to the
    // processor held here.
    EffectRig<P> rig;
    std::unique_ptr<BitCrusherUI> editor;
};
} // namespace

TEST_F (BitCrusherEditor, LaysOutThePadGraphsAndControlsAtItsDefaultSize)
{
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 620, 300));
    EXPECT_TRUE ((bool) editor->getProperties()["miniview"]);
    EXPECT_EQ (editor->goniometer.getBounds(), juce::Rectangle<int> (15, 0, 285, 285));
    EXPECT_EQ (boundsOf (P::rateReductionIndex), juce::Rectangle<int> (0, 0, 15, 285));
    EXPECT_EQ (boundsOf (P::bitsIndex), juce::Rectangle<int> (15, 285, 285, 15));
    EXPECT_EQ (boundsOf (P::noiseIndex), juce::Rectangle<int> (310, 25, 100, 100));
    EXPECT_EQ (boundsOf (P::spreadIndex), juce::Rectangle<int> (310, 175, 100, 100));
    EXPECT_EQ (editor->noiseButton.getBounds(), juce::Rectangle<int> (556, 0, 40, 25));
    // The right edge, 435 + 161 = 596, lines up with the noise button's, 556 + 40, and leaves 4
    // pixels before the mix bar at 600.
    EXPECT_EQ (editor->filterGraph->getBounds(), juce::Rectangle<int> (435, 27, 161, 160));
    EXPECT_EQ (boundsOf (P::mixIndex), juce::Rectangle<int> (600, 0, 20, 285));
    for (int hidden : {0, 5, 7, 8})
        EXPECT_TRUE (boundsOf (hidden).isEmpty()) << hidden;

    // Under the graph: "Freq" and "Res" side by side with a "Gain" bar, or "Freq" alone with "Res" as the bar.
    const auto F = editor->filterGraph->getBounds();
    // Either arrangement is accepted, so this test does not depend on which filter type the
    // processor starts with.
    if (editor->sliders[11]->isVisible())
    {
        EXPECT_EQ (boundsOf (11), juce::Rectangle<int> (F.getX() - 15, F.getY(), 15, F.getHeight()));
        EXPECT_EQ (boundsOf (9), juce::Rectangle<int> (F.getX(), F.getBottom(), F.getWidth() / 2, 15));
    }
    else
    {
        EXPECT_EQ (boundsOf (10), juce::Rectangle<int> (F.getX() - 15, F.getY(), 15, F.getHeight()));
        EXPECT_EQ (boundsOf (9), juce::Rectangle<int> (F.getX(), F.getBottom(), F.getWidth(), 15));
    }
    const auto L = editor->lfoGraph->getBounds();
    EXPECT_EQ (L.getY(), boundsOf (9).getBottom() + 4);
    EXPECT_EQ (boundsOf (13), juce::Rectangle<int> (L.getX() - 15, L.getY(), 15, L.getHeight()));
    // The thirds are rounded down separately, as integers, so the sum can fall short of the
    // graph's width: 161 would give 107 + 53 = 160.
    EXPECT_EQ (boundsOf (15).getRight(), L.getX() + (2 * L.getWidth()) / 3 + L.getWidth() / 3);
    EXPECT_EQ (editor->sliders[4]->getName(), "Rate Redux");
    EXPECT_EQ (editor->sliders[13]->getName(), "%");

    // Fed scope queues and a playing signal for the picture.
    rig.render (quintara::test::sine (16384, 330.0, 44100.0, 0.7f));
    editor->goniometer.refreshGraph();
    saveShownSnapshot (*editor, "BitCrusherUI");
}

TEST_F (BitCrusherEditor, TheLfoGraphShowsTheFilterLfoAndItsSelectorPicksItsWave)
{
    expectWaveGraphOfTheLfo (editor->lfoGraph.get(), *rig, rig->getControlParameter (12), rig->getControlParameter (13));

    // Dragging the graph moves the LFO's rate across and its amount upwards.
    auto& graph = *editor->lfoGraph;
    // The x is the width itself rather than the last pixel, so the position is the full range; y
    // grows downwards, so 0 is the largest amount.
    const juce::Point<float> topRight ((float) graph.getWidth(), 0.0f);
    graph.mouseDown (mouseEventAt (graph, topRight, topRight));
    graph.mouseUp (mouseEventAt (graph, topRight, topRight));
    EXPECT_FLOAT_EQ (rig->getControlParameter (12)->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (rig->getControlParameter (13)->getValue(), 1.0f);
}

TEST_F (BitCrusherEditor, BelowItsSizeOnlyTheGoniometerShows)
{
    // Each size is one pixel short in a single dimension, so width and height are tested
    // separately against the 620 x 300 limit.
    for (auto size : {juce::Point<int> (619, 300), juce::Point<int> (620, 299)})
    {
        editor->setSize (size.x, size.y);
        EXPECT_EQ (editor->goniometer.getBounds(), editor->getLocalBounds());
        // The last child is the front-most one in JUCE, so the goniometer covers the other
        // controls.
        EXPECT_EQ (editor->getChildren().getLast(), &editor->goniometer);
    }
}

TEST_F (BitCrusherEditor, TheNoiseButtonSwitchesNoiseModeAndAPresetShowsIt)
{
    // "Noise Mode" 1: the noise follows the crushed signal's level, so silence stays silent.
    rig.set (P::noiseIndex, -10.0f);
    EXPECT_TRUE (editor->noiseButton.getToggleState());
    auto quiet = rig.render (quintara::test::silence (8192));
    // Only the second half is measured, which leaves the first 4096 samples for levels to settle.
    EXPECT_LT (quintara::test::rmsDb (quiet, 4096, 4096), -90.0);

    editor->noiseButton.triggerClick();
    // triggerClick posts its click to the message queue, so the parameter changes only once
    // messages are pumped. The check below reports a wait that ran out.
    pumpUntil ([&] { return rig.param (P::noiseModeIndex).getParamValue() == 0.0f; });
    EXPECT_FLOAT_EQ (rig.param (P::noiseModeIndex).getParamValue(), 0.0f);
    auto noisy = rig.render (quintara::test::silence (8192));
    EXPECT_GT (quintara::test::rmsDb (noisy, 4096, 4096), -40.0);

    // A state with "Noise Mode" 1 switches the button back on without touching a parameter.
    rig.param (P::noiseModeIndex).setParamValue (1.0f);
    // Calling the listener directly updates the button at once, with no wait for a message. The
    // parameter is read again afterwards because a button update that acted as a click would
    // switch it.
    editor->changeListenerCallback (rig.effect.get());
    EXPECT_TRUE (editor->noiseButton.getToggleState());
    EXPECT_FLOAT_EQ (rig.param (P::noiseModeIndex).getParamValue(), 1.0f);
}

TEST_F (BitCrusherEditor, DraggingThePadAndBarsMovesTheCrusher)
{
    // The pad's left edge is the fewest bits: a quiet sine is crushed to steps (no noise on top).
    rig.set (P::noiseIndex, -100.0f);
    auto clean = rig.render (quintara::test::sine (8192, 200.0, 44100.0, 0.3f));
    auto& pad = editor->goniometer;
    // The bottom left corner sets both axes in one press: x gives the bits, 2 at the left, and y
    // the rate reduction, 1 at the bottom, so that sample holding adds nothing to the crushing.
    pad.mouseDown (mouseEventAt (pad, {0.0f, (float) pad.getHeight()}));
    pad.mouseUp (mouseEventAt (pad, {0.0f, (float) pad.getHeight()}));
    EXPECT_FLOAT_EQ (rig.param (P::bitsIndex).getParamValue(), 2.0f);
    EXPECT_FLOAT_EQ (rig.param (P::rateReductionIndex).getParamValue(), 1.0f);
    auto crushed = rig.render (quintara::test::sine (8192, 200.0, 44100.0, 0.3f));
    juce::SortedSet<float> levels;
    for (int i = 4096; i < 8192; ++i)
        levels.add (crushed.getSample (0, i));
    // The set keeps each distinct value once. Two bits give about four levels, and 8 leaves some
    // room; an uncrushed 200 Hz sine at 44100 Hz repeats every 441 samples and would give
    // hundreds.
    EXPECT_LE (levels.size(), 8);
    juce::ignoreUnused (clean);

    // The "Rate Redux" bar's top holds every 200th sample.
    auto& rateBar = *editor->sliders[P::rateReductionIndex];
    dragControl (rateBar, {7.0f, 0.0f});
    EXPECT_FLOAT_EQ (rig.param (P::rateReductionIndex).getParamValue(), 200.0f);
}

TEST_F (BitCrusherEditor, AFilterWithGainShowsTheGainBarAndSharesTheRowUnderTheGraph)
{
    const auto F = editor->filterGraph->getBounds();
    // The gain type comes first, so the second pass also proves that the bar is hidden again and
    // the row goes back to full width.
    for (int type : {6, 1})
    {
        rig->filter.setFilterType (type);
        // The synchronous message runs the listeners before it returns, so the editor is already
        // rearranged when the checks below read it.
        rig->filter.sendSynchronousChangeMessage();
        const bool gain = type == 6;
        EXPECT_EQ (editor->sliders[11]->isVisible(), gain) << type;
        // Dragging the graph upwards moves the gain where the filter has one, else the resonance.
        auto* graph = dynamic_cast<XY_Graph*> (editor->filterGraph.get());
        ASSERT_NE (graph, nullptr);
        EXPECT_EQ (graph->xParam.get(), rig->getControlParameter (9));
        EXPECT_EQ (graph->yParam.get(), rig->getControlParameter (gain ? 11 : 10));
        if (gain)
        {
            EXPECT_EQ (boundsOf (11), juce::Rectangle<int> (F.getX() - 15, F.getY(), 15, F.getHeight()));
            EXPECT_EQ (boundsOf (9), juce::Rectangle<int> (F.getX(), F.getBottom(), F.getWidth() / 2, 15));
            // Both halves round down: 161 / 2 = 80, so this bar spans 515 to 595, one pixel short
            // of the graph's right edge.
            EXPECT_EQ (boundsOf (10), juce::Rectangle<int> (F.getX() + F.getWidth() / 2, F.getBottom(), F.getWidth() / 2, 15));
        }
        else
        {
            EXPECT_EQ (boundsOf (10), juce::Rectangle<int> (F.getX() - 15, F.getY(), 15, F.getHeight()));
            EXPECT_EQ (boundsOf (9), juce::Rectangle<int> (F.getX(), F.getBottom(), F.getWidth(), 15));
        }
    }
}
