#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <limits>
#include <mutex>
#include <vector>

#include "dsp/LockFreeQueue.h"
#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"

/** A linear ramp with the rules of juce::SmoothedValue<float, Linear>: a new target restarts the
    countdown from the present value, a ramp length of 0 jumps. Plain data: safe to copy and to
    run on the audio thread. */
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int stepsToTarget = 0;

    bool isSmoothing() const noexcept { return countdown > 0; }

    void setCurrentAndTarget (float v) noexcept
    {
        current = target = v;
        countdown = 0;
    }

    void setTarget (float newTarget) noexcept
    {
        if (newTarget == target || (std::isfinite (newTarget) && std::isfinite (target)
                                    && juce::approximatelyEqual (newTarget, target)))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTarget (newTarget);
            return;
        }

        target = newTarget;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    /** Sets the ramp length; a moving ramp restarts from where it is, a resting one takes its target. */
    void setLength (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        if (! isSmoothing() || numSteps < 1)
        {
            setCurrentAndTarget (target);
            return;
        }
        countdown = numSteps;
        step = (target - current) / (float) countdown;
    }

    /** Advances by n samples and returns the new value. */
    float skip (int n) noexcept
    {
        if (n <= 0)
            return current;
        if (countdown > n)
        {
            current += step * (float) n;
            countdown -= n;
        }
        else
        {
            current = target;
            countdown = 0;
        }
        return current;
    }
};

/** Sliding-window meter: mean, RMS (squares capped at 1) and peak magnitude of the last W samples.
    The peak comes from a deque of ring positions whose magnitudes fall from front to back. A few samples
    go through it one at a time; a block changes the sums by its entering and leaving parts and hands the
    deque only the block's falling maxima, found from its newest sample back, so that a meter fed
    whole blocks costs little more than the copy into its ring.

    The rings hold twice the largest window ever set. setWinSize grows them when needed (do that
    off the audio thread, or call reserve first); setWinSizeWithinCapacity never allocates. */
class RunningRMS
{
public:
    explicit RunningRMS (int windowSize);
    ~RunningRMS();

    void setWinSize (int windowSize);
    /** Grows the rings so that windows up to maxWindow can be set without allocating. */
    void reserve (int maxWindow);
    /** As setWinSize, but limits the window to what the rings hold (audio thread). */
    void setWinSizeWithinCapacity (int windowSize);

    void addSample (float x) noexcept;
    void addSamples (const float* samples, int count) noexcept;

    float getCurrentRMS() const noexcept { return (float) currentRMS; }
    float getCurrentAverage() const noexcept { return (float) currentAverage; }
    float getCurrentPeak() const noexcept;
    int getWindowSize() const noexcept { return window; }
    int getRingSize() const noexcept { return sampleRing.size(); }

    // Deque of sample-ring positions whose magnitudes fall from front to back.
    bool isPeakDqEmpty() const noexcept { return dqFront == dqBack; }
    int peakDqFront() const noexcept { return peakDeque.getUnchecked (dqFront); }
    int peakDqBack() const noexcept { return peakDeque.getUnchecked (dqBack == 0 ? peakDeque.size() - 1 : dqBack - 1); }
    void peakDqPopFront() noexcept { dqFront = dqFront + 1 >= peakDeque.size() ? 0 : dqFront + 1; }
    void peakDqPopBack() noexcept { dqBack = dqBack == 0 ? peakDeque.size() - 1 : dqBack - 1; }
    void peakDqPushBack (int position) noexcept
    {
        peakDeque.setUnchecked (dqBack, position);
        dqBack = dqBack + 1 >= peakDeque.size() ? 0 : dqBack + 1;
    }
    void peakDqClear() noexcept { dqFront = dqBack = 0; }

private:
    /** The window's sum of squares (each capped at 1) and sum of samples. */
    struct Sums
    {
        double squares = 0.0, samples = 0.0;
    };

    void applyWindow (int windowSize);
    void append (const float* samples, int count) noexcept;
    Sums addOneByOne (const float* samples, int count, int silentFrom, Sums running) noexcept;
    Sums addBlock (const float* samples, int count, Sums running) noexcept;

