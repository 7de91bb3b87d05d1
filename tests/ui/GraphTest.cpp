/*
 * Exercises two-parameter graphs and the stereo scope built on them, from binding and mouse input
 * to refreshing and the pixels that result. Small subclasses count refreshes or supply a known
 * flat picture, so the tests can tell a newly made picture from a cached one. Time comes from
 * replaceable clocks and the refresh clock is ticked by hand, so frame requests can be counted
 * without waiting. The scope tests feed two sample queues and check when they are drained and
 * where the points land. A last test compares cached layers with and without alpha pixel by pixel.
 */
#include "UiTestSupport.h"
#include "ui/CachedLayer.h"

#include "host/GainProcessor.h"
#include "ui/Goniometer.h"
#include "ui/RefreshClock.h"

#include <cmath>

using namespace uitest;

namespace
{
/** A graph that paints a flat picture and counts its refreshes. */
struct CountingGraph : public XY_Graph
{
    // An index of -1 leaves that axis without a parameter.
    explicit CountingGraph (InternalPlugin* p, int x = -1, int y = -1)
        : XY_Graph (p, x, y)
    {
        // Orange has full red and no blue, which lets the pixel checks tell the picture from the
        // background and from its grey form.
        firstImage.clear (firstImage.getBounds(), juce::Colours::orange);
    }
    void refreshGraph() override { ++refreshes; }
    int refreshes = 0;
};

struct Graphs : public UiTest
{
    Graphs()
    {
        // Asking for the index just past the end has to add a parameter, otherwise this loop would
        // not finish. Indices 0 to 3 exist afterwards.
        while (fx.getNumParams() < 4)
            fx.getMidiParam (fx.getNumParams());
    }
    GainProcessor fx;
};

/** Fills a queue with n samples of a sine of the given phase. */
void feed (LockFreeQueue& queue, int n, float amplitude, float phase, int offset = 0)
{
    std::vector<float> samples ((size_t) n);
    // The offset continues the wave across batches: a second batch of 300 starts at sample 300,
    // where the first one stopped.
    for (int i = 0; i < n; ++i)
        samples[(size_t) i] = amplitude * std::sin (0.05f * (float) (i + offset) + phase);
    queue.writeTo (samples.data(), n);
}
} // namespace

TEST_F (Graphs, LinkingByIndexGivesNoParameterOutsideTheArray)
{
    CountingGraph graph (&fx, 0, 1);
    EXPECT_EQ (graph.xParam.get(), fx.getControlParameter (0));
    EXPECT_EQ (graph.yParam.get(), fx.getControlParameter (1));

    graph.linkXY (&fx, 3, -1);
    EXPECT_EQ (graph.plugin.get(), &fx);
    EXPECT_EQ (graph.xParam.get(), fx.getControlParameter (3));
    EXPECT_EQ (graph.yParam.get(), nullptr);
    // The count itself is the first index past the end, so it must give null just as -1 does.
    graph.linkXY (&fx, 0, fx.getNumParams());
    EXPECT_EQ (graph.yParam.get(), nullptr);

    graph.linkXY (nullptr, 0, 0);
    EXPECT_EQ (graph.plugin.get(), nullptr);
    EXPECT_EQ (graph.xParam.get(), nullptr);
    EXPECT_EQ (graph.yParam.get(), nullptr);

    // Parameters that go away read as unbound.
    auto x = std::make_unique<MidiParam> ("X", juce::NormalisableRange<float> (0.0f, 1.0f));
    // The graph does not keep the parameter alive: once its owner resets it, the link reads as
    // null.
    graph.linkXY (x.get(), nullptr);
    x.reset();
    EXPECT_EQ (graph.xParam.get(), nullptr);
}

