/*
 * Checks how nested ColorShiftingComponents derive their colours from their parents, and how often
 * SyncRepaintComponent and SyncRepaintProxy ask for a repaint. A panel takes its colours from its
 * direct parent, so refreshes have to run from the outermost panel inwards. The repaint tests call
 * vb_update by hand with simulated time, so their frame counts do not depend on a real display or
 * on the speed of the machine.
 */
#include "UiTestSupport.h"

#include "ui/ColorShiftingComponent.h"

using namespace uitest;

namespace
{
struct Panel : public ColorShiftingComponent
{
};

// Three panels nested in a plain component that holds the starting colours. These differ in hue,
// saturation and brightness, so a colour taken from the wrong one would show.
struct ColourBases : public UiTest
{
    ColourBases()
    {
        parent.setColour (StyleSheet::baseColourId, juce::Colour::fromHSV (0.6f, 0.5f, 0.8f, 1.0f));
        parent.setColour (StyleSheet::backgroundColourId, juce::Colour::fromHSV (0.3f, 0.4f, 0.7f, 1.0f));
        parent.setColour (StyleSheet::textColourId, juce::Colour::fromHSV (0.1f, 0.2f, 0.9f, 1.0f));
        parent.addAndMakeVisible (outer);
        outer.addAndMakeVisible (middle);
        middle.addAndMakeVisible (inner);
    }

    /** A parent paints before its children: refresh from the outside in. */
    void refreshAll()
    {
        outer.refreshColors();
        middle.refreshColors();
        inner.refreshColors();
    }

    juce::Component parent;
    Panel outer, middle, inner;
};
} // namespace

TEST_F (ColourBases, EachNestingLevelIsAStepDarkerAndMoreSaturated)
{
    refreshAll();
    const auto base = parent.findColour (StyleSheet::backgroundColourId);
    const auto innermost = inner.findColour (StyleSheet::backgroundColourId);
    // The factors cover three levels: 0.95 cubed is 0.857 and 1.01 cubed is 1.0303. The parent's
    // brightness of 0.7 thus ends near 0.6, its saturation of 0.4 near 0.412. The tolerances allow
    // for rounding to eight bits a channel at each level.
    EXPECT_NEAR (innermost.getBrightness() / base.getBrightness(), 0.857f, 0.01f);
    EXPECT_NEAR (innermost.getSaturation() / base.getSaturation(), 1.0303f, 0.03f);
    EXPECT_NEAR (innermost.getHue(), base.getHue(), 0.01f);

    // The framework widgets take the shifted text colour; labels lose their outline.
    const auto text = inner.findColour (StyleSheet::textColourId);
    EXPECT_EQ (inner.findColour (juce::Label::textColourId), text);
    EXPECT_EQ (inner.findColour (juce::TextEditor::highlightColourId), text.withAlpha (0.4f));
    EXPECT_EQ (inner.findColour (juce::Label::outlineColourId).getARGB(), 0u);
}

TEST_F (ColourBases, AnUnchangedBaseColourStopsTheRefreshAfterOneComparison)
{
    refreshAll();
    const auto background = inner.findColour (StyleSheet::backgroundColourId);
    // Red serves as a marker: a full refresh makes this outline transparent, so as long as it is
    // red the refresh has stopped early.
    inner.setColour (juce::Label::outlineColourId, juce::Colours::red);

    // Another colour of the parent changes but its base colour does not: nothing is taken over.
    parent.setColour (StyleSheet::backgroundColourId, juce::Colours::orange);
    refreshAll();
    EXPECT_EQ (inner.findColour (StyleSheet::backgroundColourId), background);
    EXPECT_EQ (inner.findColour (juce::Label::outlineColourId), juce::Colours::red);

    // A new base colour reaches every level at its next paint.
    parent.setColour (StyleSheet::baseColourId, juce::Colours::darkred);
    refreshAll();
    EXPECT_NE (inner.findColour (StyleSheet::backgroundColourId), background);
    EXPECT_EQ (inner.findColour (juce::Label::outlineColourId).getARGB(), 0u);
}

TEST_F (ColourBases, WithoutAParentNothingIsSet)
{
    Panel loose;
    loose.refreshColors();
    EXPECT_EQ (loose.hueShift, 0.0f);
    EXPECT_FALSE (loose.isColourSpecified (StyleSheet::baseColourId));
    EXPECT_FALSE (loose.isColourSpecified (juce::Label::outlineColourId));
}

