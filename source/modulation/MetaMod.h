#pragma once

#include "modulation/AutoMod.h"

/** The meta modulator (type 5): outputs the constant of its "Meta" knob (-100 to 100 %), so one control can
    move several parameters at once, each by its own depth. */
class MetaMod : public AutoMod, public juce::ChangeListener
{
public:
    MetaMod();
    ~MetaMod() override;

    /** Fills the block with "Meta" / 100. Unlike the other types it runs also when disabled or blank. */
    void processAutomation (AutoMod::ModState* state) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    juce::Component* getEditor() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    MidiParam metaParam;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaMod)
};
