/*
 * Checks the float queue from both ends: writing past its capacity, the three ways of taking
 * samples out, resizing, and one writer thread against one reader. Blocks are rising ramps, so a
 * value tells which sample was kept and in what order. A queue of total size N holds at most N - 1
 * pending samples, which is where 999 and 99 come from. Within a test the order of calls matters,
 * since each read changes what is left pending.
 */
#include <gtest/gtest.h>

#include "dsp/LockFreeQueue.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
std::vector<float> ramp (int n, float first = 0.0f)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = first + (float) i;
    return v;
}

std::vector<float> readAll (LockFreeQueue& q, int max = 20000)
{
    std::vector<float> out ((size_t) max, -1.0f);
    // Count first, because readFrom consumes the pending samples. Asking for more than is pending
    // is fine: the surplus keeps its -1 filler, which the resize cuts off. This holds only while
    // at most max samples are pending.
    const int ready = q.getNumReady();
    q.readFrom (out.data(), max);
    out.resize ((size_t) ready);
    return out;
}
} // namespace

TEST (LockFreeQueue, FreshQueueReadsNothing)
{
    LockFreeQueue q;
    juce::Array<float> history;
    history.resize (10);
    EXPECT_EQ (q.readToArray (&history, 0), 0);
    float dst[4] = {-1, -1, -1, -1};
    q.readFrom (dst, 4);
    EXPECT_EQ (dst[0], -1.0f);
    EXPECT_EQ (q.getTotalSize(), 1000);
    EXPECT_EQ (q.buffer.size(), 1000);
}

