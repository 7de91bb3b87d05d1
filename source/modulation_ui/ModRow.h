#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation_ui/ModSlots.h"
#include "shared/MessageThreadPoller.h"
#include "ui/CachedLayer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/Style.h"

class InternalPlugin;

/** The strip of modulator slots in the synthesizer's editor: one ModContainer per modulator of the
    processor, side by side and centred, then a "+" that adds a blank modulator. A slot is wide
    (250 px, showing its modulator's editor) while pinned or focused, else narrow (100 px, showing
    the modulator's face and live value line). Message thread only. */
class ModRow : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    /** One slot: the modulator's editor drawn in the modulator's own colours, and the small buttons
        "IO" (on/off), "load" (reset, then remove), "link" (link mode) and "lock" (pin). */
    class ModContainer : public SyncRepaintComponent, public LinkableModView
    {
    public:
        explicit ModContainer (juce::ReferenceCountedObjectPtr<AutoMod> mod);
        ~ModContainer() override;

        /** Shows another modulator (after a retype or a removal): a new editor, the buttons' states
            from the new modulator; buttons, images and style sheet stay. */
        void setModulator (juce::ReferenceCountedObjectPtr<AutoMod> newMod);

        bool isPinned() const { return lockButton.getToggleState(); }
        /** The narrowest slot that shows its modulator's editor; a narrower one shows its face. */
        static constexpr int minimumEditorWidth = 200;
        /** Pinned or focused, and wide enough for the editor. */
        bool showsEditor() const;
        bool isFocused() const;

        void updateButtonVisibility() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void focusLost (FocusChangeType) override;
        void resized() override;

        juce::DrawableButton ioButton{"IO", juce::DrawableButton::ImageFitted};
        juce::DrawableButton loadButton{"load", juce::DrawableButton::ImageFitted};
        juce::DrawableButton linkButton{"link", juce::DrawableButton::ImageFitted};
        juce::DrawableButton lockButton{"lock", juce::DrawableButton::ImageFitted};
        std::unique_ptr<StyleSheet> styleSheet;
        std::unique_ptr<juce::Component> editor;

    protected:
        bool hasFrameToShow() const override;
        InternalPlugin* getPanelProcessor() override;
        juce::Button& getLinkButton() override { return linkButton; }

    private:
        ModRow* getRow() const;
        void loadClicked();
        void installEditor();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModContainer)
    };

    explicit ModRow (InternalPlugin* processor);
    ~ModRow() override;

    void refreshUI();
    /** Brings the slots in line with the processor's modulators (replacing retyped ones first). */
    void rebuildEditors();

    void changeListenerCallback (juce::ChangeBroadcaster* b) override;
    /** The periodic look, on the process's poller. */
    void timerCallback();
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::SharedResourcePointer<MySharedData> shared;
    juce::TextButton addButton{"+"};
    juce::WeakReference<AutoMod> focusedMod;
    juce::OwnedArray<ModContainer, juce::CriticalSection> slots;
    InternalPlugin* const processor;

private:
    PolledTimer ticker{[this] { timerCallback(); }};
    /** The row's see-through gradient, drawn once for its size and colour. */
    CachedLayer background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModRow)
};
