#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The size limits of a component that the user resizes by dragging an edge or a corner of it (a
    resizable corner, a host's window frame), which also keep its window wholly on the screen: the edge
    dragged past the screen's edge stops there, so the corner stays within reach to make the window
    smaller again. Towards an edge the window already reaches past, it does not grow. A component whose
    window is not on the desktop gets the limits alone.

    Made with new for a component, it belongs to it and goes as the component goes (after the
    component's own destructor, which may still hand it to its resizable corner). Message thread only. */
class OnScreenConstrainer : public juce::ComponentBoundsConstrainer, private juce::ComponentListener
{
public:
    explicit OnScreenConstrainer (juce::Component& componentToKeep);
    ~OnScreenConstrainer() override;

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds, const juce::Rectangle<int>& limits,
                      bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight) override;

private:
    void componentBeingDeleted (juce::Component&) override { delete this; }

    juce::Component& owner;

    JUCE_DECLARE_NON_COPYABLE (OnScreenConstrainer)
};
