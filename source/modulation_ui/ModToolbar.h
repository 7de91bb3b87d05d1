#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation_ui/AutomationRecorder.h"
#include "modulation_ui/ModSlots.h"
#include "shared/MessageThreadPoller.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/RefreshClock.h"

class InternalPlugin;

/** The modulator strip in the header of every editor frame: the automation recorder under its
    caption "Recorder", one compact ModSelector per modulator (as many as fit, paged with "<" and
    ">"), and "+" that adds a blank modulator. Message thread only. */
class ModToolbar : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    /** One modulator as a compact button: its face and live value line, with "IO" (on/off), "link"
        (link mode) and "config" (opens the automation view) shown while the pointer is over it. */
    class ModSelector : public juce::TextButton, public LinkableModView
    {
    public:
        explicit ModSelector (juce::ReferenceCountedObjectPtr<AutoMod> mod);
        ~ModSelector() override;

        void updateButtonVisibility() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void resized() override;

        /** Repaints when the face or the live trace changed. */
        WatchedView watch;
        juce::DrawablePath addIcon;
        juce::DrawableButton linkButton{"link", juce::DrawableButton::ImageFitted};
        juce::DrawableButton ioButton{"IO", juce::DrawableButton::ImageFitted};
        juce::DrawableButton configButton{"config", juce::DrawableButton::ImageFitted};

    protected:
        InternalPlugin* getPanelProcessor() override;
        juce::Button& getLinkButton() override { return linkButton; }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModSelector)
    };

    explicit ModToolbar (InternalPlugin* processor);
    ~ModToolbar() override;

    void refreshUI();
    /** Brings the selectors in line with the processor's modulators (replacing retyped ones first). */
    void rebuildEditors();
    /** How many selectors fit on a page at the current size. */
    int getSelectorsPerPage() const;

    void changeListenerCallback (juce::ChangeBroadcaster* b) override;
    /** The periodic look, on the process's poller. */
    void timerCallback();
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::SharedResourcePointer<MySharedData> shared;
    AutomationRecorder recorder;
    juce::TextButton nextButton{">"};
    juce::TextButton prevButton{"<"};
    juce::TextButton addButton{"+"};
    int firstVisible = 0;
    int focusedIndex = 0;
    juce::OwnedArray<ModSelector, juce::CriticalSection> selectors;
    InternalPlugin* const processor;

private:
    ModSlots::FocusPager pager;

    PolledTimer ticker{[this] { timerCallback(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModToolbar)
};
