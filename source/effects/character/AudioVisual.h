#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/InternalPlugin.h"
#include "synth/FFT.h"
#include "synth/FFTHistory.h"

/**
    "AudioVisual" (type 21): an analyser that leaves the audio untouched and feeds its editor's views: the
    spectrum of its analyser and a measure-synchronous spectrogram that the frame history builds on its thread
    "Frame Allocator" from the analyser's copy of the last measure.

    The frame thread is started when the processor is prepared, on the thread that prepares it (never from the
    audio thread), and runs until the processor is destroyed.
*/
class AudioVisualAP : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 21;
    static constexpr int analysisSize = 4000;

    AudioVisualAP();
    ~AudioVisualAP() override;

    const juce::String getName() const override { return "AudioVisual"; }
    void releaseResources() override {}
    void reset() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree) override;
    void saveScene (juce::ValueTree) override {}

    FFTProcessor analyser;
    FFT_History history{&analyser};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioVisualAP)
};
