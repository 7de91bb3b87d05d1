#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

#include "host/InternalPlugin.h"

/**
    The convolution engine "Impulse Tester" (type 36): convolves a stereo signal with an impulse response read from
    an audio file (its first channel, silence trimmed, normalised, at most three seconds). It is a building block of
    the Sablewick reverb only: the effect factory does not build it.

    An impulse named by a saved scene is looked for as an absolute path, else in the impulse folder (by its name,
    then by the preset's name), and otherwise downloaded from the web service and taken when the download's reply
    arrives.

    Threads: the engine takes a new response from any thread and switches to it between blocks (it prepares it on
    its own loader thread). `loadImpulseFromFile` and the engine rebuild in `prepareToPlay_internal` exclude each
    other through a lock that the audio thread never takes; the audio thread only runs the engine.
*/
class ConvolutionProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 36;
    static constexpr double maxImpulseSeconds = 3.0;
    /** Stored replies beyond this many make a reply walk drop the old ones first. */
    static constexpr int repliesBeforeCleanUp = 10;

    ConvolutionProcessor();
    ~ConvolutionProcessor() override;

    const juce::String getName() const override { return "Impulse Tester"; }
    void releaseResources() override {}
    void reset() override;
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override { InternalPlugin::setPlayHead (newPlayHead); }
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void valueChanged (juce::Value&) override {}
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void API_DownloadFinished (API_Adaptor::Response reply) override;

    /** Takes the impulse of an existing, readable audio file; anything else leaves the current impulse. Returns
        whether the file was taken. Any thread but the audio thread. */
    bool loadImpulseFromFile (juce::File file);

    /** The impulse frame (`IR_Histogram`); the caller owns it. */
    juce::Component* createIRGraph();

    /** The file whose response the engine holds (empty when none was taken or after reset). */
    juce::File getImpulseFile() const;

    /** Where downloaded impulses are kept: <per-user root>/Downloads/API/Media/1/Sablewick. */
    static juce::File getImpulseFolder();

    /** The latency the engine runs with for a block size: one block, as a power of two of at least 64. */
    static int latencyForBlockSize (int blockSize);

private:
    void loadIntoEngine (const juce::File& file);
    /** Scene paths may come from another platform: "\" becomes the separator and a "C:" drive is dropped. */
    static juce::String cleanScenePath (const juce::String& path);

    mutable juce::CriticalSection fileLock; // the impulse file and engine rebuilds; never taken by the audio thread
    juce::File impulseFile;
    int preparedRate = 0;
    int preparedBlock = 0;
    std::unique_ptr<juce::dsp::Convolution> engine;
    juce::AudioFormatManager formats;
    bool walkSettled = false; // message thread: the current reply walk has taken its impulse

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionProcessor)
};
