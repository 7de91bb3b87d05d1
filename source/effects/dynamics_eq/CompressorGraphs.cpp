/*
 * Draws two views of one compressor and lets the pointer change its parameters. The transfer-curve
 * view takes detector input/output pairs from the compressor's envelope queues while painting,
 * adds them to a fading trail image and lays curve, trail, newest point and threshold line over
 * each other. A frame counter keeps it repainting until the trail has faded. The history view
 * supplies colours, gain scale, background and threshold handle to its base class, which gets the
 * compressor's level queues. Both views ask the compressor itself for the attenuation at a level,
 * so their pictures follow its current mode and parameters.
 */
#include "effects/dynamics_eq/CompressorGraphs.h"

#include <cmath>

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/DirectDraw.h"

namespace
{
float clamp01 (float v)
{
    return juce::jlimit (0.0f, 1.0f, v);
}

// Levels of -100 dB and below become exact silence; above that, -20 dB gives 0.1 and 0 dB gives 1.
float dbToLevel (float dB)
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

MidiParam* paramOf (CompressorProcessor* c, int index)
{
    return c != nullptr ? c->getControlParameter (index) : nullptr;
}

/** A vertical gradient over height h with five stops, the middle three gathered around e. */
juce::ColourGradient fiveStops (float h, float e, juce::Colour c0, juce::Colour c1, juce::Colour c2, juce::Colour c3,
                                juce::Colour c4)
{
    // Stop positions are fractions of h, so e - 0.03 and e + 0.03 have to stay within 0 to 1,
    // which callers ensure by limiting e. With h = 200 and e = 0.5 the middle stops fall at 94,
    // 100 and 106 pixels.
    juce::ColourGradient gradient (c0, 0.0f, 0.0f, c4, 0.0f, h, false);
    gradient.addColour (e - 0.03, c1);
    gradient.addColour (e, c2);
    gradient.addColour (e + 0.03, c3);
    return gradient;
}
} // namespace

//==================================================================================================
DynamicsCurveGraph::DynamicsCurveGraph (CompressorProcessor* c)
    : compressor (c)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    if (compressor != nullptr)
        compressor->addChangeListener (this);
}

DynamicsCurveGraph::~DynamicsCurveGraph()
{
    // The compressor holds a plain pointer to this listener, so it has to be removed before the
    // view goes; the compressor must therefore outlive the view.
    if (compressor != nullptr)
        compressor->removeChangeListener (this);
}

void DynamicsCurveGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // One frame is enough to show changed settings. Taking the maximum keeps a longer fade that is
    // already counting down.
    settleFrames = juce::jmax (settleFrames, 1);
}

bool DynamicsCurveGraph::hasFrameToShow() const
{
    // Pending frames come before the null check, so a view without a compressor still gets its
    // first paint.
    if (settleFrames > 0)
        return true;
    // A point needs one value from each queue, so a value waiting in only one of them is no reason
    // to repaint.
    return compressor != nullptr && compressor->envelopeQueue->getNumReady() > 0
           && compressor->envelopeOutQueue->getNumReady() > 0;
}

float DynamicsCurveGraph::get_dB_for_prop (float p) const
{
    // Proportion 0 is 0 dB and 1 is minDb; the power gives more room to levels near 0 dB. Halfway
    // is -60 * 0.5^1.5, about -21.2 dB, not -30. Clamping also keeps a negative base out of pow,
    // which would return NaN when the pointer leaves the view.
    return minDb * (power == 1.0f ? clamp01 (p) : std::pow (clamp01 (p), power));
}

float DynamicsCurveGraph::get_prop_for_db (float dB) const
{
    // Uses the same minDb and power as get_dB_for_prop; the two directions have to agree, or the
    // pointer and the drawn threshold line would drift apart.
    return PointTrail::proportionOf (dB, minDb, power);
}

float DynamicsCurveGraph::get_dB_for_X (float x) const
{
    // Proportions count down from 0 dB, hence the flip: the left edge is minDb and the right edge
    // 0 dB. The width of at least 1 avoids dividing by zero before the view has a size.
    return get_dB_for_prop (1.0f - x / (float) juce::jmax (1, getWidth()));
}

float DynamicsCurveGraph::get_X_for_db (float dB) const
{
    return (1.0f - get_prop_for_db (dB)) * (float) getWidth();
}

float DynamicsCurveGraph::get_dB_for_Y (float y) const
{
    // No flip here, since y already grows downwards: the top is 0 dB and the bottom minDb.
    return get_dB_for_prop (y / (float) juce::jmax (1, getHeight()));
}

