#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "host/EffectsReferencer.h"
#include "ui/ColorShiftingComponent.h"

class ControlsContainer;

/** The whole user interface of one effects chain as a horizontal strip: the chain's items side by
    side (its mix display, its control switcher, one row per slot), then an "add" button that
    appends a slot. The items' widths (and the control switcher's control) are saved back into the
    chain's UI state whenever an item changes size, so the strip looks the same when built again.
    Dragging an item out of the editor's window and releasing it there opens a fresh copy of it in a
    floating window (a slot row opens its plug-in's window). The strip sizes itself to its items.

    Message thread only. */
class CollapsingRowUI : public ColorShiftingComponent,
                        public juce::ChangeBroadcaster,
                        public juce::ChangeListener,
                        public juce::Button::Listener,
                        public juce::ValueTree::Listener
{
public:
    /** A row on the chain the reference (never null) follows; keeps the reference. */
    explicit CollapsingRowUI (EffectsReferencer* reference);
    explicit CollapsingRowUI (EffectsHost* chain);
    ~CollapsingRowUI() override;

    /** Shows another chain: nothing when it is the current one, else the items are rebuilt. */
    void setEffectsHost (EffectsHost* chain);
    /** The shown chain, null once it is gone. */
    EffectsHost* getEffectsHost() const { return chain.get(); }
    /** Saves the current items' state into the chain they came from, then builds them anew from
        the shown chain. */
    void rebuildRowItems();
    /** Appends a component (owned from now on) and lays out. */
    void addToUIList (juce::Component* item);

    int getNumItems() const noexcept { return items.size(); }
    juce::Component* getItem (int index) const noexcept { return items[index]; }
    juce::DrawableButton& getAddButton() noexcept { return addButton; }

    void buttonClicked (juce::Button* b) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void childBoundsChanged (juce::Component* child) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Distance a drag must go before it counts as a drag. */
    static constexpr int dragThreshold = 15;

private:
    bool isWiderThanParent() const;
    /** The item that holds the component (itself included); -1 when none does. */
    int indexOfItemHolding (juce::Component* c) const;
    void saveItemsState();
    void copyColoursToItems();

    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::DrawableButton addButton{"add", juce::DrawableButton::ImageFitted};
    EffectsReferencer::Ptr reference;
    juce::WeakReference<EffectsHost, juce::ReferenceCountedObject> chain;
    // Weak: the chain whose state the items came from may go before they do.
    juce::WeakReference<EffectsHost, juce::ReferenceCountedObject> stateChain;
    juce::OwnedArray<juce::Component> items;
    bool rebuilding = false, layingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CollapsingRowUI)
};

/** A vertical list of control switchers, one per custom control that the followed chain lists. */
class ControlsView : public ColorShiftingComponent, public juce::ChangeListener, public juce::DragAndDropContainer
{
public:
    explicit ControlsView (EffectsReferencer* reference);
    ~ControlsView() override;

    /** Rebuilds the list when the followed chain changed. */
    void refreshUI();
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refreshUI(); }
    void childBoundsChanged (juce::Component*) override { resized(); }
    void resized() override;

    int getNumContainers() const noexcept { return containers.size(); }
    ControlsContainer* getContainer (int index) const noexcept { return containers[index]; }

private:
    juce::WeakReference<EffectsReferencer, juce::ReferenceCountedObject> reference;
    EffectsHost* lastShown = nullptr;
    juce::OwnedArray<ControlsContainer> containers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsView)
};
