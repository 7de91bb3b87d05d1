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

/** What n steps of one biquad take, with s' = A s + B x (A = [[-a1, 1], [-a2, 0]], B = (k1, k2)) and
    y = s1 + b0 x: output k is the sum of h[k - j] x_j over the inputs up to it and the first row of A^k applied
    to the states (r[k]); the states after n steps are A^n s (its columns p1, p2) plus g[n - 1 - j] x_j, where
    g[m] = A^m B. */
template <int n>
struct StepMatrices
{
    double h[(size_t) n], r[(size_t) n][2], g[(size_t) n][2], p1[2], p2[2];

    StepMatrices (double b0, double k1, double k2, double a1, double a2) noexcept
    {
        // A applied to a column (u, v).
        auto times = [a1, a2] (double (&u)[2]) noexcept
        {
            const double first = -a1 * u[0] + u[1], second = -a2 * u[0];
            u[0] = first;
            u[1] = second;
        };
        // Input j of a step reaches the states through g[n - 1 - j]; its first row is the impulse response
        // h[m + 1] = g[m][0] (h[0] = b0).
        g[0][0] = k1;
        g[0][1] = k2;
        for (int m = 1; m < n; ++m)
        {
            g[m][0] = g[m - 1][0];
            g[m][1] = g[m - 1][1];
            times (g[m]);
        }
        h[0] = b0;
        for (int m = 1; m < n; ++m)
            h[m] = g[m - 1][0];
        // The first row of A^k: r0 = (1, 0), r' = (-a1 r0 - a2 r1, r0).
        r[0][0] = 1.0;
        r[0][1] = 0.0;
        for (int k = 1; k < n; ++k)
        {
            r[k][0] = -a1 * r[k - 1][0] - a2 * r[k - 1][1];
            r[k][1] = r[k - 1][0];
        }
        p1[0] = 1.0;
        p1[1] = 0.0;
        p2[0] = 0.0;
        p2[1] = 1.0;
        for (int m = 0; m < n; ++m)
        {
            times (p1);
            times (p2);
        }
    }
};
using EightSteps = StepMatrices<8>;

/** The eight-step loop's constants as its registers take them (four lanes each), worked out from a biquad's
    coefficients and kept while they stay: a settled filter runs block after block with the same ones. */
struct EightStepLanes
{
    // Input j's share of outputs 0 to 3 and 4 to 7 and of the states (s1, s2, s1, s2); the states' shares of
    // the outputs; the columns of A^8 twice over.
    double low[4][4], high[8][4], into[8][4], lowS[2][4], highS[2][4], p[2][4];
    double key[5]{};
    bool made = false;

    /** The lanes for these coefficients (b0, b1, b2, a1, a2), worked out unless they were the last ones. */
    const EightStepLanes& madeFor (const double* c) noexcept
    {
        if (made && c[0] == key[0] && c[1] == key[1] && c[2] == key[2] && c[3] == key[3] && c[4] == key[4])
            return *this;
        const double b0 = c[0], a1 = c[3], a2 = c[4];
        const double k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
        const EightSteps m (b0, k1, k2, a1, a2);
        // Input j reaches output k through h[k - j] when k >= j.
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 4; ++k)
            {
                if (j < 4)
                    low[j][k] = k >= j ? m.h[k - j] : 0.0;
                high[j][k] = k + 4 >= j ? m.h[k + 4 - j] : 0.0;
                into[j][k] = m.g[7 - j][k % 2];
            }
        // The column is chosen before it is indexed: GCC 12 with UBSan's arithmetic checks evaluates an
        // instrumented index such as k % 2 in only the first arm of (c ? a : b)[index], and the second arm
        // then reads a stale index (the second column came out as one value in all four lanes).
        for (int state = 0; state < 2; ++state)
        {
            const double* column = state == 0 ? m.p1 : m.p2;
            for (int k = 0; k < 4; ++k)
            {
                lowS[state][k] = m.r[k][state];
                highS[state][k] = m.r[k + 4][state];
                p[state][k] = column[k % 2];
            }
        }
        for (int k = 0; k < 5; ++k)
            key[k] = c[k];
        made = true;
        return *this;
    }
};

#if defined(QUINTARA_BIQUAD_WIDE)
/** Whether the wide loop with fused multiply-adds may run (asked once per process; AVX2 as the tests
    limit it). */
inline bool monoMayGoWide() noexcept
{
    static const bool fused = __builtin_cpu_supports ("fma");
    return fused && processorHasAvx2();
}

/** Four inputs from i on, each in all four lanes. */
__attribute__ ((target ("avx2,fma"))) inline void loadFourEach (const float* in, __m256d* x) noexcept
{
    const __m256d four = _mm256_cvtps_pd (_mm_loadu_ps (in));
    x[0] = _mm256_permute4x64_pd (four, 0x00);
    x[1] = _mm256_permute4x64_pd (four, 0x55);
    x[2] = _mm256_permute4x64_pd (four, 0xaa);
    x[3] = _mm256_permute4x64_pd (four, 0xff);
}

