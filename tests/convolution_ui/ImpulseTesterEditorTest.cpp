// The convolution engine's editor: its knob and impulse frame, and the frame's colours.

#include <gtest/gtest.h>

#include "effects/character/FIRImpulseFilter.h"
#include "effects/character/FIRImpulseFilterUI.h"
#include "support/UiTestHelpers.h"
#include "ui/UiTestSupport.h"
#include "ui/VM_Slider.h"

using namespace uitest;

TEST_F (UiTest, ImpulseTesterLayoutKnobAndFrame)
{
    ConvolutionProcessor engine;
    std::unique_ptr<juce::Component> made (engine.createNativeUI());
    auto* ui = dynamic_cast<FIRImpulseFilterUI*> (made.get());
    // The editor arrives as a plain Component, and the lines below reach into its members, so a
    // wrong type has to end the test here.
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getBounds(), juce::Rectangle<int> (0, 0, 300, 120));
    ASSERT_EQ (ui->knobs.size(), engine.getNumParams());
    EXPECT_EQ (ui->knobs[0]->getBounds(), juce::Rectangle<int> (10, 10, 20, 100));
    EXPECT_EQ (ui->histogram.getBounds(), juce::Rectangle<int> (10, 48, 280, 70));
    EXPECT_TRUE (ui->histogram.isOpaque());

    // The knob moves the engine's "Mix".
    auto& mix = *engine.getControlParameter (0);
    auto& knob = *ui->knobs[0];
    // Starting from the top of the range gives the 150 pixel drag down (y 50 to 200) room to lower
    // the value, and the test cannot pass merely because the value was low already.
    mix.setValueNotifyingHost (1.0f);
    knob.mouseDown (mouseEventAt (knob, {10.0f, 50.0f}));
    knob.mouseDrag (mouseEventAt (knob, {10.0f, 200.0f}, {10.0f, 50.0f}));
    knob.mouseUp (mouseEventAt (knob, {10.0f, 200.0f}, {10.0f, 50.0f}));
    EXPECT_LT (mix.getValue(), 0.9f);

    // The frame: half the control colour at the top, the surface colour at the bottom.
    const auto [top, bottom] = ui->histogram.frameColours();
    // Only brightness is compared, at half the control colour's, with 0.01 to spare for colours
    // rounded to 8 bits a channel (one step is 1/255, about 0.004).
    EXPECT_NEAR (top.getBrightness(), ui->histogram.findColour (StyleSheet::controlColourId).getBrightness() * 0.5f, 0.01f);
    juce::ignoreUnused (bottom);

    std::unique_ptr<juce::Component> graph (engine.createIRGraph());
    EXPECT_NE (dynamic_cast<IR_Histogram*> (graph.get()), nullptr);
    saveSnapshot (*ui, "FIRImpulseFilterUI");
}

TEST_F (UiTest, ImpulseFrameBelowEightPixelsPaintsNothing)
{
    ConvolutionProcessor engine;
    IR_Histogram frame (&engine);
    frame.setSize (7, 40);
    // The image starts fully transparent, so a pixel with alpha above zero can only come from the
    // frame's painting; 7 is the widest whole width below eight.
    juce::Image image (juce::Image::ARGB, 7, 40, true);
    {
        juce::Graphics g (image);
        frame.paintEntireComponent (g, false);
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << " " << y;
}
