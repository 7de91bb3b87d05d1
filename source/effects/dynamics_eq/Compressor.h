#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

#include "dsp/LockFreeQueue.h"
#include "effects/dynamics_eq/ParaEQ.h"
#include "host/AudioNode.h"
#include "host/InternalPlugin.h"
#include "shared/MessageThreadPoller.h"

/** Replaces the channels both buffers have of dest by dest-length samples of the ring from readPos on, wrapping
    at the ring's end, scaled by a gain running linearly from startGain to endGain. Nothing happens for a read
    position outside the ring or without a common channel. The block must not be longer than the ring. */
void CopyFromCircularBuffer (juce::AudioBuffer<float>* dest, juce::AudioBuffer<float>* ring, int readPos,
                             float startGain, float endGain);

/** Tells the host a new latency from the message thread, whichever thread asks: a request from another thread
    (the audio thread included) only stores the wanted latency, which the message thread's poller carries over,
    so nothing is posted from the thread that asked. */
class LatencyReporter
{
public:
    explicit LatencyReporter (juce::AudioProcessor& p)
        : processor (p)
    {
    }

    void request (int samples);

private:
    void report();

    juce::AudioProcessor& processor;
    std::atomic<int> wanted{-1};
    PolledAction reporter{[this] { report(); }};
};

/**
    The compressor and expander (internal effect type 40, "Compressor"): a feed-forward gain computer with four
    curve modes and a soft knee, RMS or peak detection per sample, an optional side-chain on channels 2 and 3, stereo
    link, mid/side routing, up to 10 ms of lookahead, an equaliser in the detector path, automatic release and
    automatic make-up gain. Other effects embed it and re-export its parameters by index, so their order is fixed.

    Threads: the audio thread owns the detector, envelopes and rings and writes the level histories into lock-free
    queues; mode, routing, audition and history rate are atomics that editors write; latency is reported from the
    message thread only, when the lookahead changes it.
*/
class CompressorProcessor : public InternalPlugin
{
public:
    static constexpr int internalType = 40;

    enum CompressorMode
    {
        CompressDown = 0,
        CompressUp = 1,
        ExpandDown = 2,
        ExpandUp = 3
    };

    enum ParamIndex
    {
        enabledIndex = 0,
        mixIndex,
        preGainIndex,
        thresholdIndex,
        ratioIndex,
        attackIndex,
        releaseIndex,
        kneeIndex,
        lookaheadIndex,
        postGainIndex,
        autoMakeupIndex,
        sidechainIndex,
        midSideModeIndex,
        stereoLinkIndex,
        autoReleaseIndex,
        usePeakIndex,
        softClipIndex,
        saturationIndex,
        tanhSaturationIndex,
        enableEqIndex,
        numParameters
    };

    /** Longest lookahead in ms, and the ring's length in seconds. */
    static constexpr float maxLookaheadMs = 10.0f;
    static constexpr double ringSeconds = 0.5;
    /** Bounds of the automatic make-up gain. */
    static constexpr float maxAutoMakeupDb = 24.0f;
    static constexpr float minAutoMakeupLevel = 1.0e-5f;
    /** Slowest history rate (values per second) the meters are sized for. */
    static constexpr float minHistoryRate = 10.0f;

    CompressorProcessor();
    ~CompressorProcessor() override;

    const juce::String getName() const override { return "Compressor"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::Component* createNativeUI() override;
    /** The transfer-curve view other effects' editors show; owned by the caller. */
    juce::Component* createGraph();
    /** For a compressor built into another effect, whose own editor never opens: the level and gain histories
        and the detector equaliser's analysers, which only that editor shows, are not kept (the transfer-curve
        view's trail still is). Before prepare, on the message thread. */
    void leaveOutOwnEditorsDisplays() noexcept;

    void setMode (CompressorMode newMode) noexcept { mode = newMode; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Fills the per-sample gains of detector channels 0 and 1 for the block; returns, per channel (bit 0 and
        bit 1), whether any of them is other than 1. */
    int calculateGainArray (juce::AudioBuffer<float>& detector);
    /** The attenuation in dB (negative: boost) of the current mode for a level in dB; knee is the half-width in
        dB, kneeStart and kneeEnd the knee's end points as level plus attenuation. */
    float getGainTargetFast (float level, float threshold, float ratio, float knee, float kneeStart, float kneeEnd) const;
    /** The attenuation in dB for a linear level with the current parameters and mode (any thread). */
    float getGainTargetFor (float linearLevel) const;

    void parameterValueChanged (int index, float value) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The lookahead delay in samples at the shared rate for the current "Lookahead". */
    int getLookaheadSamples() const;

    juce::AudioBuffer<float> lookaheadBuffer{2, 441};
    int lookaheadWritePos = 0;
    VarnisEQAP detectorEQ;
    RunningRMS inputMeter{1024}, outputMeter{1024};
    /** The detector's sliding window over the last few samples of one channel: RMS and peak per sample. */
    struct DetectorWindow
    {
        static constexpr int capacity = 64;
        void setSize (int samples) noexcept;
        void add (float x) noexcept;
        float rms() const noexcept;
        float peak() const noexcept;

        std::array<float, capacity> magnitudes{};
        int size = 1, write = 0;
        double sumOfSquares = 0.0;
    };
    std::array<DetectorWindow, 2> detectorLevels;
    LockFreeQueue::Ptr inputLevelQueue{new LockFreeQueue()}, outputLevelQueue{new LockFreeQueue()},
        gainQueue{new LockFreeQueue()}, envelopeQueue{new LockFreeQueue()}, envelopeOutQueue{new LockFreeQueue()};
    /** The smoothed gain the history graph shows (linear). */
    std::atomic<float> gainEnvelope{1.0f};
    /** Whether the histories only the compressor's own editor shows are kept (see leaveOutOwnEditorsDisplays). */
    bool keepsOwnEditorsDisplays = true;
    std::array<juce::Array<float>, 2> gainArrays;
    std::array<float, 2> envelopes{};
    juce::SmoothedValue<float> preGainSmoother;
    juce::SmoothedValue<float> makeupGain{0.0f};
    juce::AudioBuffer<float> delayedInput, detectorBuffer, midSideBuffer;
    /** The detector's envelope of each channel for the block. */
    juce::AudioBuffer<float> envelopeBuffer;
    /** Per detector channel: the window's magnitudes oldest first, then the block's (the window of every sample
        is a run of it); and the release coefficient of every sample under automatic release. */
    juce::AudioBuffer<float> windowRuns, releaseCoefficients;
    std::atomic<bool> audition{false};
    std::atomic<float> historyRate{100.0f};
    std::atomic<CompressorMode> mode{CompressDown};
    std::atomic<bool> useMidSideMode{false};
    std::atomic<int> midCompBy{0}, sideCompBy{2};
    std::array<float, 2> inputRMS{};

private:
    struct Curve
    {
        float threshold, ratio, knee, kneeStart, kneeEnd;
    };
    /** The knee's end points of the mode for threshold, ratio and half-width. */
    static Curve makeCurve (CompressorMode m, float threshold, float ratio, float knee) noexcept;

    double sharedRate() const;
    float paramValue (int index) const;
    bool transportPlaying() const;
    /** Sizes every block buffer for blocks of up to `block` samples. */
    void sizeBuffers (int block);

    int historyCounter = 0;
    int meterCounter = 0;
    float mainInputRMS = 0.0f;
    LatencyReporter latencyReporter{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorProcessor)
};
