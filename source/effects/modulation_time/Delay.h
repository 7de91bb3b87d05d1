#pragma once

#include "synth/AutoFilter.h"

#include <array>
#include <atomic>

/** The delay (type 4, "Delay"): two stereo delay lines side by side on the input, each with its own level,
    feedback, tempo-synced time and offset, pan and a band-pass filter on what it plays (its own
    `AutoFilterProcessor`, whose frequency an LFO modulator of the delay sweeps). "Wet" scales the lines,
    "Dry" the input that passes through; every gain glides across one block.

    A line's echoes fall at offset + time, offset + 2 × time, ...: the tap read time + offset behind the write
    head is fed back (unfiltered) offset behind it, so it is read again one time later. Time plus offset is
    kept at least one block short of the 10-second line, so a read never lands on what the block writes.

    The lines are emptied when the transport starts after a stop, and in real-time processing when more than
    500 ms passed since the last block (the host stopped calling, or a busy machine held the audio thread); an
    offline render may take as long as it likes between blocks. Their echoes fade out over 10 ms first, and what
    goes into them afterwards fades in over as long: cut at once, the echoes would click, and the edge between the
    emptied line and what follows would click again one delay time later.

    Threads: the audio thread alone touches the buffers and positions; what it needs of the time parameters'
    units is kept in atomics that other threads refresh. Scenes are read and written on the load-save thread. */
class DelayProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 4;
    static constexpr double lineSeconds = 10.0;
    static constexpr int numLines = 2;
    /** More wall-clock time than this between real-time blocks empties the lines. */
    static constexpr juce::int64 gapClearsAfterMs = 500;
    /** How long the echoes take to fade out before the lines are emptied, and the input to fade in after. */
    static constexpr double emptyingFadeSeconds = 0.01;

    enum ParamIndex
    {
        enabledIndex = 0,
        wetIndex,
        dryIndex,
        firstLineIndex,
        paramsPerLine = 12,
        numParams = firstLineIndex + numLines * paramsPerLine
    };

    /** A line's parameters, from its base index on. */
    enum LineParam
    {
        gainParam = 0,
        feedbackParam,
        timeParam,
        offsetParam,
        panParam,
        sweepParam,
        resParam,
        filterGainParam,
        lfoFreqParam,
        lfoAmountParam,
        lfoSkewParam,
        lfoOffsetParam
    };

    /** The index in the parameter array of one parameter of line 0 or 1. */
    static constexpr int lineParamIndex (int line, LineParam p) noexcept { return firstLineIndex + line * paramsPerLine + p; }

    struct DelayLine
    {
        DelayLine();

        /** Adds the output buffer back into the delay buffer, offset behind where this block was written,
            under a gain gliding from the previous feedback to gain; from an offset that moved since the last
            block (fromOffset), crossfaded from behind the old offset to behind the new one. */
        void addFeedback (float gain, double fromOffset);
        /** Runs the line's filter over the output buffer's current block (its own processing, without the
            framework's gain stages around it). */
        void processFilter (juce::MidiBuffer& midi);

        AutoFilterProcessor filter;
        float previousFeedback = 0.0f;
        /** In samples. */
        double delayTime = 1000.0, offset = 0.0, previousDelayTime = 1000.0, previousOffset = 0.0;
        juce::AudioBuffer<float> delayBuffer, outputBuffer;
        /** Where the next block is written, and where the present block was. */
        int writePosition = 0, blockStart = 0;
        /** Samples of the block being processed (the output buffer holds room for the longest). */
        int blockLength = 0;
        double previousLeftGain = 0.0, previousRightGain = 0.0;

        JUCE_DECLARE_NON_COPYABLE (DelayLine)
    };

    DelayProcessor();
    ~DelayProcessor() override;

    const juce::String getName() const override { return "Delay"; }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return lineSeconds; }
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Converts Time k and Offset k of both lines into samples at the processor's rate and the shared tempo. */
    void recalculateDelayTimes();

    /** Re-reads the units of the time parameters (not the audio thread). */
    void refreshUnits();

    MidiParam& parameter (int index) const { return *params.getUnchecked (index); }

    juce::OwnedArray<DelayLine, juce::DummyCriticalSection> lines;
    float previousDryGain = 0.0f;
    juce::int64 lastBlockTime = 0;

private:
    /** How a time parameter's value is read, by its units. */
    enum class TimeUnits : int
    {
        measures = 0,
        hertz,
        seconds,
        milliseconds
    };

    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** Asks the caches for what the next block of n samples reads and writes in the lines. */
    void prefetchNextBlock (int n) const noexcept;
    double toMilliseconds (int paramIndex, double tempo, double beatSeconds) const noexcept;

    /** Units of Time 1, Offset 1, Time 2, Offset 2. */
    std::array<std::atomic<int>, 2 * numLines> timeUnits;
    juce::MidiBuffer filterMidi;
    int blockCapacity = 0;
    bool wasPlaying = false;
    /** While the lines are being emptied: the level their echoes are heard at (falling to 0, when they are
        emptied). After, the level the input goes into them at (rising back to 1). */
    bool emptying = false;
    float echoLevel = 1.0f, refillLevel = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayProcessor)
};