__attribute__ ((target ("avx2,fma"))) inline void loadFourEach (const double* in, __m256d* x) noexcept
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

/** The eight-step loop: the outputs of a step in the lanes of two registers, the two states' input shares
    side by side in one (s1, s2, s1, s2) and each state then spread to all four lanes. The chain from step to
    step is two fused multiply-adds and a shuffle for eight samples, and a sample takes about two thirds of
    the instructions of four steps at a time. Returns how many samples it took (whole steps). */
template <typename In, typename Out>
__attribute__ ((target ("avx2,fma"))) int runEightStepsWide (const In* in, Out* out, int length, const EightStepLanes& m,
                                                             double& s1, double& s2) noexcept
{
    __m256d S1 = _mm256_set1_pd (s1), S2 = _mm256_set1_pd (s2);
    int i = 0;
    for (; length - i >= 8; i += 8)
    {
        __m256d x[8];
        loadFourEach (in + i, x);
        loadFourEach (in + i + 4, x + 4);
        // Even and odd inputs in chains of their own, so that a step's sums are short enough for the next steps'
        // to overlap them.
        __m256d lowEven = _mm256_mul_pd (x[0], _mm256_loadu_pd (m.low[0]));
        __m256d lowOdd = _mm256_mul_pd (x[1], _mm256_loadu_pd (m.low[1]));
        __m256d highEven = _mm256_mul_pd (x[0], _mm256_loadu_pd (m.high[0]));
        __m256d highOdd = _mm256_mul_pd (x[1], _mm256_loadu_pd (m.high[1]));
        __m256d intoEven = _mm256_mul_pd (x[0], _mm256_loadu_pd (m.into[0]));
        __m256d intoOdd = _mm256_mul_pd (x[1], _mm256_loadu_pd (m.into[1]));
        lowEven = _mm256_fmadd_pd (x[2], _mm256_loadu_pd (m.low[2]), lowEven);
        lowOdd = _mm256_fmadd_pd (x[3], _mm256_loadu_pd (m.low[3]), lowOdd);
#pragma GCC unroll 8
        for (int j = 2; j < 8; j += 2)
        {
            highEven = _mm256_fmadd_pd (x[j], _mm256_loadu_pd (m.high[j]), highEven);
            highOdd = _mm256_fmadd_pd (x[j + 1], _mm256_loadu_pd (m.high[j + 1]), highOdd);
            intoEven = _mm256_fmadd_pd (x[j], _mm256_loadu_pd (m.into[j]), intoEven);
            intoOdd = _mm256_fmadd_pd (x[j + 1], _mm256_loadu_pd (m.into[j + 1]), intoOdd);
        }
        __m256d yLow = _mm256_add_pd (lowEven, lowOdd);
        __m256d yHigh = _mm256_add_pd (highEven, highOdd);
        const __m256d f = _mm256_add_pd (intoEven, intoOdd);
        yLow = _mm256_fmadd_pd (S2, _mm256_loadu_pd (m.lowS[1]), _mm256_fmadd_pd (S1, _mm256_loadu_pd (m.lowS[0]), yLow));
        yHigh = _mm256_fmadd_pd (S2, _mm256_loadu_pd (m.highS[1]), _mm256_fmadd_pd (S1, _mm256_loadu_pd (m.highS[0]), yHigh));
        const __m256d next = _mm256_fmadd_pd (S1, _mm256_loadu_pd (m.p[0]), _mm256_fmadd_pd (S2, _mm256_loadu_pd (m.p[1]), f));
        S1 = _mm256_movedup_pd (next);
        S2 = _mm256_permute_pd (next, 0xf);
        storeFour (out + i, yLow);
        storeFour (out + i + 4, yHigh);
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

/** The plain one-sample form of runBiquadPair's loop over one channel, samples from to to, the states in s1 and
    s2: what every wider loop agrees with to double-precision rounding. */
template <typename In, typename Out>
inline void runBiquadPlain (const In* in, Out* out, int from, int to, const double* c, double& s1, double& s2) noexcept
{
    const double b0 = c[0], a1 = c[3], a2 = c[4];
    const double k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
    for (int i = from; i < to; ++i)
    {
        const double x = (double) in[i];
        out[i] = (Out) (x * b0 + s1);
        const double next1 = (x * k1 + s2) - s1 * a1;
        s2 = x * k2 - s1 * a2;
        s1 = next1;
    }
}

#if defined(QUINTARA_BIQUAD_WIDE)
namespace biquad_pair_detail
{
/** runBiquadPlain two samples a step, the two steps multiplied out as in runBiquadPair, with fused
    multiply-adds: the chain from step to step is two of them for two samples, where the plain form's is a
    multiplication and a subtraction for each sample. For short runs with coefficients of their own (a
    glide's pieces), where the matrices of longer steps would cost more than they save. */
template <typename In, typename Out>
__attribute__ ((target ("avx2,fma"))) void runTwoStepsFused (const In* in, Out* out, int from, int to, const double* c,
                                                             double& s1, double& s2) noexcept
{
    const double b0 = c[0], a1 = c[3], a2 = c[4];
    const double k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
    const double c10 = k2 - a1 * k1, m11 = a1 * a1 - a2, c20 = -a2 * k1, m21 = a1 * a2;
    double l1 = s1, l2 = s2;
    int i = from;
    for (; to - i >= 2; i += 2)
    {
        const double x0 = (double) in[i], x1 = (double) in[i + 1];
        out[i] = (Out) (x0 * b0 + l1);
        out[i + 1] = (Out) (x1 * b0 + ((x0 * k1 + l2) - l1 * a1));
        const double next1 = ((x1 * k1 + x0 * c10) + m11 * l1) - a1 * l2;
        l2 = ((x1 * k2 + x0 * c20) + m21 * l1) - a2 * l2;
        l1 = next1;
    }
    for (; i < to; ++i)
    {
        const double x = (double) in[i];
        out[i] = (Out) (x * b0 + l1);
        const double next1 = (x * k1 + l2) - l1 * a1;
        l2 = x * k2 - l1 * a2;
        l1 = next1;
    }
    s1 = l1;
    s2 = l2;
}
} // namespace biquad_pair_detail
#endif

/** A short run of one channel (a glide's piece): two samples a step where AVX2 runs, else the plain form. */
template <typename In, typename Out>
inline void runBiquadShort (const In* in, Out* out, int from, int to, const double* c, double& s1, double& s2) noexcept
{
#if defined(QUINTARA_BIQUAD_WIDE)
    if (biquad_pair_detail::monoMayGoWide())
    {
        biquad_pair_detail::runTwoStepsFused (in, out, from, to, c, s1, s2);
        return;
    }
#endif
    runBiquadPlain (in, out, from, to, c, s1, s2);
}

/** One biquad (b0, b1, b2, a1, a2) over one channel, in the form of runBiquadPair. The states step over several
    samples at once (eight with AVX2, four with SSE2; see StepMatrices), so that the chain from step to step is
    a few operations for all of them, and the outputs are sums of the inputs and the states at the step's start,
    computed side by side. The output agrees with the plain one-sample form (the scalar level runs exactly that)
    to double-precision rounding. A caller that runs the same coefficients again keeps the eight-step loop's
    constants in lanes. */
template <typename In, typename Out>
inline void runBiquadMono (const In* in, Out* out, int length, const double* c, double* state, bool snapStates,
                           biquad_pair_detail::EightStepLanes* lanes = nullptr) noexcept
{
    const double b0 = c[0], a1 = c[3], a2 = c[4];
    const double k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
    double s1 = state[0], s2 = state[1];
    int i = 0;
#if defined(QUINTARA_BIQUAD_WIDE)
    const bool wide = biquad_pair_detail::monoMayGoWide();
    if (wide && length >= 8)
    {
        biquad_pair_detail::EightStepLanes own;
        i = biquad_pair_detail::runEightStepsWide (in, out, length, (lanes != nullptr ? *lanes : own).madeFor (c), s1, s2);
    }
#else
    const bool wide = false;
#endif
#if defined(__SSE2__)
    if (! wide && processorHasSse2() && length >= 4)
    {
        const biquad_pair_detail::StepMatrices<4> m (b0, k1, k2, a1, a2);
        const auto& h = m.h;
        const auto& r = m.r;
        const auto& g = m.g;
        const __m128d Y01x0 = _mm_setr_pd (h[0], h[1]), Y01x1 = _mm_setr_pd (0.0, h[0]);
        const __m128d Y01s1 = _mm_setr_pd (r[0][0], r[1][0]), Y01s2 = _mm_setr_pd (r[0][1], r[1][1]);
        const __m128d Y23x0 = _mm_setr_pd (h[2], h[3]), Y23x1 = _mm_setr_pd (h[1], h[2]);
        const __m128d Y23x2 = _mm_setr_pd (h[0], h[1]), Y23x3 = _mm_setr_pd (0.0, h[0]);
        const __m128d Y23s1 = _mm_setr_pd (r[2][0], r[3][0]), Y23s2 = _mm_setr_pd (r[2][1], r[3][1]);
        const __m128d Sx0 = _mm_setr_pd (g[3][0], g[3][1]), Sx1 = _mm_setr_pd (g[2][0], g[2][1]);
        const __m128d Sx2 = _mm_setr_pd (g[1][0], g[1][1]), Sx3 = _mm_setr_pd (g[0][0], g[0][1]);
        const __m128d Ss1 = _mm_setr_pd (m.p1[0], m.p1[1]), Ss2 = _mm_setr_pd (m.p2[0], m.p2[1]);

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
#endif
    runBiquadPlain (in, out, i, length, c, s1, s2);
    if (snapStates)
    {
        juce::dsp::util::snapToZero (s1);
        juce::dsp::util::snapToZero (s2);
    }
    state[0] = s1;
    state[1] = s2;
}