    /** Calls with fewer samples take the deque one sample at a time: below this, the block's passes
        cost more than they save (measured at a window of 9600). */
    static constexpr int shortestBlock = 4;

    juce::Array<float> sampleRing;
    juce::Array<int> peakDeque;
    int dqFront = 0;
    int dqBack = 0;
    int writeIndex = 0;
    int window = 0;
    double perSample = 0.0;
    /** Zero samples last added in a row (counted up to the ring's size). */
    int zerosInRow = 0;
    Sums sums;
    std::atomic<int> peakIndex{0};
    double currentRMS = 0.0;
    double currentAverage = 0.0;

    JUCE_DECLARE_NON_COPYABLE (RunningRMS)
};

/** The levels a display shows of a stream: RMS (squares capped at 1) and peak magnitude over about the last W
    samples. The samples are summed as they come in runs of runLength; the ring keeps one sum of squares and one
    peak per run, so the window is the newest ceil(W / runLength) finished runs. A tenth of a second at 192 kHz
    takes 300 entries (3.6 KB) where a ring of the samples themselves took 300 KB a meter, which every metering
    node of an instance had to allocate and clear when it was prepared.

    The ring is sized off the audio thread (reserve); setWinSizeWithinCapacity never allocates. The levels are
    published as atomics after each finished run: any thread may read them. */
class LevelMeter
{
public:
    static constexpr int runLength = 64;

    explicit LevelMeter (int windowSize);

    /** Grows the ring so that windows up to maxWindow samples can be set without allocating. */
    void reserve (int maxWindow);
    /** Sets the window (in samples), limited to what the ring holds, and starts a clean history (audio thread). */
    void setWinSizeWithinCapacity (int windowSize) noexcept;

    void addSamples (const float* samples, int count) noexcept;

    float getCurrentRMS() const noexcept { return rms.load (std::memory_order_relaxed); }
    float getCurrentPeak() const noexcept { return peak.load (std::memory_order_relaxed); }
    /** The window last asked for, in samples. */
    int getWindowSize() const noexcept { return window; }
    /** The runs the ring holds. */
    int getCapacity() const noexcept { return (int) runPeaks.size(); }

private:
    void publish() noexcept;

    std::vector<double> runSquares;
    std::vector<float> runPeaks;
    int window = 0;
    int runsInWindow = 0;
    int writeRun = 0;
    int inRun = 0;
    double partialSquares = 0.0;
    float partialPeak = 0.0f;
    std::atomic<float> rms{0.0f}, peak{0.0f};

    JUCE_DECLARE_NON_COPYABLE (LevelMeter)
};

/** The stereo gain stage of every processor: "Volume", "Pan", "Mute" and "Solo", a linear gain ramp
    per channel that follows them, and metering of what leaves it.

    Threads: processAudio and processMidi run on the audio thread under the owner's lock; levels are
    read by the user interface without a lock (they are only ever stale); post-gain samples reach the
    interface through the two lock-free queues. */
class AudioNode
{
public:
    /** Samples each post-gain queue holds once a view reads the node (before, the queues hold nothing: most nodes,
        every voice's and those of a chain played with no editor open, are never read). */
    static constexpr int queueSize = 10000;

    explicit AudioNode (juce::String nodeName);
    ~AudioNode();

    void processAudio (juce::AudioBuffer<float>& buffer);
    float calculateCurrentVolume();
    /** Takes the gain the parameters ask for at once, without the fade from silence that a new node
        starts with: for nodes inside a sound that must start at its own level (a synth voice). */
    void settleAtTargets();
    void calcCurrentPanAndMuteOnly();
    void refreshIfNeeded();
    /** Sizes the meters of a metering node (message thread, while the owner does not process), so that the audio
        thread never grows them. */
    void prepare (double sampleRate);
    /** The rate the node was prepared at; before that, the process's last prepared rate. */
    double getRate() const noexcept;
    void setFadeSpeed (float milliseconds);
    void scaleVolumeTarget (float factor) { volumeScale = factor; }
    /** With metering off the node still applies its gain but neither measures levels nor feeds the
        post-gain queues: for nodes nobody displays (those inside a synth voice), where the meters cost
        more than the gain stage. On by default; the levels keep their last values while it is off.
        Switched on after the node was prepared, its meters grow at the next prepare(). */
    void setMetering (bool shouldMeter) noexcept { metering.store (shouldMeter, std::memory_order_relaxed); }
    bool isMetering() const noexcept { return metering.load (std::memory_order_relaxed); }

