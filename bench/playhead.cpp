// Cost of an instance's play head on the audio thread (one update per block) and for its readers.
#include <benchmark/benchmark.h>

#include "shared/CustomPlayHead.h"

#include "AllocationCounter.h"

namespace
{
// Divides the allocations since the given count by the iterations: 3 allocations in 1,000 calls
// show as 0.003, so even a rare one is visible.
void reportAllocations (benchmark::State& state, long before)
{
    state.counters["allocations_per_call"] =
        benchmark::Counter ((double) (benchAlloc::allocations - before), benchmark::Counter::kAvgIterations);
}

// Stands in for the host, handing back a copy of whatever the benchmark last put in its info.
struct HostHead : juce::AudioPlayHead
{
    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

void moveMarkers (benchmark::State& state)
{
    CustomPlayHead head;
    // Read after the play head is built, so its construction is not charged to the calls.
    const auto before = benchAlloc::allocations.load();
    const benchAlloc::CountAllocations counting;
    for (auto _ : state)
        head.moveMarkers (512, 48000.0f);
    reportAllocations (state, before);
    benchmark::DoNotOptimize (head.getCurrentBeat());
}
BENCHMARK (moveMarkers);

void updateFromDAW (benchmark::State& state)
{
    CustomPlayHead head;
    HostHead host;
    host.info.setBpm (128.0);
    host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature{7, 8});
    double ppq = 0.0;
    const auto before = benchAlloc::allocations.load();
    const benchAlloc::CountAllocations counting;
    for (auto _ : state)
    {
        // The position moves on by a tenth of a quarter note before each update, so no call sees
        // the position of the one before.
        host.info.setPpqPosition (ppq += 0.1);
        head.updateFromDAW (&host);
    }
    reportAllocations (state, before);
}
BENCHMARK (updateFromDAW);

void readPosition (benchmark::State& state)
{
    CustomPlayHead head;
    // One block's advance, 512 samples at 48 kHz or about 10.7 ms, so the reads are of a head that
    // has already been moved.
    head.moveMarkers (512, 48000.0f);
    const auto before = benchAlloc::allocations.load();
    const benchAlloc::CountAllocations counting;
    for (auto _ : state)
        benchmark::DoNotOptimize (head.getPosition());
    reportAllocations (state, before);
}
BENCHMARK (readPosition);
} // namespace

BENCHMARK_MAIN();
