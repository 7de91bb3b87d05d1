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
} // namespace quintara::test
