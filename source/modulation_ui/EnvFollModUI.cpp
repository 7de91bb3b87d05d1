/*
 * Shows what an envelope follower is doing and lets the user set how it does it. Both live views
 * take their numbers through readValues, once in a watch callback that reports whether the picture
 * would differ and again in paint. Painting the history also advances it: the picture moves on,
 * the last values are stored and the count of unchanged paints goes up, and the watch reads that
 * count to know when to stop. In the other direction, a drag on the range thumbs goes through
 * valueChanged into the modulator, while the knobs are tied to its parameters when the editor is
 * built.
 */
#include "modulation_ui/EnvFollModUI.h"

#include "modulation_ui/ADSRModUI.h"
#include "modulation_ui/CurveEditor.h"
#include "ui/Style.h"

namespace
{
/** The follower's displayed values, read from a reference to its current state (zeros without one). */
struct FollowerValues
{
    float output = 0.0f, held = 0.0f, peak = 0.0f;
};

// Output and held level are clamped because the history maps 0 to 1 straight onto pixel rows. The
// peak stays as it is, since both of its users pass it through levelToProportion first.
FollowerValues readValues (EnvFollMod& m)
{
    FollowerValues v;
    if (auto state = m.getCurrentState())
    {
        v.output = juce::jlimit (0.0f, 1.0f, state->getLastValue());
        v.held = juce::jlimit (0.0f, 1.0f, state->heldLevel);
        v.peak = state->peak;
    }
    return v;
}
} // namespace

EnvFollModUI::HistGraph::HistGraph (EnvFollMod* m)
    : mod (m)
    , watch (*this, 2, [this] (std::vector<float>& v)
             {
                 const auto values = readValues (*mod);
                 // While a change is still scrolling across, every look differs from the last.
                 const bool scrolling = steadyPaints < image.getWidth() / 2 + 1;
                 // The count is part of the list so that the list differs after each paint and
                 // asks for another. In an image 200 wide that lasts while steadyPaints is below
                 // 101, as 100 paints of 2 pixels push the last change out on the left. From then
                 // on the constant -1 takes its place, and with steady values the lists are equal.
                 v.insert (v.end(), {values.output, values.held, scrolling ? (float) steadyPaints : -1.0f});
             })
{
}

void EnvFollModUI::HistGraph::resized()
{
    // An image cannot have an empty side, so the old one is kept until the view has an area.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    // The scaled pixels are wiped on the next line: the call serves to get an image of the new
    // size, and the history starts again empty.
    image = image.rescaled (getWidth(), getHeight(), juce::Graphics::mediumResamplingQuality);
    image.clear (image.getBounds(), findColour (StyleSheet::darkBackgroundColourId));
}

void EnvFollModUI::HistGraph::paint (juce::Graphics& g)
{
    refreshColors();
    const auto values = readValues (*mod);
    const int iw = image.getWidth(), ih = image.getHeight();

    // Columns 2 to iw - 1 move to 0 to iw - 3, which leaves the last two columns free.
    image.moveImageSection (0, 0, 2, 0, iw - 2, ih);
    const int fresh = juce::jmin (3, iw);
    // The third column from the right holds the end of the previous segment. It is wiped as well,
    // because the new segment starts there from the last value and so joins on without a gap.
    image.clear ({iw - fresh, 0, fresh, ih}, findColour (StyleSheet::darkBackgroundColourId));
    {
        // The inner block ends this graphics context before the image is drawn to the screen
        // below.
        juce::Graphics ig (image);
        // Keeps a margin of 4 pixels at both ends: with ih at 100, 1 lands on row 4, 0.5 on row 50
        // and 0 on row 96.
        auto yOf = [ih] (float v) { return (1.0f - v) * (float) (ih - 8) + 4.0f; };
        ig.setColour (findColour (StyleSheet::highlightColourId));
        ig.drawLine ((float) (iw - 3), yOf (lastOutput), (float) (iw - 1), yOf (values.output), 1.0f);
        ig.setColour (findColour (StyleSheet::controlColourId));
        ig.drawLine ((float) (iw - 3), yOf (lastHeld), (float) (iw - 1), yOf (values.held), 1.0f);
    }
    // Must run before lastHeld and lastOutput are overwritten, or the values would compare equal
    // to themselves. The cap at the width stops the count from growing without end.
    steadyPaints = values.output == lastOutput && values.held == lastHeld ? juce::jmin (steadyPaints + 1, iw) : 0;
    lastHeld = values.held;
    g.setOpacity (1.0f);
    g.drawImage (image, getLocalBounds().toFloat());
    lastOutput = values.output;
    paintShine (g, this);
    paintEdgeShading (g, *this);
}

