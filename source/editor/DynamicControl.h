#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "host/EffectsReferencer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/VM_buttons.h"

class EffectsHost;
class MidiParam;

/** The base of every item that can stand in the row of an effects chain: a rounded panel in the
    palette with its name, a resize corner with size limits, an optional on/off button bound to a
    parameter, and a reference to the chain it follows (whose name runs up its left edge). Inside a
    collapsing row a click on its left 20 pixels collapses it to a 20-pixel strip, and a click on the
    strip expands it again to the width it last had, each over 100 ms.

    Delete or Backspace on the focused row itself takes it away; a row that its owner keeps (inside
    a collapsing row, or the content of a floating window) is never deleted under its owner, and a
    row without a parent does nothing. Message thread only. */
class DynamicControl : public ColorShiftingComponent,
                       public juce::ChangeBroadcaster,
                       public juce::TooltipClient,
                       public juce::KeyListener
{
public:
    /** A row that follows no chain yet; 200 x 100 to 500 x 300, grabs the focus on a click. */
    explicit DynamicControl (juce::String name);
    /** A row that follows the chain (null for none); 200 x 120 to 600 x 400. */
    DynamicControl (juce::String name, EffectsHost* host);
    ~DynamicControl() override;

    juce::String getTooltip() override;
    /** The chain the row stands for: the one its reference follows, or null. */
    virtual EffectsHost* getEffectsHost();
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    virtual void loadSettings (juce::ValueTree) {}
    virtual void saveSettings (juce::ValueTree) {}
    virtual void loadScene (juce::ValueTree) {}
    virtual void saveScene (juce::ValueTree) {}

    /** Hides the enable button (the row's item cannot be switched off). */
    void setAlwaysEnabled();
    /** Gives the row an on/off button ("enable", goldenrod) bound to the parameter, replacing any. */
    void addEnableButton (MidiParam* parameter);
    /** True when the row stands in a collapsing row. */
    bool isInRow() const;
    bool isAnimating() const { return animator.isAnimating (const_cast<DynamicControl*> (this)); }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }
    void resized() override;

    /** The width a collapsed row expands to again; follows resizes to at least 50 x 50. */
    int rememberedWidth = 400;
    EffectsReferencer::Ptr effectsRef;
    juce::ComponentAnimator animator;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent resizeCorner{this, &constrainer};
    std::unique_ptr<VM_Button> enableButton;

    /** Width of a collapsed row, and duration of the collapse and expand animations. */
    static constexpr int collapsedWidth = 20;
    static constexpr int animationMs = 100;

protected:
    /** Takes the row away from the message loop, never from inside its own callbacks: a row in a
        floating window closes the window, a row that another component simply holds is removed and
        deleted. Nothing for a row without a parent or inside a collapsing row (which owns its
        items). False when nothing is done. */
    bool deleteSoon();
    /** The base's look: the rounded panel, its name and the chain's name up the left edge. */
    void paintRowBackground (juce::Graphics& g);
    /** Room for the name at the top left; a row whose controls stand there narrows it. */
    int nameWidth = 100;

private:
    void animateTo (juce::Rectangle<int> target);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicControl)
};

/** The chain-row item that shows one custom control of an effects chain at a time: one button per
    name in the chain's list of controls, the chosen control swapped in, and a small clear button.
    Its component name is the name of the control shown ("Control" while it shows none), which the
    chain remembers with its rack state. */
class ControlsContainer : public DynamicControl, public juce::Button::Listener, public juce::ChangeListener
{
public:
    explicit ControlsContainer (EffectsHost* host);
    /** Follows no chain and shows the given control (owned from now on). */
    explicit ControlsContainer (juce::Component* controlToShow);
    ~ControlsContainer() override;

    /** Takes ownership of a new control and shows it; null does nothing. */
    void setControlToView (juce::Component* newControl);
    /** Shows the chain's control of that index (nothing when the chain builds none). */
    void setControlToView (int index);
    /** Shows the chain's control of that name; clears the view when the chain lists none such. */
    void setControlToView (juce::String controlName);
    /** Removes and deletes the control in view. */
    void clearUI();
    /** Follows (and listens to) another effects reference. */
    void followReference (EffectsReferencer* reference);

    juce::String getTooltip() override;
    void buttonClicked (juce::Button* b) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { resized(); }
    void mouseDoubleClick (const juce::MouseEvent&) override {}

    juce::OwnedArray<juce::TextButton> nameButtons;
    juce::DrawableButton clearButton{"load", juce::DrawableButton::ImageFitted};
    std::unique_ptr<juce::Component> control;

    /** Width and x step of the name buttons; the smallest and largest button height. */
    static constexpr int nameButtonWidth = 70;
    static constexpr float minButtonHeight = 20.0f, maxButtonHeight = 25.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsContainer)
};
