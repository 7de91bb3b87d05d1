/*
 * Draws a dynamics processor in two ways: its levels and gain over time, and its editable
 * input-to-output curve. HistoryGraph passes the processor's queues to its base class and adds the
 * colours, the gain scale and a glow that follows the output level. CurveGraph turns mouse and key
 * edits into changes of the selected bank's nodes; refreshCurve then sorts them, rebuilds the
 * outline and hands the processor a table sampled from the same curve. The nodes are shared with
 * the processor, so they are used under the bank's lock. Both graphs keep plain pointers to the
 * processor, which must outlive them.
 */
#include "effects/dynamics_eq/LumbracGraphs.h"

#include <cmath>

#include "effects/dynamics_eq/Shaper.h"
#include "ui/DirectDraw.h"

HistoryGraph::HistoryGraph (LumbracAP* p)
    : LevelHistoryGraph ({p, p->inLevelQueue.get(), p->outLevelQueue.get(), p->gainQueue.get(), &p->historyRate}, 0.15f, 9,
                         50.0f, 10.0f),
      shaper (p)
{
    reader.reset (shaper != nullptr ? &shaper->outNode : nullptr);
}

HistoryGraph::~HistoryGraph() = default;

// Maps a gain in dB to a height above the separator, linear from +60 at the top to -60 at the
// bottom, with values beyond held at the ends. With the separator at 200, +60 gives 4, 0 gives 4 +
// 180 * 0.5 = 94 and -60 gives 184.
float HistoryGraph::get_Y_for_GR (float g) const
{
    const auto t = getSeparatorY();
    const auto f = g < -60.0f ? 1.0f : 1.0f - (juce::jmin (g, 60.0f) + 60.0f) / 120.0f;
    // The upper limit is raised to at least 0, because jlimit needs its bounds in order even when
    // the separator lies above the top edge.
    return juce::jlimit (0.0f, juce::jmax (0.0f, t), 4.0f + (t - 20.0f) * f);
}

// Turns the output level into 0 to 1 over the range -60 to 0 dB: a level of 0.1 is -20 dB and
// gives 40 / 60 = 0.67.
float HistoryGraph::glowLevel() const
{
    const auto level = shaper->outNode.getOutputLevel (-1);
    // Written as a negated comparison so that a NaN leaves here too, as silence does, before the
    // logarithm.
    if (!(level > 0.0f))
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, (juce::jmax (-100.0f, 20.0f * std::log10 (level)) + 60.0f) / 60.0f);
}

bool HistoryGraph::wantsFrame() const
{
    // The glow moves in steps a viewer can see; smaller changes wait for the next frame with new points.
    return std::abs (glowLevel() - paintedGlow) > 0.01f;
}

