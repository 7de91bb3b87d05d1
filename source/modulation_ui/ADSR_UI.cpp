/*
 * Draws an ADSR envelope as a curve with a marker for the running envelope, lets drags on its
 * segments change the slopes and the sustain level, and stacks that graph above four knobs.
 * Painting recomputes each segment's share of the width, and hit-testing reads the shares left by
 * the latest update. A mouse move picks the segment, a press stores the start values, a drag
 * writes the matching parameter and a release closes the host gesture. The modulator is held as a
 * raw pointer and used in the graph's destructor, so it must outlive the graph.
 */
#include "modulation_ui/ADSR_UI.h"

#include "modulation_ui/CurveEditor.h"
#include "ui/Style.h"

ADSR_GenGraph::ADSR_GenGraph (ADSRMod* m)
    : mod (m)
{
    setName ("Envelope");
    setRepaintsOnMouseActivity (true);
    mod->addChangeListener (this);
    setSize (150, 200);
}

ADSR_GenGraph::~ADSR_GenGraph()
{
    // The graph can be destroyed in the middle of a drag; without this the host would be left with
    // an open gesture.
    if (gestureParam != nullptr)
        gestureParam->endGesture();
    mod->removeChangeListener (this);
}

// The sustain has no duration, so it gets a fixed fifth of the width and the three times split the
// other 0.8. With A = 1, D = 1 and R = 2 the shares are 0.2, 0.2, 0.2 (sustain) and 0.4, which on
// a 150 px graph puts the edges at 30, 60, 90 and 150.
void ADSR_GenGraph::updateShares()
{
    const double A = mod->attackParam.getParamValue(), D = mod->decayParam.getParamValue(),
                 R = mod->releaseParam.getParamValue();
    const double T = A + D + R;
    sustainFrac = 0.2f;
    // Guards the divisions below. Three zero shares are also what paint() tests before it draws a
    // curve.
    if (T <= 0.0)
    {
        attackFrac = decayFrac = releaseFrac = 0.0f;
        return;
    }
    attackFrac = (float) (0.8 * A / T);
    decayFrac = (float) (0.8 * D / T);
    releaseFrac = (float) (0.8 * R / T);
}

bool ADSR_GenGraph::hasFrameToShow() const
{
    const bool hovering = isMouseOverOrDragging (false);
    const int stage = mod->getShownStage();
    // The running envelope's time and value move the dot only in the timed segments; held in its
    // sustain (a chord held), the envelope shows a line that stays the same while its time runs on.
    const bool dotMoves = stage == 1 || stage == 2 || stage == 4;
    return drawn.changed ({mod->sustainParam.getValue(), mod->attackSlopeParam.getValue(), mod->decaySlopeParam.getValue(),
                                mod->releaseSlopeParam.getValue(), mod->attackParam.getParamValue(),
                                mod->decayParam.getParamValue(), mod->releaseParam.getParamValue(), (float) stage,
                                dotMoves ? mod->getShownTime() : 0.0f, dotMoves ? mod->getShownValue() : 0.0f,
                                hovering ? (float) hoverSegment : 0.0f});
}

// Edges are tested from left to right, so an x exactly on a shared edge belongs to the segment on
// its left.
int ADSR_GenGraph::segmentAt (float x) const
{
    // Edges are whole pixels: a share that lands a hair below one still owns it.
    const float W = (float) getWidth(), slack = 1.0e-3f;
    if (x <= attackFrac * W + slack)
        return 1;
    if (x <= (attackFrac + decayFrac) * W + slack)
        return 2;
    if (x <= (attackFrac + decayFrac + sustainFrac) * W + slack)
        return 3;
    if (x <= (attackFrac + decayFrac + sustainFrac + releaseFrac) * W + slack)
        return 4;
    return 0;
}

MidiParam* ADSR_GenGraph::paramOfSegment (int segment) const
{
    switch (segment)
    {
        case 1: return &mod->attackSlopeParam;
        case 2: return &mod->decaySlopeParam;
        case 3: return &mod->sustainParam;
        case 4: return &mod->releaseSlopeParam;
        default: return nullptr;
    }
}

void ADSR_GenGraph::mouseMove (const juce::MouseEvent& e)
{
    // Past the last edge the previous segment stays selected instead of being cleared. JUCE sends
    // mouseDrag rather than mouseMove while a button is held, so the segment cannot change during
    // a drag.
    if (const int s = segmentAt ((float) e.x); s != 0)
        hoverSegment = s;
    repaint();
}

