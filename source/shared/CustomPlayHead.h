#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <type_traits>

/** One instance's position source: each master processor owns one (InternalPlugin), since
    instances in one host may run at once on several threads, each at its own position and tempo.

    Each block, the master processor's audio thread either copies the host's position into it
    (updateFromDAW) or advances its own clock (moveMarkers). Everything of that instance that follows
    the tempo reads it, also from other threads: readers always get one consistent snapshot, published
    through a sequence lock, so the audio thread never waits for them. setBpm (message thread) never
    touches the audio thread's copy: the new tempo is visible to readers at once and taken over by the
    next update.
*/
class CustomPlayHead : public juce::AudioPlayHead, public juce::ChangeBroadcaster
{
public:
    CustomPlayHead();
    ~CustomPlayHead() override = default;

    /** Copies the host's position (audio thread). Does nothing when host is null or gives no position. */
    void updateFromDAW (juce::AudioPlayHead* host);

    /** Advances the own clock by one block at the current tempo (audio thread). */
    void moveMarkers (int numSamples, float sampleRate);

    /** The whole current position; always has a value. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** Sets the own tempo; a host tempo still wins in updateFromDAW. */
    void setBpm (float beatsPerMinute);

    /** The rate and the longest block the instance works at (its master's host rate and block times its
        oversampling), set when the master is prepared; 0 before. Everything of the instance that follows this
        play head (its modulators) counts time by it, never by another instance's. Any thread. */
    void setProcessingSetup (double rate, int blockSize) noexcept
    {
        processingRate.store (rate, std::memory_order_relaxed);
        processingBlockSize.store (blockSize, std::memory_order_relaxed);
    }
    double getProcessingRate() const noexcept { return processingRate.load (std::memory_order_relaxed); }
    int getProcessingBlockSize() const noexcept { return processingBlockSize.load (std::memory_order_relaxed); }

    int getBeatsPerMeasure() const;
    int getCurrentBeat() const;
    int getCurrentMeasure() const;
    int getCurrentEigth() const;
    int getCurrentSixteenth() const;
    double getMeterPercentage() const;
    bool isCrossingEigthNote() const;
    bool isCrossingSixteenthNote() const;

private:
    struct Snapshot
    {
        PositionInfo position;
        double lastPpq = 0.0;
    };
    static_assert (std::is_trivially_copyable_v<Snapshot>, "the snapshot is published word by word");

    Snapshot readSnapshot() const;
    void publish();
    void takePendingTempo();
    bool beginWrite();
    void endWrite();

    // The audio thread's own copy: only the thread that holds `writing` touches these.
    PositionInfo position;
    double lastPpq = 0.0;
    double takenBpm = 0.0;

    static constexpr size_t numWords = (sizeof (Snapshot) + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t);
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint64_t> published[numWords];
    std::atomic<double> pendingBpm;
    std::atomic_flag writing = ATOMIC_FLAG_INIT;
    std::atomic<double> processingRate{0.0};
    std::atomic<int> processingBlockSize{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPlayHead)
};
