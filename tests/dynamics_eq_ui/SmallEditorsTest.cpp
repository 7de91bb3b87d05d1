// The envelope follower, MultiBand EQ, Multiband Compressor and graphic equaliser editors: layouts, their controls
// moved where a user moves them, and snapshots.

#include "dynamics_eq_ui/DynamicsUiSupport.h"

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/EnvFollowerUI.h"
#include "effects/dynamics_eq/EnvelopeFollower.h"
#include "effects/dynamics_eq/GraphicEQ.h"
#include "effects/dynamics_eq/GraphicEQUI.h"
#include "effects/dynamics_eq/LimiterEffect.h"
#include "effects/dynamics_eq/MBandCompressorUI.h"
#include "effects/dynamics_eq/MultiBandEQ.h"
#include "effects/dynamics_eq/MultiBandEQ_UI.h"
#include "effects/dynamics_eq/MultibandCompressor.h"

using namespace quintara::test;

// A test has the effect create its own editor, casts that to the expected class and stops there if
// the cast fails. Pointer events are then aimed at positions worked out from the layout, and their
// results are read from the effect's parameters; the MultiBand EQ test also compares rendered
// levels. The editor is held by a unique_ptr declared after the effect, so it is deleted while its
// processor still exists.
TEST_F (DynamicsUiTest, EnvelopeFollowerEditorLayout)
{
    EffectUnderTest fx{EnvFollowerProcessor::internalType};
    std::unique_ptr<juce::Component> made (fx.effect->createNativeUI());
    auto* ui = dynamic_cast<EnvFollowerUI*> (made.get());
    ASSERT_NE (ui, nullptr);
    ui->setSize (500, 250);
    ASSERT_EQ (ui->knobs.size(), 8);
    EXPECT_EQ (ui->graph.getBounds(), juce::Rectangle<int> (0, 0, 500, 125));
    // Eight knobs share the width: 500 / 8 is 62.5, laid out as 62.
    EXPECT_EQ (ui->knobs[0]->getWidth(), 62);
    // Knobs are placed at multiples of the whole-pixel width, so the last starts at 7 * 62 = 434
    // and four pixels stay free on the right.
    EXPECT_EQ (ui->knobs[7]->getBounds(), juce::Rectangle<int> (434, 125, 62, 125));

    // Without a threshold parameter the graph ignores the pointer.
    const auto before = fx.state();
    ui->graph.mouseDown (mouseEventAt (ui->graph, {10.0f, 10.0f}));
    ui->graph.mouseDrag (mouseEventAt (ui->graph, {10.0f, 100.0f}, {10.0f, 10.0f}));
    EXPECT_EQ (fx.state(), before);

    // The processor also hands out a graph without the knobs. The caller owns it, hence the
    // unique_ptr.
    std::unique_ptr<juce::Component> graph (dynamic_cast<EnvFollowerProcessor&> (*fx.effect).getGraph());
    EXPECT_NE (dynamic_cast<EnvGraph*> (graph.get()), nullptr);
    saveSnapshot (*ui, "EnvFollowerUI");
}

TEST_F (DynamicsUiTest, MultiBandEQEditorLayoutAndKnobs)
{
    EffectUnderTest fx{MultiBandEQProcessor::internalType};
    std::unique_ptr<juce::Component> made (fx.effect->createNativeUI());
    auto* ui = dynamic_cast<MultiBandEQ_UI*> (made.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getName(), "MultiBand EQ");
    EXPECT_EQ (ui->getBounds(), juce::Rectangle<int> (0, 0, 450, 250));
    // The view ends five pixels above the knobs, which start at 150.
    EXPECT_EQ (ui->spectrumView->getHeight(), 145);
    EXPECT_EQ (ui->lowKnob.getBounds(), juce::Rectangle<int> (0, 150, 112, 100));
    EXPECT_EQ (ui->hiKnob.getX(), 338); // 0.75 of 450, rounded

    // Dragging the "Low" knob down cuts the low band.
    fx.settle();
    // One second is rendered and the last 0.2 s measured, after the filters' onset has died away.
    // At 60 Hz that is 12 whole cycles, so no partial cycle disturbs the RMS.
    const auto before = tailDb (fx.render (sine (60.0f, 0.2f, 48000)), 9600);
    auto& knob = ui->lowKnob;
    const juce::Point<float> centre (56.0f, 50.0f);
    knob.mouseDown (mouseEventAt (knob, centre));
    // The pointer travels 280 pixels, far beyond the knob's height of 100, for a clear cut and not
    // a small step.
    knob.mouseDrag (mouseEventAt (knob, centre + juce::Point<float> (0.0f, 280.0f), centre));
    knob.mouseUp (mouseEventAt (knob, centre + juce::Point<float> (0.0f, 280.0f), centre));
    const auto after = tailDb (fx.render (sine (60.0f, 0.2f, 48000)), 9600);
    // A drop of 6 dB means that less than about half the amplitude is left.
    EXPECT_LT (after, before - 6.0f);

    // The spectrum needs a native window to draw, so the editor is shown before the audio below is
    // rendered.
    OnDesktop shown (*ui);
    for (int i = 0; i < 6; ++i)
    {
        fx.render (sine (300.0f + 400.0f * (float) i, 0.3f, 4800));
        // Pumping between blocks gives the view time to pick up each tone, from 300 to 2300 Hz,
        // before the next arrives.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
    }
    saveSnapshot (*ui, "MultiBandEQ_UI");
}

