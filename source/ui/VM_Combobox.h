#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/WaveGenerator.h"
#include "ui/ColorShiftingComponent.h"

/** A pop-up menu entry drawn as an icon, optionally with a text beside it, with hover and tick
    highlights. */
class CustomMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    CustomMenuItem (juce::DrawablePath* icon, juce::String text, int ticked);

    void paint (juce::Graphics& g) override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;

    juce::DrawablePath icon;
    juce::String text;
    bool ticked = false;
};

/** A selector whose choices are icons: it shows the chosen icon, and a click opens a one-column
    pop-up of all of them. Owners add the icons, set selectedIndex and listen through onChange or
    change messages. */
class VM_IconComboBox : public ColorShiftingComponent, public juce::ChangeBroadcaster
{
public:
    explicit VM_IconComboBox (juce::String name);
    ~VM_IconComboBox() override;

    /** Appends a copy of icon; id -1 stores the icon's 1-based position as its id. */
    void addIconItem (juce::DrawablePath& icon, int id);
    /** Gives the icon at index the path of icon (fill and stroke unchanged). */
    void changeIcon (int index, juce::DrawablePath& icon);

    static void myMenuCallback (int result, VM_IconComboBox* box);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void colourChanged() override {}

    int selectedIndex = 0;
    juce::OwnedArray<juce::DrawablePath> icons;
    juce::Array<int> itemIds;
    std::function<void()> onChange;

protected:
    /** Keeps the height at most half the width. */
    void limitHeight();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_IconComboBox)
};

/** An icon selector whose icons are the oscillator's waveforms, drawn from a private generator that
    copies the shape settings of the oscillator it stands for, so the icons look like what plays.
    Its tables are only drawn, never played. */
class WaveformComboBox : public VM_IconComboBox, public juce::ChangeListener
{
public:
    explicit WaveformComboBox (juce::String name);
    ~WaveformComboBox() override;

    void matchWaveGen (WaveGenerator::Ptr source);
    void setSkew (float skew);
    void setPhase (float phase);
    void setStereo (bool stereo);
    void setHardSync (bool hardSync);
    void setToneOffset (float semitones);
    /** Draws the six icons anew from the generator's tables. */
    void redrawIcons();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resized() override;

    WaveGenerator::Ptr generator;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComboBox)
};

/** A combo box with a hidden name label that saves its selected index into a scene tree, under a
    child named after the box and its parent panel, and restores it. */
class VM_ComboBox : public juce::ComboBox
{
public:
    explicit VM_ComboBox (juce::String name);
    ~VM_ComboBox() override;

    void loadFromScene (juce::ValueTree& scene);
    void saveToScene (juce::ValueTree& scene);
    /** The scene child's name: the box's name and its parent's, letters, digits and "_" only. */
    juce::String getSceneChildName() const;

    void colourChanged() override;

    juce::Label nameLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_ComboBox)
};

class InternalPlugin;
class PluginReferencer;

/** The preset selector of one processor: it shows the current preset's name ("*name*" once the
    state changed since the preset was loaded or saved) and a click opens a menu to choose another.
    An internal processor offers its presets in one submenu per pack folder ("No Pack" for presets
    lying directly in its folder, and a flat list when it has no packs); a hosted plug-in offers its
    programs. Given a chain slot instead of a processor, it follows whatever effect the slot holds.

    A choice loads the preset of the chosen name, so a list that changes while the menu is open
    never loads another preset. The preset lists are read under the processor's preset lock,
    entered without waiting: when a load or save holds it, the last menu stays and the refresh is
    tried again shortly. Message thread, except audioProcessorChanged, which only posts there. */
class PresetsComboBox : public ColorShiftingComponent,
                        public juce::AudioProcessorListener,
                        public juce::ChangeListener,
                        private juce::Timer
{
public:
    explicit PresetsComboBox (juce::AudioPluginInstance* processor);
    explicit PresetsComboBox (PluginReferencer* slot);
    ~PresetsComboBox() override;

    void refreshUI();
    void setPlugRef (PluginReferencer* slot);
    void setPlugin (juce::AudioPluginInstance* processor);
    /** The processor served: the one given, else the slot's current effect, else null. */
    juce::AudioPluginInstance* getPluginInstance();
    /** Starts or stops following the processor given (not the slot's). */
    void listenToProcessor (bool listen);

    static void myPopupCallback (int result, PresetsComboBox* box);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refreshUI(); }

    juce::PopupMenu menu;
    juce::AudioPluginInstance* processor = nullptr;
    juce::ReferenceCountedObjectPtr<PluginReferencer> slot;
    juce::String text;
    /** How far a name is squeezed sideways before it is shortened: a narrow effect window's box
        still shows a whole "*Default*". */
    static constexpr float minimumTextScale = 0.7f;
    juce::SharedResourcePointer<MySharedData> sharedData;
    /** What each menu id chooses (id - 1): a preset name, or the program index as text. */
    juce::StringArray menuChoices;

private:
    void timerCallback() override;
    /** Builds the menu of an internal processor; false when its preset lock is busy. */
    bool buildPresetMenu (InternalPlugin& p);
    void buildProgramMenu (juce::AudioPluginInstance& p);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComboBox)
};
