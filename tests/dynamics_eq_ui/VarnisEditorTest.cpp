// The Varnis EQ's editor: layout, the frequency graph's double-click and handle drags reaching the sound, the band
// strip and selector, and a graph that repaints only when something changed.

#include "dynamics_eq_ui/DynamicsUiSupport.h"

#include "effects/dynamics_eq/ParaEQ.h"
#include "effects/dynamics_eq/VarnisEditor.h"
#include "ui/VM_Slider.h"

using namespace quintara::test;

namespace
{
// The editor and the EQ share their state through the EQ: its bands, their parameters and
// selectedBand. Tests act on a view or a menu callback, call pump so that change messages reach
// the editor, and then check both sides. Parameters of a band are found through index functions
// such as gainIndexOf, and sound is checked by rendering a sine and measuring its tail. Editors
// are locals or held by local pointers, so they go before the fixture's effect.
struct VarnisEditorTest : public DynamicsUiTest
{
    EffectUnderTest fx{VarnisEQAP::internalType};
    VarnisEQAP& eq() { return *dynamic_cast<VarnisEQAP*> (fx.effect.get()); }

    int bandsInUse()
    {
        int n = 0;
        // Counts the bands by their inUse flag alone; a band that is in use but switched off is
        // still counted.
        for (auto* b : eq().bands)
            n += b->inUse.load() ? 1 : 0;
        return n;
    }

    /** The change messages of the EQ and the graph reach the editor. */
    void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }
};
} // namespace

TEST_F (VarnisEditorTest, FactoryEditorAndLayouts)
{
    std::unique_ptr<juce::Component> made (eq().createNativeUI());
    auto* ui = dynamic_cast<VarnisEditor*> (made.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getName(), "Para EQ UI");
    EXPECT_TRUE ((bool) ui->getProperties()["miniview"]);
    EXPECT_EQ (ui->getBounds(), juce::Rectangle<int> (0, 0, 800, 400));
    // The graph leaves a margin of 28 pixels on the right and at the bottom, and the band selector
    // sits in the lower one.
    EXPECT_EQ (ui->graph.getBounds(), juce::Rectangle<int> (0, 0, 772, 372));
    EXPECT_EQ (ui->bandSelector.getBounds(), juce::Rectangle<int> (0, 376, 20, 20));
    EXPECT_EQ (ui->columnToggle.getButtonText(), "<<");

    ui->setSize (799, 400);
    // One pixel below 800 the compact layout starts, and the graph takes the whole area.
    EXPECT_EQ (ui->graph.getBounds(), juce::Rectangle<int> (0, 0, 799, 400));
    // The last child is drawn in front, so the graph covers the controls that the compact layout
    // has no room for.
    EXPECT_EQ (ui->getIndexOfChildComponent (&ui->graph), ui->getNumChildComponents() - 1);
}

TEST_F (VarnisEditorTest, DoubleClickAddsABandThatShapesTheSound)
{
    VarnisEditor ui (&eq());
    auto& graph = ui.graph;
    const int before = bandsInUse();

    // A band at 1 kHz, 12 dB up.
    const float x = graph.getXforF (1000.0f);
    const float y = graph.getYforGain (12.0f);
    graph.mouseDoubleClick (mouseEventAt (graph, {x, y}));
    pump();
    const int added = eq().selectedBand.load();
    ASSERT_GE (added, 0);
    EXPECT_EQ (bandsInUse(), before + 1);
    EXPECT_EQ (graph.getFocusedFilter(), added);
    // The allowance covers the way from gain to pixel and back.
    EXPECT_NEAR (eq().getControlParameter (VarnisEQAP::gainIndexOf (added))->getParamValue(), 12.0f, 0.05f);

    // The other bands are moved out of the way so that only the new one acts at 1 kHz.
    for (int k = 0; k < VarnisEQAP::numBands; ++k)
        if (k != added)
            eq().bands[k]->enabled = false;
    // Settling comes after the other bands are switched off, so that the measurement starts from
    // the new state.
    fx.settle();
    const auto out = fx.render (sine (1000.0f, 0.1f, 48000));
    // The input's RMS is 0.1 / sqrt (2), about -23 dB. Subtracting it leaves the gain at 1 kHz, so
    // a boost of 12 dB shows as a tail near -11 dB.
    EXPECT_NEAR (tailDb (out, 9600) - 20.0f * std::log10 (0.1f / std::sqrt (2.0f)), 12.0f, 1.0f);

    // Dragging its handle down to 0 dB takes the boost away.
    const auto handle = graph.getFilterXY (added, true);
    graph.mouseDown (mouseEventAt (graph, handle));
    // x stays at the handle's own position, so the frequency is kept and the drag changes the
    // gain.
    graph.mouseDrag (mouseEventAt (graph, {handle.x, graph.getYforGain (0.0f)}, handle));
    graph.mouseUp (mouseEventAt (graph, {handle.x, graph.getYforGain (0.0f)}));
    EXPECT_NEAR (eq().getControlParameter (VarnisEQAP::gainIndexOf (added))->getParamValue(), 0.0f, 0.1f);
    const auto flat = fx.render (sine (1000.0f, 0.1f, 48000));
    EXPECT_NEAR (tailDb (flat, 9600) - 20.0f * std::log10 (0.1f / std::sqrt (2.0f)), 0.0f, 0.5f);
}

