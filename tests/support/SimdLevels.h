#pragma once

// Runs the loops that choose their width by the processor at every width this one runs, so that the
// narrower loops (which a wide processor only takes with a limit) are compared with the plain one.

#include "dsp/CpuFeatures.h"

#include <array>

namespace quintara::test
{
/** Every level a dispatching loop can take, widest first and the plain loop last. Levels above what the
    processor runs fall back to the widest it does. */
constexpr std::array<SimdLevel, 4> everySimdLevel{SimdLevel::avx2, SimdLevel::avx, SimdLevel::sse2, SimdLevel::scalar};

inline const char* nameOf (SimdLevel level)
{
    switch (level)
    {
        case SimdLevel::avx2: return "AVX2";
        case SimdLevel::avx: return "AVX";
        case SimdLevel::sse2: return "SSE2";
        case SimdLevel::scalar: break;
    }
    return "scalar";
}

/** The level the loops take when limited to level: no wider than the processor runs. */
inline SimdLevel levelTakenAt (SimdLevel level)
{
    const auto widest = SimdDetail::widestSupported();
    return level < widest ? level : widest;
}

/** Limits every dispatching loop to a level while it lives. */
struct ScopedSimdLimit
{
    explicit ScopedSimdLimit (SimdLevel level) { limitSimdLevel (level); }
    ~ScopedSimdLimit() { limitSimdLevel (SimdLevel::avx2); }
    ScopedSimdLimit (const ScopedSimdLimit&) = delete;
    ScopedSimdLimit& operator= (const ScopedSimdLimit&) = delete;
};
} // namespace quintara::test
