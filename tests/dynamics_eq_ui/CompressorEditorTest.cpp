// The compressor's editor and graphs: layout, the mode and routing buttons, view toggles that persist, the curve
// graph's and history graph's drags reaching the sound, and repaints only when something new is there.

#include "dynamics_eq_ui/DynamicsUiSupport.h"

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/CompressorUI.h"
#include "ui/VM_Slider.h"

using namespace quintara::test;

namespace
{
// Opens the compressor's editor and graphs on a live processor, sends them clicks and drags, and
// checks the parameters, layout, sound or repaint count that follows. The fixture owns the effect,
// and the editors and graphs take a pointer to its processor, so they must go before it does. The
// transport starts out stopped; tests that need the graphs' queues filled start it with
// PlayingTransport and then render audio.
struct CompressorEditor : public DynamicsUiTest
{
    EffectUnderTest fx{CompressorProcessor::internalType};
    CompressorProcessor& comp() { return *dynamic_cast<CompressorProcessor*> (fx.effect.get()); }
    CompressorEditor() { PlayingTransport::set (comp(), false); }

    /** Plays a loud then quiet signal through the compressor (the transport should run, so that every queue gets
        data). */
    void feedQueues()
    {
        fx.render (sine (220.0f, 0.9f, 24000));
        fx.render (sine (220.0f, 0.05f, 24000));
        fx.render (sine (220.0f, 0.5f, 24000));
    }
};
} // namespace

TEST_F (CompressorEditor, FactoryEditorAndGraphAreTheRealOnes)
{
    // The caller owns the returned component, so it is held in a unique_ptr.
    std::unique_ptr<juce::Component> ui (comp().createNativeUI());
    ASSERT_NE (dynamic_cast<CompressorUI*> (ui.get()), nullptr);
    EXPECT_EQ (ui->getWidth(), 715);
    EXPECT_EQ (ui->getHeight(), 520);
    EXPECT_TRUE ((bool) ui->getProperties()["miniview"]);
    std::unique_ptr<juce::Component> graph (comp().createGraph());
    EXPECT_NE (dynamic_cast<DynamicsCurveGraph*> (graph.get()), nullptr);
}

TEST_F (CompressorEditor, FullAndCompactLayouts)
{
    CompressorUI ui (&comp());
    ui.setSize (715, 520);
    EXPECT_EQ (ui.histGraph.getBounds(), juce::Rectangle<int> (59, 0, 595, 422)); // above the row of knobs
    EXPECT_EQ (ui.knobs[CompressorProcessor::thresholdIndex]->getBounds(), juce::Rectangle<int> (173, 424, 92, 92));
    EXPECT_FALSE (ui.curveGraph->isVisible());

    // One pixel narrower than the full layout is enough to switch to the compact one.
    ui.setSize (714, 520);
    // The graph starts 17 pixels left of the editor, and -17 + 731 = 714 puts its right edge
    // exactly on the editor's.
    EXPECT_EQ (ui.histGraph.getBounds(), juce::Rectangle<int> (-17, 0, 731, 520));
    // The curve graph fills the space from the history's 0 dB line to the bottom edge, so its
    // expected bounds are derived from that line.
    const int y0 = (int) ui.histGraph.get_Y_for_dB (0.0f);
    EXPECT_EQ (ui.curveGraph->getBounds(), juce::Rectangle<int> (0, y0, 714, 520 - y0));
    EXPECT_TRUE (ui.curveGraph->isVisible());

    const auto before = ui.histGraph.getBounds();
    // At 149 pixels wide no new layout is made and the history keeps its previous bounds.
    ui.setSize (149, 520);
    EXPECT_EQ (ui.histGraph.getBounds(), before);
}

