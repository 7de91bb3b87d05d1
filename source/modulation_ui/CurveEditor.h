#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation/Curve.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/DrawnValues.h"
#include "ui/CurveArea.h"

#include <optional>
#include <vector>

/** Shades the four edges of a graph with 4-pixel gradients in colour 10001 whose strength follows
    where the component stands on its monitor. */
void paintEdgeShading (juce::Graphics& g, juce::Component& c);

/** The editor of a Curve: its display path, its nodes, the bend handle of the segment under the
    pointer and the position the curve was last read at. A double click on free space adds a node, on
    a node removes it (the last node stays); dragging a node moves it; dragging between nodes bends
    that segment; Delete or Backspace removes the focused node.

    Node changes are made under the curve's lock; painting copies what it needs under that lock, so
    the audio thread (which never waits for it anyway) sees consistent nodes. The curve belongs to a
    modulator that outlives the editor. */
class CurveEditor : public SyncRepaintComponent, public juce::ChangeListener, private juce::KeyListener
{
public:
    explicit CurveEditor (Curve* curve);
    ~CurveEditor() override;

    /** Drawn after the background fill, under the curve. */
    virtual void paintBackground (juce::Graphics&) {}
    /** Drawn over everything but the shine and the edge shading. */
    virtual void paintInfo (juce::Graphics&) {}

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    using juce::Component::keyPressed;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void setCurve (Curve* curve);
    void refreshCurve();
    void setViewRange (float start, float end);
    /** Focuses the first node (in x order) within 10 pixels of point on both axes, or none. */
    void tryFocus (juce::Point<float> point);

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    Curve* editedCurve;
    Curve::ControlNode* focusedNode = nullptr;
    juce::Point<float> pressPoint;
    float viewStart = 0.0f, viewEnd = 1.0f;

protected:
    /** Only when a node, the focus, the play marker or the pointer over the curve moved. */
    bool hasFrameToShow() const override;

private:
    mutable DrawnValues drawn;
    mutable std::vector<float> lookedAt;
    bool listening = false;
    /** Where the pointer is over the editor, from its own mouse events (nothing asks the window
        system on a paint or a tick); nothing while it is elsewhere. */
    std::optional<juce::Point<int>> hover;
    /** Removes the focused node unless it is the curve's last one. */
    void removeFocusedNode();
    juce::Point<float> pixelOf (const Curve::ControlNode& n) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
