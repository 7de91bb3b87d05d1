#pragma once

#include "effects/character/ProbabilitySequencer.h"
#include "host/InternalPlugin.h"
#include "modulation/ADSRMod.h"

/** "Vovoda Voda" (type 32): on every sixteenth of a four-beat bar a step draw either restarts a
    gate envelope or lets it release; the envelope drives the volume of the effect's own gain
    stage, chopping the audio into random rhythmic bursts. Always fully wet. */
class GaterProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 32;

    GaterProcessor();
    ~GaterProcessor() override;

    const juce::String getName() const override { return "Vovoda Voda"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    void valueChanged (juce::Value&) override {}
    juce::Component* createNativeUI() override;

    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The sixteenth (-15..15) of a quarter-note position, 0 without one. */
    static int stepOf (double ppq) noexcept;

    AudioNode gateNode{""};
    ProbabilitySequencer sequencer;
    ADSRMod envelope;
    /** The position the last block read (double: a float rounds 3.9999999 up to the next step, whose start was
        then never drawn). */
    double lastBeatPosition = 0.0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GaterProcessor)
};
