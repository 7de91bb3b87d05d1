/*
 * Checks the level meter and the MIDI dots by reading pixels and state back from rendered images.
 * Most tests feed a constant level through a real audio node with play(), then draw the meter and
 * measure where the bar starts. Drawing is part of the mechanism: the hold markers move only as
 * frames are rendered, so the number and order of render() calls decide the expected values. The
 * fader tests work on the node's own volume parameter, and the last test sets a processor's MIDI
 * levels directly.
 */
#include "UiTestSupport.h"

#include "host/AudioNode.h"
#include "host/GainProcessor.h"
#include "ui/LevelIndicators.h"
#include "ui/VM_Slider.h"

using namespace uitest;

namespace
{
struct Meters : public UiTest
{
    Meters()
    {
        node.settleAtTargets();
        meter.setSize (30, 200);
    }

    /** Runs a constant level through the node long enough to fill its meters' windows (a tenth of
        a second). */
    void play (float level)
    {
        // A tenth of a second plus 100 spare samples, so the window is full even where the
        // division rounds down.
        juce::AudioBuffer<float> block (2, (int) shared->getSampleRate() / 10 + 100);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), level, block.getNumSamples());
        node.processAudio (block);
    }

    /** The first row from the top where the left bar's centre column is drawn. */
    static int barTop (const juce::Image& image)
    {
        // A quarter of the width is the middle of the left bar, column 7 of 30. A column without a
        // pixel over half opaque gives the image height, which reads as an empty bar.
        const auto x = image.getWidth() / 4;
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 128)
                return y;
        return image.getHeight();
    }

    // Declared before the meter, which keeps a pointer to it, so the node is built first and
    // destroyed last.
    AudioNode node{"out"};
    AudioLevelIndicator meter{&node, "out"};
};
} // namespace

TEST_F (Meters, FullScaleOnTheVolumeScaleReachesEightyOfEightySixAndFallsBackAfterSilence)
{
    ShownOnDesktop shown (meter);
    meter.setSliderVisible (false);
    EXPECT_EQ (meter.minDb, -80.0f);
    EXPECT_EQ (meter.maxDb, 6.0f);

    play (1.0f);
    const auto fullScale = render (meter);
    // Level 1.0 is 0 dB, 6 dB under the top of an 86 dB scale, so the bar starts near row 14 of
    // 200.
    EXPECT_NEAR (barTop (fullScale), 200.0f * 6.0f / 86.0f, 1.0f);
    EXPECT_NEAR (meter.peakHold[0], 80.0f / 86.0f, 1.0e-4f);

    // The peak at 80/86 of the scale lays red at (80/86 - 0.85) * 0.33 / 0.15 = 0.176 over the bar.
    const auto expected = meter.gradient.getColourAtPosition (99.5 / 200.0).overlaidWith (juce::Colours::red.withAlpha (0.1765f));
    // The centre of row 100 lies 99.5 pixels above the bottom, which is the gradient position used
    // above.
    const auto glowing = fullScale.getPixelAt (7, 100);
    EXPECT_NEAR (glowing.getRed(), expected.getRed(), 6);
    EXPECT_NEAR (glowing.getGreen(), expected.getGreen(), 6);
    EXPECT_NEAR (glowing.getBlue(), expected.getBlue(), 6);

    // Louder than the scale: the hold marker sits at the top, then falls by 5 % a frame.
    meter.maxDb = 0.0f;
    // Drawn only for its effect: the marker takes the new scale in paint, where 0 dB is now
    // exactly 1.0.
    render (meter);
    EXPECT_EQ (meter.peakHold[0], 1.0f);
    play (0.0f);
    for (int frame = 0; frame < 25; ++frame)
        render (meter);
    // Each of the 25 frames keeps 95 % of the marker's height: 0.95^25 = 0.277.
    EXPECT_NEAR (meter.peakHold[0], 0.277f, 0.001f);
    EXPECT_NEAR (meter.peakHold[1], 0.277f, 0.001f);
    EXPECT_EQ (barTop (render (meter)), 200) << "a silent bar and a marker in the gradient's clear foot";
}

TEST_F (Meters, ASilentMeterWithItsMarkersDownAsksForNoFrames)
{
    ShownOnDesktop shown (meter);
    double now = 1.0;
    meter.clock = [&now] { return now; };
    // Steps the hand-driven clock through display blanks at 60 Hz and counts those that ask for a
    // frame. The flag is cleared before each blank so that an old request is not counted again,
    // and the meter is drawn only when it asked, since drawing is what lets the markers fall.
    auto framesOver = [&] (int blanks)
    {
        int frames = 0;
        for (int i = 0; i < blanks; ++i)
        {
            now += 1.0 / 60.0;
            meter.frameDue = false;
            meter.vb_update (0.0);
            if (meter.frameDue)
            {
                ++frames;
                render (meter);
            }
        }
        return frames;
    };

    play (0.5f);
    EXPECT_GT (framesOver (10), 0);
    play (0.0f);
    // Ten seconds of blanks let the bar and markers come to rest; the count does not matter here.
    framesOver (60 * 10);
    EXPECT_FALSE (meter.isMoving());
    EXPECT_EQ (framesOver (60), 0);
    play (0.25f);
    EXPECT_GT (framesOver (10), 0);
}