// Stores all four values in segment order, so that mouseDrag can index them with hoverSegment - 1.
void ADSR_GenGraph::mouseDown (const juce::MouseEvent&)
{
    dragStart[0] = mod->attackSlopeParam.getValue();
    dragStart[1] = mod->decaySlopeParam.getValue();
    dragStart[2] = mod->sustainParam.getValue();
    dragStart[3] = mod->releaseSlopeParam.getValue();
}

void ADSR_GenGraph::mouseDrag (const juce::MouseEvent& e)
{
    auto* p = paramOfSegment (hoverSegment);
    if (p == nullptr)
        return;

    // The whole drag is one gesture for the host.
    if (gestureParam == nullptr)
    {
        gestureParam = p;
        p->startGesture();
    }

    // A drag of 100 px covers the whole 0 to 1 range. Moving 25 px down from 0.5 gives a slope of
    // 0.75 but a sustain of 0.25, because paint() places a larger slope's control point lower and
    // a larger sustain level higher.
    const float dy = (float) e.getDistanceFromDragStartY() / 100.0f;
    const float start = dragStart[hoverSegment - 1];
    const float v = hoverSegment == 3 ? start - dy : start + dy;
    p->updateValue (juce::jlimit (0.0f, 1.0f, v), true, 0.0);
    repaint();
}

void ADSR_GenGraph::mouseUp (const juce::MouseEvent&)
{
    if (gestureParam != nullptr)
        gestureParam->endGesture();
    gestureParam = nullptr;
}

void ADSR_GenGraph::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    if (W <= 0.0f || H <= 0.0f)
        return;

    {
        juce::Graphics::ScopedSaveState save (g);
        // Shrinks the drawing about its centre by 8 px in each direction, leaving a margin of
        // about 4 px on every side.
        g.addTransform (juce::AffineTransform::scale (1.0f - 8.0f / W, 1.0f - 8.0f / H, (float) (getWidth() / 2),
                                                      (float) (getHeight() / 2)));
        refreshColors();
        const auto background = findColour (StyleSheet::darkBackgroundColourId);
        g.fillAll (background);

        updateShares();
        if (attackFrac + decayFrac + releaseFrac > 0.0f)
        {
            const float S = mod->sustainParam.getValue(), as = mod->attackSlopeParam.getValue(),
                        ds = mod->decaySlopeParam.getValue(), rs = mod->releaseSlopeParam.getValue();
            const float yS = (1.0f - S) * H;
            const float xA = attackFrac * W, xD = (attackFrac + decayFrac) * W,
                        xS = (attackFrac + decayFrac + sustainFrac) * W;

            // The curve starts at the bottom left, peaks at the end of the attack and returns to
            // the bottom right. L1, L2 and L3 are running lengths up to the ends of attack, decay
            // and sustain, and L is the total; paint() needs them to turn a time into a place on
            // the path.
            juce::Path curve;
            curve.startNewSubPath (0.0f, H);
            curve.quadraticTo (xA / 2.0f, as * H, xA, 0.0f);
            const float L1 = curve.getLength (juce::AffineTransform(), 0.6f);
            curve.quadraticTo ((xA + xD) / 2.0f, ds * yS, xD, yS);
            const float L2 = curve.getLength (juce::AffineTransform(), 0.6f);
            curve.lineTo (xS, yS);
            const float L3 = curve.getLength (juce::AffineTransform(), 0.6f);
            curve.quadraticTo ((xS + W) / 2.0f, yS + (H - yS) * rs, W, H);
            const float L = curve.getLength (juce::AffineTransform(), 0.6f);

            // Stays the identity when the graph is too narrow to fit the curve, so the marker code
            // below can apply it in either case.
            juce::AffineTransform F;
            if (W >= 20.0f && curve.getBounds().getWidth() > 0.0f)
            {
                g.fillAll (background);
                F = curve.getTransformToScaleToFit (juce::Rectangle<float> (4.0f, 8.0f, W - 8.0f, H - 16.0f), false);
                auto fitted = curve;
                fitted.applyTransform (F);
                float zx = 0.0f, z = H;
                // Carries the zero level through the same fit as the curve, then keeps it inside
                // the graph.
                F.transformPoint (zx, z);
                z = juce::jlimit (0.0f, H, z);

                paintCurveArea (g, fitted, z, W, H, background);
            }

            curve.applyTransform (F);
            const auto highlight = findColour (StyleSheet::highlightColourId);
            // What the envelope's own thread published: the state's fields are that thread's.
            const int stage = mod->getShownStage();
            const float t = mod->getShownTime();
            const float A = mod->attackParam.getParamValue(), D = mod->decayParam.getParamValue(),
                        R = mod->releaseParam.getParamValue();
            // A position as a fraction of the curve's length; -1 means no dot. With L = 400, L1 =
            // 100 and L2 = 180, a decay that is half done gives 0.25 + 0.2 * 0.5 = 0.35.
            float u = -1.0f;
            if (stage == 1 && A > 0.0f && L > 0.0f)
                u = (L1 / L) * t / A;
            else if (stage == 2 && D > 0.0f && L > 0.0f)
                // The dot moves along the decay's share of the curve's length, so it never jumps.
                u = L1 / L + ((L2 - L1) / L) * t / D;
            else if (stage == 4 && R > 0.0f && L > 0.0f)
                u = L3 / L + ((L - L3) / L) * t / R;

            if (stage == 3)
            {
                float x1 = xD, y1 = yS, x2 = xS, y2 = yS;
                F.transformPoints (x1, y1, x2, y2);
                g.setColour (highlight);
                g.drawLine (x1, y1, x2, y2, 1.0f);
            }
            else if (u >= 0.0f)
            {
                const auto point = curve.getPointAlongPath (u * curve.getLength (juce::AffineTransform(), 0.6f),
                                                            juce::AffineTransform(), 0.6f);
                // The glow's radius grows with the envelope's value, from 4 px at 0 to 11 px at 1.
                const float r = 4.0f + 7.0f * mod->getShownValue();
                g.setGradientFill (juce::ColourGradient (highlight, point.x, point.y, highlight.withAlpha (0.0f), point.x,
                                                         point.y + r, true));
                g.fillEllipse (point.x - r, point.y - r, 2.0f * r, 2.0f * r);
            }

            if (isMouseOverOrDragging (false) && hoverSegment > 0)
            {
                const float Wp = W - 8.0f;
                // Segment s lies between edges[s - 1] and edges[s], which is why segment 0 is
                // excluded above.
                const float edges[] = {4.0f, attackFrac * Wp + 4.0f, (attackFrac + decayFrac) * Wp + 4.0f,
                                       (attackFrac + decayFrac + sustainFrac) * Wp + 4.0f,
                                       (attackFrac + decayFrac + sustainFrac + releaseFrac) * Wp + 4.0f};
                g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.13f));
                g.fillRect (juce::Rectangle<float> (edges[hoverSegment - 1], 4.0f,
                                                    edges[hoverSegment] - edges[hoverSegment - 1], H - 8.0f));
            }
        }
    }
    // Runs after the saved graphics state is restored, so the shrinking transform does not apply
    // to it.
    paintShine (g, this);
}

