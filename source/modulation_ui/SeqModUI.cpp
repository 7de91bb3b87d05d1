/*
 * Lets the user draw a step sequence with the mouse and shows it with its play position, above
 * knobs bound to the sequencer's parameters. A press or drag is turned into a position and a value
 * and written straight to the sequencer, which holds the only copy of the steps. The graph's
 * ticker samples the sequencer and compares the result with what the last paint stored, so changes
 * from elsewhere appear without a notification. Paint must therefore record the steps, hover and
 * position it shows on every path.
 */
#include "modulation_ui/SeqModUI.h"

#include "modulation_ui/CurveEditor.h"
#include "modulation_ui/ModSlots.h"
#include "ui/Style.h"

SeqModUI::ModGraph::ModGraph (SeqMod* m)
    : seqMod (m)
{
    ticker.start (50);
}

// The ticker's callback uses members that are destroyed before the ticker itself, so it is stopped
// while they still exist.
SeqModUI::ModGraph::~ModGraph() { ticker.stop(); }

void SeqModUI::ModGraph::updateAutoFromMouse() { updateAutoFromMouse (getMouseXYRelative()); }

void SeqModUI::ModGraph::updateAutoFromMouse (juce::Point<int> mouse)
{
    const int w = getWidth(), h = getHeight();
    // Both sizes are divisors below; an empty graph has no step to write.
    if (w <= 0 || h <= 0)
        return;
    // Past the right edge the last division is meant, not the first step the loop wraps to: the
    // position stays half a step short of the end (the sequencer rounds anything closer up).
    const float position = juce::jlimit (0.0f, 1.0f - 0.5f / 128.0f, (float) mouse.x / (float) w);
    // Screen y grows downward, so the top edge is +1 and the bottom -1: y = 25 in a height of 100
    // gives 2 * 0.75 - 1 = 0.5. Dragging outside the graph holds the nearest limit.
    const float value = 2.0f * juce::jlimit (0.0f, 1.0f, 1.0f - (float) mouse.y / (float) h) - 1.0f;
    // Every press and drag event marks the gesture as running; mouseUp is what ends it.
    seqMod->setGesturing (true);
    seqMod->setAutomationData (position, value);
    repaint();
}

void SeqModUI::ModGraph::mouseDown (const juce::MouseEvent& e) { updateAutoFromMouse (e.getPosition()); }

void SeqModUI::ModGraph::mouseDrag (const juce::MouseEvent& e) { updateAutoFromMouse (e.getPosition()); }

void SeqModUI::ModGraph::mouseUp (const juce::MouseEvent&) { seqMod->setGesturing (false); }

juce::Array<float> SeqModUI::ModGraph::sampleSteps() const
{
    juce::Array<float> steps;
    const int w = getWidth();
    if (w < 1)
        return steps;
    // One sample for every second pixel, so entry i belongs to x = 2 * i, which paint relies on. A
    // width of 100 gives 50 samples, the last at 98, so the position stays below 1.
    steps.add (seqMod->getAutoVal (0.0f));
    for (int x = 2; x < w; x += 2)
        steps.add (seqMod->getAutoVal ((float) x / (float) w));
    return steps;
}

void SeqModUI::ModGraph::timerCallback()
{
    // -1 stands for no play position and can't be mistaken for a real one; paint stores the same
    // value when inactive.
    const float position = ModSlots::isActive (*seqMod) ? seqMod->getCurrentPercentage() : -1.0f;
    const bool hover = isMouseOver (false);
    // The sampling comes last, so it is skipped when a cheaper test already asks for a repaint.
    // Hovering repaints on every tick because the highlight follows the pointer, and the change of
    // hover gives one more repaint to remove it.
    if (position != shownPosition || hover || hover != shownHover || sampleSteps() != shownSteps)
        repaint();
}

