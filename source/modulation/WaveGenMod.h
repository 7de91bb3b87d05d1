#pragma once

#include "dsp/WaveGenerator.h"
#include "modulation/AutoMod.h"

/** The LFO modulator (type 1): reads a wave table at its own per-target phase, with a rate in hertz or,
    when "Freq" is beat-quantised, a cycle length in measures; "Sync" locks the phase to the song position. */
class WaveGenMod : public AutoMod, public juce::ChangeListener
{
public:
    WaveGenMod();
    ~WaveGenMod() override;

    void processAutomation (AutoMod::ModState* state) override;
    bool isReadyToRun() const override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    juce::Component* getEditor() override;
    /** Message thread: publishes what "Amp", "Skew", "Phase" and "Freq" make of the generator (atomics only). */
    void changeListenerCallback (juce::ChangeBroadcaster* b) override;

    /** Moves the generator's own phase increment to the rate of "Freq" (the output does not use it), and puts the
        units of a "Freq" no longer in measures back to hertz. Message thread: the units are a text, which the
        editors read and write there. */
    void calculateAngleDelta();

    /** The rate in hertz: "Freq" itself, or one cycle per "Freq" measures at the shared tempo. */
    float getRateHz() const noexcept;

    juce::ReferenceCountedObjectPtr<WaveGenerator> generator;
    MidiParam freqParam;
    MidiParam ampParam;
    MidiParam offsetParam;
    MidiParam phaseParam;
    MidiParam skewParam;

private:
    bool isRateInMeasures() const noexcept;
    /** The units of a "Freq" that is not in measures are hertz (a quantisation switched off leaves "meas"). Message
        thread. */
    void keepFreeRateInHertz();
    /** The generator's phase increments from "Freq" and the instance's rate: atomics only, any thread. */
    void publishAngleDelta();

    // What "Amp", "Skew" and "Phase" make of the generator's level, shape and start phase.
    float volumeFromParam() const;
    float skewFromParam() const;
    float phaseTargetFromParam() const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveGenMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenMod)
};
