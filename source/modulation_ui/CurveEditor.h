#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation/Curve.h"

/**
    Draws a Curve (its display path, nodes and play marker) and edits its nodes: a double click on empty space adds
    a node, dragging a node moves it, dragging with a modifier key (or the right button) bends the segment that
    starts at the node, and a double click on a node deletes it while more than one remains.

    The curve belongs to a modulator: whoever shows the editor keeps that modulator alive for the editor's life.
*/
class CurveEditor : public juce::Component, private juce::ChangeListener
{
public:
    explicit CurveEditor (Curve& curveToEdit);
    ~CurveEditor() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    /** Index of the node drawn under a point of this component, or -1. */
    int findNodeAt (juce::Point<float> position) const;

    static constexpr float nodeRadius = 5.0f;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }
    juce::Point<float> toScreen (float x, float y) const;
    juce::Point<float> toCurve (juce::Point<float> p) const;

    Curve& curve;
    int draggedNode = -1;
    float bendAtDragStart = 0.5f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
