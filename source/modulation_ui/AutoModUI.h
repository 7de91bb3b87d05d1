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

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModUI)
};
