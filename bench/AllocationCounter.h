#pragma once

// Counts heap allocations made by the current thread while `benchAlloc::counting` is set, for benchmarks that must show
// zero allocations in steady state. Include it in exactly one file of a benchmark program: it replaces the global
// operator new and delete.

// The counting operator new pairs malloc with free; g++ cannot see that through the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdlib>
#include <new>

namespace benchAlloc
{
inline std::atomic<long> allocations{0};
inline thread_local bool counting = false;

/** Counts this thread's allocations while it exists: wrap the measured work in one. */
struct CountAllocations
{
    CountAllocations() noexcept { counting = true; }
    ~CountAllocations() noexcept { counting = false; }
};
} // namespace benchAlloc

void* operator new (std::size_t size)
{
    if (benchAlloc::counting)
        benchAlloc::allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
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