TEST_F (Meters, TheFaderResetsToUnityOnlyWhereItsRangeHoldsZero)
{
    auto* fader = meter.slider.get();
    ASSERT_NE (fader, nullptr);
    EXPECT_EQ (fader->style, juce::Slider::LinearVertical);
    ShownOnDesktop shown (meter);

    node.volume.setParamValue (-30.0f);
    fader->mouseDoubleClick (mouseEventAt (*fader, {15.0f, 100.0f}));
    EXPECT_NEAR (node.volume.getParamValue(), 0.0f, 0.01f);

    // A drag on the fader follows the pointer's height.
    fader->mouseDown (mouseEventAt (*fader, {15.0f, 150.0f}));
    fader->mouseUp (mouseEventAt (*fader, {15.0f, 150.0f}));
    // The press is at 150 of 200 pixels from the top, so the normalised value is 1 - 150/200 =
    // 0.25.
    EXPECT_NEAR (node.volume.getValue(), 0.25f, 1.0e-4f);

    // A parameter entirely above zero keeps its own default.
    MidiParam cutoff ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    cutoff.setMaxRange (10.0f, 20.0f);
    cutoff.setDefaultValue (15.0f, false);
    const auto before = cutoff.getDefaultProportion();
    meter.addSliderParam (&cutoff, false);
    EXPECT_EQ (cutoff.getDefaultProportion(), before);
    EXPECT_EQ (meter.minDb, -80.0f);
    EXPECT_EQ (meter.maxDb, 6.0f);
    // The meter outlives the local cutoff, so the fader goes back to the node's volume before
    // cutoff is destroyed.
    meter.addSliderParam (&node.volume, true);
}

TEST_F (Meters, FaderShowsOnlyWhereItFitsAndANamelessMeterTakesTheParametersName)
{
    ShownOnDesktop shown (meter);
    EXPECT_TRUE (meter.slider->isVisible());
    meter.setSize (10, 200);
    EXPECT_FALSE (meter.slider->isVisible());
    meter.setSize (30, 30);
    EXPECT_FALSE (meter.slider->isVisible());
    // Back to a size where the fader fits, so that only setSliderVisible can be what hides it.
    meter.setSize (30, 200);
    meter.setSliderVisible (false);
    EXPECT_FALSE (meter.slider->isVisible());

    AudioLevelIndicator nameless (&node, {});
    EXPECT_EQ (nameless.getName(), "Volume");
    EXPECT_EQ (nameless.slider->label.getText(), "Volume");
}

TEST_F (Meters, SnapshotAtMinusSixDecibels)
{
    struct Backdrop : public juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleSheet::darkBackgroundColourId)); }
    } frame;
    frame.setSize (30, 200);
    frame.addAndMakeVisible (meter);
    ShownOnDesktop shown (frame);
    play (0.5f);
    saveSnapshot (frame, "AudioLevelIndicator");
    // Renders the meter alone, because the frame's opaque fill would count as bar from row 0.
    // Level 0.5 is about -6 dB, 12 dB under the top: row 28.
    EXPECT_NEAR (barTop (render (meter)), 200.0f * (6.0f + 6.0f) / 86.0f, 1.5f);
}

TEST_F (UiTest, MidiActivityLightsItsDotsFromTheBottomUp)
{
    GainProcessor fx;
    MidiLevelIndicator dots (&fx, false);
    dots.setSize (10, 80); // eight dots of 10 pixels
    fx.midiInLevel = 0.45f;
    // Differs from the input level on purpose: were the dots to follow the output, all eight would
    // light.
    fx.midiOutLevel = 1.0f;
    const auto image = render (dots);
    auto brightnessOfDot = [&image] (int k) { return image.getPixelAt (5, 80 - k * 10 + 5).getBrightness(); };
    for (int k = 1; k <= 3; ++k)
        EXPECT_GT (brightnessOfDot (k), 0.9f) << k;
    // 0.45 of eight dots is 3.6, so three are fully lit and the fourth shows the remaining 0.6.
    EXPECT_NEAR (brightnessOfDot (4), 0.6f, 0.1f);
    for (int k = 5; k <= 8; ++k)
        EXPECT_LT (brightnessOfDot (k), 0.05f) << k;
}
