#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A tiny VST3 effect that the hosting tests load from the build folder.

    Known behaviour: the output is the input times the linear gain of "Gain" (dB, default about
    -6.02 dB, so exactly one half), in place, channel by channel. It has thirteen parameters
    (fourteen with the bypass its VST3 wrapper adds): "Gain" (-12 to 12 dB), "Switch" (Off/On) and
    eleven plain ones "Knob 2" to "Knob 12", 0 to 10. Its state
    is a magic word, every parameter's normalised value and the note text set by its last restore. */
class TestGainPlugin : public juce::AudioProcessor
{
public:
    static constexpr juce::uint32 stateMagic = 0x51545047; // "QTPG"
    static constexpr int numKnobs = 11;

    TestGainPlugin();

    const juce::String getName() const override { return "Quintara Test Gain"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

private:
    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterBool* toggle = nullptr;
    juce::Array<juce::AudioParameterFloat*> knobs;
    juce::String note;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestGainPlugin)
};
