#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "host/InternalPlugin.h"

/** The pop-up list of the modulators of a processor as they act on one of its parameters: one
    vertical depth slider (-100 to 100 %) per modulator slot, each writing that slot's depth on the
    parameter. Shown as a temporary desktop window that deletes itself when it loses the focus; it
    holds its processor by weak reference and closes when the processor goes. */
class ModMixer : public juce::Component, private juce::Timer
{
public:
    ModMixer (InternalPlugin* processor, int parameterIndex);
    ~ModMixer() override;

    /** Rebuilds the sliders from the processor's modulator slots. */
    void refreshUI();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void focusLost (FocusChangeType) override;
    void inputAttemptWhenModal() override;

    juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject> processor;
    const int parameterIndex;
    juce::OwnedArray<juce::Slider> sliders;

private:
    void timerCallback() override;
    /** Removes a desktop window later (never from inside its own callback). */
    void closeIfOnDesktop();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModMixer)
};
