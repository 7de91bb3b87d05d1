#pragma once

#include "modulation/MetaMod.h"
#include "modulation_ui/ModParamControls.h"

/** The meta editor: the "Meta" knob. */
class MetaModUI : public juce::Component
{
public:
    explicit MetaModUI (MetaMod* mod);

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    juce::ReferenceCountedObjectPtr<AutoMod> keepAlive;
    ModParamKnob meta;
};
