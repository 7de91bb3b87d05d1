#include "modulation_ui/CurveEditor.h"

CurveEditor::CurveEditor (Curve& curveToEdit)
    : curve (curveToEdit)
{
    curve.addChangeListener (this);
}

CurveEditor::~CurveEditor()
{
    curve.removeChangeListener (this);
}

juce::Point<float> CurveEditor::toScreen (float x, float y) const
{
    const auto area = getLocalBounds().toFloat().reduced (nodeRadius);
    return {area.getX() + x * area.getWidth(), area.getY() + (1.0f - y) * area.getHeight()};
}

juce::Point<float> CurveEditor::toCurve (juce::Point<float> p) const
{
    const auto area = getLocalBounds().toFloat().reduced (nodeRadius);
    if (area.isEmpty())
        return {};
    return {juce::jlimit (0.0f, 1.0f, (p.x - area.getX()) / area.getWidth()),
            juce::jlimit (0.0f, 1.0f, 1.0f - (p.y - area.getY()) / area.getHeight())};
}

int CurveEditor::findNodeAt (juce::Point<float> position) const
{
    const juce::ScopedLock sl (curve.getLock());
    for (int i = curve.nodes.size(); --i >= 0;)
    {
        const auto* n = curve.nodes.getUnchecked (i);
        if (toScreen (n->x, n->y).getDistanceFrom (position) <= nodeRadius * 2.0f)
            return i;
    }
    return -1;
}

void CurveEditor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId).darker (0.3f));
    const auto area = getLocalBounds().toFloat().reduced (nodeRadius);
    const auto lineColour = findColour (juce::Slider::thumbColourId);

    const juce::ScopedLock sl (curve.getLock());

    auto path = curve.displayPath;
    path.applyTransform (
        juce::AffineTransform::scale (area.getWidth(), area.getHeight()).translated (area.getX(), area.getY()));
    g.setColour (lineColour);
    g.strokePath (path, juce::PathStrokeType (2.0f));

    const auto marker = curve.playMarker.load();
    if (marker > 0.0f && marker < 1.0f)
    {
        g.setColour (lineColour.withAlpha (0.5f));
        const auto x = toScreen (marker, 0.0f).x;
        g.drawVerticalLine ((int) x, area.getY(), area.getBottom());
    }

    g.setColour (juce::Colours::white);
    for (const auto* n : curve.nodes)
    {
        const auto p = toScreen (n->x, n->y);
        g.fillEllipse (juce::Rectangle<float> (nodeRadius * 2.0f, nodeRadius * 2.0f).withCentre (p));
    }
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    draggedNode = findNodeAt (e.position);
    if (draggedNode >= 0)
    {
        const juce::ScopedLock sl (curve.getLock());
        bendAtDragStart = curve.nodes[draggedNode]->curve_y;
    }
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedNode < 0)
        return;

    const juce::ScopedLock sl (curve.getLock());
    auto* node = curve.nodes[draggedNode];
    if (node == nullptr)
        return;

    if (e.mods.isAltDown() || e.mods.isCommandDown() || e.mods.isPopupMenu())
    {
        // Bend: dragging up makes the segment start faster.
        const auto dy = (float) -e.getDistanceFromDragStartY() / juce::jmax (1.0f, (float) getHeight());
        node->curve_y = juce::jlimit (0.0f, 1.0f, bendAtDragStart + dy);
    }
    else
    {
        const auto p = toCurve (e.position);
        node->x = p.x;
        node->y = p.y;
    }
    curve.refreshCurve (0.0f, 1.0f);

    // Sorting may have moved the node: follow it.
    draggedNode = curve.nodes.indexOf (node);
}

void CurveEditor::mouseUp (const juce::MouseEvent&)
{
    draggedNode = -1;
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto hit = findNodeAt (e.position);
    const juce::ScopedLock sl (curve.getLock());
    if (hit >= 0)
    {
        if (curve.nodes.size() > 1) // a curve always keeps one node to read
            curve.nodes.remove (hit);
    }
    else
    {
        const auto p = toCurve (e.position);
        auto* node = curve.nodes.add (new Curve::ControlNode());
        node->x = p.x;
        node->y = p.y;
    }
    curve.refreshCurve (0.0f, 1.0f);
}
