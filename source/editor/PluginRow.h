#pragma once

#include "editor/DynamicControl.h"
#include "host/PluginEffects.h"

/** The chain-row item of one slot of an effects chain. It holds the slot for its whole life,
    refreshes itself whenever the slot announces a change, reports the chain the slot belongs to,
    and paints a slot that holds an instrument with a gradient instead of the plain background.
    Starts 20 x 150, collapsed. Message thread only. */
class PluginRow : public DynamicControl, public juce::ChangeListener
{
public:
    PluginRow (juce::String name, PluginReferencer* slot);
    ~PluginRow() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    virtual void setEffectsHost (EffectsHost*) {}
    /** Brings the row's controls up to date with its slot. */
    virtual void refreshUI() {}

    juce::String getTooltip() override { return "Plugin Row"; }
    /** The chain of the slot's processor holder; null once that chain is gone. */
    EffectsHost* getEffectsHost() override;
    void paint (juce::Graphics& g) override;
    void resized() override { DynamicControl::resized(); }

    PluginReferencer::Ptr slot;

protected:
    /** The slot's position in its chain, -1 when it is in none (or the chain is gone). */
    int getSlotIndex() const;

private:
    // Weak: a row may outlive the chain whose slot it holds.
    juce::WeakReference<EffectsHost, juce::ReferenceCountedObject> chain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginRow)
};
