#pragma once

#include "effects/character/ChanceSequenceUI.h"
#include "effects/character/Gater.h"
#include "ui/VM_Slider.h"

/** The Vovoda Voda's editor: the chance pattern over the top half and the "Attack" and "Release"
    knobs of the gate envelope below it. Message thread only. */
class GaterMachineUI : public ColorShiftingComponent, public juce::SettableTooltipClient
{
public:
    explicit GaterMachineUI (GaterProcessor* processor);
    ~GaterMachineUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    GaterProcessor* processor;
    ChanceSequenceUI pattern;
    juce::OwnedArray<VM_Slider> knobs;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GaterMachineUI)
};
