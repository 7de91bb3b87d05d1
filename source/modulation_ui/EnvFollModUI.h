#pragma once

#include "modulation/EnvFollMod.h"
#include "modulation_ui/ModParamControls.h"

/** The envelope follower editor: knobs for "Attack", "Release", the two slopes and "Hold", the "Sync" switch,
    a history of the followed level and a range control that sets the decibel window. */
class EnvFollModUI : public juce::Component, private juce::Timer
{
public:
    explicit EnvFollModUI (EnvFollMod* mod);
    ~EnvFollModUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** The decibel window over -60 to 0 dB: the mouse drags the nearer end; the current peak is shown. */
    class RangeControl : public juce::Component
    {
    public:
        explicit RangeControl (EnvFollMod& m)
            : mod (m)
        {
        }
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;

        static constexpr float lowestDb = -60.0f;

    private:
        float dbAt (int x) const;
        EnvFollMod& mod;
        bool draggingTop = false;
    };

    /** The recent envelope and held level of the modulator's current state. */
    class HistoryGraph : public juce::Component
    {
    public:
        void push (float envelope, float held);
        void paint (juce::Graphics& g) override;

    private:
        static constexpr int length = 120;
        float envelopes[length]{};
        float helds[length]{};
        int next = 0;
    };

private:
    void timerCallback() override;

    juce::ReferenceCountedObjectPtr<AutoMod> keepAlive;
    EnvFollMod& modulator;
    HistoryGraph history;
    RangeControl rangeControl;
    ModParamKnob attack, release, attackSlope, releaseSlope, hold;
    ModParamSwitch sync;
};
