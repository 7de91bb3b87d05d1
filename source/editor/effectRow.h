#pragma once

#include "editor/PluginRow.h"
#include "ui/LevelIndicators.h"
#include "ui/VM_Combobox.h"
#include "ui/VM_Slider.h"

/** The chain-row item of one slot of an effects chain. With it the user loads an effect into the
    slot from the menu of known effects, removes it again, opens the window of the slot's processor,
    saves and browses presets of one of the system's own effects, and sees the slot's level. A slot
    that holds one of the system's own effects shows that effect's own editor inside the row; a slot
    that holds a hosted plug-in shows one slider per plug-in parameter, in at most two lines.

    Rows that show an effect's editor stand in one process-wide list, so that a slot's processor
    holder can make them let go of a processor before it deletes it (clearEffectRowsFor, reached
    through ProcessorViews). Message thread only; the list too. */
class EffectRowUI : public PluginRow, public juce::Button::Listener, public juce::ComboBox::Listener
{
public:
    /** Builds the row of a slot (never null). */
    explicit EffectRowUI (PluginReferencer* slot);
    ~EffectRowUI() override;

    /** Makes every live row that shows this processor's editor drop it and refresh; with null, the
        rows whose slot is empty. Message thread (or with the message-manager lock held). */
    static void clearEffectRowsFor (juce::AudioPluginInstance* processor);

    void refreshUI() override;
    /** Removes the slot's effect and switches the load button off. */
    void unloadEffect();

    void buttonClicked (juce::Button* b) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override { PluginRow::mouseDown (e); }
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void setEffectsHost (EffectsHost*) override {}
    juce::String getTooltip() override;

    /** The effect menu: the known effects in the shared sort order, "Manage Plugins" and "Sort By". */
    juce::PopupMenu buildEffectMenu();
    /** Handles a choice of the effect menu for a slot: 0 and the command do nothing, 1000 to 1100
        set the sort order, anything else loads the chosen effect fresh. */
    static void myMenuCallback (int result, PluginReferencer* slot);

    /** The editor shown inside the row, and the processor it was made for. */
    juce::Component* getEffectEditor() const noexcept { return effectEditor.get(); }
    juce::AudioPluginInstance* getEditorProcessor() const noexcept { return editorProcessor; }
    /** The rows that show an editor now, oldest first. */
    static juce::Array<EffectRowUI*> getLiveRows();

    /** Menu ids of the sort orders ("Sort By" submenu), as 1000 + the sort method. */
    static constexpr int firstSortId = 1000, lastSortId = 1100;

private:
    void dropEditor();
    void layoutHostedControls (juce::AudioPluginInstance& processor, PluginEffect& holder);
    void hideQuickControls();

public:
    std::unique_ptr<juce::Component> effectEditor;
    AudioLevelIndicator levelMeter;
    PresetsComboBox presetSelector;
    VM_Slider mixSlider;
    juce::DrawableButton loadButton{"load", juce::DrawableButton::ImageFitted};
    juce::DrawableButton viewButton{"view", juce::DrawableButton::ImageFitted};
    juce::DrawableButton automationButton{"automation", juce::DrawableButton::ImageFitted};
    juce::DrawableButton saveButton{"save", juce::DrawableButton::ImageFitted};
    juce::DrawableButton browseButton{"browse presets", juce::DrawableButton::ImageFitted};
    juce::OwnedArray<VM_Slider> quickControls;
    juce::SharedResourcePointer<MySharedData> sharedData;

private:
    juce::AudioPluginInstance* editorProcessor = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRowUI)
};
