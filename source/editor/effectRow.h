#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

class PluginReferencer;

/** The rack row of one effects-chain slot: its name and level meter. Follows the slot weakly. */
class EffectRowUI : public ColorShiftingComponent, private juce::ChangeListener
{
public:
    explicit EffectRowUI (PluginReferencer* slot);
    ~EffectRowUI() override;

    void refreshUI();
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::WeakReference<PluginReferencer> slot;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    std::unique_ptr<juce::Component> meter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRowUI)
};