void SeqModUI::ModGraph::paint (juce::Graphics& g)
{
    refreshColors();
    const int w = getWidth(), h = getHeight();
    const float W = (float) w, H = (float) h;
    // Stored before any early return, or the ticker would keep finding a difference and repaint
    // without end.
    shownSteps = sampleSteps();
    shownHover = isMouseOver (false);

    juce::Path path;
    for (int i = 0; i < shownSteps.size(); ++i)
    {
        const float x = (float) (2 * i), y = -shownSteps.getUnchecked (i);
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }

    // The fit below divides by the path's width, and a single sample has none.
    if (w >= 20 && path.getBounds().getWidth() > 0.0f)
    {
        const auto background = findColour (StyleSheet::darkBackgroundColourId);
        g.setColour (background);
        g.fillRect (0, 0, w, h);

        // The two bare points at -1 and +1 stretch the copy's bounds to the full value range.
        // Without them a sequence with small steps would be scaled up to fill the graph. Only the
        // transform is taken from the copy; the points aren't drawn.
        auto copy = path;
        copy.startNewSubPath (0.0f, -1.0f);
        copy.startNewSubPath (0.0f, 1.0f);
        const auto F = copy.getTransformToScaleToFit (juce::Rectangle<float> (4.0f, 8.0f, W - 8.0f, H - 16.0f), false);
        auto fitted = path;
        fitted.applyTransform (F);
        // Sends value 0 through the same transform to find the baseline for the filled area: 50 in
        // a height of 100.
        float zx = 0.0f, z = 0.0f;
        F.transformPoint (zx, z);
        z = juce::jlimit (0.0f, H, z);

        paintCurveArea (g, fitted, z, W, H, background);
    }

    if (! ModSlots::isActive (*seqMod))
    {
        shownPosition = -1.0f;
        return;
    }

    const float p = seqMod->getCurrentPercentage();
    shownPosition = p;
    // Position 1 would wrap to the first step, so the value is read just below it. shownPosition
    // keeps the unclamped number, since that is what the ticker compares.
    const float v = seqMod->getAutoVal (juce::jlimit (0.0f, std::nextafter (1.0f, 0.0f), p));
    auto colour = juce::Colours::orange.withAlpha (0.55f);
    if (seqMod->isRecording())
        colour = seqMod->gesturing.load() ? juce::Colours::red.withAlpha (0.75f) : juce::Colours::orangered.withAlpha (0.66f);
    // Uses the curve's margins of 4 and 8 px, less the dot's radius of 2. With W = 208 and p = 0.5
    // the left edge is 102 and the centre 104.
    const float x = p * (W - 8.0f) + 4.0f - 2.0f, y = (0.5f - 0.5f * v) * (H - 16.0f) + 8.0f - 2.0f;
    g.setColour (colour);
    g.fillEllipse (x, y, 4.0f, 4.0f);
    g.setColour (colour.withAlpha (1.0f));
    g.drawEllipse (x, y, 4.0f, 4.0f, 1.0f);

    if (shownHover)
    {
        const int n = (int) seqMod->steps.getParamValue();
        if (n > 0)
        {
            const float bw = W / (float) n;
            const float mouseX = (float) getMouseXYRelative().x;
            // One column per step, from its value down to the bottom edge, with the one under the
            // pointer brighter. For 8 steps in 200 px, step 3 covers 75 up to but not including
            // 100, so neighbours don't both light up at a border.
            for (int k = 0; k < n; ++k)
            {
                const float left = (float) k / (float) n * W;
                const float top = (0.5f - 0.5f * seqMod->getAutoVal ((float) k / (float) n)) * H;
                g.setColour (juce::Colours::white.withAlpha (left <= mouseX && mouseX < left + bw ? 0.3f : 0.15f));
                g.fillRect (juce::Rectangle<float> (left, top, bw, H - top));
            }
        }
    }
    paintShine (g, this);
    paintEdgeShading (g, *this);
}

