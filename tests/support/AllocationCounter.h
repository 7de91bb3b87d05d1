#pragma once

namespace quintara::test
{
/** Counts heap allocations and frees made by the current thread while it is alive (the test
    program replaces the global operator new and delete for this). */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    int allocations() const;
    int frees() const;
    /** The bytes those allocations asked for. */
    long long bytes() const;

private:
    int startAllocations, startFrees;
    long long startBytes;
};

/** Calls observe (context) at each heap allocation the current thread makes while it is alive, before the memory is
    taken (allocations the call makes itself are not observed): what the thread holds at that moment can be looked
    at from another thread. */
class ScopedAllocationObserver
{
public:
    ScopedAllocationObserver (void (*observe) (void*), void* context);
    ~ScopedAllocationObserver();
};
} // namespace quintara::test
