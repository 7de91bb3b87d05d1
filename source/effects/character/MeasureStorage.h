#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>

#include "shared/MessageThreadPoller.h"

class CustomPlayHead;

/** Where the measure-synced effects take their musical position and measure length from. */
namespace MeasureClock
{
/** The position of the play head the processor was given, or its instance's when it has none or
    the given one reports nothing. Audio thread. */
juce::AudioPlayHead::PositionInfo read (juce::AudioPlayHead* given, const CustomPlayHead& instance);

/** Samples in one measure: beats per measure (the metre's numerator limited to 2..20, 4 without
    a metre) at the position's tempo (120 beats per minute when it has none or a tempo of 0). */
int lengthInSamples (const juce::AudioPlayHead::PositionInfo& position, double sampleRate);

/** The measure length that storage is always prepared for: four beats at 40 beats per minute. */
int preparedLength (double sampleRate);
} // namespace MeasureClock

/** Copies into and out of circular buffers, continuing at the ring's start as often as needed. */
namespace RingCopy
{
/** Writes n samples of the source's first two channels, from sourceStart, into the ring's two
    channels from ringStart on. A mono source fills both; a cleared or channel-less one writes
    silence. Returns the ring index after the last sample written. */
int write (juce::AudioBuffer<float>& ring, const juce::AudioBuffer<float>& source, int sourceStart, int ringStart,
           int n) noexcept;

/** Reads n samples of each channel the two have in common out of the ring, from ringStart on,
    into the destination from destStart. */
void read (juce::AudioBuffer<float>& destination, int destStart, const juce::AudioBuffer<float>& ring,
           int ringStart, int n) noexcept;
} // namespace RingCopy

/**
    Channels of audio storage, sized for recordings of a measure or two, whose capacity only ever
    grows on the message thread.

    A measure's length follows the tempo and metre, so a recording may outgrow what was prepared.
    The audio thread never allocates for that: it asks for the capacity (request) and runs without
    the recording until the message thread has grown the storage. The audio thread holds `lock`
    (try-enter only) for as long as it uses the channels in a block; the message thread swaps in the
    larger storage under the same lock, so a block never sees storage being replaced. Readers on the
    message thread (editors) need no lock: storage is only replaced on their own thread. The request
    is a number the process's message-thread poller looks at: posting a message would allocate and
    lock on the audio thread.
*/
class MeasureStorage : private MessageThreadPoller::Client
{
public:
    explicit MeasureStorage (int numChannels);
    ~MeasureStorage() override;

    /** Grows the capacity to at least `samples` per channel (prepare or message thread; allocates). */
    void reserve (int samples);

    /** Audio thread: true when `samples` fit; otherwise asks the message thread for that capacity. */
    bool fits (int samples) noexcept;

    int getCapacity() const noexcept { return capacity.load (std::memory_order_acquire); }
    int getNumChannels() const noexcept { return storage.getNumChannels(); }
    float* getChannel (int channel) noexcept { return storage.getWritePointer (channel); }
    const float* getChannel (int channel) const noexcept { return storage.getReadPointer (channel); }

    /** Makes `view` two channels (first, first + 1) of `length` samples of the storage; no allocation. */
    void makeView (juce::AudioBuffer<float>& view, int firstChannel, int length) noexcept;

    /** Clears samples [start, end) of every channel. */
    void clearRange (int start, int end) noexcept;

    /** Held by the audio thread while it uses the storage, by the message thread while it swaps it. */
    juce::CriticalSection lock;

private:
    void pollFromMessageThread() override;
    bool isPolledOnlyWhenWoken() const override { return true; }

    juce::SharedResourcePointer<MessageThreadPoller> poller;

    juce::AudioBuffer<float> storage;
    std::atomic<int> capacity{0};
    std::atomic<int> requested{0};

    JUCE_DECLARE_NON_COPYABLE (MeasureStorage)
};
