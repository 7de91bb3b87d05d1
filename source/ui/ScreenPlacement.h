#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The user area of the monitor that holds most of a rectangle of the screen, or an empty rectangle
    when the desktop knows no display (juce::Component::getParentMonitorArea dereferences none). */
juce::Rectangle<int> monitorAreaFor (juce::Rectangle<int> screenArea);

/** Where a component lies on the screen and on its monitor, for views shaded by their position
    (highlights and bevels that lean towards the monitor's centre). It is read again only after the
    component, one of its parents or its window moved or resized, or the component moved to another
    parent: a paint asks the desktop nothing. Message thread only; the component must outlive it. */
class ScreenPlacement : private juce::ComponentListener
{
public:
    explicit ScreenPlacement (juce::Component& component);
    ~ScreenPlacement() override;

    /** The component's bounds in screen coordinates. */
    juce::Rectangle<int> getScreenBounds();
    /** The user area of the monitor the component lies on (empty without a display). */
    juce::Rectangle<int> getMonitorArea();
    /** The approximate scale between the component's coordinates and the screen's. */
    float getScale();

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override { stale = true; }
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component& c) override;
    void listenToParents();
    void stopListening();
    void read();

    juce::Component& owner;
    juce::Array<juce::Component*> watched;
    juce::Rectangle<int> screenBounds, monitorArea;
    float scale = 1.0f;
    bool stale = true;

    JUCE_DECLARE_NON_COPYABLE (ScreenPlacement)
};