TEST_F (CompressorEditor, ModeButtonsSetTheCurveMode)
{
    CompressorUI ui (&comp());
    // The mode buttons belong to the response panel, so it has to be opened before they can be
    // clicked.
    click (ui.responseToggle);
    ASSERT_TRUE (ui.compressButton.isVisible());

    comp().setMode (CompressorProcessor::ExpandUp);
    // The mode was set on the processor directly; the buttons must be brought in line before a
    // click is read against their states.
    ui.refreshUI();
    click (ui.compressButton); // "Down" is off
    EXPECT_EQ (comp().mode.load(), CompressorProcessor::CompressUp);

    comp().setMode (CompressorProcessor::ExpandUp);
    ui.refreshUI();
    // Each click changes one half of the mode: here Down goes on while Expand stays, giving
    // ExpandDown.
    click (ui.downButton); // "Expand" is on
    EXPECT_EQ (comp().mode.load(), CompressorProcessor::ExpandDown);
    EXPECT_TRUE (ui.expandButton.getToggleState());
    EXPECT_TRUE (ui.downButton.getToggleState());
}

TEST_F (CompressorEditor, AutoSwitchesDisableWhatTheyReplace)
{
    CompressorUI ui (&comp());
    fx.param (CompressorProcessor::autoReleaseIndex).setValueNotifyingHost (1.0f);
    fx.param (CompressorProcessor::autoMakeupIndex).setValueNotifyingHost (1.0f);
    // The editor follows parameter changes through the message loop, so the test runs the loop
    // until the release knob is disabled instead of checking at once.
    EXPECT_TRUE (pumpUntil ([&] { return !ui.knobs[CompressorProcessor::releaseIndex]->isEnabled(); }));
    EXPECT_FALSE (ui.outputMeter.slider->isEnabled());
}

TEST_F (CompressorEditor, RoutingGridWritesThePartItsColumnNames)
{
    CompressorUI ui (&comp());
    click (ui.inputToggle);
    // Switches from left/right to mid/side, which the routing buttons below and the hidden stereo
    // link knob depend on.
    click (ui.stereoToggle);
    ASSERT_TRUE (comp().useMidSideMode.load());
    EXPECT_TRUE (ui.sideToMidButton.isVisible());
    EXPECT_FALSE (ui.knobs[CompressorProcessor::stereoLinkIndex]->isVisible());
    EXPECT_TRUE (ui.stereoToggle.getButtonText().startsWith ("Mid "));

    click (ui.sideToMidButton); // "Use Side to compress Mid"
    // In both fields 0 names Mid and 1 names Side as the controlling part; which field is written
    // depends on the part being compressed.
    EXPECT_EQ (comp().midCompBy.load(), 1);
    click (ui.midToSideButton); // "Use Mid to compress Side"
    EXPECT_EQ (comp().sideCompBy.load(), 0);
    // A second click on the lit button turns it off and stores 2, not the other part's number.
    // Mid's own routing stays as it was, as the button states below show.
    click (ui.midToSideButton);
    EXPECT_EQ (comp().sideCompBy.load(), 2);
    EXPECT_FALSE (ui.midToSideButton.getToggleState());
    EXPECT_TRUE (ui.sideToMidButton.getToggleState());
    EXPECT_FALSE (ui.midToMidButton.getToggleState());
}

TEST_F (CompressorEditor, ViewTogglesSurviveReopening)
{
    {
        // This editor is destroyed at the end of the scope, so the next one can only learn the
        // view from what was stored.
        CompressorUI ui (&comp());
        click (ui.inputToggle);
        EXPECT_TRUE (ui.eqGraph->isVisible());
    }
    CompressorUI reopened (&comp());
    EXPECT_TRUE (reopened.inputToggle.getToggleState());
    EXPECT_FALSE (reopened.responseToggle.getToggleState());
    EXPECT_TRUE (reopened.eqGraph->isVisible());
    // Integer arithmetic: 2 * 520 / 3 is 346, the height with only the input panel open.
    EXPECT_EQ (reopened.histGraph.getHeight(), 2 * 520 / 3);

    // Both stored as on: both panels show, the history takes the response bounds.
    comp().setSetting ("viewRespOpts", true);
    // A third editor, since the point is what a newly built one makes of the stored settings.
    CompressorUI both (&comp());
    EXPECT_TRUE (both.eqGraph->isVisible());
    EXPECT_TRUE (both.curveGraph->isVisible());
    // 436 pixels, not the 346 of the input view, which shows that the response layout wins when
    // both are on.
    EXPECT_EQ (both.histGraph.getHeight(), 520 - 84);
}

