/*
 * Routes the operator new and delete forms defined here through allocate and release, which keep
 * running totals for each thread while at least one counter is alive on it. A counter notes the
 * totals when it is made and reports the difference, and an observer is called from allocate. All
 * state is thread-local, so other threads' allocations don't show.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local int countingDepth = 0;
thread_local int allocationCount = 0;
thread_local int freeCount = 0;
thread_local long long allocatedBytes = 0;

thread_local void (*observer) (void*) = nullptr;
thread_local void* observerContext = nullptr;
thread_local bool observing = false;

void* allocate (std::size_t n)
{
    // An allocation made by the observer comes through here again; the flag lets it pass
    // unobserved, where it would otherwise recurse without end.
    if (observer != nullptr && ! observing)
    {
        observing = true;
        observer (observerContext);
        observing = false;
    }
    if (countingDepth > 0)
    {
        ++allocationCount;
        allocatedBytes += (long long) n;
    }
    // malloc may answer a request for 0 bytes with null, which would look like exhausted memory,
    // so 1 byte is taken; the count still adds 0.
    if (auto* p = std::malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p != nullptr && countingDepth > 0)
        ++freeCount;
    std::free (p);
}
} // namespace

void* operator new (std::size_t n)
{
    return allocate (n);
}
void* operator new[] (std::size_t n)
{
    return allocate (n);
}
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (n);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t n, const std::nothrow_t& t) noexcept
{
    return operator new (n, t);
}
void operator delete (void* p) noexcept
{
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}

namespace quintara::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : startAllocations (allocationCount)
    , startFrees (freeCount)
    , startBytes (allocatedBytes)
{
    // A depth rather than a flag, so that the end of an inner counter leaves an outer one
    // counting.
    ++countingDepth;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --countingDepth;
}

int ScopedAllocationCounter::allocations() const
{
    return allocationCount - startAllocations;
}

int ScopedAllocationCounter::frees() const
{
    return freeCount - startFrees;
}

long long ScopedAllocationCounter::bytes() const
{
    return allocatedBytes - startBytes;
}

ScopedAllocationObserver::ScopedAllocationObserver (void (*observe) (void*), void* context)
{
    observerContext = context;
    observer = observe;
}

ScopedAllocationObserver::~ScopedAllocationObserver()
{
    // The slot is emptied, not handed back to an earlier observer, so a thread should have one at
    // a time.
    observer = nullptr;
    observerContext = nullptr;
}
} // namespace quintara::test
