#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** When an audio thread last ran a processor, and how long that block lasted, for the threads that wait for
    something only its blocks bring about (a fade reaching the dry signal): once no block came for longer than a
    few blocks' time, none is coming (the host stopped calling), and such a wait ends. */
class LastBlockTime
{
public:
    /** Audio thread, at each block: a read of the milliseconds counter and two stores, nothing else. */
    void mark (int samples, double rate) noexcept
    {
        blockMs.store (rate > 0.0 ? (float) (1000.0 * samples / rate) : 0.0f, std::memory_order_relaxed);
        ms.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    }

    /** Any thread: whether no block came (or none ever did) for longer than eight blocks like the last one, and at
        least a quarter of a second. Generous: an audio thread held up for a while by a busy machine still runs,
        and a fade it is in the middle of would be cut. */
    bool isIdle() const noexcept
    {
        const auto last = ms.load (std::memory_order_relaxed);
        if (last == 0)
            return true;
        const auto limit = juce::jmax (250.0f, 8.0f * blockMs.load (std::memory_order_relaxed));
        return juce::Time::getMillisecondCounter() - last > (juce::uint32) limit;
    }

private:
    std::atomic<juce::uint32> ms{0};
    std::atomic<float> blockMs{0.0f};
};