TEST_F (Graphs, PressAndDragSetTheParametersInsideGestures)
{
    CountingGraph graph (&fx, 2, 3);
    graph.setSize (200, 100);
    auto* x = fx.getControlParameter (2);
    auto* y = fx.getControlParameter (3);

    // Values are fractions of the size with Y counted upwards: 50 / 200 = 0.25 and 1 - 25 / 100 =
    // 0.75.
    graph.mouseDown (mouseEventAt (graph, {50.0f, 25.0f}));
    EXPECT_NEAR (x->getValue(), 0.25f, 1.0e-5f);
    EXPECT_NEAR (y->getValue(), 0.75f, 1.0e-5f);
    EXPECT_TRUE (x->isGesturing());
    EXPECT_TRUE (y->isGesturing());

    // The pointer is beyond the right and bottom edges, so the values stop at 1 and 0. The
    // gestures begun by the press stay open until the button is released.
    graph.mouseDrag (mouseEventAt (graph, {260.0f, 130.0f}, {50.0f, 25.0f}));
    EXPECT_EQ (x->getValue(), 1.0f);
    EXPECT_EQ (y->getValue(), 0.0f);
    graph.mouseUp (mouseEventAt (graph, {260.0f, 130.0f}, {50.0f, 25.0f}));
    EXPECT_FALSE (x->isGesturing());
    EXPECT_FALSE (y->isGesturing());

    // Without an X parameter the pointer changes nothing.
    graph.linkXY (nullptr, y);
    // This press lies at half height and would give 0.5, so a Y still at 0 shows that it was
    // ignored.
    graph.mouseDown (mouseEventAt (graph, {100.0f, 50.0f}));
    EXPECT_EQ (y->getValue(), 0.0f);
    EXPECT_FALSE (y->isGesturing());
}

TEST_F (Graphs, SmallOrSwitchedOffGraphsDoNotRefresh)
{
    CountingGraph graph (&fx, 0, 1);
    // Indicators could cover the sampled pixels.
    graph.showIndicators = false;
    ShownOnDesktop shown (graph);

    // Twenty pixels a side is enough for a refresh and 19 is not; below that the plain background
    // shows.
    graph.setSize (19, 19);
    const auto tiny = render (graph);
    EXPECT_EQ (graph.refreshes, 0);
    EXPECT_EQ (tiny.getPixelAt (9, 9), graph.findColour (StyleSheet::darkBackgroundColourId));

    graph.setSize (20, 20);
    const auto live = render (graph);
    EXPECT_EQ (graph.refreshes, 1);
    EXPECT_GT (live.getPixelAt (3, 3).getRed(), 200) << "the picture shows";

    // Switching the plugin off keeps the last picture and only drains its colour, so the refresh
    // count stays at 1.
    fx.enabledParam.setParamValue (0.0f);
    const auto off = render (graph);
    EXPECT_EQ (graph.refreshes, 1);
    const auto grey = off.getPixelAt (3, 3);
    EXPECT_LT (std::abs (grey.getRed() - grey.getBlue()), 12) << "the picture is shown desaturated";
    fx.enabledParam.setParamValue (1.0f);
}

TEST_F (Graphs, AGraphRepaintsOnlyWhenItsPictureOrAnIndicatorMoved)
{
    struct Picture : public XY_Graph
    {
        using XY_Graph::XY_Graph;
        void refreshGraph() override
        {
            ++renders;
            firstImage.clear (firstImage.getBounds(), colour);
        }
        // The inputs decide whether the picture is made again. The red channel is enough to tell
        // the two colours used here apart: 255 for orange, 0 for blue.
        void addPictureInputs (std::vector<float>& inputs) override { inputs.push_back ((float) colour.getRed()); }
        juce::Colour colour = juce::Colours::orange;
        int renders = 0;
    } graph (&fx, 0, 1);
    graph.setSize (100, 60);
    ShownOnDesktop shown (graph);
    double now = 10.0;
    // Reads the local time that the loop below advances, so no real time has to pass.
    graph.clock = [&now] { return now; };
    // A second of the process's refresh clock: the frames it asked the graph for.
    auto framesInASecond = [&]
    {
        int frames = 0;
        for (int i = 0; i < 60; ++i)
        {
            now += 1.0 / 60.0;
            // Cleared before each tick, so a request counts once and does not carry over into the
            // following ticks.
            graph.frameDue = false;
            RefreshClock::getInstance().tickNow();
            frames += graph.frameDue ? 1 : 0;
        }
        return frames;
    };

    // One request in sixty ticks although nothing was painted in between: a pending picture is not
    // asked for again.
    EXPECT_EQ (framesInASecond(), 1) << "the first picture";
    render (graph);
    EXPECT_EQ (framesInASecond(), 0) << "the same picture again";
    // A paint for another reason (a child's repaint, the window uncovered) shows the cached picture.
    render (graph);
    EXPECT_EQ (graph.renders, 1) << "inputs that did not change render nothing";
    graph.colour = juce::Colours::blue;
    EXPECT_EQ (framesInASecond(), 1) << "a new picture";
    render (graph);
    EXPECT_EQ (graph.renders, 2);
    // Parameter 0 is the graph's X, so this moves the indicator while the picture's own inputs
    // stay the same.
    fx.getControlParameter (0)->setValueNotifyingHost (0.8f);
    EXPECT_EQ (framesInASecond(), 1) << "the indicator moved";
    EXPECT_EQ (framesInASecond(), 0);
    fx.enabledParam.setParamValue (0.0f);
    EXPECT_EQ (framesInASecond(), 1) << "switched off: shown grey once";
    EXPECT_EQ (framesInASecond(), 0);
    fx.enabledParam.setParamValue (1.0f);
}

