#pragma once

#include "ui/AutoFilterUI.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"
#include "ui/VM_buttons.h"
#include "ui/WaveGeneratorUI.h"

class ReverbProcessor;

/** The reverb's editor: its knobs on the left, the graph of its filter and the wave of the filter's
    LFO on the right, the filter's on/off button with its "Filter" caption, and the filter's knobs
    along the bottom. Both graphs are enabled exactly while the filter is on. The processor outlives it. */
class Reverb_Editor : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit Reverb_Editor (ReverbProcessor* processor);
    ~Reverb_Editor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { followFilterSwitch(); }

    ReverbProcessor* processor;
    juce::OwnedArray<VM_Slider> knobs;
    juce::TextButton freezeButton{"Freeze"};
    FilterGraph filterGraph;
    /** Null when the reverb has no LFO in its first modulator slot. */
    std::unique_ptr<WaveGeneratorGraph> lfoGraph;
    VM_Button filterButton;

private:
    void followFilterSwitch();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Reverb_Editor)
};
