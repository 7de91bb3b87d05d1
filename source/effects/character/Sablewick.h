#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

#include "effects/character/FIRImpulseFilter.h"
#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/MultiBandEQ.h"
#include "host/InternalPlugin.h"

/**
    The convolution reverb "Sablewick" (type 39): the input runs through its own convolution engine, a pre-delay of
    up to 200 ms, a four-band equaliser and a compressor. Its impulses are presets: each preset names an audio clip
    that serves as the impulse response; an impulse can also be taken from a local file.

    The block it returns is the reverberated signal alone. "Mix" and "Out" are second handles on the processor's own
    mix and "out" volume, so each acts once: the chain slot (or, on a master, the processor base) blends the dry
    signal by "Mix", and the "out" node applies "Out".

    Threads: the audio thread owns the work buffer, the pre-delay ring and its index, all sized at prepare; blocks
    longer than the prepared size are processed in pieces. Impulses change between blocks (the engine's own swap).
*/
class SablewickProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 39;
    static constexpr double ringSeconds = 0.5;
    static constexpr float maxPreDelayMs = 200.0f;
    /** The service's pack of impulse clips. */
    static constexpr const char* impulsePack = "Sablewick";

    enum ParamIndex
    {
        mixIndex = 0,
        pushIndex,
        preDelayIndex,
        hiIndex,
        midHiIndex,
        midIndex,
        loIndex,
        outIndex,
        numParameters
    };

    SablewickProcessor();
    ~SablewickProcessor() override;

    const juce::String getName() const override { return "Sablewick"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    /** Uploads the impulse file to the pack "Sablewick" and merges the clip record the service returns into the
        preset's asset, so the preset saved next names it. On the message thread the upload is queued and merged
        when its reply arrives (a preset saved meanwhile is written again); elsewhere the caller waits. */
    void uploadAssets (bool) override;
    /** A new SablewickUI. */
    juce::Component* createNativeUI() override;
    /** The reply of a queued impulse upload. */
    void API_InfoFinished (API_Adaptor::Response reply) override;
    /** The current preset's impulse arriving after its scene was restored is taken when its download lands. */
    void API_DownloadFinished (API_Adaptor::Response reply) override;

    /** Takes an impulse from a local file; an empty name or a missing file is ignored (message thread). */
    void loadImpulseFromFile (juce::File file);

    /** Whether none of n samples is infinite or NaN. */
    static bool allFinite (const float* x, int n) noexcept;

    /** The pre-delay in samples at the shared sample rate for the current "PreDelay". */
    int getPreDelaySamples() const;

    MultiBandEQProcessor bandEQ;
    CompressorProcessor compressor;
    ConvolutionProcessor convolution;
    juce::AudioBuffer<float> work;
    /** While set, blocks come out silent (a feedback guard an editor can clear). */
    std::atomic<bool> feedbackLock{false};
    juce::AudioBuffer<float> preDelayRing;
    int writeIndex = 0;

private:
    void processPiece (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi);

    /** Merges an upload's clip record into the preset's asset; false for a refused or failed upload. */
    bool takeUploadedAsset (const juce::ValueTree& record);

    LatencyReporter latencyReporter{*this};
    /** When the last queued impulse upload was asked for (message thread). */
    juce::Time assetUploadQueuedAt;
    juce::uint32 assetUploadQueuedMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SablewickProcessor)
};
