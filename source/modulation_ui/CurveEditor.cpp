/*
 * Shows a Curve and turns mouse and key input into changes of its nodes. Nodes are held in 0 to 1
 * units; pixelOf maps them to pixels for hit tests and painting, and the mouse handlers map back.
 * A press picks the focused node through tryFocus, and a drag, double click or key then acts on
 * that focus. Edits happen under the curve's lock and are followed by a rebuild of the path once
 * the lock is released. Between edits, hasFrameToShow compares what paint draws with the last
 * look, so an unchanged curve costs no frame.
 */
#include "modulation_ui/CurveEditor.h"

#include "ui/ScreenPlacement.h"
#include "ui/Style.h"

void paintEdgeShading (juce::Graphics& g, juce::Component& c)
{
    const int w = c.getWidth(), h = c.getHeight();
    if (w <= 0 || h <= 0)
        return;
    const auto screen = c.getScreenBounds();
    const float m = (float) monitorAreaFor (screen).getCentreX();
    // The angle comes from how far the right edge is from the monitor's centre line and how far
    // down the component's middle is. An edge 500 px left of the centre with its middle at height
    // 500 gives atan2 (500, 500) = 0.785: that is the brightness of the sides and the top, and its
    // sine, 0.707, that of the bottom.
    const float a = std::atan2 (m - (float) screen.getRight(), (float) screen.getY() + (float) h / 2.0f);
    const auto base = c.findColour (StyleSheet::surfaceColourId);
    const auto s1 = base.withBrightness (a), s2 = base.withBrightness (std::sin (a));
    const float W = (float) w, H = (float) h;
    // Keeps the bands inside a component narrower or lower than 4 px.
    const int nx = juce::jmin (4, w), ny = juce::jmin (4, h);

    // Each band goes from a tenth of the opacity on its inner side to full colour at the edge.
    g.setGradientFill (juce::ColourGradient (s1.withAlpha (0.1f), W - 4.0f, 0.0f, s1, W, 0.0f, false));
    g.fillRect (w - nx, 0, nx, h);
    g.setGradientFill (juce::ColourGradient (s1.withAlpha (0.1f), 4.0f, 0.0f, s1, 0.0f, 0.0f, false));
    g.fillRect (0, 0, nx, h);
    g.setGradientFill (juce::ColourGradient (s1, 0.0f, 0.0f, s1.withAlpha (0.1f), 0.0f, 4.0f, false));
    g.fillRect (0, 0, w, ny);
    g.setGradientFill (juce::ColourGradient (s2.withAlpha (0.1f), 0.0f, H - 4.0f, s2, 0.0f, H, false));
    g.fillRect (0, h - ny, w, ny);
}

//==================================================================================================
CurveEditor::CurveEditor (Curve* curve)
    : editedCurve (curve)
{
    setWantsKeyboardFocus (true);
    // The editor listens to its own keys, so they arrive in the two-argument keyPressed below.
    addKeyListener (this);
    // Holds because paint first fills the whole area; a paint that left gaps would show stale
    // pixels.
    setOpaque (true);
}

CurveEditor::~CurveEditor()
{
    removeKeyListener (this);
    // The flag is set by setCurve alone, so a curve that came only through the constructor has no
    // listener to remove. A curve being listened to must still exist here.
    if (listening && editedCurve != nullptr)
        editedCurve->removeChangeListener (this);
}

juce::Point<float> CurveEditor::pixelOf (const Curve::ControlNode& n) const
{
    // Level 1 is at the top: in a 400 by 200 editor the node (0.25, 0.75) stands at (100, 50).
    return {n.x * (float) getWidth(), (1.0f - n.y) * (float) getHeight()};
}

void CurveEditor::setCurve (Curve* curve)
{
    // Passing the same curve again changes nothing, not even the focus; null keeps the present
    // curve.
    if (curve == nullptr || curve == editedCurve)
        return;
    if (listening && editedCurve != nullptr)
        editedCurve->removeChangeListener (this);
    editedCurve = curve;
    // The focus points at a node of the old curve and must not outlive the switch.
    focusedNode = nullptr;
    pressPoint = {-1.0f, -1.0f};
    editedCurve->refreshCurve (viewStart, viewEnd);
    editedCurve->addChangeListener (this);
    listening = true;
    repaint();
}