TEST_F (CompressorEditor, CurveGraphDragsSetThresholdAndRatioWithoutJumps)
{
    DynamicsCurveGraph graph (&comp());
    graph.setSize (400, 400);
    auto& threshold = fx.param (CompressorProcessor::thresholdIndex);
    auto& ratio = fx.param (CompressorProcessor::ratioIndex);

    // Height sets the threshold as soon as the button goes down: the top edge is 0 dB and the
    // bottom edge -60 dB.
    graph.mouseDown (mouseEventAt (graph, {200.0f, 0.0f}));
    EXPECT_NEAR (threshold.getParamValue(), 0.0f, 1.0e-4f);
    graph.mouseUp (mouseEventAt (graph, {200.0f, 0.0f}));

    graph.mouseDown (mouseEventAt (graph, {200.0f, 400.0f}));
    EXPECT_NEAR (threshold.getParamValue(), -60.0f, 1.0e-3f);
    // The second point is where the press began. Dragging to the left edge takes the ratio to its
    // low end, 0.1, while the height stays the same.
    graph.mouseDrag (mouseEventAt (graph, {0.0f, 400.0f}, {200.0f, 400.0f}));
    EXPECT_NEAR (ratio.getParamValue(), 0.1f, 1.0e-4f);
    graph.mouseUp (mouseEventAt (graph, {0.0f, 400.0f}));

    graph.mouseDown (mouseEventAt (graph, {100.0f, 150.0f}));
    const auto pressed = threshold.getParamValue();
    EXPECT_NEAR (pressed, graph.get_dB_for_Y (150.0f), 0.01f);
    // One pixel sideways must leave the threshold where the press put it; a drag that worked from
    // a stale starting value would make it jump here.
    graph.mouseDrag (mouseEventAt (graph, {101.0f, 150.0f}, {100.0f, 150.0f}));
    EXPECT_NEAR (threshold.getParamValue(), pressed, 0.01f);
    graph.mouseUp (mouseEventAt (graph, {101.0f, 150.0f}));
}

TEST_F (CompressorEditor, CurveGraphPressCompressesTheOutput)
{
    // Settled first, so that the reference level below is not taken during start-up.
    fx.settle();
    const auto loud = sine (1000.0f, 0.5f, 48000);
    const auto untouched = tailDb (fx.render (loud), 4800);

    DynamicsCurveGraph graph (&comp());
    graph.setSize (400, 400);
    // Lowest threshold at the bottom, strongest ratio at the right edge.
    graph.mouseDown (mouseEventAt (graph, {400.0f, 400.0f}));
    graph.mouseUp (mouseEventAt (graph, {400.0f, 400.0f}));
    const auto compressed = tailDb (fx.render (loud), 4800);
    // A sine of 0.5 peaks at about -6 dB, some 54 dB above the lowest threshold, so a drop of 20
    // dB leaves a wide margin.
    EXPECT_LT (compressed, untouched - 20.0f);
}

