#pragma once

/** Whether this processor runs AVX instructions: the loops built for them take eight floats (or four
    doubles) a step, and fall back to the plain loop elsewhere. Asked once per process. */
inline bool processorHasAvx() noexcept
{
    static const bool avx = __builtin_cpu_supports ("avx");
    return avx;
}

/** Whether this processor runs AVX2 (integer lanes of 256 bits): pixel loops take eight pixels a
    step with it. Asked once per process. */
inline bool processorHasAvx2() noexcept
{
    static const bool avx2 = __builtin_cpu_supports ("avx2");
    return avx2;
}
