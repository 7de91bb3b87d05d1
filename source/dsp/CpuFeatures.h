#pragma once

#include <atomic>

/** The instruction sets the hand-vectorised loops are written for, narrowest first. Each loop that has
    several asks once per call how wide it may go; the plain loop is built on every processor. */
enum class SimdLevel : int
{
    scalar = 0,
    sse2 = 1,
    avx = 2,
    avx2 = 3
};

namespace SimdDetail
{
inline SimdLevel detect() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports ("avx2"))
        return SimdLevel::avx2;
    if (__builtin_cpu_supports ("avx"))
        return SimdLevel::avx;
    if (__builtin_cpu_supports ("sse2"))
        return SimdLevel::sse2;
#endif
    return SimdLevel::scalar;
}

/** What this processor runs (asked once per process). */
inline SimdLevel widestSupported() noexcept
{
    static const SimdLevel widest = detect();
    return widest;
}

inline std::atomic<int>& allowed() noexcept
{
    static std::atomic<int> level{(int) widestSupported()};
    return level;
}
} // namespace SimdDetail

/** The widest loops may go: what the processor runs, or less where a test has limited it. */
inline SimdLevel allowedSimdLevel() noexcept
{
    return (SimdLevel) SimdDetail::allowed().load (std::memory_order_relaxed);
}

/** Tests: every loop that dispatches takes at most this level from its next call on (never more than the
    processor runs), so that the narrower loops a wide processor never reaches can be run and compared
    with the plain one. SimdLevel::avx2 gives back the widest the processor runs. */
inline void limitSimdLevel (SimdLevel level) noexcept
{
    const auto widest = SimdDetail::widestSupported();
    SimdDetail::allowed().store ((int) (level < widest ? level : widest), std::memory_order_relaxed);
}

/** Whether the loops built for AVX (eight floats or four doubles a step) may run. */
inline bool processorHasAvx() noexcept
{
    return allowedSimdLevel() >= SimdLevel::avx;
}

/** Whether the loops built for AVX2 (integer lanes of 256 bits: pixel loops take eight pixels a step) may run. */
inline bool processorHasAvx2() noexcept
{
    return allowedSimdLevel() >= SimdLevel::avx2;
}

/** Whether the loops built for SSE2 (four floats, two doubles or 16-bit lanes of 128 bits) may run. */
inline bool processorHasSse2() noexcept
{
#if defined(__SSE2__)
    return allowedSimdLevel() >= SimdLevel::sse2;
#else
    return false;
#endif
}
