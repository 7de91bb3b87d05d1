#include "ParameterControlsSupport.h"
#include "UiTestSupport.h"

#include "host/EffectHost.h"
#include "ui/WaveGeneratorUI.h"
#include "ui/XYControl.h"

#include <algorithm>
#include <cmath>

using namespace uitest;

namespace
{
struct Pads : public UiTest
{
    Pads() { pad.setSize (200, 200); }
    XY pad;
};

struct WaveGraphs : public UiTest
{
    WaveGraphs()
    {
        generator->waveType = waveSine;
        generator->triggerRefresh();
        EXPECT_TRUE (pumpUntil ([this] { return generator->renderer.isReady() && ! generator->currentWave.isEmpty(); }));
        EXPECT_TRUE (pumpUntil ([this] { return graph.waveSelector.selectedIndex == waveSine; }));
        graph.setSize (200, 100);
    }

    WaveGenerator::Ptr generator{new WaveGenerator()};
    WaveGeneratorGraph graph{generator};
};

/** Shows hasFrameToShow, which the refresh clock asks. */
struct ScrollingGraph : public WaveGeneratorGraph
{
    using WaveGeneratorGraph::WaveGeneratorGraph;
    using WaveGeneratorGraph::hasFrameToShow;
};

/** The picture a graph just made draws whole from its points, at the generator's present phase. */
juce::Image drawnWhole (WaveGenerator::Ptr generator, juce::Rectangle<int> size, MidiParam* x, MidiParam* y)
{
    WaveGeneratorGraph fresh{generator};
    fresh.setSize (size.getWidth(), size.getHeight());
    if (y != nullptr)
        fresh.linkXY (x, y);
    fresh.refreshGraph();
    return fresh.firstImage.createCopy();
}

/** How far picture a is from b, allowing each pixel of a to match b up to a pixel to either side (a
    scrolling picture moves by whole pixels): the mean of the closest difference over the colour
    channels, and the share of pixels whose closest match is off by more than a quarter of the range. */
std::pair<double, double> differenceOf (const juce::Image& a, const juce::Image& b)
{
    EXPECT_EQ (a.getBounds(), b.getBounds());
    const auto channelsApart = [] (juce::Colour p, juce::Colour q)
    {
        return std::max ({std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                          std::abs (p.getBlue() - q.getBlue())});
    };
    double sum = 0.0;
    int far = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            int closest = 255;
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < b.getWidth())
                    closest = std::min (closest, channelsApart (a.getPixelAt (x, y), b.getPixelAt (x + dx, y)));
            sum += closest;
            far += closest > 64 ? 1 : 0;
        }
    const auto pixels = (double) (a.getWidth() * a.getHeight());
    return {sum / pixels, far / pixels};
}

/** Refreshes the graph over a few frames of a wave moving a little at each, as a running one does. */
void runFrames (WaveGeneratorGraph& graph, WaveGenerator& generator, int frames = 6)
{
    for (int i = 0; i < frames; ++i)
    {
        generator.setCurrentAngle (generator.getCurrentAngle() + 0.05f);
        graph.refreshGraph();
    }
}

/** The wrapped angle the graph reads for its point i. */
float angleOf (int i, int n, float start, float span)
{
    auto a = std::fmod (start + (float) i / (float) (n - 1) * span, juce::MathConstants<float>::twoPi);
    return a < 0.0f ? a + juce::MathConstants<float>::twoPi : a;
}
} // namespace

TEST_F (Pads, PressAndDragMoveThePointUnderThePointerInsideGestures)
{
    auto* x = pad.xParam;
    auto* y = pad.yParam;
    ASSERT_NE (x, nullptr);
    EXPECT_EQ (x->getName (10), "X");
    EXPECT_EQ (y->getName (10), "Y");

    pad.mouseDown (mouseEventAt (pad, {50.0f, 50.0f}));
    EXPECT_NEAR (x->getValue(), 0.25f, 1.0e-5f);
    EXPECT_NEAR (y->getValue(), 0.75f, 1.0e-5f);
    EXPECT_TRUE (x->isGesturing());
    EXPECT_TRUE (y->isGesturing());
    EXPECT_TRUE ((bool) pad.pressed.getValue());

    pad.mouseDrag (mouseEventAt (pad, {260.0f, -30.0f}, {50.0f, 50.0f}));
    EXPECT_EQ (x->getValue(), 1.0f);
    EXPECT_EQ (y->getValue(), 1.0f);

    pad.mouseUp (mouseEventAt (pad, {260.0f, -30.0f}, {50.0f, 50.0f}));
    EXPECT_FALSE (x->isGesturing());
    EXPECT_FALSE (y->isGesturing());
    EXPECT_FALSE ((bool) pad.pressed.getValue());

    // A press at the left edge is the minimum, as the circle drawn at X times the width shows.
    pad.setXY (0.0f, 200.0f);
    EXPECT_EQ (x->getValue(), 0.0f);
    EXPECT_EQ (y->getValue(), 0.0f);
}