TEST (LockFreeQueue, BlockOfCapacityKeepsItsNewestCapacityMinusOne)
{
    LockFreeQueue q;
    const auto block = ramp (1000);
    // A single block that is too long loses its start: sample 0 is dropped and 1 to 999 stay.
    q.writeTo (block.data(), 1000);
    const auto got = readAll (q);
    ASSERT_EQ (got.size(), 999u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ (got[i], (float) (i + 1));
}

TEST (LockFreeQueue, FullQueueDropsTheEndOfTheBlock)
{
    LockFreeQueue q;
    const auto a = ramp (600);
    const auto b = ramp (600, 1000.0f);
    q.writeTo (a.data(), 600);
    // With 600 samples pending only 399 more fit, so the values 1000 to 1398 land at positions 600
    // to 998 and nothing already queued is overwritten.
    q.writeTo (b.data(), 600);
    const auto got = readAll (q);
    ASSERT_EQ (got.size(), 999u);
    EXPECT_EQ (got[599], 599.0f);
    EXPECT_EQ (got[600], 1000.0f);
    EXPECT_EQ (got[998], 1398.0f);
}

TEST (LockFreeQueue, ReadToArraySkipsSurplusAndWrapsAtTheRingEnd)
{
    LockFreeQueue q;
    const auto block = ramp (250);
    q.writeTo (block.data(), 250);

    juce::Array<float> history;
    history.insertMultiple (0, -1.0f, 100);
    // A negative start position is refused before anything is consumed, so all 250 samples remain
    // for the next read.
    EXPECT_EQ (q.readToArray (&history, -1), 0);
    EXPECT_EQ (q.getNumReady(), 250);

    EXPECT_EQ (q.readToArray (&history, 90), 100);
    // The newest 100 samples (150..249): the first 10 at 90..99, the rest from 0 on.
    EXPECT_EQ (history[90], 150.0f);
    EXPECT_EQ (history[99], 159.0f);
    EXPECT_EQ (history[0], 160.0f);
    EXPECT_EQ (history[89], 249.0f);
    EXPECT_EQ (q.getNumReady(), 0);
    // lastReadEnd is one past the slot of the last sample read.
    EXPECT_EQ (q.buffer[q.lastReadEnd - 1], 249.0f);
}

TEST (LockFreeQueue, SetTotalSizeEmptiesAndKeepsTheElementCount)
{
    LockFreeQueue q;
    const auto block = ramp (50);
    q.writeTo (block.data(), 50);
    q.setTotalSize (100);
    EXPECT_EQ (q.getNumReady(), 0);
    EXPECT_EQ (q.getTotalSize(), 100);
    // Shrinking changes only the logical size; the storage keeps its 1000 elements.
    EXPECT_EQ (q.buffer.size(), 1000);

    const auto big = ramp (150);
    q.writeTo (big.data(), 150);
    EXPECT_EQ (q.getNumReady(), 99);

    q.setTotalSize (5000);
    EXPECT_GE (q.buffer.size(), 5000);
    const auto many = ramp (4000);
    q.writeTo (many.data(), 4000);
    EXPECT_EQ (readAll (q).back(), 3999.0f);
}

TEST (LockFreeQueue, ReadMostRecentReturnsNewestOldestFirstWithoutMovingStorage)
{
    LockFreeQueue q;
    const float* storage = q.buffer.getRawDataPointer();

    std::vector<float> dst (600, -1.0f);
    // Unlike readFrom, which leaves the destination alone when nothing is pending, this overwrites
    // the -1 filler with zeros.
    q.readMostRecent (dst.data(), 600);
    for (float v : dst)
        EXPECT_EQ (v, 0.0f);

    // Wrap the ring: 700 + 700 samples through a capacity of 1000.
    for (int k = 0; k < 2; ++k)
    {
        const auto block = ramp (700, 700.0f * (float) k);
        q.writeTo (block.data(), 700);
        std::vector<float> scratch (700);
        // Draining the first block lets the second fit whole; otherwise only 299 of its samples
        // would be taken.
        if (k == 0)
            q.readFrom (scratch.data(), 700);
    }
    std::vector<float> recent (300);
    q.readMostRecent (recent.data(), 300);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ (recent[(size_t) i], 1100.0f + (float) i);
    // Only 300 of the 700 pending samples were copied, yet all of them count as read.
    EXPECT_EQ (q.getNumReady(), 0);

    // Nothing new: the same samples again.
    std::vector<float> again (300);
    q.readMostRecent (again.data(), 300);
    EXPECT_EQ (again, recent);

    // More than the ring holds: older positions are zeros, the newest 999 are real.
    std::vector<float> wide (1200, -1.0f);
    q.readMostRecent (wide.data(), 1200);
    // 1200 - 999 = 201 positions have no sample, so 0 to 200 are zero and 201 holds the oldest
    // one, 1399 - 998 = 401.
    EXPECT_EQ (wide[200], 0.0f);
    EXPECT_EQ (wide[1199], 1399.0f);
    EXPECT_EQ (wide[201], 401.0f);

    EXPECT_EQ (q.buffer.getRawDataPointer(), storage);
    EXPECT_EQ (q.getTotalSize(), 1000);
}

// A writer thread streams a counter while the reader drains it in every way: the reader must only ever see
// the counter in order (drops are allowed, reordering or garbage is not).
TEST (LockFreeQueue, ConcurrentWriterAndReaderKeepOrder)
{
    LockFreeQueue::Ptr q (new LockFreeQueue());
    q->setTotalSize (257);
    std::atomic<bool> done{false};

    std::thread writer (
        [&]
        {
            // The counter ends near 740000, well inside the range where a float holds every
            // integer exactly, so successive values always differ.
            float next = 1.0f;
            float block[37];
            for (int round = 0; round < 20000; ++round)
            {
                for (auto& v : block)
                    v = next++;
                q->writeTo (block, 37);
            }
            // Set after the last write, so a reader that sees it and then finds nothing pending
            // has drained everything.
            done = true;
        });

    float last = 0.0f;
    bool ordered = true;
    juce::Array<float> ring;
    ring.resize (64);
    std::vector<float> chunk (100);
    int round = 0;
    while (!done.load() || q->getNumReady() > 0)
    {
        const int ready = q->getNumReady();
        switch (round++ % 3)
        {
            case 0:
            {
                const int n = juce::jmin (ready, 100);
                q->readFrom (chunk.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    ordered = ordered && chunk[(size_t) i] > last;
                    last = chunk[(size_t) i];
                }
                break;
            }
            case 1:
            {
                // Reading starts at index 0 of a 64-element array, so the samples never wrap and
                // ring[0] to ring[n - 1] are in order.
                const int n = q->readToArray (&ring, 0);
                for (int i = 0; i < n; ++i)
                {
                    ordered = ordered && ring[i] > last;
                    last = ring[i];
                }
                break;
            }
            default:
            {
                // The copied history may be overwritten by a writer that laps the ring meanwhile, so only the
                // bookkeeping is checked here: afterwards nothing is pending and later reads stay in order.
                q->readMostRecent (chunk.data(), 100);
                break;
            }
        }
        if (!ordered)
            break;
    }
    // Joined even after an early break, because the writer uses q and done by reference.
    writer.join();
    EXPECT_TRUE (ordered);
}