TEST_F (VarnisEditorTest, DoubleClickAtTheMiddleAddsAFlatBandAndNothingWhenAllAreInUse)
{
    VarnisEditor ui (&eq());
    auto& graph = ui.graph;
    // Half the height is the 0 dB line, which is why the new band must come in flat.
    graph.mouseDoubleClick (mouseEventAt (graph, {graph.getWidth() * 0.8f, graph.getHeight() / 2.0f}));
    const int added = eq().selectedBand.load();
    ASSERT_GE (added, 0);
    EXPECT_NEAR (eq().getControlParameter (VarnisEQAP::gainIndexOf (added))->getParamValue(), 0.0f, 0.01f);

    // With every band marked as in use, the double-click finds none to take, and the selection
    // must stay as it was.
    for (auto* band : eq().bands)
        band->inUse = true;
    const int selected = eq().selectedBand.load();
    graph.mouseDoubleClick (mouseEventAt (graph, {graph.getWidth() * 0.1f, graph.getHeight() * 0.2f}));
    EXPECT_EQ (eq().selectedBand.load(), selected);
}

TEST_F (VarnisEditorTest, BandStripActsOnTheSelectedBand)
{
    VarnisEditor ui (&eq());
    auto& strip = ui.bandControls;

    // Nothing selected: the strip changes nothing.
    ASSERT_EQ (eq().selectedBand.load(), -1);
    strip.removeButton.triggerClick();
    pump();
    // The effect starts with four bands in use, and all four must survive the click.
    EXPECT_EQ (bandsInUse(), 4);

    // The band list: a free band comes in at 800 Hz, on, selected.
    myMenuCallback (7, &ui.bandSelector);
    pump();
    // Menu items count from 1 and bands from 0, so item 7 brings in band 6.
    EXPECT_EQ (eq().selectedBand.load(), 6);
    EXPECT_TRUE (eq().bands[6]->inUse.load());
    EXPECT_TRUE (eq().bands[6]->enabled.load());
    EXPECT_NEAR (eq().getControlParameter (VarnisEQAP::freqIndexOf (6))->getParamValue(), 800.0f, 1.0f);
    // The strip's knobs are attached anew for each selected band; the Freq knob must now hold band
    // 6's own parameter.
    EXPECT_EQ (strip.freqKnob->getMidiParam(), eq().getControlParameter (VarnisEQAP::freqIndexOf (6)));

    // Peak to notch: the Gain knob goes and Freq and Q share the strip.
    ASSERT_TRUE (strip.gainKnob->isVisible());
    const int freqWidth = strip.freqKnob->getWidth();
    strip.typeBox.selectedIndex = 3;
    // The index is assigned directly, so the callback is called by hand to play the part of a
    // user's choice.
    strip.typeBox.onChange();
    // List position and stored type are numbered differently: entry 3 stands for type 4.
    EXPECT_EQ (eq().bands[6]->filterType.load(), 4);
    EXPECT_FALSE (strip.gainKnob->isVisible());
    EXPECT_GT (strip.freqKnob->getWidth(), freqWidth);

    // Slope on a high-pass band.
    strip.typeBox.selectedIndex = 1;
    strip.typeBox.onChange();
    // The synchronous notification runs the box's callback before this returns, so no pump is
    // needed ahead of the check.
    strip.orderBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_EQ (eq().bands[6]->numStages.load(), 8);
    EXPECT_FALSE (strip.gainKnob->isVisible());

    strip.removeButton.triggerClick();
    pump();
    EXPECT_FALSE (eq().bands[6]->inUse.load());
}

TEST_F (VarnisEditorTest, GraphRepaintsOnlyWhenSomethingChanged)
{
    VarnisEditor ui (&eq());
    OnDesktop shown (ui);
    pump();
    countRepaints (ui.graph, 10);
    // Delivered messages can ask for new repaints, so messages and frames are drained in two
    // rounds before silence is expected.
    pump();
    countRepaints (ui.graph, 10);
    EXPECT_EQ (countRepaints (ui.graph, 60), 0);

    eq().getControlParameter (VarnisEQAP::gainIndexOf (1))->setValueNotifyingHost (0.8f);
    // No messages are pumped between the parameter change and this count, so the graph has to show
    // the change without waiting for the message loop.
    EXPECT_GT (countRepaints (ui.graph, 3), 0);
    pump();
    countRepaints (ui.graph, 10);
    pump();
    EXPECT_EQ (countRepaints (ui.graph, 60), 0);
}

TEST_F (VarnisEditorTest, Snapshots)
{
    fx.settle();
    VarnisEditor ui (&eq());
    OnDesktop shown (ui);
    // Item 2 selects band 1, so the snapshots show the strip filled in.
    myMenuCallback (2, &ui.bandSelector);
    pump();
    for (int i = 0; i < 6; ++i)
    {
        fx.render (sine (300.0f + 500.0f * (float) i, 0.3f, 4800));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
        // Painting each round lets the graph take in the tone just rendered before the next one,
        // from 300 up to 2800 Hz.
        ui.createComponentSnapshot (ui.getLocalBounds());
    }
    saveSnapshot (ui, "VarnisEditor");
    saveSnapshot (ui.graph, "ParaFreqGraph");

    ui.columnToggle.setToggleState (true, juce::dontSendNotification);
    // The toggle was set without a notification, so its callback does not run and the new layout
    // has to be asked for here.
    ui.resized();
    saveSnapshot (ui, "VarnisEditor_Wide");
}
