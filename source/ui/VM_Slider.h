#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

#include "shared/MessageThreadPoller.h"
#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"
#include "ui/ColorShiftingComponent.h"

class VM_Slider;

/** The caption under or over a VM_Slider. It shows the caption, and for a while after the value
    changes or the pointer enters, the value text. getCurrentValueString is the one formatter of a
    parameter's value for display: note names, beat fractions with "trip" and "dot", ratios,
    thousands with "k", milliseconds as seconds, value names. Message thread only. */
class NameAndValueLabel : public juce::Label, public juce::ChangeListener
{
public:
    NameAndValueLabel (VM_Slider* slider, juce::String name);
    ~NameAndValueLabel() override;

    /** The caption and the component name. */
    void setName (const juce::String& s) override;
    /** Follows the change messages of s's parameter from now on. */
    void refreshSliderLink (VM_Slider* s);
    juce::String getCurrentValueString();
    /** The value text for half a second. */
    void showValue();
    /** The value text for a second, when the displayed proportion changed since it was last shown. */
    void valueUpdated();

    void paint (juce::Graphics& g) override;
    void paint_as_label (juce::Graphics& g, juce::Colour c);
    /** Back to the caption once the value text's time is up (unless it is being edited). */
    void timerCallback();
    void changeListenerCallback (juce::ChangeBroadcaster*) override { valueUpdated(); }
    /** Whether the value text is shown for a while yet. */
    bool isShowingValue() const noexcept { return captionTimer.isRunning(); }

    VM_Slider* slider;
    juce::String caption;
    float lastProportion = -1.0f;
    juce::WeakReference<MidiParam> watchedParam;

private:
    /** On the process's poller: a value that changes every block (a modulated parameter) restarts
        it each time, which a timer of its own paid for with a wake of the timer thread. */
    PolledTimer captionTimer{[this] { timerCallback(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameAndValueLabel)
};

/** The knob, bar or fader bound to one MidiParam, held by weak reference: it keeps no value of its
    own; every change goes through the parameter (drags and resets inside a gesture), and it follows
    the parameter's change messages.

    Shapes: style 7 (the default) is a rotary knob, or a bar when one side is at least twice the
    other; style 1 is a vertical fader; a 0..1 whole-number parameter is an icon button toggled by a
    click. A knob drags by combined horizontal and vertical movement, 300 pixels for the whole range,
    a tenth of that with a modifier held. Right click opens the context menu; command-click (ctrl on
    Linux) types a value into the label. Message thread only. */
class VM_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  public juce::Label::Listener
{
public:
    /** One cached layer of the rotary knob: a recoloured SVG rendered into a component-sized image
        when dirty. */
    struct KnobLayer
    {
        bool dirty = true;
        juce::String svgSource;
        std::unique_ptr<juce::Drawable> drawable;
        juce::Image cache{juce::Image::ARGB, 50, 50, true};
        juce::Path outline;
    };

    /** Menu ids of the knob's own menu beyond the shared parameter menu. */
    enum MenuIds
    {
        parameterSettingsItem = 13,
        firstAdminItem = 1111
    };

    explicit VM_Slider (MidiParam* param);
    ~VM_Slider() override;

    void setMidiParam (MidiParam* p, bool takeName);
    void referTo (ParameterValueObject* v);
    MidiParam* getMidiParam() const { return param.get(); }
    void refreshUI();
    /** The caption: the component name, else the parameter's name, else nothing. */
    void refreshLabel();
    void hideLabels();
    juce::String getUnits() const;
    juce::String getCustomPrefix() const;
    /** A 0..1 whole-number parameter: drawn as an icon button and toggled by a click. */
    bool isButtonMode() const;
    void setSkewFactor (double s);
    void toggleInverted();

    /** A plain value as a proportion of the parameter's (maximum) range, skew included. */
    double valueToProportionOfLength (double v) const;
    double proportionOfLengthToValue (double p) const;
    /** Sets a plain value, linearly over the maximum range. */
    void setValue (juce::var v, juce::NotificationType n);

    static void enumMenuCallback (int result, VM_Slider* slider);
    static void myMenuCallback (int result, VM_Slider* slider);
    /** The knob's context menu as it would open now (empty when unbound). */
    juce::PopupMenu buildMenu();

    /** Shows or hides the control; its label shows only while the control shows and labels are on. */
    void setVisible (bool shouldBeVisible) override;
    void enablementChanged() override;
    /** The most opaque the control may look, whatever its enablement: a panel dims the knobs of an
        effect that is switched off, and a parameter disabled meanwhile must not brighten them. */
    void setMaximumAlpha (float maximum);
    void lookAndFeelChanged() override;
    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label*, juce::TextEditor& editor) override;
    /** Reads typed text as the control would store it: a plain value, or nothing for text that is
        not a number (or a ratio of 0). */
    std::optional<float> parseTypedValue (const juce::String& text) const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override { repaint(); }
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void focusLost (FocusChangeType) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Drawing steps.
    void refreshSVGs (bool);
    void paint_button (juce::Graphics& g);
    void paint_bar_horizontal (juce::Graphics& g);
    void paint_bar_vertical (juce::Graphics& g);
    void paint_linear (juce::Graphics& g);
    void paint_rotary_SVG (juce::Graphics& g);
    void paint_rotary (juce::Graphics& g) { paint_rotary_SVG (g); }
    void paint_render_layer (int layer, juce::Rectangle<float> area, float, juce::Colour fill);

    juce::GlowEffect glow;
    int style = juce::Slider::RotaryHorizontalVerticalDrag;
    bool forceRotary = false;
    juce::SharedResourcePointer<MySharedData> sharedData;
    bool labelsVisible = true;
    std::array<KnobLayer, 4> layers;
    float lastScreenX = 0.0f;
    juce::WeakReference<MidiParam> param;
    float dragStartProportion = 0.0f;
    NameAndValueLabel label{this, "name"};
    juce::Colour knobColour{0x00000000}, knobColourDark{0x00000000}, knobColourDarker{0x00000000};

    /** How many times this knob has re-parsed its SVG layers (for tests and diagnostics). */
    int svgRecolourCount = 0;

private:
    float proportionAt (const juce::MouseEvent& e) const;
    void updateValue (const juce::MouseEvent& e);
    bool isBound() const { return param != nullptr && param->getParam() != nullptr; }
    /** Whether link mode is on in the window this knob is shown in. */
    bool linkModeOn() const { return sharedData->linkStateFor (this).linkMode; }
    void copyColoursToLabel();
    void showMenu();
    void showValueNames();
    void openParameterEditor();

    struct LayerCache;
    juce::SharedResourcePointer<LayerCache> layerCache;

    // The colour the layers' drawables were made for: hovering changes the shades only, not the
    // drawables, so a hover never re-parses them.
    juce::Colour svgColour{0x00000000};
    juce::Point<int> pressScreenPosition;

    float maximumAlpha = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_Slider)
};
