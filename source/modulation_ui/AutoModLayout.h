#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation_ui/ModMixer.h"
#include "modulation_ui/ModSlots.h"
#include "shared/MessageThreadPoller.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/RefreshClock.h"
#include "ui/VM_Combobox.h"
#include "ui/VM_Slider.h"

class InternalPlugin;

/** The modulation panel of one parameter of a processor: the parameter's knob and a list to pick
    another parameter, one selector per modulator of the processor, the editor of the focused
    modulator under them, and the depth with which that modulator moves the parameter. The user adds
    modulators here, switches them on and off, clears and removes them. Message thread only. */
class AutoModLayout : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    /** One modulator's selector: its type, its live trace, an on/off square at the left end and, on
        the focused selector of a modulator that is off or blank, an "X" at the right end. */
    class ModSelector : public juce::TextButton
    {
    public:
        explicit ModSelector (juce::ReferenceCountedObjectPtr<AutoMod> mod);
        ~ModSelector() override;

        void paint (juce::Graphics& g) override;

        juce::ReferenceCountedObjectPtr<AutoMod> mod;
        juce::DrawablePath icon;
        /** Repaints when the face or the live trace changed. */
        WatchedView watch;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModSelector)
    };

    AutoModLayout (InternalPlugin* plugin, int paramIndex);
    ~AutoModLayout() override;

    void setFocusedParam (int paramIndex);
    void refreshUI();
    /** One selector and one editor per modulator, in the processor's order; retyped modulators are
        replaced first. */
    void rebuildEditors();
    /** How many selectors fit at the current width. */
    int getSlotsThatFit() const;

    void changeListenerCallback (juce::ChangeBroadcaster* b) override;
    /** The periodic look, on the process's poller. */
    void timerCallback();
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::SharedResourcePointer<MySharedData> shared;
    InternalPlugin* const plugin;
    /** Bound to the knob when the focused index names no parameter; the panel owns it. */
    std::unique_ptr<MidiParam> placeholder;
    juce::CriticalSection selectorLock;
    juce::OwnedArray<ModSelector> selectors;
    juce::OwnedArray<juce::Component> editors;
    VM_Slider paramSlider;
    VM_ComboBox paramBox{"parameters"};
    ModSlider depthSlider;
    int focusedMod = 0;
    int focusedParam = 0;
    juce::TextButton nextButton{">"};
    juce::TextButton prevButton{"<"};
    juce::TextButton addButton{"+"};
    int firstVisible = 0;

private:
    ModSlots::FocusPager pager;

    PolledTimer ticker{[this] { timerCallback(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModLayout)
};
