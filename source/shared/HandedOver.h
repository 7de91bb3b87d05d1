#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** An object built off the audio thread and handed to it whole, by a pointer swap: the audio thread reads the one
    handed over last without a lock and without waiting, and an object it is reading is freed only once it has let
    it go (it announces which one it reads before it reads it, and the hand-over frees only what is not announced).

    One reader at a time (the audio thread of the owner; nested reads on that thread share the object); any number
    of threads hand over, one after another. Nothing is allocated or freed by a read. */
template <typename Object>
class HandedOver
{
public:
    HandedOver() = default;
    ~HandedOver() { delete live.exchange (nullptr); }

    /** Off the audio thread: builds the next object with build (Object&) and hands it over; frees the objects
        handed over before that the reader no longer reads. Hand-overs take turns: each builds from what stands
        after the one before. */
    template <typename Build>
    void handOver (Build&& build)
    {
        auto next = std::make_unique<Object>();
        const juce::ScopedLock sl (handOverLock);
        build (*next);
        if (auto* old = live.exchange (next.release()))
            retired.add (old);
        for (int i = retired.size(); --i >= 0;)
            if (retired.getUnchecked (i) != inUse.load())
                retired.remove (i);
    }

    /** Off the audio thread, with the hand-over lock held (visit runs under it): the object handed over last, which
        no hand-over can free meanwhile. */
    template <typename Visit>
    void visitLatest (Visit&& visit)
    {
        const juce::ScopedLock sl (handOverLock);
        if (auto* object = live.load())
            visit (*object);
    }

    /** The reader's hold on the object handed over last (null before the first hand-over). */
    class Read
    {
    public:
        explicit Read (HandedOver& h) noexcept
            : owner (h)
        {
            if (owner.readers++ > 0)
            {
                object = owner.inUse.load();
                return;
            }
            // Announced, then looked at again: a hand-over after the second look sees the announcement and keeps
            // the object; one before it is seen here, and the newer object is taken instead.
            auto* o = owner.live.load();
            for (;;)
            {
                owner.inUse.store (o);
                auto* again = owner.live.load();
                if (again == o)
                    break;
                o = again;
            }
            object = o;
        }

        ~Read()
        {
            if (--owner.readers == 0)
                owner.inUse.store (nullptr);
        }

        const Object* get() const noexcept { return object; }
        const Object* operator->() const noexcept { return object; }

    private:
        HandedOver& owner;
        const Object* object = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Read)
    };

    Read read() noexcept { return Read (*this); }

private:
    std::atomic<Object*> live{nullptr};
    std::atomic<Object*> inUse{nullptr};
    /** The reader's depth of nested reads (its thread only). */
    int readers = 0;
    juce::CriticalSection handOverLock;
    juce::OwnedArray<Object> retired;

    JUCE_DECLARE_NON_COPYABLE (HandedOver)
};