TEST_F (Graphs, ModulatedIndicatorsJoinedOnlyWhenApart)
{
    CountingGraph graph (nullptr);
    graph.firstImage.clear (graph.firstImage.getBounds(), juce::Colours::black);
    graph.setSize (200, 200);
    ShownOnDesktop shown (graph);
    MidiParam x ("X", juce::NormalisableRange<float> (0.0f, 1.0f)), y ("Y", juce::NormalisableRange<float> (0.0f, 1.0f));
    x.modColour = y.modColour = juce::Colours::red;
    graph.linkXY (&x, &y);
    x.updateValue (0.25f, false, 0.0);
    y.updateValue (0.5f, false, 0.0);

    auto redAt = [&graph] (int px, int py) { return (int) render (graph).getPixelAt (px, py).getRed(); };
    // Red levels before modulation, so that whatever is already drawn at these two pixels is not
    // mistaken for the circle or the line.
    const auto modulatedBefore = redAt (150, 100);
    const auto betweenBefore = redAt (100, 100);

    // The plain indicator sits at 0.25, pixel 50, and the modulated one at 0.25 + 0.5 = 0.75,
    // pixel 150. Pixel 100 lies halfway between them, where the joining line passes.
    x.getParam()->visualModValue = 0.5f;
    x.getParam()->setModScalar (0, 0.5f);
    ASSERT_TRUE (x.isAutomating());
    EXPECT_GT (redAt (150, 100), modulatedBefore + 50) << "a circle at the modulated position";
    EXPECT_GT (redAt (100, 100), betweenBefore + 15) << "a line joins the two";
}

//==================================================================================================
namespace
{
struct Scopes : public UiTest
{
    Scopes()
    {
        left->setTotalSize (1000);
        right->setTotalSize (1000);
        scope.setSize (200, 200);
    }
    // Declared before the scope because members are initialised in order and the scope is built
    // from both queues.
    LockFreeQueue::Ptr left{new LockFreeQueue()}, right{new LockFreeQueue()};
    Goniometer scope{left, right};
};
} // namespace

TEST_F (Scopes, PlotsOnlyWhenTwentySamplesWaitAndMonoLiesOnTheDiagonal)
{
    ShownOnDesktop shown (scope);
    EXPECT_EQ (scope.firstImage.getWidth(), 200);

    // One sample short of a plot: the refresh must leave all 19 in the queue for the next one.
    const float few[19] = {};
    left->writeTo (few, 19);
    right->writeTo (few, 19);
    scope.refreshGraph();
    EXPECT_FALSE (scope.showSecondImage);
    EXPECT_EQ (left->getNumReady(), 19);

    // Together with the 19 zeros still waiting this makes 59 samples a channel, all taken by one
    // refresh.
    std::vector<float> half (40, 0.5f);
    left->writeTo (half.data(), 40);
    right->writeTo (half.data(), 40);
    scope.refreshGraph();
    EXPECT_TRUE (scope.showSecondImage);
    EXPECT_EQ (left->getNumReady(), 0);
    EXPECT_EQ (right->getNumReady(), 0);

    // Left 0.5 and right 0.5: an eighth of the image right of and below the centre.
    const auto& front = scope.secondImage;
    // An eighth of 200 is 25, which puts the point at 100 + 25 on both axes. Its mirror image at x
    // = 75 must stay empty, as equal channels leave the other diagonal untouched.
    EXPECT_GT (front.getPixelAt (125, 125).getAlpha(), 200);
    EXPECT_EQ (front.getPixelAt (75, 125).getAlpha(), 0);
    EXPECT_GT (scope.levelAverage, 0.0f);
}