    /** Interest in the levels and post-gain queues: a metering node measures only while at least one view holds a
        reader (a slot's meters cost a third of its frame, and most run with no editor open). A reader arriving
        finds the levels of the blocks since it came; the gain applied never depends on it. The first reader the node
        ever has grows its post-gain queues (allocates): the audio thread has never written them, since it writes
        only while a reader is there. Any thread but the audio thread. */
    void addMeterReader();
    void removeMeterReader() noexcept { meterReaders.fetch_sub (1, std::memory_order_relaxed); }
    /** True while the node meters and something reads it. */
    bool isMeasuring() const noexcept { return isMetering() && meterReaders.load (std::memory_order_acquire) > 0; }

    /** A view's hold on a node's levels, for as long as it lives (the node must outlive it). */
    class MeterReader
    {
    public:
        MeterReader() = default;
        explicit MeterReader (AudioNode* nodeToRead) { reset (nodeToRead); }
        ~MeterReader() { reset (nullptr); }
        /** Reads another node (or none) from now on. */
        void reset (AudioNode* nodeToRead)
        {
            if (nodeToRead == node)
                return;
            if (node != nullptr)
                node->removeMeterReader();
            node = nodeToRead;
            if (node != nullptr)
                node->addMeterReader();
        }

    private:
        AudioNode* node = nullptr;
        JUCE_DECLARE_NON_COPYABLE (MeterReader)
    };
    void processMidi (juce::MidiBuffer& midiIn, juce::MidiBuffer& midiOut);

    float getOutputLevel (int channel) const;
    float getPeakLevel (int channel) const;

    void loadScene (juce::ValueTree tree);
    void saveScene (juce::ValueTree tree);
    void loadSettings (juce::ValueTree settings);
    void setIcons();
    void loadTriggerIcons();

    const juce::String& getName() const noexcept { return name; }
    void setName (const juce::String& newName) { name = newName; }

    LinearRamp& getLeftRamp() noexcept { return leftRamp; }
    LinearRamp& getRightRamp() noexcept { return rightRamp; }

    /** The mute icon: a circle of 20 units crossed by a diagonal. */
    static juce::Path createMuteIcon();

    juce::SharedResourcePointer<MySharedData> sharedData;
    LevelMeter leftMeter{1024}, rightMeter{1024};
    LockFreeQueue::Ptr leftQueue, rightQueue;
    float volumeScale = 1.0f;
    LinearRamp leftRamp, rightRamp;
    float fadeSpeed = 100.0f;
    /** -1: re-time the ramps at the next block. */
    int cachedBlockSize = -1;
    std::atomic<double> preparedRate{0.0};
    int cachedRate = 0;
    juce::String name;
    MidiParam volume, pan, mute, solo;

private:
    void setTargets (float left, float right);

    /** The last pan and volume worked into gains, and those gains: the three powers are worked out
        again only when one of them moves (they stand still through most blocks). */
    struct GainMemo
    {
        float pan = std::numeric_limits<float>::quiet_NaN(), volume = 0.0f, scale = 0.0f;
        float left = 0.0f, right = 0.0f, gain = 0.0f;
    };
    GainMemo gainMemo;

    std::atomic<bool> metering{true};
    std::atomic<int> meterReaders{0};
    /** Held by an arriving reader while it checks and grows the queues, so that two arriving at once grow them once
        (never taken on the audio thread). */
    std::mutex queueGrowth;
    /** Audio thread: whether the last block was measured (a block measured after a pause starts a clean history). */
    bool measuredLastBlock = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioNode)
};
