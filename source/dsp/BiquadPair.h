#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/CpuFeatures.h"

#include <array>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define QUINTARA_BIQUAD_WIDE 1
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

#if defined(QUINTARA_BIQUAD_WIDE)
/** Whether the four-lane loop with fused multiply-adds may run (asked once per process; AVX2 as the tests
    limit it). */
inline bool monoMayGoWide() noexcept
{
    static const bool fused = __builtin_cpu_supports ("fma");
    return fused && processorHasAvx2();
}

/** Four inputs from i on, each in all four lanes. */
__attribute__ ((target ("avx2,fma"))) inline void loadFourEach (const float* in, __m256d (&x)[4]) noexcept
{
    const __m256d four = _mm256_cvtps_pd (_mm_loadu_ps (in));
    x[0] = _mm256_permute4x64_pd (four, 0x00);
    x[1] = _mm256_permute4x64_pd (four, 0x55);
    x[2] = _mm256_permute4x64_pd (four, 0xaa);
    x[3] = _mm256_permute4x64_pd (four, 0xff);
}

__attribute__ ((target ("avx2,fma"))) inline void loadFourEach (const double* in, __m256d (&x)[4]) noexcept
{
    for (int k = 0; k < 4; ++k)
        x[k] = _mm256_broadcast_sd (in + k);
}

__attribute__ ((target ("avx2,fma"))) inline void storeFour (float* out, __m256d y) noexcept
{
    _mm_storeu_ps (out, _mm256_cvtpd_ps (y));
}

__attribute__ ((target ("avx2,fma"))) inline void storeFour (double* out, __m256d y) noexcept
{
    _mm256_storeu_pd (out, y);
}

/** What four steps of one biquad take: output k is the sum of h[k - j] x_j over the inputs up to it and the
    first row of A^k applied to the states (r[k]); the states after four steps are A^4 s (its columns p1, p2)
    plus g[3 - j] x_j. */
struct FourSteps
{
    double h[4], r[4][2], g[4][2], p1[2], p2[2];
};

/** The four-step loop with the four outputs of a step in the lanes of one register and each state kept in all
    four lanes, so that the chain from step to step is two fused multiply-adds (the states' products with A^4
    and the inputs' share, which is worked out beside it). Returns how many samples it took (whole steps). */
