#pragma once

#include "effects/character/Zidarer.h"
#include "ui/VM_Slider.h"
#include "ui/VM_buttons.h"

/** The Zidarer's editor: the embedded 31-band graphic EQ's own editor on the left and, in a narrow
    column on the right, the "Limit" and "Filter" switches and the "Q" and "Mix" knobs. Message
    thread only. */
class ZidarerProcessorUI : public ColorShiftingComponent, public juce::Value::Listener
{
public:
    explicit ZidarerProcessorUI (ZidarerProcessor* processor);
    ~ZidarerProcessorUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void valueChanged (juce::Value&) override {}

    ZidarerProcessor* processor;
    VM_Button limitButton;
    VM_Button filterButton;
    juce::OwnedArray<VM_Slider> knobs;
    std::unique_ptr<juce::Component> eqEditor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZidarerProcessorUI)
};