TEST_F (CompressorEditor, HistoryGraphThresholdLineZoomAndSeparator)
{
    CompHistGraph graph (&comp());
    graph.setSize (595, 520);
    auto& threshold = fx.param (CompressorProcessor::thresholdIndex);

    // The line is grabbed at its present height, read from the graph because it depends on the
    // current threshold.
    const auto ty = graph.getThresholdY();
    graph.mouseDown (mouseEventAt (graph, {300.0f, ty}));
    graph.mouseDrag (mouseEventAt (graph, {300.0f, 520.0f}, {300.0f, ty}));
    EXPECT_NEAR (threshold.getParamValue(), -60.0f, 0.01f);
    // The 0 dB end of the scale lies 10 pixels below the separator, so this is the top of the
    // threshold's travel.
    const auto top = graph.getSeparatorY() + 10.0f;
    graph.mouseDrag (mouseEventAt (graph, {300.0f, top}, {300.0f, ty}));
    EXPECT_NEAR (threshold.getParamValue(), 0.0f, 0.01f);
    graph.mouseUp (mouseEventAt (graph, {300.0f, top}));
    // -1 means that no threshold drag is under way; releasing the button must bring it back.
    EXPECT_EQ (graph.thresholdDragMarker, -1.0f);

    // Zoom: 200 values per second per pixel, within 20 .. 2000.
    auto& zoom = graph.zoom;
    zoom.mouseDown (mouseEventAt (zoom, {10.0f, 10.0f}));
    // 20 pixels to the right ask for 4000 more values per second, which the limit holds at 2000.
    // The longer drag that follows must not get past it either.
    zoom.mouseDrag (mouseEventAt (zoom, {30.0f, 10.0f}, {10.0f, 10.0f}));
    EXPECT_NEAR (comp().historyRate.load(), 2000.0f, 0.01f);
    zoom.mouseDrag (mouseEventAt (zoom, {60.0f, 10.0f}, {10.0f, 10.0f}));
    EXPECT_NEAR (comp().historyRate.load(), 2000.0f, 0.01f);
    zoom.mouseDown (mouseEventAt (zoom, {10.0f, 10.0f}));
    // Dragging down lowers the rate: 30 pixels take off 6000, which lands on the lower limit of 20
    // from any permitted rate.
    zoom.mouseDrag (mouseEventAt (zoom, {10.0f, 40.0f}, {10.0f, 10.0f}));
    EXPECT_NEAR (comp().historyRate.load(), 20.0f, 0.01f);

    // Separator: grabbed at the left edge, stops at 0.1 and 0.7 of the height.
    const auto s = graph.getSeparatorY();
    // The press is at x = 5, unlike the threshold drags at x = 300, so that it takes hold of the
    // separator.
    graph.mouseDown (mouseEventAt (graph, {5.0f, s}));
    graph.mouseDrag (mouseEventAt (graph, {5.0f, 0.0f}, {5.0f, s}));
    EXPECT_NEAR (graph.separatorProp, 0.1f, 1.0e-6f);
    graph.mouseDrag (mouseEventAt (graph, {5.0f, 520.0f}, {5.0f, s}));
    EXPECT_NEAR (graph.separatorProp, 0.7f, 1.0e-6f);
    graph.mouseUp (mouseEventAt (graph, {5.0f, 520.0f}));
}

TEST_F (CompressorEditor, GraphsRepaintOnlyForNewData)
{
    CompHistGraph history (&comp());
    history.setSize (595, 400);
    DynamicsCurveGraph curve (&comp());
    curve.setSize (400, 300);

    // The first frames show what construction prepared; then, with nothing new, nothing repaints.
    countRepaints (history, 5);
    // The curve graph gets far more frames than the history, so that its trail can fade before the
    // count matters.
    countRepaints (curve, 100);
    // Lets calls already posted to the message thread arrive now; five more frames then use up any
    // repaint they cause before zero is demanded.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    countRepaints (curve, 5);
    EXPECT_EQ (countRepaints (history, 60), 0);
    EXPECT_EQ (countRepaints (curve, 60), 0);

    // Keeps the transport running for the rest of the test, so the later zero counts cannot be put
    // down to stopped playback.
    PlayingTransport playing (comp());
    feedQueues();
    EXPECT_GT (countRepaints (history, 3), 0);
    EXPECT_GT (countRepaints (curve, 3), 0);
    // Everything new is shown and the trail fades out: both graphs come to rest again, though the transport runs.
    countRepaints (curve, 100);
    countRepaints (history, 100);
    EXPECT_EQ (countRepaints (curve, 60), 0);
    EXPECT_EQ (countRepaints (history, 60), 0);

    // A steady silence keeps arriving while the transport runs: once every column in view holds it,
    // scrolling would draw the same picture, so the history takes the levels without repainting.
    int blocksToRest = 0;
    // Rest means three rounds in a row without a repaint; any repaint starts the count again, as a
    // single still round could be chance. The cap of 500 rounds ends the loop if the history never
    // settles.
    for (int quiet = 0; quiet < 3 && blocksToRest < 500; ++blocksToRest)
    {
        fx.render (sine (220.0f, 0.0f, 4800));
        quiet = countRepaints (history, 2) == 0 ? quiet + 1 : 0;
    }
    EXPECT_LT (blocksToRest, 500) << "the history came to rest in a steady silence";
    // Silence keeps arriving for ten more rounds, to show that the rest lasts.
    for (int i = 0; i < 10; ++i)
    {
        fx.render (sine (220.0f, 0.0f, 4800));
        EXPECT_EQ (countRepaints (history, 2), 0) << i;
    }
    // Skipping the repaint must not mean skipping the read, or the queue would fill up while the
    // picture stands still.
    EXPECT_LE (history.inQueue->getNumReady(), 3) << "the levels were taken";
    fx.render (sine (220.0f, 0.5f, 4800));
    EXPECT_GT (countRepaints (history, 10), 0) << "a level that differs scrolls into view";
}

