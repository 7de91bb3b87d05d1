#pragma once

#include "modulation/ADSRMod.h"
#include "modulation_ui/ModParamControls.h"

/** The envelope editor: a graph of the envelope with the current value, knobs for the seven parameters and a
    trigger-level control that shows the last input level and sets `triggerLevel`. */
class ADSRModUI : public juce::Component, private juce::ChangeListener, private juce::Timer
{
public:
    explicit ADSRModUI (ADSRMod* mod);
    ~ADSRModUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** A vertical bar: the last input level as a fill, the trigger level as a line that the mouse moves. */
    class TriggerLevelControl : public juce::Component
    {
    public:
        explicit TriggerLevelControl (ADSRMod& m)
            : mod (m)
        {
        }
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override { setFromMouse (e); }
        void mouseDrag (const juce::MouseEvent& e) override { setFromMouse (e); }

    private:
        void setFromMouse (const juce::MouseEvent& e);
        ADSRMod& mod;
    };

    /** The envelope shape over its four stages, with a dot at the current value. */
    class EnvelopeGraph : public juce::Component
    {
    public:
        explicit EnvelopeGraph (ADSRMod& m)
            : mod (m)
        {
        }
        void paint (juce::Graphics& g) override;

    private:
        ADSRMod& mod;
    };

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    juce::ReferenceCountedObjectPtr<AutoMod> keepAlive;
    ADSRMod& modulator;
    EnvelopeGraph graph;
    TriggerLevelControl trigger;
    ModParamKnob attack, decay, sustain, release, attackSlope, decaySlope, releaseSlope;
};
