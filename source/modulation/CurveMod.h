#pragma once

#include "modulation/AutoMod.h"
#include "modulation/Curve.h"

/**
    Curve modulator (type 6): each time its target's input level rises through 0.5 it plays the drawn curve from
    its start over "Rate" milliseconds, once or in a loop, and outputs the curve's value times "Depth".
*/
class CurveMod : public AutoMod, public juce::ChangeListener, public juce::ChangeBroadcaster
{
public:
    CurveMod();
    ~CurveMod() override;

    void processAutomation (AutoMod::ModState* state) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    juce::Component* getEditor() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    MidiParam rate{"Rate", {0.0f, 1.0f}};
    MidiParam depth{"Depth", {0.0f, 1.0f}};
    MidiParam loopMode{"Loop Mode", {0.0f, 1.0f}};
    Curve curve;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (CurveMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveMod)
};
