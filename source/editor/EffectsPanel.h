#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "host/PluginEffects.h"
#include "shared/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"
#include "ui/VM_buttons.h"
#include "ui/XYControl.h"

class InternalPlugin;

/** The small rounded container background of rack panels: colour 10001 filled, 10002 outlined,
    brighter while the pointer is over the component (1.3) and when it is a window of its own (1.5). */
void paintAsSmallContainer (juce::Graphics& g, juce::Component* component);

/** The effect menu's result for a slot: 0 and 204 do nothing (the command manager performs 204),
    1000 to 1100 set the process-wide sort order, "Remove Effect" empties the slot, anything else loads
    the chosen effect fresh. */
void myMenuCallback (int result, PluginReferencer* slot);

/** The picker strip of an effect panel: the slot's effect name and a drop-down triangle; a click
    opens the menu of known effects with, while the slot holds one, "Remove Effect", then the plug-in
    list command and the "Sort By" submenu. */
class EffectSelector : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit EffectSelector (PluginReferencer* slot);
    ~EffectSelector() override;

    /** The menu as a click opens it now. */
    juce::PopupMenu buildMenu();

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }

    /** The text the picker shows: " - ", "<load>" or the effect's name. */
    juce::String getShownText() const;

    PluginReferencer::Ptr slot;
    juce::SharedResourcePointer<MySharedData> sharedData;

    static constexpr int pluginListCommand = 204;
    /** Empties the slot, as the chain row's load button does on a loaded slot: the rack is where a
        musician looks for it. */
    static constexpr int removeEffectItem = 2001;
    enum SortItems
    {
        sortAbc = 1001,
        sortCategory = 1002,
        sortManufacturer = 1003,
        sortFolder = 1005
    };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectSelector)
};

/** The X-Y pad of an effect panel over a slot's parameters 0 (X) and 1 (Y). */
class XY_EffectPad : public XY_Graph
{
public:
    XY_EffectPad();
    void refreshGraph() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_EffectPad)
};

/** The quick control of one chain slot: picker, on/off, a button to the effect's window, one to its
    presets, and up to four sliders (tall panels), an X-Y pad (square-ish panels) or one slider
    (panels 99 pixels high or less). Sliders and pad drive the slot's own parameters, which the slot
    links to whatever effect it holds; each slider shows one of the effect's own controls by its
    name (the effect's on/off switch, which the enable button already is, and handles the effect
    leaves unused are passed over), and follows a new effect. An empty slot's sliders read "-" and
    are dimmed, a slot switched off dims its sliders and its picker. Accepts plug-in identifiers
    from the known plug-in list dropped on it. Message thread only. */
class EffectPanel : public ColorShiftingComponent, public juce::ChangeListener, public juce::DragAndDropTarget
{
public:
    explicit EffectPanel (juce::ReferenceCountedObjectPtr<PluginReferencer> slot);
    ~EffectPanel() override;

    void setPluginReferencer (PluginReferencer* slot);
    void refreshUI();
    bool hasEffect() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override { repaint(); }
    /** Delete or backspace on the panel itself empties its slot, as on a chain row. */
    bool keyPressed (const juce::KeyPress& key) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails&) override {}
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    /** Opens the preset browser of the slot's own effect (nothing for an empty slot or a hosted
        plug-in). */
    void browsePresets();

    /** The slot parameters the sliders show, in order: those the loaded effect uses, less its own
        on/off switch (the enable button stands for it), its other switches and handles without a
        name; an empty slot's first four. */
    juce::Array<int> findShownParameters() const;
    /** The slot parameter slider i shows (-1 for none). */
    int getShownParameter (int sliderIndex) const
    {
        return juce::isPositiveAndBelow (sliderIndex, shownParameters.size()) ? shownParameters.getUnchecked (sliderIndex) : -1;
    }
    /** True while the slot holds an effect that is switched off: the panel draws it dimmed. */
    bool isSwitchedOff() const;

    enum class Layout
    {
        none,
        mini,
        sliders,
        pad
    };
    Layout getLayout() const noexcept { return layout; }

    juce::ReferenceCountedObjectPtr<PluginReferencer> slot;
    EffectSelector picker;
    juce::OwnedArray<VM_Slider> sliders;
    VM_Button enableButton;
    juce::DrawableButton viewButton{"viewPlugin", juce::DrawableButton::ImageFitted};
    juce::DrawableButton browseButton{"browse presets", juce::DrawableButton::ImageFitted};
    juce::SharedResourcePointer<MySharedData> sharedData;
    XY_EffectPad pad;

private:
    /** Slider i, made on the slot's parameter i when it does not exist yet (the layouts that place a
        slider make it, so no layout places a slider that is missing). */
    VM_Slider* sliderAt (int index);
    void layoutMini();
    void layoutSliders();
    void layoutPad();
    bool findDroppedPlugin (const SourceDetails& details, juce::PluginDescription& found);

    /** Listens to the on/off switch of the slot's current holder, and no other. */
    void watchEnableSwitch();
    /** Dims the sliders of an empty or switched-off slot; an empty slot's take no clicks. */
    void showSwitchState();

    Layout layout = Layout::none;
    juce::Array<int> shownParameters;
    juce::WeakReference<MidiParam> watchedSwitch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectPanel)
};

/** A panel of a processor's own parameters: as many square knobs as fit under the name, in order.
    Nothing in the plug-in creates one; it is kept for embedding a processor's controls. */
class InternalPluginPanel : public ColorShiftingComponent
{
public:
    explicit InternalPluginPanel (InternalPlugin* processor);
    ~InternalPluginPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    InternalPlugin* processor = nullptr;
    juce::OwnedArray<VM_Slider> sliders;
    VM_Button enableButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPluginPanel)
};
