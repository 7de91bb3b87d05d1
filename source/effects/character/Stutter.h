#pragma once

#include "dsp/LiveResampler.h"
#include "dsp/SkipFader.h"
#include "effects/character/MeasureStorage.h"
#include "host/InternalPlugin.h"

/**
    "Stutter" (type 52): records its input without pause into a ring one measure long, at the place
    the host's musical position gives, cuts a grain from it and replays it over and over, re-pitched
    through a resampler, moved by whole grain lengths at each repeat, faded at its edges, optionally
    matched in level to the input, on top of the dry ("thru") signal.

    Threads: everything runs on the audio thread. Parameter reactions (any thread) only leave
    requests in atomics that the next block takes. The ring, the half-measure snapshot and the grain
    live in one MeasureStorage, which grows on the message thread only; positions and lengths are
    published as atomics for the editor.
*/
class StutterProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 52;
    /** Fastest and slowest grain playback (two octaves either way). */
    static constexpr float maxSpeed = 4.0f;
    static constexpr float minSpeed = 0.25f;

    enum ParamIndex
    {
        enabledIndex = 0,
        mixIndex,
        grainLengthIndex,
        grainWindowIndex,
        grainFreqIndex,
        grainMoveIndex,
        grainPositionIndex,
        fadeLengthIndex,
        thruIndex,
        stuttersIndex,
        numParams
    };

    StutterProcessor();
    ~StutterProcessor() override;

    const juce::String getName() const override { return "Stutter"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    juce::Component* createNativeUI() override;

    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree) override {}

    bool isTriggered() const;
    float getRelGrainLength() const;
    float getAbsGrainLength() const;
    float getWinLength() const;

    /** Audio thread: cuts the grain again from the recording (with a crossfade from the old one). */
    void rebuildGrain (bool withFade);
    /** Audio thread: moves the grain to a position snapped to the window grid (-1: the write position). */
    void startGrain (int position);
    /** Audio thread: shifts the grain by "Grain Move" at the end of a pass. */
    void triggerGrainMove();

    /** The playback speed "Grain Freq" asks for. */
    float speedFromParameter() const;

    // Read by the editor; written by the audio thread at the end of each block.
    std::atomic<int> ringLength{0}, writePosition{0}, grainStart{0}, grainLength{0};
    std::atomic<float> readPositionShown{0.0f};
    // Set by the editor.
    std::atomic<bool> gate{false}, dynamics{false};
    /** Sets the Gate flag; switching it on also reopens the gate level (ramped) at the next block. */
    void setGate (bool on) noexcept;

    MeasureStorage storage{6};
    AudioNode thruNode{"thru"};
    AudioNode stutterNode{"stutter"};

private:
    static constexpr int ringChannel = 0, snapshotChannel = 2, grainChannel = 4;

    float lengthInSamples (int index) const;
    /** The measure position 0..1 of the block. */
    static double measurePosition (const juce::AudioPlayHead::PositionInfo& position);
    /** Follows the parameters that start or re-cut a grain, and the requests of the callbacks. The
        parameters are read here rather than in the callbacks: a chain slot's and the host's handles
        share their values without calling this processor's listeners. */
    void takeRequests();
    /** Counts what the block recorded and re-cuts a grain that was cut before its stretch of the
        ring had been recorded, once it has been. */
    void trackRecording (int w, int n, int m);
    bool isRecorded (int from, int length) const noexcept;
    void fillGrainSource (int need);
    void matchDynamics (float inputLevel, int n);

    LiveResampler resampler;
    juce::Array<float> speeds;
    LinearRamp ratio, gateLevel, dynamicsGain;
    bool rebuildRequested = false;
    juce::AudioBuffer<float> grainBuffer, snapshot, ring, grainSource, stutterBlock;
    int grainSourceCapacity = 0;
    int measureLength = 0;
    int write = 0;
    int start = 0;
    double readPosition = 0.0;
    double blockRate = 44100.0;
    SkipFader skipFader;

    // The last values of the parameters followed at each block ("Grain Position" and "Fade Length" with their
    // modulation, as 0..1 proportions; "Fade Length" also as stored).
    float positionSeen = 0.0f, fadeSeen = 0.0f, fadeStoredSeen = 0.0f, enabledSeen = 1.0f;
    /** A modulator moved "Fade Length": the grain is cut again with its fades when it next repeats. */
    bool fadeAtNextRepeat = false;
    // The stretch of the ring recorded since it last held silence: `recorded` samples from
    // `recordedFrom` on, and where the next contiguous block would be written.
    int recordedFrom = 0, recorded = 0, nextWrite = -1;
    /** The grain was cut from a stretch of the ring not recorded yet (silence). */
    bool grainAwaitsRecording = false;

    // Requests from parameter reactions, taken at the next block.
    std::atomic<int> liveRequest{0};
    std::atomic<bool> gateReopenRequest{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StutterProcessor)
};