TEST_F (DynamicsUiTest, MultibandCompressorDisplayDragsSetTheBandThreshold)
{
    EffectUnderTest fx{MBandCompressorProcessor::internalType};
    auto& processor = dynamic_cast<MBandCompressorProcessor&> (*fx.effect);
    std::unique_ptr<juce::Component> made (processor.createNativeUI());
    auto* ui = dynamic_cast<MBandCompressorUI*> (made.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getBounds(), juce::Rectangle<int> (0, 0, 400, 200));
    auto& display = *ui->display;
    EXPECT_EQ (display.getBounds(), juce::Rectangle<int> (50, 20, 260, 120));

    const auto w = (float) display.getWidth();
    // The horizontal position is the threshold and the height picks the band: 130 of 260 gives
    // 0.5, and y 60 of 120 falls on the middle band. The drag works without a mouseDown before it.
    display.mouseDrag (mouseEventAt (display, {w / 2.0f, 60.0f}, {w / 2.0f - 5.0f, 60.0f}));
    auto* b = processor.compressorB.getControlParameter (CompressorProcessor::thresholdIndex);
    EXPECT_NEAR (b->getValue(), 0.5f, 1.0e-4f);
    // The display's index 1 must lead to the same threshold as compressorB, which ties the row
    // order to the processor's bands.
    EXPECT_NEAR (display.thresholdOf (1)->getValue(), 0.5f, 1.0e-4f);
    EXPECT_EQ (display.thresholdOf (1)->getName (100), "Mid Threshold");

    // Beyond the display's edges: the ends of the range, on the nearest row.
    display.mouseDrag (mouseEventAt (display, {w + 50.0f, 200.0f}, {w, 100.0f}));
    // x 310 is past the width of 260 and is held at 1.0; y 200 is below the height of 120 and
    // counts as the lowest row, compressorC.
    EXPECT_NEAR (processor.compressorC.getControlParameter (CompressorProcessor::thresholdIndex)->getValue(), 1.0f, 1.0e-4f);
    display.mouseDrag (mouseEventAt (display, {-20.0f, 10.0f}, {0.0f, 10.0f}));
    EXPECT_NEAR (processor.compressorA.getControlParameter (CompressorProcessor::thresholdIndex)->getValue(), 0.0f, 1.0e-4f);
    saveSnapshot (*ui, "MBandCompressorUI");
}