// The traces are layered back to front: input fill and line, output fill and line, then the gain
// line on top of them all.
void HistoryGraph::drawTraces (juce::Graphics& g, const juce::Path& inShape, const juce::Path& inPath,
                               const juce::Path& outShape, const juce::Path& outPath, const juce::Path& gainPath)
{
    const auto h = (float) getHeight();
    const auto deep = findColour (StyleSheet::darkBackgroundColourId);
    // A vertical five-colour gradient over the full height. Its three inner stops lie close
    // together, at 69, 72 and 75 percent, so the colour turns sharply there instead of blending
    // evenly from top to bottom.
    auto gradient = [h] (juce::Colour c0, juce::Colour c1, juce::Colour c2, juce::Colour c3, juce::Colour c4) {
        juce::ColourGradient cg (c0, 0.0f, 0.0f, c4, 0.0f, h, false);
        cg.addColour (0.69, c1);
        cg.addColour (0.72, c2);
        cg.addColour (0.75, c3);
        return cg;
    };

    const auto b = findColour (StyleSheet::surfaceColourId).withRotatedHue (-0.07f).withMultipliedSaturation (0.8f);
    g.setGradientFill (gradient (b.withMultipliedBrightness (0.4f), b.withMultipliedBrightness (0.3f), b.withMultipliedBrightness (0.1f),
                                 b.withMultipliedBrightness (0.0f), deep.withAlpha (0.0f)));
    g.fillPath (inShape);
    g.setGradientFill (gradient (b.withMultipliedBrightness (0.5f).withRotatedHue (0.1f).withMultipliedLightness (0.8f),
                                 b.withMultipliedBrightness (0.9f).withRotatedHue (0.05f), b.withMultipliedBrightness (1.3f), b,
                                 b.withBrightness (0.0f)));
    g.strokePath (inPath, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    const auto c = findColour (StyleSheet::controlColourId).withRotatedHue (0.02f).withAlpha (0.5f);
    g.setGradientFill (gradient (c.withRotatedHue (-0.02f), c.withRotatedHue (-0.02f).withMultipliedBrightness (1.2f), c,
                                 c.withRotatedHue (0.07f).withMultipliedBrightness (0.4f).withAlpha (0.25f), deep.withAlpha (0.25f)));
    g.fillPath (outShape);
    const auto d = findColour (StyleSheet::controlColourId).withRotatedHue (0.06f).withMultipliedLightness (0.6f);
    g.setGradientFill (gradient (d.withBrightness (0.8f).withRotatedHue (0.07f), d.withBrightness (0.8f).withRotatedHue (0.03f),
                                 d.withBrightness (1.0f), d.withBrightness (0.6f).withRotatedHue (-0.1f), deep.withAlpha (0.0f)));
    g.strokePath (outPath, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    const auto accent = findColour (StyleSheet::highlightColourId);
    g.setGradientFill (juce::ColourGradient (accent, 0.0f, 0.0f, accent.withRotatedHue (0.1f).withMultipliedLightness (1.5f), 0.0f,
                                             getSeparatorY(), false));
    g.strokePath (gainPath, juce::PathStrokeType (0.7f));
}

void HistoryGraph::paintBackground (juce::Graphics& g)
{
    // The level is read once and remembered as painted: wantsFrame compares against what is really
    // on screen, so slow drifts add up until they pass its threshold.
    const auto v = glowLevel();
    paintedGlow = v;
    const auto t = getSeparatorY();
    const auto deep = findColour (StyleSheet::darkBackgroundColourId).withAlpha (0.0f);
    // Transparent at the separator and at the bottom, with the tint halfway between. Outside its
    // two ends a gradient keeps its end colour, so fillAll leaves the part above the separator
    // untouched.
    juce::ColourGradient glow (deep, 0.0f, t, deep, 0.0f, (float) getHeight(), false);
    glow.addColour (0.5, findColour (StyleSheet::surfaceColourId)
                             .withBrightness (0.6f)
                             .withSaturation (0.7f)
                             .withRotatedHue (0.1f * v)
                             .withMultipliedLightness (1.0f + 0.3f * v)
                             .withAlpha (0.66f));
    g.setGradientFill (glow);
    g.fillAll();
}

// Reports the level that paintBackground depends on, taken from the same glowLevel, so the two
// must stay in step if the background comes to depend on more.
void HistoryGraph::addBackgroundInputs (std::vector<float>& inputs)
{
    inputs.push_back (glowLevel());
}

void HistoryGraph::paintGainScale (juce::Graphics& g)
{
    drawGainLine (g, -3.0f, 0.2f);
    drawGainLine (g, 3.0f, 0.2f);
    for (auto v : {6.0f, 9.0f, 12.0f, 18.0f, 24.0f, 36.0f, 48.0f, 60.0f})
    {
        drawGainLine (g, -v, 0.1f);
        drawGainLine (g, v, 0.1f);
    }

    g.setColour (findColour (StyleSheet::highlightColourId).withMultipliedBrightness (1.2f));
    const auto zeroTop = get_Y_for_GR (0.0f) - 10.0f;
    // Labels are placed outwards from zero, and one is written only when it clears the last one
    // written by more than 10 pixels. With the separator at 200 a dB is 1.5 pixels, so 1, 3 and 6
    // are skipped on both sides and 12 is the first to be labelled.
    float previousBelow = zeroTop, previousAbove = zeroTop;
    for (auto v : {1.0f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 60.0f})
    {
        auto below = get_Y_for_GR (-v) - 10.0f;
        if (below < 0.0f)
            below = -10.0f;
        if (below > previousBelow + 10.0f)
        {
            drawScaleLabel (g, "-" + juce::String (v), below + 10.0f);
            previousBelow = below;
        }
        auto above = get_Y_for_GR (v) - 10.0f;
        if (above < 0.0f)
            above = -10.0f;
        // A label whose top would lie above the component was moved to -10 before this and is
        // dropped here. In the same example +60 has its top at 4 - 10 = -6, so only the lower side
        // shows its 60.
        if (above > 0.0f && above < previousAbove - 10.0f)
        {
            drawScaleLabel (g, juce::String (v), above + 10.0f);
            previousAbove = above;
        }
    }
}

//==================================================================================================
CurveGraph::CurveGraph (LumbracAP* p)
    : processor (p)
{
    setName ("CurveGraph");
    setWantsKeyboardFocus (true);
    // The graph listens to its own keys, so they arrive at the keyPressed overload that also takes
    // the originating component.
    addKeyListener (this);
    processor->addChangeListener (this);
}

CurveGraph::~CurveGraph()
{
    processor->removeChangeListener (this);
    removeKeyListener (this);
}

float CurveGraph::q (float dB) const
{
    return PointTrail::proportionOf (dB, lowestLevel, power);
}

float CurveGraph::xForInput (float dB) const
{
    return (1.0f - q (dB)) * (float) getWidth();
}

float CurveGraph::yForOutput (float dB) const
{
    return q (dB) * (float) getHeight();
}

// Reverses xForInput for mouse positions and for sampling. The clamp keeps a drag beyond the edges
// within the scale and the base of the power out of the negatives; the left edge gives
// lowestLevel. The width is taken as at least 1 to avoid dividing by zero.
float CurveGraph::inputForX (float x) const
{
    return lowestLevel * std::pow (juce::jlimit (0.0f, 1.0f, 1.0f - x / (float) juce::jmax (1, getWidth())), power);
}

float CurveGraph::outputForY (float y) const
{
    return lowestLevel * std::pow (juce::jlimit (0.0f, 1.0f, y / (float) juce::jmax (1, getHeight())), power);
}

float CurveGraph::get_control_x (int node)
{
    // selectedBank is negative until the first usable layout, so the first bank stands in until
    // then. The node index is clamped as well, and an empty bank gives 0.
    auto& bank = processor->getBank (juce::jmax (0, selectedBank));
    const juce::ScopedLock sl (bank.getLock());
    if (bank.isEmpty())
        return 0.0f;
    return xForInput (bank[juce::jlimit (0, bank.size() - 1, node)]->in_dB.getParamValue());
}

float CurveGraph::get_control_y (int node)
{
    auto& bank = processor->getBank (juce::jmax (0, selectedBank));
    const juce::ScopedLock sl (bank.getLock());
    if (bank.isEmpty())
        return 0.0f;
    return yForOutput (bank[juce::jlimit (0, bank.size() - 1, node)]->out_dB.getParamValue());
}

bool CurveGraph::hasFrameToShow() const
{
    // Two reasons to draw: frames still owed to a change or a fading trail, or new points. A point
    // takes a value from each queue, so both must have something ready.
    return settleFrames > 0 || (processor->detectorQueue->getNumReady() > 0 && processor->shapedQueue->getNumReady() > 0);
}

void CurveGraph::markChanged()
{
    // Asks for one frame at least, but never shortens a longer countdown that a fading trail still
    // needs.
    settleFrames = juce::jmax (settleFrames, 1);
    repaint();
}

// Rebuilds the outline and the processor's gain table from the selected bank's nodes. Anything
// that changes a node, the selected bank or the size has to come through here, or picture and
// sound drift apart.
void CurveGraph::refreshCurve()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    curvePath.clear();
    // These two empty subpaths pin the path's bounds to the whole component. Without them
    // scaleToFit below would stretch a kept outline from its own extent to the full area. They add
    // no line, so the path still counts as empty until the loop has run.
    curvePath.startNewSubPath (0.0f, 0.0f);
    curvePath.startNewSubPath (w, h);
    if (!previousPath.isEmpty() && w > 0.0f && h > 0.0f)
        previousPath.scaleToFit (0.0f, 0.0f, w, h, false);
    // Comes before the early returns, so a repaint is requested even when the curve cannot be
    // built now; paint tries again while the outline is empty.
    markChanged();

    if (selectedBank < 0 || processor->isLoadingOrSaving() || w <= 0.0f || h <= 0.0f)
        return;
    auto& bank = processor->getBank (selectedBank);
    const juce::ScopedLock sl (bank.getLock());
    if (bank.isEmpty())
        return;
    // The segment search below walks from node to node and relies on ascending input levels. The
    // lock is already held and stays held until the table is handed over, so the nodes cannot
    // change between sorting and sampling.
    processor->sortControlNodes();

    const int n = bank.size();
    // Interpolation works on pixel positions, not dB: a straight segment is straight as drawn on
    // the warped scale, and outputForY turns the result back into dB.
    juce::Array<juce::Point<float>> nodes;
    for (auto* node : bank)
        nodes.add ({xForInput (node->in_dB.getParamValue()), yForOutput (node->out_dB.getParamValue())});

    // The table is built aside and handed to the processor whole, so the audio never reads a half-drawn curve.
    std::array<float, LumbracAP::tableSize> table{};
    constexpr int size = LumbracAP::tableSize;
    float lastLineX = 0.0f;
    int a = 0;
    for (int i = 0; i < size; ++i)
    {
        // Entries are evenly spaced in input dB, from lowestLevel at index 0 to 0 dB at the last
        // index.
        const float v = lowestLevel * (1.0f - (float) i / (float) (size - 1));
        const float x = xForInput (v);
        float y;
        if (x < nodes.getFirst().x)
            y = nodes.getFirst().y;
        else if (x >= nodes.getLast().x)
            y = nodes.getLast().y;
        else
        {
            // Finds the segment with nodes[a].x <= x < nodes[a + 1].x, continuing from the
            // previous sample. The bound keeps a + 1 a valid index. With nodes at 10, 50 and 90, x
            // = 50 moves a from 0 to 1, so a node's own position belongs to the segment on its
            // right. A single node never gets here, since the two tests above cover every x.
            while (a + 1 < n - 1 && nodes[a + 1].x <= x)
                ++a;
            while (a > 0 && nodes[a].x > x)
                --a;
            const auto pa = nodes[a], pb = nodes[a + 1];
            const auto span = pb.x - pa.x;
            const float t = span > 0.0f ? (x - pa.x) / span : 1.0f;
            const auto* node = bank[a];
            if (node->curveType == 0)
                y = pa.y + t * (pb.y - pa.y);
            else if (node->curveType == 1)
            {
                // A quadratic bend from 0 to 1 with curve_y as its middle control value. At t =
                // 0.5 a curve_y of 0.5 gives 0.25 + 0.25 = 0.5, a straight line, while 1 gives 0.5
                // + 0.25 = 0.75. curve_x has no part in the sound; it only places the handle that
                // paint draws.
                const float tc = juce::jlimit (0.0f, 1.0f, t);
                y = pa.y + (2.0f * node->curve_y * tc * (1.0f - tc) + tc * tc) * (pb.y - pa.y);
            }
            else
                y = h;
        }
        // Every sample goes into the table, while the outline below takes only points more than a
        // pixel apart, plus the last one so that it reaches its end.
        table[(size_t) i] = outputForY (y);

        if (i == 0)
            curvePath.startNewSubPath (x, y);
        else if (x > lastLineX + 1.0f || i == size - 1)
        {
            curvePath.lineTo (x, y);
            lastLineX = x;
        }
    }
    processor->setGainResponses (selectedBank, table.data(), size);
}

void CurveGraph::setSelectedBank (int bank)
{
    if (bank == selectedBank)
        return;
    // The outline of the bank being left is kept for paint to show behind the new one. An empty
    // outline is not kept, so the earlier one survives.
    selectedBank = bank;
    if (!curvePath.isEmpty())
        previousPath = curvePath;
    refreshCurve();
}

void CurveGraph::resized()
{
    if (getWidth() < 30 || getHeight() < 30)
        return;
    if (selectedBank < 0)
    {
        // On the first usable layout the second bank is built before the first. That gives
        // previousPath an outline to show and hands both banks' tables to the processor, before
        // the first bank stays selected.
        selectedBank = 1;
        refreshCurve();
        selectedBank = 0;
        previousPath = curvePath;
        refreshCurve();
    }
    refreshCurve();
    trail.resize (getWidth(), getHeight());
}

void CurveGraph::paintMorphPath (juce::Graphics& g)
{
    auto* morph = processor->getControlParameter (LumbracAP::morphIndex);
    if (morph == nullptr || !morph->isEnabled())
        return;
    const float m = morph->getValue();
    // Only positions strictly between the two ends get a curve of their own.
    if (m <= 0.0f || m >= 1.0f)
        return;
    const auto w = (float) getWidth(), h = (float) getHeight();
    morphPath.clear();
    morphPath.startNewSubPath (0.0f, 0.0f);
    morphPath.startNewSubPath (w, h);
    for (int x = 0; x < getWidth(); x += 2)
    {
        const float v = inputForX ((float) x);
        // The processor is asked for its gain at a linear level, so dB are converted first: -20 dB
        // becomes 0.1, and -100 dB or less counts as silence. The answer is added to the input in
        // dB to give the output level.
        const float level = v <= -100.0f ? 0.0f : std::pow (10.0f, v / 20.0f);
        const float y = q (v + processor->getGainTargetFor (level, m)) * h;
        if (x == 0)
            morphPath.startNewSubPath (0.0f, y);
        else
            morphPath.lineTo ((float) x, y);
    }
    g.setColour (findColour (StyleSheet::controlColourId).withAlpha (0.5f).withMultipliedSaturation (0.5f));
    g.strokePath (morphPath, juce::PathStrokeType (1.25f));
}

void CurveGraph::paintInfo (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto control = findColour (StyleSheet::controlColourId);
    for (auto v : {0.0f, -1.0f, -3.0f, -6.0f, -9.0f, -12.0f, -18.0f, -24.0f, -36.0f, -48.0f, -60.0f})
    {
        const bool faint = v == -9.0f || v == -18.0f || v == -36.0f || v == -60.0f;
        g.setColour (control.withAlpha (faint ? 0.1f : 0.2f));
        const auto y = (1.0f - q (v)) * h;
        g.drawLine (4.0f, y, w - 4.0f, y);
    }
}

void CurveGraph::paint (juce::Graphics& g)
{
    frameDue = false;
    // Each paint uses up one owed frame. A paint that finds new points sets the count to
    // trailFrames again further down, so the trail goes on fading for that many frames after the
    // last point.
    if (settleFrames > 0)
        --settleFrames;
    refreshColors();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto deep = findColour (StyleSheet::darkBackgroundColourId);
    const auto control = findColour (StyleSheet::controlColourId);
    const auto accent = findColour (StyleSheet::highlightColourId);
    g.setGradientFill (juce::ColourGradient (deep.withAlpha (0.85f), 0.2f * w, 0.0f, deep.withAlpha (0.55f), w, 0.0f, false));
    g.fillAll();
    if (curvePath.isEmpty())
        refreshCurve();

    juce::Path below;
    // The triangle lies below the diagonal where output equals input, the region where the curve
    // lowers the level. The gradient starts on that diagonal and fades at right angles to it.
    below.addTriangle (0.0f, h, w, 0.0f, w, h);
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.25f), w / 2.0f, h / 2.0f, control.withAlpha (0.0f), 0.5f * w + 0.05f * h,
                                             0.5f * h + 0.05f * w, false));
    g.fillPath (below);
    // A disabled graph stops at its background: no points are taken from the queues and neither
    // curve nor nodes are drawn.
    if (!isEnabled())
        return;

    trail.fadeAndDrift();
    const int count = trail.readPoints (*processor->detectorQueue, *processor->shapedQueue,
                                        [&] (int i, int n, float d, float o, juce::Graphics& tg) {
                                            // The same mapping as xForInput and yForOutput, so the
                                            // points fall on the scale of the drawn curve.
                                            const auto x = (1.0f - q (d)) * w, y = q (o) * h;
                                            // A frame with a single new point has no spread to fade over.
                                            tg.setColour (accent.withAlpha ((0.9f + 0.1f * (float) i / (float) juce::jmax (1, n - 1)) * 0.3f)
                                                              .withRotatedHue ((x / 300.0f + y / 300.0f) * 0.05f));
                                            tg.fillEllipse (x - 2.0f, y - 2.0f, 4.0f, 4.0f);
                                        });
    trail.paintMeters (accent);
    if (count > 0)
        settleFrames = trailFrames;
    DirectDraw::drawImageFitted (g, trail.image, getLocalBounds());

    if ((bool) processor->getPresetProperty ("morphEnabled", false))
    {
        g.setColour (control.withAlpha (0.33f));
        g.strokePath (previousPath, juce::PathStrokeType (1.5f));
    }
    g.setColour (control);
    g.strokePath (curvePath, juce::PathStrokeType (1.85f));
    paintMorphPath (g);

    if (selectedBank >= 0)
    {
        auto& bank = processor->getBank (selectedBank);
        const juce::ScopedLock sl (bank.getLock());
        const auto mouse = getMouseXYRelative().toFloat();
        const bool down = isMouseButtonDown();
        for (int i = 0; i < bank.size(); ++i)
        {
            auto* node = bank[i];
            // The last node is its own successor, which is how the check below knows that no
            // segment, and so no bend handle, follows it.
            auto* next = bank[juce::jmin (i + 1, bank.size() - 1)];
            const juce::Point<float> pi (xForInput (node->in_dB.getParamValue()), yForOutput (node->out_dB.getParamValue()));
            const juce::Point<float> pn (xForInput (next->in_dB.getParamValue()), yForOutput (next->out_dB.getParamValue()));
            const auto c = node == selectedNode ? accent : findColour (StyleSheet::textColourId);
            g.setColour (c);
            g.fillEllipse (pi.x - 3.0f, pi.y - 3.0f, 6.0f, 6.0f);
            g.setColour (c.withAlpha (0.66f));
            g.drawEllipse (pi.x - 3.0f, pi.y - 3.0f, 6.0f, 6.0f, 2.0f);

            // While a button is down the segment is chosen by where the press began, as in
            // mouseDrag, so its handle stays visible when the pointer leaves it. Otherwise the
            // segment under the pointer shows its handle.
            const bool showBend = down ? ((float) mouseDownX >= pi.x && (float) mouseDownX <= pn.x)
                                       : (isMouseOver() && mouse.x >= pi.x && mouse.x < pn.x);
            if (showBend && next != node)
            {
                // The bend is stored as fractions of the box between the two nodes, so it follows
                // when they move. Between (10, 80) and (50, 40), fractions 0.5 and 0.25 put the
                // handle at (30, 70).
                const juce::Point<float> handle (pi.x + node->curve_x * (pn.x - pi.x), pi.y + node->curve_y * (pn.y - pi.y));
                g.setColour (accent.withBrightness (0.75f).withMultipliedSaturation (0.5f));
                g.drawEllipse (handle.x - 2.0f, handle.y - 2.0f, 4.0f, 4.0f, 1.5f);
                g.setColour (accent.withAlpha (0.25f));
                g.drawLine ({handle, pi}, 1.5f);
                g.drawLine ({handle, pn}, 1.5f);
            }
        }
    }
    paintInfo (g);
}