//==================================================================================================
EnvFollModUI::RangeTrigger::RangeTrigger (EnvFollMod* m)
    : mod (m)
    , watch (*this, RefreshClock::ticksPerSecond / 20, [this] (std::vector<float>& v)
             { v.insert (v.end(), {levelToProportion (readValues (*mod).peak), (float) getMinValue(), (float) getMaxValue()}); })
{
    setSliderStyle (juce::Slider::TwoValueVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setRange (-60.0, 0.0, 0.0);
    onDragStart = [this] { userDragging = true; };
    onDragEnd = [this] { userDragging = false; };
    // Both thumbs start at 0 and neither may pass the other, so the lower one goes first: an upper
    // value of -20 set before it would be held at 0 by the lower thumb. userDragging is still
    // false, so loading the window does not write it back.
    setMinValue (mod->envRange_min, juce::sendNotificationAsync, false);
    setMaxValue (mod->envRange_max, juce::sendNotificationAsync, false);
}

void EnvFollModUI::RangeTrigger::valueChanged()
{
    // Called at once for every drag step (the slider's own notification comes later, possibly
    // after the release, and would drop the last step).
    if (! userDragging)
        return;
    {
        const float lo = (float) getMinValue(), hi = (float) getMaxValue();
        float from = lo, to = hi;
        // Two thumbs at 0 open the window downwards to -1 and 0, as there is no room above. At -60
        // it becomes -60 to -59, and at -20 it becomes -20 to -19. The thumbs stay where the user
        // left them; the modulator's values alone are spread.
        if (! (lo < hi))
        {
            // Thumbs that meet still leave the follower a window to map.
            if (lo >= 0.0f)
                from = -1.0f, to = 0.0f;
            else if (lo <= -60.0f)
                from = -60.0f, to = -59.0f;
            else
                to = lo + 1.0f;
        }
        mod->envRange_min = from;
        mod->envRange_max = to;
        repaint();
    }
}

EnvFollModUI::RangeTrigger::~RangeTrigger() = default;

void EnvFollModUI::RangeTrigger::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));

    const float q = levelToProportion (readValues (*mod).peak);
    g.setColour (findColour (StyleSheet::controlColourId).withAlpha (0.66f));
    // Grows from the bottom: with q at 0.25 and a height of 200 the bar starts at 150 and is 50
    // high.
    g.fillRect (juce::Rectangle<float> (0.0f, (1.0f - q) * h, w, q * h));

    g.setColour (findColour (StyleSheet::textColourId));
    for (const double v : {getMinValue(), getMaxValue()})
    {
        // The inset of 2 pixels keeps the thick line visible at both ends of the scale: at a
        // height of 204, 0 dB is drawn at 2, -30 at 102 and -60 at 202.
        const float y = (1.0f - (float) valueToProportionOfLength (v)) * (h - 4.0f) + 2.0f;
        g.drawLine (2.0f, y, w - 2.0f, y, 2.5f);
    }
    paintShine (g, this);
}

//==================================================================================================
EnvFollModUI::EnvFollModUI (EnvFollMod* m)
    : AutoModUI (m)
    , follower (m)
    , attackSlider (&m->attackParam)
    , releaseSlider (&m->releaseParam)
    , attackSlopeSlider (&m->attackSlopeParam)
    , releaseSlopeSlider (&m->releaseSlopeParam)
    , syncSlider (&m->syncParam)
    , holdSlider (&m->holdParam)
    , history (m)
    , range (m)
{
    for (juce::Component* c : std::initializer_list<juce::Component*> {&history, &attackSlider, &releaseSlider,
                                                                       &attackSlopeSlider, &releaseSlopeSlider,
                                                                       &holdSlider, &range, &syncSlider})
        addAndMakeVisible (c);

    attackSlider.setTooltip ("Attack Time: How quickly the envelope follower responds to increasing volume.");
    releaseSlider.setTooltip ("Release Time: How quickly the envelope follower responds to decreasing volume.");
    holdSlider.setTooltip ("Smooth: Additional smoothing for the envelope follower output.");
    syncSlider.setTooltip ("Sync: Lock timing to host tempo.");
}

EnvFollModUI::~EnvFollModUI() = default;

void EnvFollModUI::paint (juce::Graphics& g)
{
    refreshColors();
    // findColour does not look at the parent by default, so colours set on the editor reach the
    // range view by this copy. It follows refreshColors to pass on the current ones.
    copyAllExplicitColoursTo (range);
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (10.0f, juce::Font::italic));
    g.drawText ("Range", juce::Rectangle<int> (range.getX() - 5, 0, range.getWidth() + 10, 20),
                juce::Justification::centred, true);
}

void EnvFollModUI::resized()
{
    const int W = getWidth(), H = getHeight();
    range.setBounds (5, 22, 20, H - 40);
    const int x = range.getRight() + 10;
    history.setBounds (x + 10, 0, W - x - 10, H / 2);
    const int y = H / 2 + 4;
    // The slope knobs under the first two keep inside the editor: the cells give up height first.
    const int cell = juce::jlimit (0, 50, H - y - 28);
    const juce::Rectangle<int> attackCell (x, y, 50, cell), releaseCell (x + 54, y, 50, cell), holdCell (x + 108, y, 50, cell);
    attackSlider.setBounds (knobWithCaptionIn (attackCell));
    releaseSlider.setBounds (knobWithCaptionIn (releaseCell));
    holdSlider.setBounds (knobWithCaptionIn (holdCell));
    // An offset of 13 centres the 24 pixel knob under its 50 pixel cell.
    attackSlopeSlider.setBounds (attackCell.getX() + 13, attackCell.getBottom() + 4, 24, 24);
    releaseSlopeSlider.setBounds (releaseCell.getX() + 13, releaseCell.getBottom() + 4, 24, 24);
    syncSlider.setBounds (3 * W / 4, 3 * H / 4 - 20, 40, 40);
}
