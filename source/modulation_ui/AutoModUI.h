#pragma once

#include "modulation/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

/** The base of the editor of every typed modulator: it ties the editor to its modulator, which it
    keeps alive while the editor exists (a panel may still show it after the processor dropped it). */
class AutoModUI : public ColorShiftingComponent
{
public:
    explicit AutoModUI (juce::ReferenceCountedObjectPtr<AutoMod> modulator);
    ~AutoModUI() override;

    juce::ReferenceCountedObjectPtr<AutoMod> mod;

    /** Where a knob goes in a cell of the editor's layout so that its caption stands under its
        ring, not across it: a knob wider than its height less 9 px draws the caption over the ring's
        ends, so it keeps at most that width, centred in the cell. */
    static juce::Rectangle<int> knobWithCaptionIn (juce::Rectangle<int> cell);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModUI)
};
