#pragma once

#include "modulation/MetaMod.h"
#include "modulation_ui/AutoModUI.h"
#include "ui/VM_Slider.h"

/** The meta editor: one centred 60 px knob on the "Meta" parameter, its caption under it. */
class MetaModUI : public AutoModUI
{
public:
    explicit MetaModUI (MetaMod* mod);

    void paint (juce::Graphics&) override {}
    void resized() override;

    VM_Slider knob;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaModUI)
};
