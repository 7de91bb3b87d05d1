#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

/** Points recorded where nothing may wait, on their way to their owners: a bounded ring that any number of
    threads append to without a lock or an allocation, emptied by one taker at a time (holding `takers`).

    Each slot's turn counts its laps: 2 x lap while it may be written, one more once it holds a point, so that a
    writer never overtakes the reader. A writer claims a position (moving `head`) and then fills and publishes
    its slot; between the two, the taker stops at that slot, and the points behind it wait for the next take.

    An owner that goes withdraws its points (`withdraw`): the points of it that wait, also behind a slot
    claimed and not yet published, lose their owner and are skipped, so that no taker reaches the owner after
    its destruction. A full ring refuses a point (push returns false) and counts it (`getNumDropped`): the
    writer never waits for the taker. Built at compile time: nothing runs before its first use. */
template <typename Owner, typename Point, size_t ringCapacity>
class PointHandover
{
public:
    static constexpr size_t capacity = ringCapacity;

    /** Any thread, lock-free: false (and counted) when a whole lap of points waits. */
    bool push (Owner* owner, Point point) noexcept
    {
        size_t position = 0;
        if (! claim (position))
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        publish (position, owner, point);
        return true;
    }

    /** The two halves of push, apart so that a test can hold a claimed slot unpublished. */
    bool claim (size_t& position) noexcept
    {
        position = head.load (std::memory_order_acquire);
        for (;;)
        {
            auto& slot = slots[position % capacity];
            if (slot.turn.load (std::memory_order_acquire) == writableTurn (position))
            {
                if (head.compare_exchange_strong (position, position + 1, std::memory_order_acq_rel))
                    return true;
                continue; // another writer took this position; position is the newer head now
            }
            const auto seen = position;
            position = head.load (std::memory_order_acquire);
            if (position == seen)
                return false;
        }
    }

    void publish (size_t position, Owner* owner, Point point) noexcept
    {
        auto& slot = slots[position % capacity];
        slot.owner = owner;
        slot.point = point;
        slot.turn.store (writableTurn (position) + 1, std::memory_order_release);
    }

    /** Calls deliver (owner, point) for every point in the order written, up to the first slot claimed and not
        yet published; withdrawn points are skipped. The caller holds takers.

        Only the points claimed before the take began are taken, at most a lap: writers that keep handing over
        as fast as the taker delivers would otherwise keep it going, and takers (among them an owner's
        destruction, waiting to withdraw) would wait for as long as the writers write. */
    template <typename Deliver>
    void take (Deliver&& deliver)
    {
        const auto end = head.load (std::memory_order_acquire);
        for (auto position = tail.load (std::memory_order_relaxed);; ++position)
        {
            auto& slot = slots[position % capacity];
            const auto readable = writableTurn (position) + 1;
            if (position == end || slot.turn.load (std::memory_order_acquire) != readable)
            {
                tail.store (position, std::memory_order_relaxed);
                return;
            }
            if (slot.owner != nullptr)
                deliver (slot.owner, slot.point);
            slot.turn.store (readable + 1, std::memory_order_release);
        }
    }

    /** Takes the owner's waiting points out of the ring without delivering them, without waiting for any
        writer. The caller holds takers and guarantees that no thread hands over a point of this owner any more
        (none holds a reference to it): every point of it is published, and a slot still claimed is another's. */
    void withdraw (const Owner* owner) noexcept
    {
        const auto end = head.load (std::memory_order_acquire);
        for (auto position = tail.load (std::memory_order_relaxed); position != end; ++position)
        {
            auto& slot = slots[position % capacity];
            if (slot.turn.load (std::memory_order_acquire) == writableTurn (position) + 1 && slot.owner == owner)
                slot.owner = nullptr;
        }
    }

    /** Points refused because the ring was full, since the process started. */
    size_t getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

    std::mutex takers;

private:
    static constexpr size_t writableTurn (size_t position) noexcept { return 2 * (position / capacity); }

    struct Slot
    {
        std::atomic<size_t> turn{0};
        Owner* owner = nullptr;
        Point point{};
    };

    std::array<Slot, capacity> slots{};
    std::atomic<size_t> head{0}, tail{0}, dropped{0};
};