// Returns the first node within 10 pixels in both directions, a larger target than the drawn dot,
// or null. The lock is released on return, so callers check that the node is still in the bank
// before they change it.
LumbracAP::ControlNode* CurveGraph::hitNode (juce::Point<float> p)
{
    if (selectedBank < 0)
        return nullptr;
    auto& bank = processor->getBank (selectedBank);
    const juce::ScopedLock sl (bank.getLock());
    for (auto* node : bank)
        if (std::abs (xForInput (node->in_dB.getParamValue()) - p.x) <= 10.0f
            && std::abs (yForOutput (node->out_dB.getParamValue()) - p.y) <= 10.0f)
            return node;
    return nullptr;
}

bool CurveGraph::isInSelectedBank (LumbracAP::ControlNode* node)
{
    // Looks the pointer up in the bank without reading through it, so it can be asked about a node
    // that may be gone.
    if (node == nullptr || selectedBank < 0)
        return false;
    auto& bank = processor->getBank (selectedBank);
    const juce::ScopedLock sl (bank.getLock());
    return bank.contains (node);
}

void CurveGraph::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (hitNode (e.position) != nullptr ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    markChanged();
}

void CurveGraph::mouseDown (const juce::MouseEvent& e)
{
    // The press position is kept because it decides which segment a drag bends. A press away from
    // every node clears the selection, and that is what makes mouseDrag bend instead of move.
    mouseDownX = e.x;
    mouseDownY = e.y;
    selectedNode = hitNode (e.position);
    markChanged();
}

void CurveGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (selectedBank < 0)
        return;
    auto& bank = processor->getBank (selectedBank);
    {
        const juce::ScopedLock sl (bank.getLock());
        // Membership is tested before the node is touched, as the bank may have changed since the
        // press. The selection is a pointer and not an index because refreshCurve has the nodes
        // sorted after each step.
        if (bank.contains (selectedNode))
        {
            selectedNode->in_dB.setParamValue (inputForX (e.position.x));
            selectedNode->out_dB.setParamValue (outputForY (e.position.y));
        }
        else
        {
            for (int i = 0; i + 1 < bank.size(); ++i)
            {
                auto* node = bank[i];
                const auto xi = xForInput (node->in_dB.getParamValue()), xn = xForInput (bank[i + 1]->in_dB.getParamValue());
                const auto yi = yForOutput (node->out_dB.getParamValue()), yn = yForOutput (bank[i + 1]->out_dB.getParamValue());
                if ((float) mouseDownX < xi || (float) mouseDownX > xn)
                    continue;
                // The pointer as a fraction of the segment's box, held to 0 to 1. Between x 100
                // and 200 a pointer at 130 gives 0.3; between y 80 and 40 a pointer at 50 gives
                // -30 / -40 = 0.75. A segment without width or height gets the neutral 0.5 instead
                // of a division by zero.
                node->curve_x = xn != xi ? juce::jlimit (0.0f, 1.0f, (e.position.x - xi) / (xn - xi)) : 0.5f;
                node->curve_y = yn != yi ? juce::jlimit (0.0f, 1.0f, (e.position.y - yi) / (yn - yi)) : 0.5f;
            }
        }
    }
    refreshCurve();
}

void CurveGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (selectedBank < 0)
        return;
    auto& bank = processor->getBank (selectedBank);
    if (auto* hit = hitNode (e.position))
    {
        // The press that belongs to a double click has normally selected this node already through
        // mouseDown, so a double click on a node removes it.
        if (hit == selectedNode)
        {
            {
                const juce::ScopedLock sl (bank.getLock());
                bank.removeObject (hit);
            }
            // removeObject has deleted the node, so the pointer must be dropped before anything
            // paints or drags with it.
            selectedNode = nullptr;
            refreshCurve();
        }
        return;
    }
    {
        const juce::ScopedLock sl (bank.getLock());
        // The processor keeps at most maxNodes nodes per bank.
        if (bank.size() >= LumbracAP::maxNodes)
            return;
        // The bank owns the new node. It is added at the end whatever its level, and refreshCurve
        // below brings it into order.
        auto* node = bank.add (new LumbracAP::ControlNode (inputForX (e.position.x), outputForY (e.position.y)));
        // Type 1 with a centred bend looks like a straight line, but a later drag on the segment
        // can bend it at once.
        node->curve_x = 0.5f;
        node->curve_y = 0.5f;
        node->curveType = 1;
        node->active = false;
        selectedNode = node;
    }
    refreshCurve();
}

bool CurveGraph::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const bool remove = key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey;
    if (remove && selectedBank >= 0 && selectedNode != nullptr)
    {
        auto& bank = processor->getBank (selectedBank);
        bool removed = false;
        {
            const juce::ScopedLock sl (bank.getLock());
            // setSelectedBank leaves selectedNode as it was, so the node may belong to another
            // bank; then nothing is removed and the selection stays.
            if (bank.contains (selectedNode))
            {
                bank.removeObject (selectedNode);
                removed = true;
            }
        }
        if (removed)
        {
            selectedNode = nullptr;
            refreshCurve();
        }
    }
    // Reports every key as used, including those that removed nothing, so key presses go no
    // further than this graph.
    return true;
}

void CurveGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A change announced by the processor may have altered the nodes, so outline and table are
    // both built anew; during a load or save refreshCurve only clears the outline and asks for a
    // frame.
    refreshCurve();
}