TEST_F (Pads, FollowsTheFirstTwoParametersOfAChain)
{
    EffectsHost chain (nullptr);
    chain.setDisplayName ("Synth Effects");
    auto* first = chain.getMidiParam (0);
    auto* second = chain.getMidiParam (1);
    EffectsReferencer::Ptr ref (new EffectsReferencer (&chain));

    pad.setFXRef (ref.get());
    EXPECT_EQ (pad.getName(), "Synth Effects");
    EXPECT_EQ (pad.xParam, first);
    EXPECT_EQ (pad.yParam, second);

    pad.mouseDown (mouseEventAt (pad, {150.0f, 150.0f}));
    pad.mouseUp (mouseEventAt (pad, {150.0f, 150.0f}));
    EXPECT_NEAR (first->getValue(), 0.75f, 1.0e-5f);
    EXPECT_NEAR (second->getValue(), 0.25f, 1.0e-5f);
    pad.setFXRef (nullptr);
}

TEST_F (Pads, Snapshot)
{
    pad.setXY (130.0f, 60.0f);
    Backdrop frame;
    frame.setSize (200, 200);
    frame.addAndMakeVisible (pad);
    saveSnapshot (frame, "XY");
    frame.removeChildComponent (&pad);
}

//==================================================================================================
TEST_F (WaveGraphs, DrawsOnePointPerPixelOverOneHundredSamplesEach)
{
    ASSERT_EQ (graph.points.size(), 200);
    generator->currentAngleChange = 0.0005f;
    generator->currentAngle = 1.0f;
    graph.refreshGraph();

    const auto span = 0.0005f * 100.0f * 200.0f; // 20,000 samples of phase advance
    const auto start = 1.0f - span / 2.0f;
    for (int i : {0, 57, 100, 199})
        EXPECT_NEAR (graph.points[i], -generator->getValueAt (angleOf (i, 200, start, span)), 1.0e-4f) << i;

    // The curve is scaled by a linked Y parameter: at its minimum it lies flat and nothing is filled.
    MidiParam x ("Freq", juce::NormalisableRange<float> (0.0f, 1.0f)), y ("Amp", juce::NormalisableRange<float> (0.0f, 1.0f));
    graph.linkXY (&x, &y);
    y.setParamValue (0.0f);
    graph.refreshGraph();
    for (auto p : graph.points)
        ASSERT_EQ (p, 0.0f);
    const auto background = graph.findColour (StyleSheet::darkBackgroundColourId);
    EXPECT_EQ (graph.firstImage.getPixelAt (100, 20), background);
    EXPECT_EQ (graph.firstImage.getPixelAt (100, 80), background);

    y.setParamValue (1.0f);
    generator->currentAngle = juce::MathConstants<float>::halfPi * 3.0f; // the sine's trough at the centre
    graph.refreshGraph();
    EXPECT_NE (graph.firstImage.getPixelAt (100, 80), background) << "the area under the zero line is filled";
}

TEST_F (WaveGraphs, PaintAsGraphLeavesNarrowComponentsAlone)
{
    juce::Component narrow;
    narrow.setSize (19, 50);
    juce::Image image (juce::Image::ARGB, 19, 50, true);
    juce::Graphics g (image);
    juce::Path curve;
    curve.startNewSubPath (0.0f, 0.0f);
    curve.lineTo (10.0f, 1.0f);
    EXPECT_TRUE (paintAsGraph (g, &narrow, curve, {-1.2f, 1.2f}, 0.0f, 0.0f).isIdentity());
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);

    narrow.setSize (100, 50);
    juce::Image wide (juce::Image::ARGB, 100, 50, true);
    juce::Graphics wg (wide);
    EXPECT_FALSE (paintAsGraph (wg, &narrow, curve, {-1.2f, 1.2f}, 0.0f, 0.0f).isIdentity());
}

TEST_F (WaveGraphs, TheSelectorSetsTheWaveAndFollowsItQuietly)
{
    int echoes = 0;
    graph.waveSelector.onChange = [&echoes] { ++echoes; };

    // The user picks the triangle from the selector's menu.
    VM_IconComboBox::myMenuCallback (waveTriangle + 1, &graph.waveSelector);
    EXPECT_TRUE (pumpUntil ([this] { return generator->waveType.load() == waveTriangle; }));
    EXPECT_TRUE (pumpUntil ([this] { return generator->renderer.isReady(); }));
    echoes = 0;

    // A preset sets another type: the selector shows it without sending it back.
    generator->waveType = waveSquare;
    generator->triggerRefresh();
    EXPECT_TRUE (pumpUntil ([this] { return graph.waveSelector.selectedIndex == waveSquare; }));
    EXPECT_EQ (echoes, 0);
}

