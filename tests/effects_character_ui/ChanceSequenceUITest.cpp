#include "CharacterUiSupport.h"

#include "effects/character/ChanceSequenceUI.h"
#include "effects/character/Gater.h"
#include "effects/dynamics_eq/PanelDrawing.h"

#include <set>

using namespace charui;

namespace
{
struct ChanceEditor : public EditorTest
{
    ChanceEditor() { view.setSize (320, 150); }

    ProbabilitySequencer sequencer;
    ChanceSequenceUI view{&sequencer};
};

/** A component on which a header is drawn, with the palette of its own nesting level. */
struct HeaderPanel : public ColorShiftingComponent
{
    void paint (juce::Graphics& g) override
    {
        refreshColors();
        g.fillAll (juce::Colours::black);
        paintHeader (g, this, title, area);
    }
    juce::String title;
    juce::Rectangle<float> area;
};
} // namespace

TEST_F (ChanceEditor, ClicksSetTheStepUnderThePointerToTheChanceOfItsHeight)
{
    struct Case
    {
        juce::Point<float> at;
        int step;
        float chance;
    };
    const Case cases[] = {
        {{320.0f, 0.0f}, 15, 1.0f},   // the right edge is the last step, the top edge a sure step
        {{0.0f, 150.0f}, 0, 0.0f},    // the left edge is step 0, the bottom edge never fires
        {{100.0f, 75.0f}, 5, 0.5f},   // 100 / 320 * 16 = 5
        {{200.0f, 400.0f}, 10, 0.0f}, // below the component: chance 0
        {{200.0f, -40.0f}, 10, 1.0f}, // above it: chance 1
    };
    for (const auto& c : cases)
    {
        view.mouseDown (mouseEventAt (view, c.at));
        EXPECT_FLOAT_EQ (sequencer.getChance (c.step), c.chance) << c.at.toString();
    }
}

TEST_F (ChanceEditor, DragsOutsideTheWidthAreIgnoredUntilTheyComeBack)
{
    view.mouseDown (mouseEventAt (view, {10.0f, 150.0f}));
    const auto before = sequencer.getChance (0);
    view.mouseDrag (mouseEventAt (view, {-5.0f, 0.0f}, {10.0f, 150.0f}));
    view.mouseDrag (mouseEventAt (view, {330.0f, 0.0f}, {10.0f, 150.0f}));
    for (int i = 0; i < ProbabilitySequencer::numSteps; ++i)
        EXPECT_FLOAT_EQ (sequencer.getChance (i), i == 0 ? before : 0.0f);

    view.mouseDrag (mouseEventAt (view, {300.0f, 15.0f}, {10.0f, 150.0f}));
    EXPECT_FLOAT_EQ (sequencer.getChance (15), 0.9f);
}

TEST_F (ChanceEditor, APatternDrawnWithTheMouseDrivesTheGatersDraws)
{
    // The view edits the processor's own pattern: steps drawn at full height always fire, empty
    // steps never do, so only the drawn sixteenths ever become the fired step.
    EffectRig<GaterProcessor> rig;
    ChanceSequenceUI gaterView (&rig->sequencer);
    gaterView.setSize (320, 100);
    for (int step : {2, 6})
        gaterView.mouseDown (mouseEventAt (gaterView, {(step + 0.5f) * 20.0f, 0.0f}));
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ (rig->sequencer.getChance (i), (i == 2 || i == 6) ? 1.0f : 0.0f);

    std::set<int> firedSteps;
    rig.render (quintara::test::sine (44100, 440.0, 44100.0),
                [&] (int) { firedSteps.insert (rig->sequencer.currentStep.load()); });
    firedSteps.insert (rig->sequencer.currentStep.load());
    firedSteps.erase (-1);
    EXPECT_EQ (firedSteps, (std::set<int>{2, 6})); // one second at 120 bpm spans sixteenths 0 to 7
}