template <typename In, typename Out>
__attribute__ ((target ("avx2,fma"))) int runFourStepsWide (const In* in, Out* out, int length, const FourSteps& m,
                                                            double& s1, double& s2) noexcept
{
    const __m256d Yx0 = _mm256_setr_pd (m.h[0], m.h[1], m.h[2], m.h[3]);
    const __m256d Yx1 = _mm256_setr_pd (0.0, m.h[0], m.h[1], m.h[2]);
    const __m256d Yx2 = _mm256_setr_pd (0.0, 0.0, m.h[0], m.h[1]);
    const __m256d Yx3 = _mm256_setr_pd (0.0, 0.0, 0.0, m.h[0]);
    const __m256d Ys1 = _mm256_setr_pd (m.r[0][0], m.r[1][0], m.r[2][0], m.r[3][0]);
    const __m256d Ys2 = _mm256_setr_pd (m.r[0][1], m.r[1][1], m.r[2][1], m.r[3][1]);
    const __m256d F1x0 = _mm256_set1_pd (m.g[3][0]), F1x1 = _mm256_set1_pd (m.g[2][0]);
    const __m256d F1x2 = _mm256_set1_pd (m.g[1][0]), F1x3 = _mm256_set1_pd (m.g[0][0]);
    const __m256d F2x0 = _mm256_set1_pd (m.g[3][1]), F2x1 = _mm256_set1_pd (m.g[2][1]);
    const __m256d F2x2 = _mm256_set1_pd (m.g[1][1]), F2x3 = _mm256_set1_pd (m.g[0][1]);
    const __m256d P11 = _mm256_set1_pd (m.p1[0]), P12 = _mm256_set1_pd (m.p2[0]);
    const __m256d P21 = _mm256_set1_pd (m.p1[1]), P22 = _mm256_set1_pd (m.p2[1]);

    __m256d S1 = _mm256_set1_pd (s1), S2 = _mm256_set1_pd (s2);
    int i = 0;
    for (; length - i >= 4; i += 4)
    {
        __m256d x[4];
        loadFourEach (in + i, x);
        const __m256d y =
            _mm256_fmadd_pd (S2, Ys2,
                             _mm256_fmadd_pd (S1, Ys1,
                                              _mm256_add_pd (_mm256_fmadd_pd (x[1], Yx1, _mm256_mul_pd (x[0], Yx0)),
                                                             _mm256_fmadd_pd (x[3], Yx3, _mm256_mul_pd (x[2], Yx2)))));
        const __m256d f1 = _mm256_add_pd (_mm256_fmadd_pd (x[1], F1x1, _mm256_mul_pd (x[0], F1x0)),
                                          _mm256_fmadd_pd (x[3], F1x3, _mm256_mul_pd (x[2], F1x2)));
        const __m256d f2 = _mm256_add_pd (_mm256_fmadd_pd (x[1], F2x1, _mm256_mul_pd (x[0], F2x0)),
                                          _mm256_fmadd_pd (x[3], F2x3, _mm256_mul_pd (x[2], F2x2)));
        const __m256d next1 = _mm256_fmadd_pd (S1, P11, _mm256_fmadd_pd (S2, P12, f1));
        S2 = _mm256_fmadd_pd (S1, P21, _mm256_fmadd_pd (S2, P22, f2));
        S1 = next1;
        storeFour (out + i, y);
    }
    s1 = _mm256_cvtsd_f64 (S1);
    s2 = _mm256_cvtsd_f64 (S2);
    return i;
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

/** One biquad (b0, b1, b2, a1, a2) over one channel, in the form of runBiquadPair. The states step over four
    samples at once: with s' = A s + B x (A = [[-a1, 1], [-a2, 0]], B = (k1, k2)) and y = s1 + b0 x, four
    steps give s'''' = A^4 s plus a sum over the four inputs, so that the chain from step to step is one
    multiplication and two additions for four samples, and the four outputs are sums of the inputs and the
    states at the step's start, computed side by side. The output agrees with the plain one-sample form
    (the scalar level runs exactly that) to double-precision rounding. */
template <typename In, typename Out>
inline void runBiquadMono (const In* in, Out* out, int length, const double* c, double* state, bool snapStates) noexcept
{
    const double b0 = c[0], a1 = c[3], a2 = c[4];
    const double k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
    double s1 = state[0], s2 = state[1];
    int i = 0;
#if defined(__SSE2__)
    if (processorHasSse2() && length >= 4)
    {
        // A applied to a column (u, v).
        auto times = [a1, a2] (const double (&u)[2]) noexcept
        {
            return std::array<double, 2>{-a1 * u[0] + u[1], -a2 * u[0]};
        };
        // g[m] = A^m B: input j of a step reaches the states through g[3 - j]; its first row is the impulse
        // response h[m + 1] = g[m][0] (h[0] = b0).
        double g[4][2] = {{k1, k2}};
        for (int m = 1; m < 4; ++m)
        {
            const double previous[2] = {g[m - 1][0], g[m - 1][1]};
            const auto next = times (previous);
            g[m][0] = next[0];
            g[m][1] = next[1];
        }
        const double h[4] = {b0, g[0][0], g[1][0], g[2][0]};
        // Row k of the states' part of output k: the first row of A^k (r0 = (1, 0), r' = (-a1 r0 - a2 r1, r0)).
        double r[4][2] = {{1.0, 0.0}};
        for (int k = 1; k < 4; ++k)
        {
            r[k][0] = -a1 * r[k - 1][0] - a2 * r[k - 1][1];
            r[k][1] = r[k - 1][0];
        }
        // The columns of A^4.
        double p1[2] = {1.0, 0.0}, p2[2] = {0.0, 1.0};
        for (int m = 0; m < 4; ++m)
        {
            const auto n1 = times (p1), n2 = times (p2);
            p1[0] = n1[0];
            p1[1] = n1[1];
            p2[0] = n2[0];
            p2[1] = n2[1];
        }

#if defined(QUINTARA_BIQUAD_WIDE)
        if (biquad_pair_detail::monoMayGoWide())
        {
            const biquad_pair_detail::FourSteps m{
                {h[0], h[1], h[2], h[3]},
                {{r[0][0], r[0][1]}, {r[1][0], r[1][1]}, {r[2][0], r[2][1]}, {r[3][0], r[3][1]}},
                {{g[0][0], g[0][1]}, {g[1][0], g[1][1]}, {g[2][0], g[2][1]}, {g[3][0], g[3][1]}},
                {p1[0], p1[1]},
                {p2[0], p2[1]}};
            i = biquad_pair_detail::runFourStepsWide (in, out, length, m, s1, s2);
        }
        else
#endif
        {
            const __m128d Y01x0 = _mm_setr_pd (h[0], h[1]), Y01x1 = _mm_setr_pd (0.0, h[0]);
            const __m128d Y01s1 = _mm_setr_pd (r[0][0], r[1][0]), Y01s2 = _mm_setr_pd (r[0][1], r[1][1]);
            const __m128d Y23x0 = _mm_setr_pd (h[2], h[3]), Y23x1 = _mm_setr_pd (h[1], h[2]);
            const __m128d Y23x2 = _mm_setr_pd (h[0], h[1]), Y23x3 = _mm_setr_pd (0.0, h[0]);
            const __m128d Y23s1 = _mm_setr_pd (r[2][0], r[3][0]), Y23s2 = _mm_setr_pd (r[2][1], r[3][1]);
            const __m128d Sx0 = _mm_setr_pd (g[3][0], g[3][1]), Sx1 = _mm_setr_pd (g[2][0], g[2][1]);
            const __m128d Sx2 = _mm_setr_pd (g[1][0], g[1][1]), Sx3 = _mm_setr_pd (g[0][0], g[0][1]);
            const __m128d Ss1 = _mm_setr_pd (p1[0], p1[1]), Ss2 = _mm_setr_pd (p2[0], p2[1]);

            __m128d s = _mm_setr_pd (s1, s2);
            for (; length - i >= 4; i += 4)
            {
                const __m128d x0 = _mm_set1_pd ((double) in[i]), x1 = _mm_set1_pd ((double) in[i + 1]);
                const __m128d x2 = _mm_set1_pd ((double) in[i + 2]), x3 = _mm_set1_pd ((double) in[i + 3]);
                const __m128d first = _mm_unpacklo_pd (s, s), second = _mm_unpackhi_pd (s, s);
                const __m128d fromInputs = _mm_add_pd (_mm_add_pd (_mm_mul_pd (x0, Sx0), _mm_mul_pd (x1, Sx1)),
                                                       _mm_add_pd (_mm_mul_pd (x2, Sx2), _mm_mul_pd (x3, Sx3)));
                const __m128d y01 = _mm_add_pd (_mm_add_pd (_mm_mul_pd (x0, Y01x0), _mm_mul_pd (x1, Y01x1)),
                                                _mm_add_pd (_mm_mul_pd (first, Y01s1), _mm_mul_pd (second, Y01s2)));
                const __m128d y23 =
                    _mm_add_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (x0, Y23x0), _mm_mul_pd (x1, Y23x1)),
                                            _mm_add_pd (_mm_mul_pd (x2, Y23x2), _mm_mul_pd (x3, Y23x3))),
                                _mm_add_pd (_mm_mul_pd (first, Y23s1), _mm_mul_pd (second, Y23s2)));
                s = _mm_add_pd (fromInputs, _mm_add_pd (_mm_mul_pd (first, Ss1), _mm_mul_pd (second, Ss2)));
                out[i] = (Out) _mm_cvtsd_f64 (y01);
                out[i + 1] = (Out) _mm_cvtsd_f64 (_mm_unpackhi_pd (y01, y01));
                out[i + 2] = (Out) _mm_cvtsd_f64 (y23);
                out[i + 3] = (Out) _mm_cvtsd_f64 (_mm_unpackhi_pd (y23, y23));
            }
            s1 = _mm_cvtsd_f64 (s);
            s2 = _mm_cvtsd_f64 (_mm_unpackhi_pd (s, s));
        }
    }
#endif
    for (; i < length; ++i)
    {
        const double x = (double) in[i];
        out[i] = (Out) (x * b0 + s1);
        const double next1 = (x * k1 + s2) - s1 * a1;
        s2 = x * k2 - s1 * a2;
        s1 = next1;
    }
    if (snapStates)
    {
        juce::dsp::util::snapToZero (s1);
        juce::dsp::util::snapToZero (s2);
    }
    state[0] = s1;
    state[1] = s2;
}