void CurveEditor::refreshCurve()
{
    // An x of -1 lies left of the nodes, so no segment counts as pressed in paint.
    pressPoint = {-1.0f, -1.0f};
    if (editedCurve != nullptr)
        editedCurve->refreshCurve (viewStart, viewEnd);
    repaint();
}

void CurveEditor::setViewRange (float start, float end)
{
    // A start beyond the end is pulled back to it: (0.8, 0.5) gives the empty range 0.5 to 0.5.
    viewStart = juce::jmin (start, end);
    viewEnd = end;
    refreshCurve();
}

void CurveEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Whoever changed the curve has rebuilt its path already; rebuilding here would announce
    // another change and never come to rest.
    pressPoint = {-1.0f, -1.0f};
    repaint();
}

void CurveEditor::tryFocus (juce::Point<float> point)
{
    // Cleared first, so a miss leaves no node focused.
    focusedNode = nullptr;
    if (editedCurve == nullptr)
        return;
    const juce::ScopedLock sl (editedCurve->getLock());
    for (auto* n : editedCurve->nodes)
    {
        const auto p = pixelOf (*n);
        if (std::abs (p.x - point.x) <= 10.0f && std::abs (p.y - point.y) <= 10.0f)
        {
            focusedNode = n;
            return;
        }
    }
}

void CurveEditor::mouseEnter (const juce::MouseEvent& e)
{
    hover = e.getPosition();
    repaint();
}

void CurveEditor::mouseExit (const juce::MouseEvent&)
{
    hover.reset();
    repaint();
}

void CurveEditor::mouseUp (const juce::MouseEvent& e)
{
    // A drag shows the pressed segment; after it the handles follow the pointer where it was let go.
    if (getLocalBounds().contains (e.getPosition()))
        hover = e.getPosition();
    else
        hover.reset();
    repaint();
}

