#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/EffectsPanel.h"
#include "host/EffectsReferencer.h"
#include "ui/ColorShiftingComponent.h"

class EffectsHost;

/** The strip of quick-control panels for an effects chain: one EffectPanel per slot, side by side,
    re-pointed at the slots of their index whenever the followed chain changes. Message thread only. */
class EffectsRack : public ColorShiftingComponent, public juce::TooltipClient, public juce::ChangeListener
{
public:
    explicit EffectsRack (EffectsHost* chain);
    ~EffectsRack() override;

    void refreshUI();
    /** Grows or shrinks the row of panels; a new panel's slot is made in the chain when missing.
        Without a followed chain nothing changes. */
    void setNumEffectsToView (int count);
    void setEffectHost (EffectsHost* chain);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void resized() override;
    void paint (juce::Graphics&) override {}
    juce::String getTooltip() override { return "Effects Rack\nQuick control of an effects chain"; }

    juce::OwnedArray<EffectPanel> panels;
    juce::ReferenceCountedObjectPtr<EffectsReferencer> referencer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsRack)
};
