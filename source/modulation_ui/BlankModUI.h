#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation/AutoMod.h"

/** The editor of an empty modulator slot: one button per modulator type that retypes the slot; the owner of
    the slot then replaces the modulator by one of the chosen type. */
class BlankModUI : public juce::Component
{
public:
    explicit BlankModUI (juce::ReferenceCountedObjectPtr<AutoMod> mod);

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** The type buttons, in the order "meta", "adsr", "lfo", "env fol", "Seq", "Curve". */
    juce::OwnedArray<juce::TextButton> buttons;

private:
    juce::ReferenceCountedObjectPtr<AutoMod> modulator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlankModUI)
};
