// The Lumbrac shaper's editor: the level history (scales, zoom, separator, rest when idle), the curve editor
// whose drawing is what the processor plays, the crossover strip and the bank and morph switches.

#include "dynamics_eq_ui/DynamicsUiSupport.h"

#include "effects/dynamics_eq/LumbracGraphs.h"
#include "effects/dynamics_eq/LumbracUI.h"
#include "effects/dynamics_eq/Shaper.h"

using namespace quintara::test;

namespace
{
// Views are built as locals over one live processor, so they are destroyed before the fixture that
// owns it. The tests send them made-up mouse and key events, then read the result from the
// processor's state or the view's geometry. Audio enters through fx.render, after which
// countRepaints steps a view's frame clock by hand. The transport starts stopped, and a test that
// needs movement makes a PlayingTransport for its scope.
struct LumbracHistory : public DynamicsUiTest
{
    EffectUnderTest fx{19};
    // The type number given to fx must yield a LumbracAP, because this dereferences the result of
    // a dynamic_cast.
    LumbracAP& shaper() { return *dynamic_cast<LumbracAP*> (fx.effect.get()); }
    LumbracHistory() { PlayingTransport::set (shaper(), false); }
};
} // namespace

TEST_F (LumbracHistory, ScalesZoomAndSeparator)
{
    HistoryGraph graph (&shaper());
    graph.setSize (636, 416);
    // The separator's own position is read back, so the expectations below hold for whatever
    // proportion the graph starts with.
    const auto t = graph.getSeparatorY();
    EXPECT_NEAR (graph.get_Y_for_GR (60.0f), 4.0f, 1.0e-4f);
    EXPECT_NEAR (graph.get_Y_for_GR (-60.0f), t - 16.0f, 1.0e-3f);
    // Zero gain change sits halfway between the two ends checked above. With t at 220 the ends are
    // 4 and 204, and the middle is 4 + 200 / 2 = 104.
    EXPECT_NEAR (graph.get_Y_for_GR (0.0f), 4.0f + (t - 20.0f) / 2.0f, 1.0e-3f);
    EXPECT_NEAR (graph.get_Y_for_dB (0.0f), t + 10.0f, 1.0e-4f);
    // The level scale fills the part below the separator with a margin of 10 at both ends, so -60
    // dB lies at 406 in a height of 416.
    EXPECT_NEAR (graph.get_Y_for_dB (-60.0f), 416.0f - 10.0f, 1.0e-3f);

    auto& zoom = graph.zoom;
    const auto start = shaper().historyRate.load();
    zoom.mouseDown (mouseEventAt (zoom, {10.0f, 10.0f}));
    zoom.mouseDrag (mouseEventAt (zoom, {12.0f, 10.0f}, {10.0f, 10.0f}));
    // Two pixels to the right add 100 to the rate, which is 50 per pixel.
    EXPECT_NEAR (shaper().historyRate.load(), start + 100.0f, 0.01f);
    zoom.mouseDrag (mouseEventAt (zoom, {10.0f, 200.0f}, {10.0f, 10.0f}));
    // With x back at the press point, only the 190 pixels downwards count, and they must bring the
    // rate to 20.
    EXPECT_NEAR (shaper().historyRate.load(), 20.0f, 0.01f);

    graph.mouseDown (mouseEventAt (graph, {5.0f, t}));
    graph.mouseDrag (mouseEventAt (graph, {5.0f, 416.0f}, {5.0f, t}));
    // The pointer reaches the bottom edge, 416 of 416, yet the separator must stop at 0.7 so that
    // the lower part keeps some height.
    EXPECT_NEAR (graph.separatorProp, 0.7f, 1.0e-6f);
    graph.mouseUp (mouseEventAt (graph, {5.0f, 416.0f}));
}