TEST_F (ColourBases, PaletteCopyAndPositionalShift)
{
    const auto palette = StyleSheet::buildPalette (juce::Colours::darkcyan);
    Panel panel;
    panel.copyPalette (palette);
    EXPECT_EQ (panel.findColour (StyleSheet::baseColourId), palette.p1);
    EXPECT_EQ (panel.findColour (StyleSheet::darkBackgroundColourId), palette.p3);
    EXPECT_EQ (panel.findColour (StyleSheet::textColourId + 4), palette.p12);

    const auto monitor = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    panel.setBounds (monitor.getCentreX() - 50, monitor.getCentreY() - 50, 100, 100);
    ShownOnDesktop shown (panel);
    // With the panel's centre on the screen's centre the shift is zero. The tolerance is the shift
    // of two pixels at 0.15 per screen width, for centres that fall between pixels.
    EXPECT_NEAR (panel.getPositionalHueShift(), 0.0f, 0.15f * 2.0f / (float) monitor.getWidth());
    // The panel's centre now lies on the left edge, half a screen from the middle: 0.15 x 0.5 =
    // 0.075.
    panel.setTopLeftPosition (monitor.getX() - 50, monitor.getCentreY() - 50);
    EXPECT_NEAR (panel.getPositionalHueShift(), 0.075f, 0.002f);
}

//==================================================================================================
namespace
{
// Runs on a simulated clock: the throttle reads now, while the time passed to vb_update is a
// constant 0.0.
struct Graph : public SyncRepaintComponent
{
    Graph()
    {
        clock = [this] { return now; };
        setSize (100, 100);
    }

    /** Drives the callback for one second of a display at rate; returns the blanks that asked for a frame. */
    juce::Array<int> driveOneSecond (double rate)
    {
        juce::Array<int> framed;
        for (int blank = 0; blank < (int) rate; ++blank)
        {
            now += 1.0 / rate;
            // Cleared before each blank, so that a request counts for the blank that made it.
            frameDue = false;
            vb_update (0.0);
            if (frameDue)
                framed.add (blank);
        }
        return framed;
    }

    // Keeps running from one simulated second to the next, so the time of the last frame stays in
    // the past.
    double now = 100.0;
};
} // namespace

TEST_F (UiTest, VerticalBlankRepaintsAtMostMaxFpsAndNotWhileDisabledOrSwitchedOff)
{
    Graph graph;
    auto framed = graph.driveOneSecond (60.0);
    // Blanks are 16.7 ms apart. One comes too soon after a frame and the next, at 33.3 ms, is late
    // enough, which gives 30 frames two blanks apart.
    ASSERT_EQ (framed.size(), 30);
    for (int i = 1; i < framed.size(); ++i)
        EXPECT_EQ (framed[i] - framed[i - 1], 2);

    // The limit of 62.5 ms is exactly four blanks of 15.625 ms. A blank that lands on the limit
    // must count; waiting for the fifth would give about 13 frames instead of 16.
    graph.maxFps = 16.0f;
    EXPECT_EQ (graph.driveOneSecond (64.0).size(), 16);
    graph.maxFps = 40.0f;

    graph.setEnabled (false);
    EXPECT_TRUE (graph.driveOneSecond (60.0).isEmpty());
    graph.setEnabled (true);

    shared->noGraphPainting = true;
    EXPECT_TRUE (graph.driveOneSecond (60.0).isEmpty());
    shared->noGraphPainting = false;
    EXPECT_FALSE (graph.driveOneSecond (60.0).isEmpty());
}

TEST_F (UiTest, RepaintProxyThrottlesItsTargetByTheBlankTime)
{
    struct Target : public juce::Component
    {
    } target;
    SyncRepaintProxy proxy (&target);
    int frames = 0;
    for (int blank = 1; blank <= 60; ++blank)
    {
        // The proxy stores the time of a repaint it lets through, so a changed value counts as a
        // frame. Unlike Graph, it goes by the time passed in.
        const auto before = proxy.lastRepaintTime;
        proxy.vb_update (10.0 + blank / 60.0);
        frames += proxy.lastRepaintTime != before ? 1 : 0;
    }
    EXPECT_EQ (frames, 30);

    target.setEnabled (false);
    const auto last = proxy.lastRepaintTime;
    // Nine seconds after the last blank the throttle would let a frame through, so it is the
    // disabled target that holds it back.
    proxy.vb_update (20.0);
    EXPECT_EQ (proxy.lastRepaintTime, last);
}