TEST_F (DynamicsUiTest, GraphicEqualizerColumnsFollowThePointer)
{
    EffectUnderTest fx{42};
    auto& processor = dynamic_cast<GraphicEQProcessor&> (*fx.effect);
    std::unique_ptr<juce::Component> made (processor.createNativeUI());
    auto* ui = dynamic_cast<GraphicEQUI*> (made.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getBounds(), juce::Rectangle<int> (0, 0, 450, 150));
    const int m = ui->sliders.size();
    // Two sliders come before the bands, so band k has slider k + 2 and, as the checks below rely
    // on, control parameter k + 2.
    ASSERT_EQ (m, 2 + processor.getNumBands());
    // The columns share the width of 450 less four pixels on each side, which leaves 442.
    const float a = 442.0f / (float) (m - 2);
    EXPECT_EQ (ui->sliders[2 + 5]->getX(), (int) (4.0f + 5.0f * a));
    // Slider 0 is not a band column and gets no width.
    EXPECT_EQ (ui->sliders[0]->getWidth(), 0);

    auto& first = *processor.getControlParameter (2);
    auto& last = *processor.getControlParameter (m - 1);
    ui->mouseDown (mouseEventAt (*ui, {2.0f, 15.0f}));
    // Height maps to value from the bottom up: y 15 of 150 gives 1 - 0.1 = 0.9. x 2 lies left of
    // the first column, which starts at 4, and still counts as that column.
    EXPECT_NEAR (first.getValue(), 0.9f, 1.0e-4f);
    ui->mouseDown (mouseEventAt (*ui, {449.0f, 135.0f}));
    // x 449 is beyond the last column's end at 446 and still sets the last band, to 1 - 135 / 150
    // = 0.1.
    EXPECT_NEAR (last.getValue(), 0.1f, 1.0e-4f);

    // A sweep sets each column it passes to the pointer's height.
    auto& column = *ui->sliders[10];
    const auto x = (float) column.getX() + 2.0f;
    ui->mouseDrag (mouseEventAt (*ui, {x, 30.0f}, {2.0f, 15.0f}));
    // getValue is the position from 0 to 1, here 1 - 30 / 150 = 0.8, whereas the check after the
    // double-click reads getParamValue, which is in dB.
    EXPECT_NEAR (processor.getControlParameter (10)->getValue(), 0.8f, 1.0e-4f);

    // A double-click on a column brings its band back to 0 dB.
    column.mouseDoubleClick (mouseEventAt (column, {3.0f, 20.0f}));
    EXPECT_NEAR (processor.getControlParameter (10)->getParamValue(), 0.0f, 1.0e-3f);

    fx.render (sine (700.0f, 0.3f, 9600));
    saveSnapshot (*ui, "GraphicEQUI");
}

TEST_F (DynamicsUiTest, LimiterEditorMovesAndFollowsTheEffectsParameters)
{
    EffectUnderTest fx{LimiterProcessor::typeNumber};
    std::unique_ptr<juce::Component> made (fx.effect->createNativeUI());
    auto* ui = dynamic_cast<LimiterEffectUI*> (made.get());
    ASSERT_NE (ui, nullptr);
    ui->setSize (120, 300);
    auto& control = ui->control;
    auto* attack = fx.effect->params[LimiterProcessor::attackIndex];
    auto* threshold = fx.effect->params[LimiterProcessor::thresholdIndex];

    // The knobs tell their values with their unit (what the strip writes under them and a screen reader reads).
    EXPECT_EQ (control.attackKnob.getTextFromValue (control.attackKnob.getValue()), "5 ms");
    EXPECT_EQ (control.releaseKnob.getTextFromValue (control.releaseKnob.getValue()), "200 ms");

    // Dragging the attack knob up moves the parameter (and so the limiter); the host moving the threshold
    // moves the bar.
    auto& knob = control.attackKnob;
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    knob.mouseDown (mouseEventAt (knob, centre));
    knob.mouseDrag (mouseEventAt (knob, centre - juce::Point<float> (0.0f, 60.0f), centre));
    knob.mouseUp (mouseEventAt (knob, centre - juce::Point<float> (0.0f, 60.0f), centre));
    EXPECT_GT (attack->getParamValue(), 5.5f);
    // Knob and parameter use the same unit, so their values can be compared without conversion.
    EXPECT_NEAR (attack->getParamValue(), (float) knob.getValue(), 1.0e-3f);

    // The host call takes a value from 0 to 1, so -10 dB goes through the parameter's own range
    // first.
    threshold->setValueNotifyingHost (threshold->getNormalisableRange().convertTo0to1 (-10.0f));
    // The bar follows by way of the message loop, so the test pumps until it arrives and does not
    // expect it at once.
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (control.thresholdBar.getValue() + 10.0) < 0.01; }));
    EXPECT_NEAR (threshold->getParamValue(), -10.0f, 1.0e-3f) << "showing the value must not write it back";

    // Loud noise drives the reduction meter.
    juce::AudioBuffer<float> loud (2, 4096);
    // A fixed seed gives the same noise, and so the same snapshot input, on each run. The samples
    // stay within 0.95 of zero.
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            loud.setSample (ch, i, 0.95f * (2.0f * random.nextFloat() - 1.0f));
    fx.render (loud);
    saveSnapshot (*ui, "LimiterEffectUI");
}