TEST_F (WaveGraphs, TheSelectorShowsWhileThePointerIsOver)
{
    EXPECT_FALSE (graph.waveSelector.isVisible());
    EXPECT_EQ (graph.waveSelector.getPosition(), juce::Point<int> (168, 2));
    EXPECT_EQ (graph.waveSelector.getWidth(), 30); // its height follows its width
    graph.mouseEnter (mouseEventAt (graph, {50.0f, 50.0f}));
    EXPECT_TRUE (graph.waveSelector.isVisible());
    graph.mouseExit (mouseEventAt (graph, {250.0f, 50.0f}));
    EXPECT_FALSE (graph.waveSelector.isVisible());
}

TEST_F (WaveGraphs, Snapshot)
{
    generator->currentAngleChange = 0.0008f;
    generator->currentAngle = 2.0f;
    ShownOnDesktop shown (graph);
    graph.mouseEnter (mouseEventAt (graph, {50.0f, 50.0f}));
    render (graph);
    saveSnapshot (graph, "WaveGeneratorGraph");
}

TEST_F (WaveGraphs, AScrollingWaveLooksAsDrawnWholeAtEveryPhase)
{
    // Waves that run through the graph (a few cycles in its width, one, five) and one too slow to keep
    // a strip for, at phases across a cycle and at its wrap. Not compared: sharp corners a few pixels
    // apart, whose sampled heights differ between any two phases, and a band-limited square or saw,
    // which rings past the fitted range at its edges: drawn whole, its scale changes as they pass
    // through the width, which the strip's, fitted to the whole cycle, does not.
    struct Case
    {
        int wave;
        float angleChange;
    };
    for (auto c : {Case{waveSine, 0.0008f}, Case{waveTriangle, 0.0003f}, Case{waveSine, 0.002f}, Case{waveSine, 2.0e-6f}})
    {
        generator->waveType = c.wave;
        generator->triggerRefresh();
        ASSERT_TRUE (pumpUntil ([this] { return generator->renderer.isReady() && graph.waveSelector.selectedIndex == generator->waveType.load(); }));
        generator->currentAngleChange = c.angleChange;
        runFrames (graph, *generator);
        for (float phase : {0.0f, 0.3f, 2.0f, 4.4f, 6.28f})
        {
            generator->currentAngle = phase;
            graph.refreshGraph();
            const auto whole = drawnWhole (generator, graph.getLocalBounds(), nullptr, nullptr);
            const auto [mean, far] = differenceOf (graph.firstImage, whole);
            EXPECT_LT (mean, 2.0) << c.wave << " at " << phase;
            EXPECT_LT (far, 0.003) << c.wave << " at " << phase;
        }
    }
}

TEST_F (WaveGraphs, WhatTheScrollingPictureIsDrawnFromShowsAtTheNextFrame)
{
    generator->currentAngleChange = 0.0008f;
    MidiParam x ("Freq", juce::NormalisableRange<float> (0.0f, 1.0f)), y ("Amp", juce::NormalisableRange<float> (0.0f, 1.0f));
    graph.linkXY (&x, &y);
    y.setParamValue (1.0f);
    const auto looksWhole = [&] (const char* what)
    {
        graph.refreshGraph();
        const auto [mean, far] = differenceOf (graph.firstImage, drawnWhole (generator, graph.getLocalBounds(), &x, &y));
        EXPECT_LT (mean, 2.0) << what;
        EXPECT_LT (far, 0.003) << what;
    };
    runFrames (graph, *generator);
    looksWhole ("steady");

    y.setParamValue (0.4f);
    looksWhole ("a lower depth");
    runFrames (graph, *generator);

    generator->waveType = waveSquare;
    generator->triggerRefresh();
    ASSERT_TRUE (pumpUntil ([this] { return generator->renderer.isReady() && graph.waveSelector.selectedIndex == waveSquare; }));
    looksWhole ("another wave");
    runFrames (graph, *generator);

    graph.setSize (260, 90);
    looksWhole ("another size");
    runFrames (graph, *generator);

    generator->currentAngleChange = 0.0011f;
    looksWhole ("a faster rate");
}

TEST_F (WaveGraphs, AScrollingWaveAsksAFrameOnlyWhenItMovesAPixel)
{
    ScrollingGraph shownGraph{generator};
    shownGraph.setSize (200, 100);
    ShownOnDesktop shown (shownGraph);
    generator->currentAngleChange = 0.0008f;
    const auto radiansPerPixel = 0.0008f * 100.0f * 200.0f / 192.0f;
    for (int i = 0; i < 6; ++i)
    {
        generator->setCurrentAngle (generator->getCurrentAngle() + 0.05f);
        render (shownGraph);
    }
    // Between two pixels' phases, a little more than a tenth of one: no frame.
    generator->currentAngle = 40.0f * radiansPerPixel;
    render (shownGraph);
    shownGraph.hasFrameToShow(); // the clock's first look, which takes the indicators as drawn
    generator->setCurrentAngle (generator->getCurrentAngle() + 0.1f * radiansPerPixel);
    EXPECT_FALSE (shownGraph.hasFrameToShow());
    generator->setCurrentAngle (generator->getCurrentAngle() + radiansPerPixel);
    EXPECT_TRUE (shownGraph.hasFrameToShow());
}
