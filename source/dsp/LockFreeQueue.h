#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** Carries float samples from the audio thread to the user interface without locks.

    One writer (the audio thread, which never waits: samples that do not fit are dropped) and one reader (a
    timer or repaint on the message thread). A queue of capacity C holds at most C - 1 unread samples.

    The storage is sized only by the constructor and `setTotalSize`, which owners call while neither side runs;
    reading never moves it, so the writer can never write into freed memory.
*/
class LockFreeQueue : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LockFreeQueue>;

    LockFreeQueue();
    /** A queue of the given capacity (at least 1), for owners that size it themselves before it carries anything. */
    explicit LockFreeQueue (int capacity);
    ~LockFreeQueue() override;

    /** Sets the capacity to n samples and empties the queue. Not safe against a concurrent reader or writer. */
    void setTotalSize (int n);

    /** Writer side: appends up to n samples (only the newest C - 1 of a block of C or more); never blocks. */
    void writeTo (const float* source, int n);

    /** Reader side: copies up to n of the oldest unread samples and marks them read. */
    void readFrom (float* destination, int n);

    /** Reader side: moves every unread sample into the caller's ring from index on, wrapping at its end;
        when more are unread than the ring holds, the oldest surplus is skipped. Returns the number written. */
    int readToArray (juce::Array<float>* history, int index);

    /** Reader side: copies the newest n samples, oldest first, and marks everything unread as read. With
        nothing new the same samples are returned again. At most capacity - 1 samples of history exist: older
        positions of the destination are filled with zeros. Owners that read n samples this way give the
        queue a capacity of at least 2n + 1 when they set it up, so the writer never reaches the samples
        being copied. */
    void readMostRecent (float* destination, int n);

    /** The number of samples written and not read yet. */
    int getNumReady() const noexcept { return fifo != nullptr ? fifo->getNumReady() : 0; }

    /** The capacity (the FIFO's total size). */
    int getTotalSize() const noexcept { return fifo != nullptr ? fifo->getTotalSize() : 0; }

    std::unique_ptr<juce::AbstractFifo> fifo;
    juce::Array<float> buffer;
    int lastReadEnd = 0;

private:
    static constexpr int defaultSize = 1000;

    /** Index just past the newest written sample (the FIFO does not tell it once everything is read). */
    std::atomic<int> writeEnd{0};
    /** Whether samples were written since the storage was last zeroed (set by the writer; read by setTotalSize,
        which runs while neither side does): a queue resized before it carried anything is zero already. */
    bool written = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockFreeQueue)
};