//==================================================================================================
SeqModUI::SeqModUI (SeqMod* m)
    : AutoModUI (m)
    , seqMod (m)
    , stepsSlider (&m->steps)
    , shapeSlider (&m->shape)
    , amtSlider (&m->amt)
    , destSlider (&m->dest)
    , lenSlider (&m->len)
    , skewSlider (&m->skew)
    , syncSlider (&m->syncParam)
    , rangeSlider (&m->rangeParam)
    , graph (m)
{
    for (auto* c : std::initializer_list<juce::Component*> {&graph, &lenSlider, &stepsSlider, &shapeSlider, &amtSlider,
                                                            &destSlider, &skewSlider, &syncSlider, &rangeSlider})
        addAndMakeVisible (c);
    for (auto* s : {&syncSlider, &rangeSlider})
        if (s->getName().isNotEmpty())
        {
            // The label is refreshed after the name is emptied, so it is rebuilt from the empty
            // name.
            s->setName ("");
            s->refreshLabel();
        }

    addAndMakeVisible (clearButton);
    clearButton.setButtonText ("X");
    clearButton.setTooltip ("Clear Automation: Reset all sequence steps to zero.");
    // Zero is the middle of the -1 to +1 range, so the curve becomes a flat centre line. No
    // repaint is asked for here: the graph's next tick sees the changed samples.
    clearButton.onClick = [this] { seqMod->clearAutomation (0.0f); };

    lenSlider.setTooltip ("Sequence Length: Adjust the number of bars or beats.");
    stepsSlider.setTooltip ("Divisions: Adjust the number of steps per beat.");
    shapeSlider.setTooltip ("Slope Shape: Choose the curve shape between steps.");
    amtSlider.setTooltip ("Slope Amount: Adjust the intensity of the slope curves.");
    destSlider.setTooltip ("Slope Anchor: Adjust the timing of the slope inflection point.");
    skewSlider.setTooltip ("Shape Control: Modulate the step sequence shape.");
    syncSlider.setTooltip ("Sync: Lock the sequence to host tempo.");
    rangeSlider.setTooltip ("Range: Adjust the vertical range of the sequence.");

    // JUCE ignores a second registration of the same listener, so an earlier one has to go first
    // for the new flag to count. With true, presses on the graph and knobs reach mouseDown too.
    removeMouseListener (this);
    addMouseListener (this, true);
}

SeqModUI::~SeqModUI() { graph.ticker.stop(); }

// For a press on the graph this runs after the graph's own handler, so the step is already written
// when the flag is cleared.
void SeqModUI::mouseDown (const juce::MouseEvent&) { seqMod->setWasRecorded (false); }

void SeqModUI::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // The graph leaves the knobs at least 45 px (their captions need a knob 36 px wide).
    graph.setBounds (0, 0, (int) W, juce::jmax (0, juce::jmin ((int) (0.6f * H), (int) H - 64)));
    // Three full columns and a half one for "Sync" and "Range": a width of 350 gives 100 each and
    // 50 left over.
    const float c = (float) ((double) W / 3.5);
    if (c < 10.0f)
    {
        clearButton.setBounds ({});
        return;
    }
    // The controls hang from the graph's bottom edge. At a height of 200 the graph ends at 120,
    // the slider row starts at 124 and the knobs at 139, 61 px high.
    const float t = (float) graph.getBottom() + 4.0f;
    const int row = (int) t, k = (int) c, below = (int) (t + 15.0f), knobH = (int) (H - t - 15.0f);
    lenSlider.setBounds (0, row, k, 15);
    stepsSlider.setBounds (knobWithCaptionIn ({0, below, k, knobH}));
    destSlider.setBounds (k, row, k, 15);
    amtSlider.setBounds (knobWithCaptionIn ({k, below, k, knobH}));
    shapeSlider.setBounds ((int) (2.0f * c), row, k, 15);
    skewSlider.setBounds (knobWithCaptionIn ({(int) (2.0f * c), below, k, knobH}));
    // "Sync" over "Range", both inside the editor: at the panels' sizes a side of half a column
    // put "Range" below the bottom edge.
    const int side = juce::jmax (0, juce::jmin ((int) (c / 2.0f - 2.0f), (int) ((H - t) / 2.0f) - 2));
    // At 350 x 200 the side is min(48, 36) = 36: "Sync" spans 124 to 160 and "Range" 162 to 198,
    // just inside the editor.
    syncSlider.setBounds ((int) (3.0f * c + 2.0f), row, side, side);
    rangeSlider.setBounds ((int) (3.0f * c + 2.0f), row + side + 2, side, side);

    // The column beside the knobs is never wide enough (W - 4c - 8 < 0), so the button takes the
    // graph's top-right corner: always visible, never on a knob.
    const float s = juce::jmin (W - 4.0f * c - 8.0f, c);
    if (s > 15.0f)
        clearButton.setBounds ((int) (W - s - 4.0f), row, (int) s, (int) s);
    else
        clearButton.setBounds ((int) W - 22, 4, 18, 18);
}
