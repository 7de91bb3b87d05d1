#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

/** The editor of an empty modulator slot: six picture buttons, one per modulator type. A click
    gives the blank modulator the chosen type; the panels then replace it by a modulator of that
    type (and this editor by that modulator's editor). The hosting panel sets the size. */
class BlankModUI : public ColorShiftingComponent
{
public:
    /** One type button: its caption over its icon on a dark square. */
    class AutoTypeSelect : public juce::TextButton
    {
    public:
        AutoTypeSelect (const juce::String& caption, int iconNumber);

        void paint (juce::Graphics& g) override;

        juce::DrawablePath icon;
    };

    explicit BlankModUI (juce::ReferenceCountedObjectPtr<AutoMod> mod);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::ReferenceCountedObjectPtr<AutoMod> mod;
    /** In the order "meta", "adsr", "lfo", "env fol", "Seq", "Curve". */
    juce::OwnedArray<AutoTypeSelect> buttons;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlankModUI)
};