float DynamicsCurveGraph::get_Y_for_db (float dB) const
{
    return get_prop_for_db (dB) * (float) getHeight();
}

void DynamicsCurveGraph::refreshCurve()
{
    curvePath.clear();
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (compressor == nullptr)
        return;
    // The first two sub-paths are single points that stretch the path's bounds over the whole
    // view. The third begins the visible curve at the bottom left corner, so a vertical stroke
    // joins that corner to the output at minDb.
    curvePath.startNewSubPath (0.0f, 0.0f);
    curvePath.startNewSubPath (w, h);
    curvePath.startNewSubPath (0.0f, h);
    for (int x = 0; x < getWidth(); ++x)
    {
        const auto in = get_dB_for_X ((float) x);
        // The compressor returns attenuation, positive for a cut, so it is subtracted: 6 dB at an
        // input of -10 dB plots at -16 dB, and a negative value (boost) lifts the curve above the
        // diagonal.
        const auto out = in - compressor->getGainTargetFor (dbToLevel (in));
        curvePath.lineTo ((float) x, get_Y_for_db (out));
    }
}

void DynamicsCurveGraph::resized()
{
    // The trail's image has to match the view's size, and one more frame is requested to show the
    // new layout.
    trail.resize (getWidth(), getHeight());
    settleFrames = juce::jmax (settleFrames, 1);
}

void DynamicsCurveGraph::paint (juce::Graphics& g)
{
    frameDue = false;
    // Counts this frame off before the queues are read, because new points set the counter afresh
    // further down.
    if (settleFrames > 0)
        --settleFrames;

    refreshColors();
    // Rebuilt for each frame from the live parameters, so no cached curve can go stale; the cost
    // is one gain evaluation per pixel column.
    refreshCurve();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto accent = findColour (StyleSheet::highlightColourId);
    const auto control = findColour (StyleSheet::controlColourId);

    g.fillAll (findColour (StyleSheet::darkBackgroundColourId).withAlpha (0.66f));

    juce::Path below;
    below.addTriangle (0.0f, h, w, 0.0f, w, h);
    // The fade runs at right angles to the unity diagonal, over 5 % of its length. For a 200 by
    // 100 view it goes from (100, 50) to (105, 60), and (5, 10) is perpendicular to the diagonal's
    // (200, -100).
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.15f), w / 2.0f, h / 2.0f, control.withAlpha (0.0f),
                                             w / 2.0f + 0.05f * h, h / 2.0f + 0.05f * w, false));
    g.fillPath (below);

    if (compressor == nullptr)
        return;

    const auto ty = get_Y_for_db (compressor->getControlParameter (CompressorProcessor::thresholdIndex)->getParamValue());
    // The old image fades before the new points are drawn, so those start at full strength.
    trail.fadeAndDrift();
    const int n = trail.readPoints (*compressor->envelopeQueue, *compressor->envelopeOutQueue,
                                    [&] (int i, int count, float in, float out, juce::Graphics& tg) {
                                        // One new point alone has no spread to fade over.
                                        const auto alpha = (0.9f + 0.1f * (float) i / (float) juce::jmax (1, count - 1)) * 0.33f;
                                        // Later points of a batch are slightly more opaque: among
                                        // 11 points alpha rises from 0.297 to 0.33. The hue shifts
                                        // with the distance from the threshold line, by 0.03 for
                                        // every 40 pixels.
                                        const auto y = get_Y_for_db (out);
                                        tg.setColour (accent.withAlpha (alpha).withRotatedHue (std::abs (y - ty) / 40.0f * 0.03f));
                                        tg.fillEllipse (get_X_for_db (in) - 2.0f, y - 2.0f, 4.0f, 4.0f);
                                        lastIn = in;
                                        lastOut = out;
                                        hasLastPoint = true;
                                    });
    trail.paintMeters (accent);
    // Every batch restarts the countdown, so painting continues for trailFrames frames after the
    // last one and then stops until something changes.
    if (n > 0)
        settleFrames = trailFrames;

    g.setColour (control);
    g.strokePath (curvePath, juce::PathStrokeType (1.75f));

    DirectDraw::drawImageFitted (g, trail.image, getLocalBounds());

    // The last point is remembered across frames, so its marker stays in place when the queues run
    // dry.
    if (hasLastPoint)
    {
        const auto x = get_X_for_db (lastIn), y = get_Y_for_db (lastOut);
        g.setColour (accent.withAlpha (0.5f).withRotatedHue (0.1f * (x / w)));
        g.fillEllipse (x - 3.5f, y - 3.5f, 7.0f, 7.0f);
        g.setColour (accent.withAlpha (1.0f).withRotatedHue (0.12f * (x / w)));
        g.drawEllipse (x - 3.5f, y - 3.5f, 7.0f, 7.0f, 1.0f);
        // Both axes share one scale, so equal input and output lie on a straight diagonal, at h -
        // x / w * h. The line from there to the point shows the gain change at that input.
        g.drawLine (x, h - x / w * h, x, y, 2.0f);
    }

    g.setColour (control.withAlpha (0.66f));
    g.drawLine (4.0f, ty, w - 4.0f, ty, 1.75f);
}

