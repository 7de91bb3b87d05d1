#pragma once

#include "host/EffectHost.h"
#include "ui/ColorShiftingComponent.h"

/** The first column of a chain's rack. */
class EffectsHost::EffectsMixUI : public ColorShiftingComponent
{
public:
    EffectsMixUI();
    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsMixUI)
};
