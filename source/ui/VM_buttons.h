#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/RefreshClock.h"

/** The one drawing of a button body, used by VM_Button and by the look-and-feel for every framework
    button: a top-down fading fill in the component's button colour (its on colour when isOn or
    when the component has the property "alwaysOn"), rounded unless the property "square" is true.
    Components smaller than 10 pixels either way get nothing. */
void paintAsButton (juce::Graphics& g, juce::Component& c, bool isMouseOver, bool isMouseDown, bool isOn);

/** The on/off button of a MidiParam, held by weak reference: a toggle (buttonMode 1) flips the
    value per press, a momentary one (buttonMode 2) holds it at 1 while pressed. Every press opens
    one gesture and its release closes it. A right click or control-click goes to the parameter's
    MIDI-learn menu. Shows the parameter's icon (its on icon while on) or else its name.

    Message thread only. */
class VM_Button : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::SettableTooltipClient,
                  public juce::KeyListener,
                  public ParamLinkableComponent
{
public:
    explicit VM_Button (MidiParam* param);
    ~VM_Button() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;
    bool keyStateChanged (bool, juce::Component*) override { return false; }
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }

    /** Glow for learn or modulation, button colours from the parameter's colour, name. */
    void refreshUI();
    /** Binds p and prepares it as a 0..1 whole-number button (toggle unless it was momentary). */
    void setMidiParam (MidiParam* p);
    /** The bound parameter; when none is bound (or it went), a private "button" parameter owned by
        this button is bound and returned. */
    MidiParam* getMidiParam();
    void setAsButton (bool momentary);
    /** Stores the connected edges (juce::Button::ConnectedEdgeFlags); any edge makes the body square. */
    void setConnectedEdges (int edgeFlags);
    void addShortcut (const juce::KeyPress& key);
    /** Asks the user for a key with a pop-up; the key is not compared with anything yet. */
    void waitForKeyPress();

    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::Array<juce::KeyPress> shortcuts;
    juce::GlowEffect glow;
    std::function<void()> onClick;
    int connectedEdges = 12;
    juce::WeakReference<MidiParam> param;
    bool waitingForKey = false;

protected:
    bool isBound() const { return param != nullptr && param->getParam() != nullptr; }

private:
    /** Closes the gesture this button opened, if any, on the parameter it was opened on. */
    void closeGesture();

    std::unique_ptr<MidiParam> ownParam;
    juce::WeakReference<MidiParam> gestureParam;
    /** Looked at on every tick of the refresh clock: the value may be set where nothing tells the button (a
        host's automation, on the host's audio thread, which must not post a message), and it repaints when
        what it shows changed. */
    WatchedView valueWatch{*this, 1,
                           [this] (std::vector<float>& v) { v.push_back (isBound() ? param->getParamValue() : 0.0f); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_Button)
};

/** A VM_Button in two halves: the left half presses the parameter and shows a play triangle, the
    right half shows the parameter's icon or the name and runs onClick. The owner tells through
    hasState and getState whether there is an on/off state to show; a 66 ms timer repaints so that
    such a state changed elsewhere appears. */
class TriggerButton : public VM_Button
{
public:
    explicit TriggerButton (MidiParam* param);
    ~TriggerButton() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    void refreshColorsByState (bool on);

    juce::Path triggerShape;
    float triggerShapeWidth = 0.4f;
    std::function<bool()> hasState = [] { return false; };
    std::function<bool()> getState = [] { return false; };

private:
    // Empty callbacks read as false.
    bool stateShown() const { return hasState != nullptr && hasState(); }
    bool stateOn() const { return getState != nullptr && getState(); }

    /** What the button shows of its state and of the pointer over it. */
    void readShown (std::vector<float>& v) const;
    /** Looked at on the refresh clock about 15 times a second: it repaints when it changed. */
    WatchedView stateWatch{*this, 4, [this] (std::vector<float>& v) { readShown (v); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerButton)
};

/** A tab of a tab row: open at the bottom while selected (toggle state on), closed by a bottom line
    while not, with an optional icon left of its label (the component name). */
class VM_TabButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void paint (juce::Graphics& g) override;

    juce::Colour tabColour{0x00000000};
    juce::DrawablePath icon;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_TabButton)
};