void DynamicsCurveGraph::setFromPointer (juce::Point<float> p)
{
    // Threshold follows the same level scale on the press and the drag, so the first drag does not jump.
    if (auto* threshold = paramOf (compressor, CompressorProcessor::thresholdIndex))
        threshold->setParamValue (get_dB_for_Y (p.y));
    // The ratio is set as a normalised 0 to 1 value, unlike the threshold, which is set in dB. In
    // a 300 by 200 view, a pointer at (75, 100) gives a normalised ratio of 0.25 and a threshold
    // of about -21.2 dB.
    if (auto* ratio = paramOf (compressor, CompressorProcessor::ratioIndex))
        ratio->updateValue (clamp01 (p.x / (float) juce::jmax (1, getWidth())), true, 0.0);
    repaint();
}

void DynamicsCurveGraph::mouseDown (const juce::MouseEvent& e)
{
    // Both gestures open before the first value is written, so the press itself belongs to them;
    // mouseUp closes both.
    if (auto* threshold = paramOf (compressor, CompressorProcessor::thresholdIndex))
        threshold->startGesture();
    if (auto* ratio = paramOf (compressor, CompressorProcessor::ratioIndex))
        ratio->startGesture();
    setFromPointer (e.position);
}

void DynamicsCurveGraph::mouseDrag (const juce::MouseEvent& e)
{
    setFromPointer (e.position);
}

void DynamicsCurveGraph::mouseUp (const juce::MouseEvent&)
{
    if (auto* threshold = paramOf (compressor, CompressorProcessor::thresholdIndex))
        threshold->endGesture();
    if (auto* ratio = paramOf (compressor, CompressorProcessor::ratioIndex))
        ratio->endGesture();
}

//==================================================================================================
CompHistGraph::CompHistGraph (CompressorProcessor* c)
    : LevelHistoryGraph ({c, c->inputLevelQueue.get(), c->outputLevelQueue.get(), c->gainQueue.get(), &c->historyRate},
                         0.33f, 3, 200.0f, 4.0f),
      compressor (c)
{
}

CompHistGraph::~CompHistGraph() = default;

float CompHistGraph::threshold() const
{
    return compressor->getControlParameter (CompressorProcessor::thresholdIndex)->getParamValue();
}

float CompHistGraph::getThresholdY() const
{
    return get_Y_for_dB (threshold());
}

float CompHistGraph::get_Y_for_GR (float g) const
{
    const auto t = getSeparatorY();
    // The scale's lower end follows the threshold: -20 dB gives -30 dB. The limit of -3 dB keeps
    // the divisor below away from zero when the threshold is 0 dB.
    const auto G = juce::jmin (1.5f * threshold(), -3.0f);
    const auto p = clamp01 (juce::jlimit (G, 0.0f, g) / G);
    // No reduction sits 4 pixels from the top, the full range 16 above the separator. With the
    // separator at 100 and a range of -30 dB, -3.75 dB gives p = 0.125, whose 2/3 power is 0.25,
    // so y = 24. Boosts were clipped to 0 dB, and the outer limit keeps the trace inside a very
    // low strip.
    return juce::jlimit (0.0f, juce::jmax (0.0f, t), 4.0f + (t - 20.0f) * std::pow (p, 2.0f / 3.0f));
}

bool CompHistGraph::isNearOwnHandle (float y) const
{
    return std::abs (y - getThresholdY()) < 10.0f;
}