//==================================================================================================
ADSR_ControlUI::ADSR_ControlUI (ADSRMod* m)
    : graph (m)
    , mod (m)
{
    setName ("Envelope");
    addAndMakeVisible (graph);
    // The order matters: changeListenerCallback reaches the decay and sustain knobs as indices 1
    // and 2.
    for (auto* p : {&m->attackParam, &m->decayParam, &m->sustainParam, &m->releaseParam})
    {
        auto* knob = knobs.add (new VM_Slider (p));
        knob->forceRotary = true;
        addAndMakeVisible (knob);
    }
    setRepaintsOnMouseActivity (true);
    setSize (150, 200);
}

ADSR_ControlUI::~ADSR_ControlUI() = default;

void ADSR_ControlUI::resized()
{
    const int W = getWidth(), H = getHeight();
    // At a height of 200 the graph takes 120 px and the knobs 72. At 60 the limit H - 22 gives the
    // graph 38 px, and after the two 4 px gaps 14 px remain for the bars.
    const bool tall = H >= 111;
    for (auto* k : knobs)
        k->forceRotary = tall;
    // A short panel gives its bars at least 14 px, room for their captions.
    graph.setBounds (0, 0, W, tall ? (int) ((double) H * 0.6) : juce::jmin ((int) ((double) H * 0.8), H - 22));

    // Four columns share the width left by three 4 px gaps: 150 px gives 34.5 each, truncated to
    // 34 when placed.
    const float cw = (float) (W - 12) * 0.25f;
    const int y = graph.getBottom() + 4;
    for (int k = 0; k < knobs.size(); ++k)
        knobs[k]->setBounds ((int) ((float) k * (cw + 4.0f)), y, (int) cw, H - y - 4);
}

void ADSR_ControlUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    knobs[1]->setEnabled (mod->decayEnabled);
    knobs[2]->setEnabled (mod->decayEnabled);
    repaint();
}