void CurveEditor::mouseMove (const juce::MouseEvent& e)
{
    hover = e.getPosition();
    bool overNode = false;
    if (editedCurve != nullptr)
    {
        const juce::ScopedLock sl (editedCurve->getLock());
        for (auto* n : editedCurve->nodes)
        {
            const auto p = pixelOf (*n);
            // The same 10 px reach as in tryFocus, so the hand cursor shows just where a press
            // would take hold of a node.
            overNode = overNode || (std::abs (p.x - (float) e.x) <= 10.0f && std::abs (p.y - (float) e.y) <= 10.0f);
        }
    }
    setMouseCursor (overNode ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    pressPoint = e.getPosition().toFloat();
    focusedNode = nullptr;
    tryFocus (pressPoint);
    repaint();
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    // The sizes are divisors below, so an editor without an area takes no drags.
    if (editedCurve == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;
    const float W = (float) getWidth(), H = (float) getHeight();
    const auto at = e.getPosition().toFloat();
    bool changed = false;
    {
        const juce::ScopedLock sl (editedCurve->getLock());
        // The node may have left the curve since the press. The pointer is looked up in the list
        // before it is followed, and a missing node makes the drag bend a segment instead.
        if (focusedNode != nullptr && editedCurve->nodes.contains (focusedNode))
        {
            focusedNode->x = juce::jlimit (0.0f, 1.0f, at.x / W);
            focusedNode->y = juce::jlimit (0.0f, 1.0f, 1.0f - at.y / H);
            changed = true;
        }
        else
        {
            // The segment is chosen by where the button went down, so the same one keeps bending
            // when the pointer leaves its span. The loop doesn't stop at a match: a press exactly
            // on the x of a shared node bends both neighbours.
            const float downX = (float) e.getMouseDownX();
            for (int i = 0; i + 1 < editedCurve->nodes.size(); ++i)
            {
                auto* a = editedCurve->nodes.getUnchecked (i);
                auto* b = editedCurve->nodes.getUnchecked (i + 1);
                const auto p = pixelOf (*a), q = pixelOf (*b);
                if (downX < p.x || downX > q.x)
                    continue;
                // A flat or vertical segment bends by the side the pointer is on (0.5 level with it).
                auto share = [] (float v, float from, float to)
                {
                    const float span = to - from;
                    if (span == 0.0f)
                        return v == from ? 0.5f : (v - from) * (span >= 0.0f ? 1.0f : -1.0f) > 0.0f ? 1.0f : 0.0f;
                    // The share of the way from the first node to the second, for rising and
                    // falling spans alike: from 100 to 300 a pointer at 150 gives 0.25, from 150
                    // down to 50 a pointer at 75 gives 0.75.
                    return juce::jlimit (0.0f, 1.0f, (v - from) / span);
                };
                // A segment's bend is stored in its left node.
                a->curve_x = share (at.x, p.x, q.x);
                a->curve_y = share (at.y, p.y, q.y);
                changed = true;
            }
        }
    }
    // Called after the locked block has ended, so the rebuild doesn't run inside this lock.
    if (changed)
        refreshCurve();
}

void CurveEditor::removeFocusedNode()
{
    if (editedCurve == nullptr)
        return;
    {
        const juce::ScopedLock sl (editedCurve->getLock());
        // With no focused node, or one the curve no longer holds, the index is -1 and nothing is
        // removed.
        const int index = editedCurve->nodes.indexOf (focusedNode);
        // Dropped before the removal, so the focus can't point at a removed node; it is dropped
        // even when the last node stays.
        focusedNode = nullptr;
        // The curve keeps at least one node: a curve without nodes cannot be read.
        if (index >= 0 && editedCurve->nodes.size() > 1)
            editedCurve->nodes.remove (index);
    }
    editedCurve->refreshCurve (0.0f, 1.0f);
    repaint();
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (editedCurve == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;
    // The press has already set the focus through mouseDown, so this is the node that was under
    // the pointer then; the new hit test tells whether it is still there.
    auto* before = focusedNode;
    const auto at = e.getPosition().toFloat();
    tryFocus (at);
    auto* hit = focusedNode;

    // The same node at the press and now means remove it.
    if (before != nullptr && hit == before)
    {
        removeFocusedNode();
        return;
    }
    // A node that came under the pointer only after the press is left alone; it just takes the
    // focus.
    if (before == nullptr && hit != nullptr)
        return;

    // Filled in completely before it joins the list, so whoever reads the nodes under the lock
    // never meets a half-set one.
    auto* node = new Curve::ControlNode();
    node->active = false;
    node->x = juce::jlimit (0.0f, 1.0f, at.x / (float) getWidth() * (viewEnd - viewStart));
    node->y = juce::jlimit (0.0f, 1.0f, 1.0f - at.y / (float) getHeight());
    // Puts the bend handle halfway between this node and the next.
    node->curve_x = 0.5f;
    node->curve_y = 0.5f;
    node->curveType = 1;
    {
        const juce::ScopedLock sl (editedCurve->getLock());
        editedCurve->nodes.add (node);
        focusedNode = node;
    }
    refreshCurve();
}

bool CurveEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (focusedNode != nullptr
        && (key == juce::KeyPress (juce::KeyPress::deleteKey) || key == juce::KeyPress (juce::KeyPress::backspaceKey)))
    {
        // The key counts as used even when the curve's last node stays.
        removeFocusedNode();
        return true;
    }
    // Other keys go on to the host and the rest of the editor.
    return false;
}

bool CurveEditor::hasFrameToShow() const
{
    // An empty list stands for "no curve", so later looks without one find nothing new.
    if (editedCurve == nullptr)
        return drawn.changed ({});
    const auto mouse = hover.value_or (juce::Point<int> (-1, -1));
    // Asked on every tick: the values go into storage kept from the last look.
    auto& values = lookedAt;
    // A value that paint starts to use belongs in this list too, unless something else repaints
    // when it changes. Only the x of the press point is here because paint doesn't use its y.
    values.assign ({editedCurve->playMarker.load(), viewStart, viewEnd, (float) mouse.x, (float) mouse.y,
                    isMouseButtonDown() ? 1.0f : 0.0f, pressPoint.x});
    {
        const juce::ScopedLock sl (editedCurve->getLock());
        // Six values for each node, so adding or removing one changes the list's length as well.
        for (auto* n : editedCurve->nodes)
            values.insert (values.end(), {n->x, n->y, n->curve_x, n->curve_y, (float) n->curveType, n == focusedNode ? 1.0f : 0.0f});
    }
    return drawn.changed (values);
}

void CurveEditor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    if (w <= 0 || h <= 0 || editedCurve == nullptr)
        return;

    // A short copy under the lock: the paint itself never holds it.
    struct NodeCopy
    {
        juce::Point<float> p;
        float cx, cy;
        bool focused;
    };
    juce::Array<NodeCopy> nodes;
    juce::Path path;
    {
        const juce::ScopedLock sl (editedCurve->getLock());
        // Done under the same lock as the copies, so the path and the nodes drawn belong together.
        editedCurve->makeDisplayPathIfNeeded();
        path = editedCurve->displayPath;
        for (auto* n : editedCurve->nodes)
            nodes.add ({pixelOf (*n), n->curve_x, n->curve_y, n == focusedNode});
    }
    const float W = (float) w, H = (float) h;
    const auto control = findColour (StyleSheet::controlColourId);
    const auto highlight = findColour (StyleSheet::highlightColourId);

    {
        juce::Graphics::ScopedSaveState save (g);
        // Shrinks the drawing about its centre to leave 4 px on each side: room for a dot of
        // radius 3 with half of its 2 px outline. At a width of 400 the factor is 0.98. Hit tests
        // use the unscaled positions, at most about 4 px off and so within their 10 px reach.
        g.addTransform (juce::AffineTransform::scale (1.0f - 8.0f / W, 1.0f - 8.0f / H, (float) (w / 2), (float) (h / 2)));
        paintBackground (g);

        // A path without width or height has no scale that would make it fit.
        if (! path.getBounds().isEmpty())
        {
            // Stretched on both axes separately until its bounds fill the area, whatever units the
            // path was built in.
            path.applyTransform (path.getTransformToScaleToFit (juce::Rectangle<float> (0.0f, 0.0f, W, H), false));
            g.setColour (control.withAlpha (0.75f));
            g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        const bool buttonDown = isMouseButtonDown();
        const auto mouse = hover.value_or (juce::Point<int> (-1, -1));
        for (int i = 0; i < nodes.size(); ++i)
        {
            const auto& n = nodes.getReference (i);
            const auto c = n.focused ? highlight : control;
            const juce::Rectangle<float> dot (n.p.x - 3.0f, n.p.y - 3.0f, 6.0f, 6.0f);
            g.setColour (c.withMultipliedBrightness (0.75f));
            g.fillEllipse (dot);
            g.setColour (c);
            g.drawEllipse (dot, 2.0f);
            // The last node has a dot but no segment after it.
            if (i + 1 == nodes.size())
                break;

            const auto q = nodes.getReference (i + 1).p;
            // With the button down the pressed segment shows its handle, otherwise the one under
            // the pointer. The hover test leaves out the right end, so at a shared node only the
            // segment to its right matches.
            const bool shown = buttonDown ? (pressPoint.x >= n.p.x && pressPoint.x <= q.x)
                                          : (hover.has_value() && mouse.y >= 0 && mouse.y < h
                                             && mouse.x >= (int) n.p.x && mouse.x < (int) n.p.x + (int) (q.x - n.p.x));
            if (! shown)
                continue;
            // The reverse of share in mouseDrag: between (100, 150) and (300, 50), bends of 0.25
            // and 0.75 put the handle at (150, 75).
            const float hx = n.p.x + n.cx * (q.x - n.p.x), hy = n.p.y + n.cy * (q.y - n.p.y);
            g.setColour (highlight.withBrightness (0.75f).withMultipliedSaturation (0.5f));
            g.drawEllipse (hx - 2.0f, hy - 2.0f, 4.0f, 4.0f, 1.5f);
            g.setColour (highlight.withAlpha (0.25f));
            g.drawLine (hx, hy, n.p.x, n.p.y, 1.5f);
            g.drawLine (hx, hy, q.x, q.y, 1.5f);
        }

        const float p = editedCurve->playMarker.load();
        // At exactly 0 or 1 no play line is drawn.
        if (p > 0.0f && p < 1.0f)
        {
            g.setColour (highlight);
            g.drawVerticalLine ((int) (p * W), 0.0f, H);
        }
    }
    // From here on the scaling is undone, so these layers reach the component's real edges.
    paintInfo (g);
    paintShine (g, this);
    paintEdgeShading (g, *this);
}