TEST_F (LumbracHistory, SettingsPersistAndIdleGraphRestsAndSnapshot)
{
    {
        HistoryGraph graph (&shaper());
        graph.setSize (636, 416);
        graph.infoButton.setToggleState (false, juce::dontSendNotification);
        graph.separatorProp = 0.3f;
    }
    {
        // The first graph is already gone. Its settings can be found here because both graphs were
        // given the same processor.
        HistoryGraph graph (&shaper());
        EXPECT_FALSE (graph.isInfoOn());
        EXPECT_NEAR (graph.separatorProp, 0.3f, 1.0e-6f);
        graph.infoButton.setToggleState (true, juce::dontSendNotification);
        graph.separatorProp = 0.15f;
    }

    HistoryGraph graph (&shaper());
    graph.setSize (636, 416);
    // Building and sizing a graph asks for repaints of its own. These five frames use them up, so
    // that the next 60, one second of display time, must give none.
    countRepaints (graph, 5);
    EXPECT_EQ (countRepaints (graph, 60), 0);

    PlayingTransport playing (shaper());
    for (int i = 0; i < 12; ++i)
    {
        // Every third block is loud: 0.8 peaks near -1.9 dB and 0.2 near -14 dB. The steps give
        // the history something to show, and each block lasts 0.1 s.
        fx.render (sine (150.0f, i % 3 == 0 ? 0.8f : 0.2f, 4800));
        countRepaints (graph, 2);
    }
    saveSnapshot (graph, "HistoryGraph");
}

TEST_F (LumbracHistory, EditorLayoutAndCrossoverStrip)
{
    std::unique_ptr<juce::Component> made (shaper().createNativeUI());
    auto* ui = dynamic_cast<LumbracUI*> (made.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getBounds(), juce::Rectangle<int> (0, 0, 700, 450));
    EXPECT_TRUE ((bool) ui->getProperties()["miniview"]);
    // The graph ends at 38 + 416 = 454, four pixels below the editor's own height of 450.
    EXPECT_EQ (ui->historyGraph.getBounds(), juce::Rectangle<int> (0, 38, 636, 416));
    EXPECT_EQ (ui->curveGraph.getBounds(), juce::Rectangle<int> (20, 110, 424, 333));

    auto& strip = ui->spectrum;
    auto& lo = *shaper().getControlParameter (LumbracAP::loCrossoverIndex);
    auto& hi = *shaper().getControlParameter (LumbracAP::hiCrossoverIndex);
    // Crossover values run from 0 to 1 across the strip, so value times width gives the pixel
    // where an edge can be grabbed.
    const auto w = (float) strip.getWidth();
    // The low edge dragged far right, the high edge far left, the band squeezed from above: never closer than 0.01.
    const juce::Point<float> loEdge (lo.getValue() * w, 15.0f);
    strip.mouseDown (mouseEventAt (strip, loEdge));
    // Two strip widths take the pointer past the right end wherever the edge started.
    strip.mouseDrag (mouseEventAt (strip, loEdge + juce::Point<float> (2.0f * w, 0.0f), loEdge));
    strip.mouseUp (mouseEventAt (strip, loEdge + juce::Point<float> (2.0f * w, 0.0f), loEdge));
    // The small allowance covers float rounding in the subtraction; the gap itself must stay at
    // 0.01 or more.
    EXPECT_GE (hi.getValue() - lo.getValue(), 0.01f - 1.0e-5f);
    // The value is read again after the first drag, so that the press lands where the high edge is
    // now.
    const juce::Point<float> hiEdge (hi.getValue() * w, 15.0f);
    strip.mouseDown (mouseEventAt (strip, hiEdge));
    strip.mouseDrag (mouseEventAt (strip, hiEdge - juce::Point<float> (2.0f * w, 0.0f), hiEdge));
    strip.mouseUp (mouseEventAt (strip, hiEdge - juce::Point<float> (2.0f * w, 0.0f), hiEdge));
    EXPECT_GE (hi.getValue() - lo.getValue(), 0.01f - 1.0e-5f);

    ui->setSize (699, 450);
    // One pixel below the full width of 700 the layout changes. The history takes the whole
    // height, and since -17 + 716 = 699 its right edge still meets the editor's.
    EXPECT_EQ (ui->historyGraph.getBounds(), juce::Rectangle<int> (-17, 0, 716, 450));
}

TEST_F (LumbracHistory, OpeningTheEditorKeepsTheBankAndClicksChangeIt)
{
    shaper().setMorphEnabled (false);
    // Bank B is chosen before any editor exists, so a constructor that pushed its buttons' initial
    // state into the processor would show up below.
    shaper().setBankBSelected (true);
    {
        LumbracUI ui (&shaper());
        EXPECT_TRUE (shaper().isBankBSelected());
        // The fallback is false, so a true here can only come from a stored property.
        EXPECT_TRUE ((bool) shaper().getPresetProperty ("bankB", false));
        EXPECT_TRUE (ui.morph.bButton.getToggleState());
        EXPECT_EQ (ui.curveGraph.getSelectedBank(), 1);

        // The click is delivered as a message, and click() pumps the queue for 50 ms so that its
        // effect can be checked on the next line.
        click (ui.morph.aButton);
        EXPECT_FALSE (shaper().isBankBSelected());
        EXPECT_EQ (ui.curveGraph.getSelectedBank(), 0);
        click (ui.morph.enabledButton);
        EXPECT_TRUE (shaper().isMorphEnabled());
        EXPECT_TRUE ((bool) shaper().getPresetProperty ("morphEnabled", false));
    }
}

