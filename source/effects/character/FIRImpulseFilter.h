#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

#include "dsp/PartitionedConvolver.h"
#include "host/InternalPlugin.h"

/**
    The convolution engine "Impulse Tester" (type 36): convolves a stereo signal with an impulse response read from
    an audio file (its first channel, silence trimmed, normalised, at most three seconds). It is a building block of
    the Sablewick reverb only: the effect factory does not build it.

    An impulse named by a saved scene is looked for as an absolute path, else in the impulse folder (by its name,
    then by the preset's name), and otherwise downloaded from the web service and taken when the download's reply
    arrives.

    Threads: a new response is read, trimmed, taken to the engine's rate, normalised and cut into transformed
    partitions on the processor's own loader thread, which hands the finished engine over by a pointer swap; the
    audio thread takes it between blocks and fades from the engine it had to the new one over 50 ms (the engine
    it let go is deleted on the loader thread). `prepareToPlay_internal` builds the engine itself, excluding the
    loader through a lock that the audio thread never takes; the audio thread only runs engines.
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
    /** Scene paths may come from another platform: "\" becomes the separator and a "C:" drive is dropped. */
    static juce::String cleanScenePath (const juce::String& path);
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void API_DownloadFinished (API_Adaptor::Response reply) override;

    /** Takes the impulse of an existing, readable audio file; anything else leaves the current impulse. Returns
        whether the file was taken. Any thread but the audio thread. */
    bool loadImpulseFromFile (juce::File file);

    /** The engine forgets its input before the next block (any thread). */
    void clearHistory() noexcept { resetWanted = true; }

    /** The impulse frame (`IR_Histogram`); the caller owns it. */
    juce::Component* createIRGraph();

    /** The file whose response the engine holds (empty when none was taken or after reset). */
    juce::File getImpulseFile() const;

    /** Where downloaded impulses are kept: <per-user root>/Downloads/API/Media/1/Sablewick. */
    static juce::File getImpulseFolder();

    /** The latency the engine runs with for a block size: one block, as a power of two of at least 64. */
    static int latencyForBlockSize (int blockSize);

private:
    /** An impulse as read: the first channel of its file, at most three seconds (in samples at the rate the
        engine ran at when it was read), silence below -80 dB trimmed from both ends, at the file's rate. No
        samples: no file was read (a unit impulse). */
    struct Impulse
    {
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
    };
    static Impulse readImpulse (const juce::File& file, double rate);
    /** The response the engine convolves with at a rate: the impulse resampled from its file's rate and scaled to a
        sum of squares of 1/64. */
    static juce::AudioBuffer<float> responseFor (const Impulse& impulse, double rate);
    /** Reads the file last asked for into loadedImpulse (loader thread, or prepare when the loader has not). */
    void readWantedImpulse();

    class Loader;
    /** A new engine for the impulse file at the prepared rate and latency (allocates; never the audio thread). */
    std::unique_ptr<PartitionedConvolver> buildEngine() const;
    /** The loader thread: builds the engine asked for last and hands it over. */
    void buildRequested();
    void deleteHandedBack();
    void requestBuild();

    mutable juce::CriticalSection fileLock; // the impulse file and engine rebuilds; never taken by the audio thread
    juce::File impulseFile;
    juce::File responseFile;    // the file the engine's response was last asked from (reset leaves it)
    Impulse loadedImpulse;      // read from it: kept, so that a new rate or block size needs no file
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int engineLatency = 0;
    juce::CriticalSection buildLock; // one engine built at a time (loader thread or prepare); never the audio thread
    std::unique_ptr<Loader> loader;
    std::atomic<bool> buildWanted{false};
    std::atomic<PartitionedConvolver*> handedOver{nullptr}; // built, not yet taken by the audio thread
    std::atomic<PartitionedConvolver*> handedBack{nullptr}; // let go by the audio thread, to be deleted
    std::atomic<bool> resetWanted{false};

    // Audio thread (and prepare, while the audio thread is stopped).
    std::unique_ptr<PartitionedConvolver> engine, fadingOut;
    juce::LinearSmoothedValue<float> fade;
    bool fading = false;
    juce::AudioBuffer<float> fadeBuffer, fadeGains;
    void runEngines (juce::AudioBuffer<float>& piece) noexcept;
    juce::AudioFormatManager formats;
    bool walkSettled = false; // message thread: the current reply walk has taken its impulse

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionProcessor)
};