void CompHistGraph::drawTraces (juce::Graphics& g, const juce::Path& inShape, const juce::Path& inPath,
                                const juce::Path& outShape, const juce::Path& outPath, const juce::Path& gainPath)
{
    const auto h = (float) getHeight();
    // Centres the colour change on the threshold line. Limiting it to 0.1 to 0.9 leaves room for
    // the neighbouring stops 0.03 to either side.
    const auto e = juce::jlimit (0.1f, 0.9f, getThresholdY() / juce::jmax (1.0f, h));
    const auto deep = findColour (StyleSheet::darkBackgroundColourId);
    const auto b = findColour (StyleSheet::surfaceColourId).withRotatedHue (-0.07f).withMultipliedSaturation (0.8f);

    g.setGradientFill (fiveStops (h, e, b.withMultipliedBrightness (0.4f), b.withMultipliedBrightness (0.3f),
                                  b.withMultipliedBrightness (0.1f), b.withMultipliedBrightness (0.0f), deep.withAlpha (0.0f)));
    g.fillPath (inShape);
    g.setGradientFill (fiveStops (h, e, b.withMultipliedBrightness (0.5f), b.withMultipliedBrightness (0.9f),
                                  b.withMultipliedBrightness (1.2f), b, b.withMultipliedBrightness (0.0f)));
    g.strokePath (inPath, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    const auto c = findColour (StyleSheet::controlColourId).withRotatedHue (0.02f).withAlpha (1.0f);
    const auto m = compressor->mode.load();
    // The output is filled over the input; in the upward modes the fill is translucent, so the
    // input shape still shows through it.
    if (m == CompressorProcessor::CompressUp || m == CompressorProcessor::ExpandUp)
        g.setGradientFill (fiveStops (h, e, c.interpolatedWith (juce::Colours::white, 0.75f).withAlpha (0.6f),
                                      c.withMultipliedBrightness (1.1f).withAlpha (0.5f),
                                      c.withMultipliedBrightness (0.9f).withAlpha (0.3f),
                                      findColour (StyleSheet::surfaceColourId).withAlpha (0.4f), deep.withAlpha (0.0f)));
    else
        g.setGradientFill (fiveStops (h, e, c.withRotatedHue (-0.02f), c.withRotatedHue (-0.02f).withMultipliedBrightness (1.2f), c,
                                      c.withRotatedHue (0.07f).withMultipliedBrightness (0.33f).withAlpha (0.5f),
                                      deep.withAlpha (0.5f)));
    g.fillPath (outShape);
    g.setGradientFill (fiveStops (h, e, c.withBrightness (0.8f).withRotatedHue (0.07f), c.withBrightness (0.8f).withRotatedHue (0.03f),
                                  c.withBrightness (1.0f), c.withBrightness (0.5f).withRotatedHue (-0.1f), deep.withAlpha (0.0f)));
    g.strokePath (outPath, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    const auto accent = findColour (StyleSheet::highlightColourId);
    g.setGradientFill (juce::ColourGradient (accent, 0.0f, 0.0f, accent.withRotatedHue (0.1f).withMultipliedLightness (1.5f), 0.0f,
                                             getSeparatorY(), false));
    g.strokePath (gainPath, juce::PathStrokeType (0.7f));
}

void CompHistGraph::paintBackground (juce::Graphics& g)
{
    const auto h = (float) getHeight();
    const auto t = getSeparatorY();
    // Without height below the separator there is nothing to shade, and the position computed in
    // the loop would divide by zero.
    if (h - t <= 0.0f)
        return;
    const auto deep = findColour (StyleSheet::darkBackgroundColourId);
    const auto accent = findColour (StyleSheet::highlightColourId);
    const auto thr = threshold();
    const auto m = compressor->mode.load();
    const bool upward = m == CompressorProcessor::CompressUp || m == CompressorProcessor::ExpandUp;

    const auto a = compressor->getGainTargetFor (dbToLevel (thr));
    // Attenuation at the threshold itself, which a soft knee makes non-zero. The minimum of 1
    // allows it to be a divisor when the curve has no effect there.
    const auto lk = juce::jlimit (1.0f, 6.0f, std::abs (a));
    // Reference attenuation at one end of the scale: -60 dB in the upward modes, 0 dB in the
    // others.
    const auto wide = juce::jlimit (1.0f, 60.0f, std::abs (compressor->getGainTargetFor (upward ? 0.001f : 1.0f)));

    juce::ColourGradient gradient (deep.withAlpha (0.0f), 0.0f, t, deep.withAlpha (0.0f), 0.0f, h, false);
    for (float y = t; y < h; y += 5.0f)
    {
        const auto position = juce::jlimit (0.01f, 0.99f, (y - t) / (h - t));
        const auto l = get_dB_for_Y ((int) y);
        const auto j = compressor->getGainTargetFor (dbToLevel (l));
        // Attenuation relative to the threshold's size; a threshold of 0 dB gets a fixed small
        // value instead of a division by zero.
        const auto k = thr == 0.0f ? 0.001f : juce::jmin (std::abs (j / thr), 1.0f);
        // Peaks at 1 where the attenuation equals lk and reaches 0 once it is lk or more away.
        // With lk = 1.5, an attenuation of 0.75 dB gives 0.5 and none gives 0, so the glow ends
        // where the curve stops acting.
        const auto lw = 1.0f - juce::jmin (std::abs (j - lk) / lk, 1.0f);
        const auto mm = juce::jmin (std::abs (j / wide), 1.0f);
        const bool quietSide = upward ? l > thr : l < thr;
        juce::Colour c;
        // On the other side the colour thins out as attenuation grows. With a threshold of -20 dB,
        // 5 dB of attenuation and wide = 15, k is 0.25 and mm 1/3, leaving 2/3 * 1/2 = 1/3 of the
        // alpha; from 10 dB on it is fully transparent.
        if (quietSide)
            c = accent.withRotatedHue (-0.2f * mm).withMultipliedAlpha (lw).withMultipliedBrightness (0.8f);
        else
            c = accent.withRotatedHue (-0.5f * k).withMultipliedAlpha (1.0f - mm).withMultipliedAlpha (1.0f - juce::jmin (2.0f * k, 1.0f));
        gradient.addColour (position, c);
    }
    g.setGradientFill (gradient);
    g.fillAll();
}

void CompHistGraph::addBackgroundInputs (std::vector<float>& inputs)
{
    // The background shows where the gain curve acts: it follows the curve's settings.
    inputs.push_back ((float) compressor->mode.load());
    for (auto index : {CompressorProcessor::thresholdIndex, CompressorProcessor::ratioIndex, CompressorProcessor::kneeIndex})
        inputs.push_back (compressor->getControlParameter (index)->getParamValue());
}

void CompHistGraph::paintAfterReadout (juce::Graphics& g)
{
    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.66f));
    const auto y = getThresholdY();
    g.drawLine (4.0f, y, (float) getWidth() - 4.0f, y);
}