TEST_F (LumbracHistory, CurveGraphNodesAndTheTableThatPlays)
{
    CurveGraph graph (&shaper());
    graph.setSize (424, 333);
    ASSERT_EQ (graph.getSelectedBank(), 0);
    auto& bank = shaper().getBank (0);
    const int before = bank.size();

    // A node on empty space, away from the existing curve.
    const juce::Point<float> at (graph.xForInput (-20.0f), graph.yForOutput (-40.0f));
    // Makes sure no node lies under the point, so that the double-click can be expected to add
    // exactly one.
    ASSERT_EQ (graph.hitNode (at), nullptr);
    graph.mouseDoubleClick (mouseEventAt (graph, at));
    ASSERT_EQ (bank.size(), before + 1);

    // The table the processor plays follows the drawn curve at every node.
    for (auto* node : bank)
    {
        const auto in = node->in_dB.getParamValue();
        const auto out = node->out_dB.getParamValue();
        // The lookup takes a linear level and answers in dB. For the new node, -20 dB goes in as
        // 0.1 and a gain of about -20 must come back, giving the drawn output of -40.
        const auto gain = shaper().getGainTargetFor (std::pow (10.0f, in / 20.0f), 0.0f);
        EXPECT_NEAR (in + gain, out, 0.1f) << in;
    }

    // Press it, then Delete removes it.
    graph.mouseDown (mouseEventAt (graph, at));
    // The handler is called directly, so the test does not depend on keyboard focus.
    graph.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &graph);
    EXPECT_EQ (bank.size(), before);

    // Never more nodes than the processor keeps.
    for (int i = 0; i < LumbracAP::maxNodes + 5; ++i)
        graph.mouseDoubleClick (mouseEventAt (graph, {10.0f + (float) (i % 8) * 50.0f, 10.0f + (float) (i / 8) * 35.0f}));
    // This is an upper bound, not an exact count, since a click of the grid may land on a node
    // that is already there.
    EXPECT_LE (bank.size(), LumbracAP::maxNodes);
}

TEST_F (LumbracHistory, CurveAndSpectrumRestWhenNothingArrives)
{
    LumbracUI ui (&shaper());
    // Declared after the editor, so the window is taken away before the editor is destroyed.
    OnDesktop shown (ui);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    // The curve gets 100 frames to come to rest, about 1.7 s, while the spectrum gets five.
    countRepaints (ui.curveGraph, 100);
    countRepaints (ui.spectrum, 5);
    EXPECT_EQ (countRepaints (ui.curveGraph, 60), 0);
    EXPECT_EQ (countRepaints (ui.spectrum, 60), 0);

    // A single block of 0.1 s must wake both views within three frames, and both must come to rest
    // again without further audio.
    fx.render (sine (300.0f, 0.5f, 4800));
    EXPECT_GT (countRepaints (ui.curveGraph, 3), 0);
    EXPECT_GT (countRepaints (ui.spectrum, 3), 0);
    countRepaints (ui.curveGraph, 100);
    countRepaints (ui.spectrum, 5);
    EXPECT_EQ (countRepaints (ui.curveGraph, 60), 0);
    EXPECT_EQ (countRepaints (ui.spectrum, 60), 0);
}

TEST_F (LumbracHistory, EditorSnapshot)
{
    LumbracUI ui (&shaper());
    OnDesktop shown (ui);
    PlayingTransport playing (shaper());
    for (int i = 0; i < 10; ++i)
    {
        fx.render (sine (150.0f + 300.0f * (float) i, i % 3 == 0 ? 0.8f : 0.2f, 4800));
        // Painting after each block lets the views take in what arrived, as they would on screen,
        // instead of meeting ten blocks at once in the final picture.
        ui.createComponentSnapshot (ui.getLocalBounds());
    }
    saveSnapshot (ui, "LumbracUI");
    saveSnapshot (ui.curveGraph, "CurveGraph");
}
