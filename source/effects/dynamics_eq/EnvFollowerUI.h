#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

class EnvFollowerProcessor;
class MidiParam;
class VM_Slider;

/**
    The rolling level and envelope histories of an envelope follower, pulled from its history queues when it has
    them, over a threshold line, with the panels' bevel and shine. With a threshold parameter a press or drag sets
    it from the height. A 40 ms timer looks for new values and repaints only when some arrived.
    Message thread only; the queues are the only link to the audio thread.
*/
class EnvGraph : public ColorShiftingComponent, private juce::Timer
{
public:
    EnvGraph (EnvFollowerProcessor* processor, MidiParam* threshold);
    ~EnvGraph() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    static constexpr int historyLength = 300;

    EnvFollowerProcessor* processor;
    MidiParam* threshold;
    juce::Array<float> levelRing, envelopeRing;
    int levelWrite = 0, envelopeWrite = 0;

private:
    void timerCallback() override;
    void setThresholdFrom (float y);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvGraph)
};

/** The envelope follower's editor: the graph across the top half, one knob per parameter along the bottom half. */
class EnvFollowerUI : public ColorShiftingComponent
{
public:
    explicit EnvFollowerUI (EnvFollowerProcessor* processor);
    ~EnvFollowerUI() override;

    /** The panel's background under the knobs. */
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::OwnedArray<VM_Slider> knobs;
    EnvFollowerProcessor* processor;
    EnvGraph graph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerUI)
};
