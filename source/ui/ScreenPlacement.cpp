/*
 * Caches a component's screen bounds, monitor area and scale behind one flag. Listener callbacks
 * only set the flag, and the first getter called afterwards reads all three together, so a burst
 * of moves costs a single reading.
 */
#include "ui/ScreenPlacement.h"

ScreenPlacement::ScreenPlacement (juce::Component& c)
    : owner (c)
{
    owner.addComponentListener (this);
    listenToParents();
}

ScreenPlacement::~ScreenPlacement()
{
    stopListening();
    owner.removeComponentListener (this);
}

void ScreenPlacement::listenToParents()
{
    for (auto* p = owner.getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        // A parent that moves shifts the owner on screen without the owner's own listeners being
        // told, so each ancestor is listened to.
        p->addComponentListener (this);
        watched.add (p);
    }
}

void ScreenPlacement::stopListening()
{
    for (auto* p : watched)
        p->removeComponentListener (this);
    // Emptied so that a following listenToParents starts afresh and no old parent stays listed.
    watched.clear();
}

void ScreenPlacement::componentParentHierarchyChanged (juce::Component&)
{
    // Sent for the component itself whenever any parent above it changes: its chain of parents is
    // taken anew.
    stopListening();
    listenToParents();
    stale = true;
}

void ScreenPlacement::componentBeingDeleted (juce::Component& c)
{
    if (&c != &owner)
    {
        c.removeComponentListener (this);
        // A dying parent leaves the list, or stopListening would later call through a dangling
        // pointer.
        watched.removeFirstMatchingValue (&c);
    }
    stale = true;
}

juce::Rectangle<int> monitorAreaFor (juce::Rectangle<int> screenArea)
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenArea))
        return display->userArea;
    return {};
}

void ScreenPlacement::read()
{
    if (!stale)
        return;
    stale = false;
    screenBounds = owner.getScreenBounds();
    monitorArea = monitorAreaFor (screenBounds);
    scale = owner.getApproximateScaleFactorForComponent (&owner);
}

juce::Rectangle<int> ScreenPlacement::getScreenBounds()
{
    read();
    return screenBounds;
}

juce::Rectangle<int> ScreenPlacement::getMonitorArea()
{
    read();
    return monitorArea;
}

float ScreenPlacement::getScale()
{
    read();
    return scale;
}
