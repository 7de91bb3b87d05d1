#pragma once

#include "editor/CollapsingRow.h"
#include "editor/DynamicControl.h"

/** A chain-row item that shows the effects chain of whichever processor has the focus: every
    100 ms it asks the shared data for the focused processor and, when that processor's chain is
    not the one shown, switches its collapsing row to it (repainting nothing otherwise). The lock
    button freezes it on the chain it shows. The collapsing row scrolls horizontally in a viewport.
    Known plug-ins dropped on it load into the shown chain; the row itself can be dragged.

    Message thread only. */
class PadDetailsRow : public DynamicControl,
                      public juce::ChangeListener,
                      public juce::DragAndDropContainer,
                      public juce::Button::Listener,
                      public juce::DragAndDropTarget
{
public:
    /** Built on a reference (never null): follows its chain and carries its lock. */
    explicit PadDetailsRow (EffectsReferencer* reference);
    /** Built on a chain: no reference until the first switch. */
    explicit PadDetailsRow (EffectsHost* chain);
    ~PadDetailsRow() override;

    /** Switches the shown chain; nothing for null or while locked. */
    void setEffectsHost (EffectsHost* chain);
    /** The chain the row's reference follows; null without a reference. */
    EffectsHost* getEffectsHost() override;
    /** The focused processor's chain as last seen (or the one given at construction). */
    EffectsHost* getFollowedChain() const { return followedChain.get(); }

    /** Follows the focused processor's chain (every focusCheckMs, on the process's poller). */
    void timerCallback();
    void buttonClicked (juce::Button* b) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return true; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    bool isInterestedInDragSource (const SourceDetails&) override { return true; }
    void itemDropped (const SourceDetails& details) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;
    void resized() override;

    CollapsingRowUI& getCollapsingRow() noexcept { return collapsingRow; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::DrawableButton& getLockButton() noexcept { return lockButton; }
    EffectsReferencer* getReference() const noexcept { return reference.get(); }

    /** Focus check period, and how far a drag goes before the row is dragged. */
    static constexpr int focusCheckMs = 100;
    static constexpr int dragThreshold = 20;

private:
    void setUp();
    void setIdFrom (const juce::String& name);

    juce::SharedResourcePointer<MySharedData> sharedData;
    EffectsReferencer::Ptr reference;
    juce::WeakReference<EffectsHost, juce::ReferenceCountedObject> followedChain;
    juce::Viewport viewport{"prop view viewport"};
    CollapsingRowUI collapsingRow;
    juce::DrawableButton lockButton{"lock", juce::DrawableButton::ImageFitted};
    std::unique_ptr<juce::Drawable> unlockedImage;
    PolledTimer focusCheck{[this] { timerCallback(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PadDetailsRow)
};
