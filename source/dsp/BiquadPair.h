#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/CpuFeatures.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace biquad_pair_detail
{
#if defined(__SSE2__)
/** Samples i and i + 1 of both channels as (left, right) pairs. */
inline void loadTwo (const float* l, const float* r, int i, __m128d& first, __m128d& second) noexcept
{
    const __m128 lr = _mm_unpacklo_ps (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (l + i))),
                                       _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (r + i))));
    first = _mm_cvtps_pd (lr);
    second = _mm_cvtps_pd (_mm_movehl_ps (lr, lr));
}

inline void loadTwo (const double* l, const double* r, int i, __m128d& first, __m128d& second) noexcept
{
    const __m128d left = _mm_loadu_pd (l + i), right = _mm_loadu_pd (r + i);
    first = _mm_unpacklo_pd (left, right);
    second = _mm_unpackhi_pd (left, right);
}

inline void storeTwo (float* l, float* r, int i, __m128d first, __m128d second) noexcept
{
    // (first.l, second.l, first.r, second.r)
    const __m128 both = _mm_unpacklo_ps (_mm_cvtpd_ps (first), _mm_cvtpd_ps (second));
    _mm_storel_pi (reinterpret_cast<__m64*> (l + i), both);
    _mm_storeh_pi (reinterpret_cast<__m64*> (r + i), both);
}

inline void storeTwo (double* l, double* r, int i, __m128d first, __m128d second) noexcept
{
    _mm_storeu_pd (l + i, _mm_unpacklo_pd (first, second));
    _mm_storeu_pd (r + i, _mm_unpackhi_pd (first, second));
}
#endif
} // namespace biquad_pair_detail

/** One biquad (b0, b1, b2, a1, a2, a0 divided out) over two channels in one transposed-direct-form-II
    loop. With k1 = b1 - a1 b0 and k2 = b2 - a2 b0 the states step as s1' = (k1 x + s2) - a1 s1 and
    s2' = k2 x - a2 s1. The loop takes two samples of both channels at a time and steps the states
    over both samples at once (the two steps multiplied out), so that the chain from pair to pair is a
    multiplication and two additions: half the dependent operations per sample of stepping one sample at a
    time. The output agrees with the plain form to double-precision rounding. `left` and `right` hold each
    channel's two state values. With snapStates they are flushed to zero below 1e-8 at the end, as juce's
    block processing does (its per-sample processing does not). */
template <typename In, typename Out>
inline void runBiquadPair (const In* inL, const In* inR, Out* outL, Out* outR, int length, const double* c,
                           double* left, double* right, bool snapStates) noexcept
{
    const double b0 = c[0], a1 = c[3], a2 = c[4];
    const double k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
    int i = 0;
    double l1 = left[0], l2 = left[1];
    double r1 = right[0], r2 = right[1];
#if defined(__SSE2__)
    if (processorHasSse2() && length >= 2)
    {
        __m128d s1 = _mm_setr_pd (l1, r1), s2 = _mm_setr_pd (l2, r2);
        using namespace biquad_pair_detail;
        const __m128d B0 = _mm_set1_pd (b0), A1 = _mm_set1_pd (a1), K1 = _mm_set1_pd (k1), K2 = _mm_set1_pd (k2);
        // Two steps from (s1, s2) with inputs x0, x1:
        //   s1'' = (k1 x1 + (k2 - a1 k1) x0) + (a1 a1 - a2) s1 - a1 s2
        //   s2'' = (k2 x1 - a2 k1 x0) + a1 a2 s1 - a2 s2
        const __m128d C10 = _mm_set1_pd (k2 - a1 * k1), M11 = _mm_set1_pd (a1 * a1 - a2), M12 = _mm_set1_pd (-a1);
        const __m128d C20 = _mm_set1_pd (-a2 * k1), M21 = _mm_set1_pd (a1 * a2), M22 = _mm_set1_pd (-a2);
        for (; length - i >= 2; i += 2)
        {
            __m128d x0, x1;
            loadTwo (inL, inR, i, x0, x1);
            const __m128d y0 = _mm_add_pd (_mm_mul_pd (x0, B0), s1);
            const __m128d between = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (x0, K1), s2), _mm_mul_pd (s1, A1));
            const __m128d y1 = _mm_add_pd (_mm_mul_pd (x1, B0), between);
            const __m128d u = _mm_add_pd (_mm_mul_pd (x1, K1), _mm_mul_pd (x0, C10));
            const __m128d v = _mm_add_pd (_mm_mul_pd (x1, K2), _mm_mul_pd (x0, C20));
            const __m128d nextS1 = _mm_add_pd (_mm_add_pd (u, _mm_mul_pd (s1, M11)), _mm_mul_pd (s2, M12));
            s2 = _mm_add_pd (_mm_add_pd (v, _mm_mul_pd (s1, M21)), _mm_mul_pd (s2, M22));
            s1 = nextS1;
            storeTwo (outL, outR, i, y0, y1);
        }
        l1 = _mm_cvtsd_f64 (s1);
        r1 = _mm_cvtsd_f64 (_mm_unpackhi_pd (s1, s1));
        l2 = _mm_cvtsd_f64 (s2);
        r2 = _mm_cvtsd_f64 (_mm_unpackhi_pd (s2, s2));
    }
#endif
    for (; i < length; ++i)
    {
        const double xL = (double) inL[i], xR = (double) inR[i];
        outL[i] = (Out) (xL * b0 + l1);
        outR[i] = (Out) (xR * b0 + r1);
        const double nextL1 = (xL * k1 + l2) - l1 * a1;
        const double nextR1 = (xR * k1 + r2) - r1 * a1;
        l2 = xL * k2 - l1 * a2;
        r2 = xR * k2 - r1 * a2;
        l1 = nextL1;
        r1 = nextR1;
    }
    if (snapStates)
        for (auto* v : {&l1, &l2, &r1, &r2})
            juce::dsp::util::snapToZero (*v);
    left[0] = l1;
    left[1] = l2;
    right[0] = r1;
    right[1] = r2;
}