TEST_F (CompressorEditor, HistoryBackgroundIsDrawnOnceForTheSameCurveAndAgainForAnother)
{
    struct CountingHistory : public CompHistGraph
    {
        using CompHistGraph::CompHistGraph;
        // Counts the call and then draws as usual, so the snapshots compared below still show the
        // real background.
        void paintBackground (juce::Graphics& g) override
        {
            ++backgrounds;
            CompHistGraph::paintBackground (g);
        }
        int backgrounds = 0;
    } history (&comp());
    history.setSize (595, 400);

    // A snapshot paints at once, without waiting for the message loop, so the count is up to date
    // right after it.
    const auto first = history.createComponentSnapshot (history.getLocalBounds());
    const auto again = history.createComponentSnapshot (history.getLocalBounds());
    EXPECT_EQ (history.backgrounds, 1) << "the same curve and palette draw the background once";
    EXPECT_EQ (countDifferingPixels (first, again), 0);

    // The background shows where the curve acts: a new threshold draws it anew.
    fx.set (CompressorProcessor::thresholdIndex, -30.0f);
    const auto moved = history.createComponentSnapshot (history.getLocalBounds());
    // The count runs on through the test: one for the first picture and one for the new threshold.
    EXPECT_EQ (history.backgrounds, 2);
    EXPECT_GT (countDifferingPixels (first, moved), 0);
    history.setSize (500, 400);
    history.createComponentSnapshot (history.getLocalBounds());
    EXPECT_EQ (history.backgrounds, 3) << "a new size";
}

// Writes pictures of the editor and its graphs in each view for looking at; it makes no assertion
// of its own.
TEST_F (CompressorEditor, Snapshots)
{
    fx.set (CompressorProcessor::thresholdIndex, -24.0f);
    fx.set (CompressorProcessor::ratioIndex, 0.75f);
    {
        CompressorUI ui (&comp());
        // Declared after the editor and therefore destroyed before it, as is the transport guard.
        OnDesktop shown (ui);
        PlayingTransport playing (comp());
        for (int frame = 0; frame < 8; ++frame)
        {
            // Loud and quiet stretches alternate, so that the graphs have a moving level and
            // changing gain reduction to draw.
            fx.render (sine (220.0f, frame % 2 == 0 ? 0.9f : 0.1f, 6000));
            // The picture is thrown away; painting between renders lets the graphs work through
            // the audio in steps, as they would on screen.
            ui.createComponentSnapshot (ui.getLocalBounds());
        }
        saveSnapshot (ui, "CompressorUI");
        saveSnapshot (ui.histGraph, "CompHistGraph");

        click (ui.responseToggle);
        for (int frame = 0; frame < 8; ++frame)
        {
            fx.render (sine (220.0f, frame % 2 == 0 ? 0.9f : 0.1f, 6000));
            ui.createComponentSnapshot (ui.getLocalBounds());
        }
        saveSnapshot (ui, "CompressorUI_Response");
        saveSnapshot (*ui.curveGraph, "DynamicsCurveGraph");

        click (ui.inputToggle);
        saveSnapshot (ui, "CompressorUI_Input");

        // 600 pixels is below the 715 of the full layout, so this picture shows the compact one.
        ui.setSize (600, 400);
        saveSnapshot (ui, "CompressorUI_Compact");
    }
    // The clicks above stored both views as on; they are put back to off once the editor is gone.
    comp().setSetting ("viewRespOpts", false);
    comp().setSetting ("viewInOpts", false);
}
