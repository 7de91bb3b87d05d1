#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

/**
    Hands a value of any size (a coefficient set, a pair of lookup tables) from the threads that build it to the
    audio thread, without locks on the audio side and without ever letting the audio thread read a value that is
    being written.

    Three slots: the reader owns one, the writers own one, and the third is the one last published. A writer fills
    its slot and swaps it with the published one; the reader, when something new was published, swaps its slot with
    the published one. Writers exclude each other through a lock that the reader never touches. All storage lives in
    the object: nothing is allocated after construction (as long as T itself allocates nothing when assigned).
*/
template <typename T>
class TripleBuffer
{
public:
    TripleBuffer() = default;

    /** Builds a new value in place (writer threads; never the audio thread). `fill` receives the writer's slot,
        which holds an older published value: fill it completely. */
    template <typename Fill>
    void write (Fill&& fill)
    {
        const juce::SpinLock::ScopedLockType sl (writerLock);
        fill (slots[(size_t) writerSlot]);
        writerSlot = published.exchange (writerSlot | freshBit, std::memory_order_acq_rel) & slotMask;
    }

    /** Sets every slot to the same value (when no reader runs, e.g. while preparing). */
    void reset (const T& value)
    {
        const juce::SpinLock::ScopedLockType sl (writerLock);
        for (auto& s : slots)
            s = value;
    }

    /** The newest published value (the one reader: the audio thread). Stays valid until the next call. */
    T& read() noexcept
    {
        if ((published.load (std::memory_order_acquire) & freshBit) != 0)
            readerSlot = published.exchange (readerSlot, std::memory_order_acq_rel) & slotMask;
        return slots[(size_t) readerSlot];
    }

    /** True when a value was published that the reader has not taken yet. */
    bool hasNewValue() const noexcept { return (published.load (std::memory_order_acquire) & freshBit) != 0; }

private:
    static constexpr int freshBit = 4;
    static constexpr int slotMask = 3;

    std::array<T, 3> slots{};
    std::atomic<int> published{1};
    int readerSlot = 0;
    int writerSlot = 2;
    juce::SpinLock writerLock;
};
