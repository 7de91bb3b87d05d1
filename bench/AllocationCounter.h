#pragma once

// Counts heap allocations made by the current thread while `benchAlloc::counting` is set, for benchmarks that must show
// zero allocations in steady state. Include it in exactly one file of a benchmark program: it replaces the global
// operator new and delete, and malloc, realloc and calloc (glibc).

// The counting operator new pairs malloc with free; g++ cannot see that through the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace benchAlloc
{
inline std::atomic<long> allocations{0};
/** Every call into the heap while counting: operator new as above, and also malloc, realloc and
    calloc, which operator new does not see (JUCE's containers, RectangleList, Path and
    ColourGradient keep their elements in HeapBlocks that call malloc and realloc). */
inline std::atomic<long> heapCalls{0};
inline thread_local bool counting = false;

/** Counts this thread's allocations while it exists: wrap the measured work in one. */
struct CountAllocations
{
    CountAllocations() noexcept { counting = true; }
    ~CountAllocations() noexcept { counting = false; }
};

/** Runs one block of work: first untimed, to settle and then to count the allocations of a steady stream of
    blocks, then timed. Reports "allocs_per_block" and "per_sample" (seconds per sample frame; the report's SI
    suffix reads "n" for nanoseconds). */
template <typename ProcessBlock>
void measureBlocks (benchmark::State& state, int samplesPerBlock, ProcessBlock&& processBlock, int settlingBlocks = 16,
                    int countedBlocks = 128)
{
    for (int i = 0; i < settlingBlocks; ++i)
        processBlock();

    const long before = allocations.load();
    counting = true;
    for (int i = 0; i < countedBlocks; ++i)
        processBlock();
    counting = false;
    const double allocationsPerBlock = (double) (allocations.load() - before) / countedBlocks;

    for (auto _ : state)
        processBlock();

    state.counters["allocs_per_block"] = allocationsPerBlock;
    state.counters["per_sample"] = benchmark::Counter ((double) state.iterations() * samplesPerBlock,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace benchAlloc

// The C allocator is replaced for the whole program too (glibc's own functions do the work), so that
// heapCalls sees what JUCE's HeapBlock allocates.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    if (benchAlloc::counting)
        benchAlloc::heapCalls.fetch_add (1, std::memory_order_relaxed);
    return __libc_malloc (size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    if (benchAlloc::counting)
        benchAlloc::heapCalls.fetch_add (1, std::memory_order_relaxed);
    return __libc_realloc (p, size);
}

extern "C" void* calloc (std::size_t n, std::size_t size)
{
    if (benchAlloc::counting)
        benchAlloc::heapCalls.fetch_add (1, std::memory_order_relaxed);
    return __libc_calloc (n, size);
}

void* operator new (std::size_t size)
{
    if (benchAlloc::counting)
    {
        benchAlloc::allocations.fetch_add (1, std::memory_order_relaxed);
        benchAlloc::heapCalls.fetch_add (1, std::memory_order_relaxed);
    }
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