void CompHistGraph::paintGainScale (juce::Graphics& g)
{
    // Follows the range of get_Y_for_GR, but reaches at least 6 dB. A threshold of -20 dB gives
    // 30, so the last line is at 24 dB.
    const auto limit = juce::jlimit (6.0f, 60.0f, -1.5f * threshold());
    for (auto v : {0.0f, 1.0f, 3.0f, 6.0f, 9.0f, 12.0f, 18.0f, 24.0f, 36.0f, 48.0f, 60.0f})
    {
        if (v > limit)
            break;
        const bool strong = v <= 3.0f || v == 6.0f || v == 12.0f || v == 24.0f || v == 48.0f;
        drawGainLine (g, -v, strong ? 0.2f : 0.1f);
    }

    // The gain lines carry no numbers of their own: a second column of numbers in the one scale strip,
    // over the level's, read as two dB scales stacked on one graph. The reduction at any moment is in
    // the readout under the pointer ("GR").
    if (mouseIsDown())
    {
        g.setColour (findColour (StyleSheet::textColourId));
        g.drawText (juce::String (threshold()), juce::Rectangle<float> (0.0f, getThresholdY(), 20.0f, 20.0f),
                    juce::Justification::centred, false);
    }
}

void CompHistGraph::paintOverlay (juce::Graphics& g)
{
    paintBevel (g, this, getWidth(), getHeight());
}

void CompHistGraph::mouseDown (const juce::MouseEvent& e)
{
    if (isNearOwnHandle (e.position.y))
    {
        // Stores a normalised value, which is never negative, so the marker also serves as the
        // flag for a threshold drag. Returning here keeps the press from the base class.
        thresholdDragMarker = compressor->getControlParameter (CompressorProcessor::thresholdIndex)->getValue();
        lastMouseX = e.x;
        repaint();
        return;
    }
    LevelHistoryGraph::mouseDown (e);
}

void CompHistGraph::mouseDrag (const juce::MouseEvent& e)
{
    // A separator drag takes precedence. The base class still receives each drag and release, even
    // for a press it was not given.
    if (!separatorDrag && thresholdDragMarker >= 0.0f)
        if (auto* t = compressor->getControlParameter (CompressorProcessor::thresholdIndex))
            t->setParamValue (get_dB_for_Y (e.y));
    LevelHistoryGraph::mouseDrag (e);
}

void CompHistGraph::mouseUp (const juce::MouseEvent& e)
{
    // Back to -1, or the next drag that began elsewhere would move the threshold too.
    thresholdDragMarker = -1.0f;
    LevelHistoryGraph::mouseUp (e);
}
