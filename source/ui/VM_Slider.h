#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"
#include "ui/ColorShiftingComponent.h"

/** The knob or fader bound to one MidiParam, held by weak reference: it keeps no value of its own,
    every change goes through the parameter inside a gesture, and it follows the parameter's change
    messages. Style 7 (the default) is a rotary knob dragged by combined horizontal and vertical
    movement; style 1 is a vertical fader whose value follows the pointer's height, (h - y) / h.

    This is the control's core (binding, value mapping, drags, double-click reset, caption label);
    the layered knob drawing and the context menu build on it. Message thread only. */
class VM_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  public juce::Label::Listener
{
public:
    explicit VM_Slider (MidiParam* param);
    ~VM_Slider() override;

    void setMidiParam (MidiParam* p, bool takeName);
    MidiParam* getMidiParam() const { return param.get(); }
    void refreshUI();
    /** The caption: the component name, else the parameter's name, else nothing. */
    void refreshLabel();
    void hideLabels();

    /** Shows or hides the control; its label shows only while the control shows and labels are on. */
    void setVisible (bool shouldBeVisible) override;
    void enablementChanged() override;
    void labelTextChanged (juce::Label*) override {}

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void focusLost (FocusChangeType) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    int style = juce::Slider::RotaryHorizontalVerticalDrag;
    bool forceRotary = false;
    juce::SharedResourcePointer<MySharedData> sharedData;
    bool labelsVisible = true;
    juce::WeakReference<MidiParam> param;
    float dragStartProportion = 0.0f;
    juce::Label label{"name"};

private:
    /** The drag law: the proportion the pointer asks for. */
    float proportionAt (const juce::MouseEvent& e) const;
    void applyDrag (const juce::MouseEvent& e);
    bool isBound() const { return param != nullptr && param->getParam() != nullptr; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_Slider)
};