TEST_F (ChanceEditor, BarsFollowTheChancesAndTheFiredStepIsHighlighted)
{
    sequencer.setChance (3, 1.0f);
    sequencer.setChance (8, 0.5f);
    sequencer.currentStep = 8;
    const auto image = render (view);
    saveSnapshot (view, "ChanceSequenceUI");

    const float u = (320.0f - 8.0f) / 16.0f;
    auto barColumn = [&] (int i, int y) { return image.getPixelAt ((int) (4 + i * u + u / 2), y); };
    // Step 3 is full: its bar reaches near the top; step 0 (chance 0) shows only at the bottom.
    EXPECT_NE (barColumn (3, 20), barColumn (0, 20));
    // Step 8 is drawn in the highlight colour, brighter than an unfired bar of the same height would be.
    const auto highlight = view.findColour (StyleSheet::highlightColourId);
    const auto fired = barColumn (8, 100);
    EXPECT_LT (std::abs (fired.getHue() - highlight.getHue()), 0.08f);

    // Narrower than 80 pixels: nothing is painted.
    view.setSize (79, 150);
    const auto narrow = render (view);
    EXPECT_FALSE (drawsOtherThan (narrow, narrow.getBounds(), narrow.getPixelAt (0, 0)));
}

TEST_F (ChanceEditor, AnIdleViewDoesNotRepaint)
{
    // Transport stopped, no step firing, nobody clicking: over a second the timer finds nothing new.
    // The timer is ticked by hand: the window system's own exposes are not the view's doing.
    render (view);
    for (int tick = 0; tick < 30; ++tick)
        view.timerCallback();
    EXPECT_EQ (view.repaintsAsked, 0);

    // A chance changed elsewhere (a preset load) is shown at the next tick.
    sequencer.setChance (4, 0.7f);
    view.timerCallback();
    EXPECT_EQ (view.repaintsAsked, 1);
}

TEST_F (EditorTest, HeadersDrawUpperCaseTitlesInTheirPanelsColours)
{
    HeaderPanel outer;
    outer.setSize (200, 40);
    HeaderPanel inner;
    outer.addAndMakeVisible (inner);
    inner.setBounds (0, 0, 200, 40);
    inner.title = outer.title = "Pitch Shift";
    inner.area = outer.area = {0.0f, 10.0f, 200.0f, 20.0f};

    juce::Image image (juce::Image::RGB, 200, 40, true);
    {
        juce::Graphics g (image);
        outer.paint (g);
    }
    saveSnapshot (outer, "paintHeader");
    // The band is filled in the header colour (of the palette the paint took) and carries text in its middle only.
    const auto band = juce::Colours::black.overlaidWith (outer.findColour (StyleSheet::headerBandColourId));
    EXPECT_NEAR (image.getPixelAt (3, 20).getRed(), band.getRed(), 2);
    EXPECT_TRUE (drawsOtherThan (image, {70, 12, 60, 16}, band));
    EXPECT_FALSE (drawsOtherThan (image, {0, 0, 200, 9}, juce::Colours::black));

    // The text is the upper-case title: the same drawing as "PITCH SHIFT" given directly.
    juce::Image upper (juce::Image::RGB, 200, 40, true);
    {
        juce::Graphics g (upper);
        outer.title = "PITCH SHIFT";
        outer.paint (g);
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), upper.getPixelAt (x, y));

    // The nested panel's header uses its own shifted colours.
    juce::Image nested (juce::Image::RGB, 200, 40, true);
    {
        juce::Graphics g (nested);
        inner.paint (g);
    }
    EXPECT_NE (nested.getPixelAt (3, 20), image.getPixelAt (3, 20));

    // A band narrower than 20 pixels still gets its fill.
    outer.area = {0.0f, 10.0f, 12.0f, 20.0f};
    juce::Image small (juce::Image::RGB, 200, 40, true);
    {
        juce::Graphics g (small);
        outer.paint (g);
    }
    EXPECT_NEAR (small.getPixelAt (6, 20).getRed(), band.getRed(), 2);
}