TEST_F (Scopes, AsksForFramesOnlyWhileSamplesWait)
{
    double now = 0.0;
    // Each reading moves the time on by 0.05, so successive updates never see the same moment.
    scope.clock = [&now] { return now += 0.05; };
    scope.frameDue = false;
    scope.vb_update (0.0);
    EXPECT_FALSE (scope.frameDue);
    // Exactly twenty samples a channel, the smallest batch that gets plotted.
    feed (*left, 20, 0.5f, 0.0f);
    feed (*right, 20, 0.5f, 0.0f);
    scope.vb_update (0.0);
    EXPECT_TRUE (scope.frameDue);
}

TEST_F (Scopes, DrainsALongBatchAndKeepsItsImageSizeBelowOneHundred)
{
    // The channels hold different amounts on purpose: the 100 extra samples on the right must not
    // stay behind, or later left and right samples would be paired out of step.
    feed (*left, 500, 0.7f, 0.0f);
    feed (*right, 600, 0.7f, 1.0f);
    scope.refreshGraph();
    EXPECT_EQ (scope.leftSamples.size(), 500);
    EXPECT_EQ (left->getNumReady(), 0);
    EXPECT_EQ (right->getNumReady(), 0);

    // A width of 99 is enough to keep the old 200 pixel image, whatever the height; 100 by 100 is
    // accepted again.
    scope.setSize (99, 150);
    EXPECT_EQ (scope.firstImage.getWidth(), 200);
    scope.setSize (100, 100);
    EXPECT_EQ (scope.firstImage.getWidth(), 100);
}

TEST_F (Scopes, ClickWithoutLinkedParametersChangesNothingAndSnapshot)
{
    // The scope has no parameters bound, so press and release both have to cope with null links.
    scope.mouseDown (mouseEventAt (scope, {50.0f, 50.0f}));
    scope.mouseUp (mouseEventAt (scope, {50.0f, 50.0f}));
    EXPECT_EQ (scope.xParam.get(), nullptr);

    ShownOnDesktop shown (scope);
    for (int frame = 0; frame < 12; ++frame)
    {
        // Twelve batches of 300 exceed the 1000 set for each queue, so they go in one frame at a
        // time with a render after each. The right channel runs a quarter period ahead, which
        // turns the plot into a circle.
        feed (*left, 300, 0.8f, 0.0f, frame * 300);
        feed (*right, 300, 0.8f, juce::MathConstants<float>::halfPi, frame * 300);
        render (scope);
    }
    saveSnapshot (scope, "Goniometer");
}

// A layer that starts with an opaque fill is kept without alpha and copied when drawn: what it puts
// on the screen is what the same layer kept with alpha and blended puts there.
TEST (CachedLayerTest, AnOpaqueLayerDrawsTheSamePixelsAsOneWithAlpha)
{
    const std::vector<float> inputs {1.0f};
    CachedLayer opaque, withAlpha;
    // The last argument asks for an image without alpha; leaving it out keeps the alpha channel.
    ASSERT_TRUE (opaque.needsDrawing (90, 60, inputs, true));
    ASSERT_TRUE (withAlpha.needsDrawing (90, 60, inputs));
    EXPECT_FALSE (opaque.image.hasAlphaChannel());
    for (auto* layer : {&opaque, &withAlpha})
    {
        juce::Graphics g (layer->image);
        // This fill covers the whole layer, which is what allows it to be kept without alpha.
        g.fillAll (juce::Colour (0xff202830));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x80ff8040), 0.0f, 0.0f, juce::Colour (0x1040c0ff), 90.0f, 60.0f, false));
        // Fractional edges over a translucent gradient give partly covered pixels, where a
        // difference in blending would show first.
        g.fillEllipse (5.3f, 4.7f, 70.0f, 41.0f);
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.drawText ("-12 dB", 10, 30, 60, 20, juce::Justification::centred);
    }
    EXPECT_FALSE (opaque.needsDrawing (90, 60, inputs, true)) << "kept while its inputs stay";

    const auto drawnOver = [] (const juce::Image& layer)
    {
        juce::Image screen (juce::Image::ARGB, 100, 70, true);
        juce::Graphics g (screen);
        g.fillAll (juce::Colour (0xff405060));
        // The offset leaves a border of background round the 90 by 60 layer, so the comparison
        // covers its edges too.
        g.drawImageAt (layer, 4, 3);
        return screen;
    };
    const auto a = drawnOver (opaque.image), b = drawnOver (withAlpha.image);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << ", " << y;
}
