#pragma once

#include "modulation/WaveGenMod.h"
#include "modulation_ui/ModParamControls.h"

/** The LFO editor: knobs for "Freq", "Amp", "Skew" and "Phase", switches for "Sync" and "Range", and a graph of
    the modulator's wave table with the displayed voice's position. */
class WaveGenModUI : public juce::Component, private juce::Timer
{
public:
    explicit WaveGenModUI (WaveGenMod* mod);
    ~WaveGenModUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** Draws one cycle of the generator's table (skewed, at its volume) with a marker at its current angle. */
    class WaveGraph : public juce::Component
    {
    public:
        explicit WaveGraph (juce::ReferenceCountedObjectPtr<WaveGenerator> g);
        void paint (juce::Graphics& g) override;

    private:
        juce::ReferenceCountedObjectPtr<WaveGenerator> generator;
    };

private:
    void timerCallback() override;

    juce::ReferenceCountedObjectPtr<AutoMod> keepAlive;
    WaveGraph graph;
    ModParamKnob freq, amp, skew, phase;
    ModParamSwitch sync, range;
};
