#include "dsp/PartitionedConvolver.h"

#include "dsp/CpuFeatures.h"
#include "dsp/RealFFT.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

//==================================================================================================
// The loops the transforms and the delay line spend their time in: a plain one, built everywhere, and four- and
// eight-wide ones with the same operations in the same order, so that every width gives the same bits.

/** Butterflies of one stage over n consecutive pairs: a = (ar, ai), b = (br, bi), twiddle (c, s). */
inline void butterfliesPlain (float* ar, float* ai, float* br, float* bi, const float* c, const float* s, int n) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        const float tr = c[j] * br[j] - s[j] * bi[j];
        const float ti = c[j] * bi[j] + s[j] * br[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] += tr;
        ai[j] += ti;
    }
}

#if defined(__SSE2__)
/** Returns how many it did (a multiple of four). */
int butterfliesSse (float* ar, float* ai, float* br, float* bi, const float* c, const float* s, int n, int groups = 1, int stride = 0) noexcept
{
    // The same twiddles for each of `groups` runs of n butterflies, `stride` floats apart.
    const int whole = n - n % 4;
    for (int g = 0; g < groups; ++g, ar += stride, ai += stride, br += stride, bi += stride)
        for (int j = 0; j < whole; j += 4)
        {
            const __m128 cw = _mm_loadu_ps (c + j), sw = _mm_loadu_ps (s + j);
            const __m128 xr = _mm_loadu_ps (br + j), xi = _mm_loadu_ps (bi + j);
            const __m128 tr = _mm_sub_ps (_mm_mul_ps (cw, xr), _mm_mul_ps (sw, xi));
            const __m128 ti = _mm_add_ps (_mm_mul_ps (cw, xi), _mm_mul_ps (sw, xr));
            const __m128 yr = _mm_loadu_ps (ar + j), yi = _mm_loadu_ps (ai + j);
            _mm_storeu_ps (br + j, _mm_sub_ps (yr, tr));
            _mm_storeu_ps (bi + j, _mm_sub_ps (yi, ti));
            _mm_storeu_ps (ar + j, _mm_add_ps (yr, tr));
            _mm_storeu_ps (ai + j, _mm_add_ps (yi, ti));
        }
    return whole;
}

__attribute__ ((target ("avx"))) int butterfliesAvx (float* ar, float* ai, float* br, float* bi, const float* c,
                                                      const float* s, int n, int groups = 1, int stride = 0) noexcept
{
    // The same twiddles for each of `groups` runs of n butterflies, `stride` floats apart.
    const int whole = n - n % 8;
    for (int g = 0; g < groups; ++g, ar += stride, ai += stride, br += stride, bi += stride)
        for (int j = 0; j < whole; j += 8)
        {
            const __m256 cw = _mm256_loadu_ps (c + j), sw = _mm256_loadu_ps (s + j);
            const __m256 xr = _mm256_loadu_ps (br + j), xi = _mm256_loadu_ps (bi + j);
            const __m256 tr = _mm256_sub_ps (_mm256_mul_ps (cw, xr), _mm256_mul_ps (sw, xi));
            const __m256 ti = _mm256_add_ps (_mm256_mul_ps (cw, xi), _mm256_mul_ps (sw, xr));
            const __m256 yr = _mm256_loadu_ps (ar + j), yi = _mm256_loadu_ps (ai + j);
            _mm256_storeu_ps (br + j, _mm256_sub_ps (yr, tr));
            _mm256_storeu_ps (bi + j, _mm256_sub_ps (yi, ti));
            _mm256_storeu_ps (ar + j, _mm256_add_ps (yr, tr));
            _mm256_storeu_ps (ai + j, _mm256_add_ps (yi, ti));
        }
    return whole;
}

#endif

//==================================================================================================
// The delay line's products against half a response spectrum. The transform of a real response is conjugate
// symmetric (bin N - k the conjugate of bin k), and in the bit-reversed order the spectra are kept in, the two lie
// mirrored within one octave of positions [2^j, 2^(j+1)): the partner of position p is 3 2^j - 1 - p. So a
// response keeps positions 0 and 1 (bins 0 and N/2, their own partners) and the first half of every octave, N/2 + 1
// values, and the multiply-add reads each once for two bins: a quarter less to stream through the caches.

/** The packed index of position p (0, 1, or in the first half of its octave), and the octave of a packed index. */
inline int packedIndexOf (int p) noexcept
{
    if (p < 2)
        return p;
    const int octave = 31 - __builtin_clz ((unsigned) p);
    return p - (1 << (octave - 1)) + 1;
}

/** Whether a response keeps position p: 0, 1, or the first half of its octave. */
inline bool isKeptPosition (int p) noexcept
{
    if (p < 2)
        return true;
    const int octave = 31 - __builtin_clz ((unsigned) p);
    return p - (1 << octave) < (1 << (octave - 1));
}

inline int octaveOfPacked (int c) noexcept
{
    return 32 - __builtin_clz ((unsigned) (c - 1)); // c of at least 2
}

/** m bins of one octave: acc (+)= h x at positions p.. upwards, and acc (+)= conj (h) x at positions q.. downwards. */
inline void mirroredPlain (float* accRe, float* accIm, const float* hRe, const float* hIm, const float* xRe,
                           const float* xIm, int p, int q, int m, bool assign) noexcept
{
    for (int k = 0; k < m; ++k)
    {
        const float hr = hRe[k], hi = hIm[k];
        const int lo = p + k, hiPos = q - k;
        const float loRe = hr * xRe[lo] - hi * xIm[lo], loIm = hr * xIm[lo] + hi * xRe[lo];
        const float upRe = hr * xRe[hiPos] + hi * xIm[hiPos], upIm = hr * xIm[hiPos] - hi * xRe[hiPos];
        if (assign)
        {
            accRe[lo] = loRe, accIm[lo] = loIm;
            accRe[hiPos] = upRe, accIm[hiPos] = upIm;
        }
        else
        {
            accRe[lo] += loRe, accIm[lo] += loIm;
            accRe[hiPos] += upRe, accIm[hiPos] += upIm;
        }
    }
}

#if defined(__SSE2__)
/** Eight lanes in the opposite order. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 reversed (__m256 v) noexcept
{
    return _mm256_permute_ps (_mm256_permute2f128_ps (v, v, 1), 0x1b);
}

/** mirroredPlain eight bins a step; returns how many it did. */
__attribute__ ((target ("avx"))) int mirroredAvx (float* accRe, float* accIm, const float* hRe, const float* hIm,
                                                   const float* xRe, const float* xIm, int p, int q, int m,
                                                   bool assign) noexcept
{
    int k = 0;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 hr = _mm256_loadu_ps (hRe + k), hi = _mm256_loadu_ps (hIm + k);
        const int lo = p + k, up = q - k - 7; // the upper eight, lowest position first
        const __m256 lr = _mm256_loadu_ps (xRe + lo), li = _mm256_loadu_ps (xIm + lo);
        const __m256 ur = reversed (_mm256_loadu_ps (xRe + up)), ui = reversed (_mm256_loadu_ps (xIm + up));
        __m256 loRe = _mm256_sub_ps (_mm256_mul_ps (hr, lr), _mm256_mul_ps (hi, li));
        __m256 loIm = _mm256_add_ps (_mm256_mul_ps (hr, li), _mm256_mul_ps (hi, lr));
        __m256 upRe = _mm256_add_ps (_mm256_mul_ps (hr, ur), _mm256_mul_ps (hi, ui));
        __m256 upIm = _mm256_sub_ps (_mm256_mul_ps (hr, ui), _mm256_mul_ps (hi, ur));
        if (! assign)
        {
            loRe = _mm256_add_ps (_mm256_loadu_ps (accRe + lo), loRe);
            loIm = _mm256_add_ps (_mm256_loadu_ps (accIm + lo), loIm);
            upRe = _mm256_add_ps (reversed (_mm256_loadu_ps (accRe + up)), upRe);
            upIm = _mm256_add_ps (reversed (_mm256_loadu_ps (accIm + up)), upIm);
        }
        _mm256_storeu_ps (accRe + lo, loRe);
        _mm256_storeu_ps (accIm + lo, loIm);
        _mm256_storeu_ps (accRe + up, reversed (upRe));
        _mm256_storeu_ps (accIm + up, reversed (upIm));
    }
    return k;
}
#endif

/** acc (+)= h x for packed response bins [from, to) against a whole spectrum x, into a whole spectrum acc. */
void mirroredMultiplyAdd (float* accRe, float* accIm, const float* hRe, const float* hIm, const float* xRe,
                          const float* xIm, int from, int to, bool assign, SimdLevel level) noexcept
{
    for (int c = from; c < to;)
    {
        if (c < 2)
        {
            // Bins 0 and N/2: their own partners.
            const float hr = hRe[c], hi = hIm[c];
            const float re = hr * xRe[c] - hi * xIm[c], im = hr * xIm[c] + hi * xRe[c];
            accRe[c] = assign ? re : accRe[c] + re;
            accIm[c] = assign ? im : accIm[c] + im;
            ++c;
            continue;
        }
        const int octave = octaveOfPacked (c);
        const int end = std::min (to, (1 << octave) + 1);
        const int p = c + (1 << (octave - 1)) - 1;
        const int q = 3 * (1 << octave) - 1 - p;
        const int m = end - c;
        int k = 0;
#if defined(__SSE2__)
        if (level >= SimdLevel::avx)
            k = mirroredAvx (accRe, accIm, hRe + c, hIm + c, xRe, xIm, p, q, m, assign);
#else
        (void) level;
#endif
        mirroredPlain (accRe, accIm, hRe + c + k, hIm + c + k, xRe, xIm, p + k, q - k, m - k, assign);
        c = end;
    }
}

#if defined(__SSE2__)
/** The forward stages take the sum and the difference turned by the twiddle (decimation in frequency). */
int forwardButterfliesSse (float* ar, float* ai, float* br, float* bi, const float* c, const float* s, int n, int groups = 1, int stride = 0) noexcept
{
    // The same twiddles for each of `groups` runs of n butterflies, `stride` floats apart.
    const int whole = n - n % 4;
    for (int g = 0; g < groups; ++g, ar += stride, ai += stride, br += stride, bi += stride)
        for (int j = 0; j < whole; j += 4)
        {
            const __m128 xr = _mm_loadu_ps (ar + j), xi = _mm_loadu_ps (ai + j);
            const __m128 yr = _mm_loadu_ps (br + j), yi = _mm_loadu_ps (bi + j);
            const __m128 dr = _mm_sub_ps (xr, yr), di = _mm_sub_ps (xi, yi);
            const __m128 cw = _mm_loadu_ps (c + j), sw = _mm_loadu_ps (s + j);
            _mm_storeu_ps (ar + j, _mm_add_ps (xr, yr));
            _mm_storeu_ps (ai + j, _mm_add_ps (xi, yi));
            _mm_storeu_ps (br + j, _mm_sub_ps (_mm_mul_ps (dr, cw), _mm_mul_ps (di, sw)));
            _mm_storeu_ps (bi + j, _mm_add_ps (_mm_mul_ps (dr, sw), _mm_mul_ps (di, cw)));
        }
    return whole;
}

__attribute__ ((target ("avx"))) int forwardButterfliesAvx (float* ar, float* ai, float* br, float* bi, const float* c,
                                                             const float* s, int n, int groups = 1, int stride = 0) noexcept
{
    // The same twiddles for each of `groups` runs of n butterflies, `stride` floats apart.
    const int whole = n - n % 8;
    for (int g = 0; g < groups; ++g, ar += stride, ai += stride, br += stride, bi += stride)
        for (int j = 0; j < whole; j += 8)
        {
            const __m256 xr = _mm256_loadu_ps (ar + j), xi = _mm256_loadu_ps (ai + j);
            const __m256 yr = _mm256_loadu_ps (br + j), yi = _mm256_loadu_ps (bi + j);
            const __m256 dr = _mm256_sub_ps (xr, yr), di = _mm256_sub_ps (xi, yi);
            const __m256 cw = _mm256_loadu_ps (c + j), sw = _mm256_loadu_ps (s + j);
            _mm256_storeu_ps (ar + j, _mm256_add_ps (xr, yr));
            _mm256_storeu_ps (ai + j, _mm256_add_ps (xi, yi));
            _mm256_storeu_ps (br + j, _mm256_sub_ps (_mm256_mul_ps (dr, cw), _mm256_mul_ps (di, sw)));
            _mm256_storeu_ps (bi + j, _mm256_add_ps (_mm256_mul_ps (dr, sw), _mm256_mul_ps (di, cw)));
        }
    return whole;
}
#endif

inline void forwardButterfliesPlain (float* ar, float* ai, float* br, float* bi, const float* c, const float* s, int n) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        const float dr = ar[j] - br[j], di = ai[j] - bi[j];
        ar[j] = ar[j] + br[j];
        ai[j] = ai[j] + bi[j];
        br[j] = dr * c[j] - di * s[j];
        bi[j] = dr * s[j] + di * c[j];
    }
}

//==================================================================================================
// The two shortest stages (blocks of 4 and 2) as one pass over quads of points. The twiddle of the quad's second
// pair is e^(-iπ/2) = (q, -1) (q the rounding of cos (π/2)); the others are 1 and are left out.

// Written once as macros over the vector type V, on arrays r[4] and i[4] (one position of the quads each) and the
// values q and one, so that the eight-wide loop (built for AVX) expands the same operations inside its own body.
#define QUINTARA_FORWARD_QUAD(V)                                                                                        \
    {                                                                                                                  \
        /* Blocks of 4: (0, 2) and (1, 3), the second turned by (q, -1). */                                            \
        const V d0r = r[0] - r[2], d0i = i[0] - i[2];                                                                  \
        const V d1r = r[1] - r[3], d1i = i[1] - i[3];                                                                  \
        const V s0r = r[0] + r[2], s0i = i[0] + i[2];                                                                  \
        const V s1r = r[1] + r[3], s1i = i[1] + i[3];                                                                  \
        const V t1r = d1r * q + d1i * one;                                                                             \
        const V t1i = d1i * q - d1r * one;                                                                             \
        /* Blocks of 2. */                                                                                             \
        r[0] = s0r + s1r, i[0] = s0i + s1i;                                                                            \
        r[1] = s0r - s1r, i[1] = s0i - s1i;                                                                            \
        r[2] = d0r + t1r, i[2] = d0i + t1i;                                                                            \
        r[3] = d0r - t1r, i[3] = d0i - t1i;                                                                            \
    }

#define QUINTARA_INVERSE_QUAD(V)                                                                                        \
    {                                                                                                                  \
        /* Blocks of 2. */                                                                                             \
        const V s0r = r[0] + r[1], s0i = i[0] + i[1];                                                                  \
        const V d0r = r[0] - r[1], d0i = i[0] - i[1];                                                                  \
        const V s1r = r[2] + r[3], s1i = i[2] + i[3];                                                                  \
        const V d1r = r[2] - r[3], d1i = i[2] - i[3];                                                                  \
        /* Blocks of 4: (0, 2) and (1, 3), the second turned by (q, +1). */                                            \
        const V tr = d1r * q - d1i * one;                                                                              \
        const V ti = d1i * q + d1r * one;                                                                              \
        r[0] = s0r + s1r, i[0] = s0i + s1i;                                                                            \
        r[2] = s0r - s1r, i[2] = s0i - s1i;                                                                            \
        r[1] = d0r + tr, i[1] = d0i + ti;                                                                              \
        r[3] = d0r - tr, i[3] = d0i - ti;                                                                              \
    }

const float quarterTurnCos = (float) std::cos (twoPi / 4);

void quadsPlain (float* re, float* im, int from, int to, bool inverse) noexcept
{
    for (int k = from; k < to; ++k)
    {
        float* r = re + 4 * k;
        float* i = im + 4 * k;
        const float q = quarterTurnCos, one = 1.0f;
        if (inverse)
            QUINTARA_INVERSE_QUAD (float)
        else
            QUINTARA_FORWARD_QUAD (float)
    }
}

#if defined(__SSE2__)
/** Four quads at a time, turned so that each vector holds one position of the four. Returns how many it did. */
int quadsSse (float* re, float* im, int from, int to, bool inverse) noexcept
{
    const __m128 q = _mm_set1_ps (quarterTurnCos), one = _mm_set1_ps (1.0f);
    int k = from;
    for (; k + 4 <= to; k += 4)
    {
        __m128 r[4], i[4];
        for (int v = 0; v < 4; ++v)
        {
            r[v] = _mm_loadu_ps (re + 4 * (k + v));
            i[v] = _mm_loadu_ps (im + 4 * (k + v));
        }
        _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);
        _MM_TRANSPOSE4_PS (i[0], i[1], i[2], i[3]);
        if (inverse)
            QUINTARA_INVERSE_QUAD (__m128)
        else
            QUINTARA_FORWARD_QUAD (__m128)
        _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);
        _MM_TRANSPOSE4_PS (i[0], i[1], i[2], i[3]);
        for (int v = 0; v < 4; ++v)
        {
            _mm_storeu_ps (re + 4 * (k + v), r[v]);
            _mm_storeu_ps (im + 4 * (k + v), i[v]);
        }
    }
    return k - from;
}

/** Four by four within each half of eight lanes. */
__attribute__ ((target ("avx"))) inline void transposeHalves (__m256* v) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (v[0], v[1]), t1 = _mm256_unpackhi_ps (v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps (v[2], v[3]), t3 = _mm256_unpackhi_ps (v[2], v[3]);
    v[0] = _mm256_shuffle_ps (t0, t2, 0x44);
    v[1] = _mm256_shuffle_ps (t0, t2, 0xee);
    v[2] = _mm256_shuffle_ps (t1, t3, 0x44);
    v[3] = _mm256_shuffle_ps (t1, t3, 0xee);
}

/** Eight quads at a time: vector v holds quads k + v (low half) and k + 4 + v (high half). */
__attribute__ ((target ("avx"))) int quadsAvx (float* re, float* im, int from, int to, bool inverse) noexcept
{
    const __m256 q = _mm256_set1_ps (quarterTurnCos), one = _mm256_set1_ps (1.0f);
    int k = from;
    for (; k + 8 <= to; k += 8)
    {
        __m256 r[4], i[4];
        for (int v = 0; v < 4; ++v)
        {
            r[v] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (re + 4 * (k + v))), _mm_loadu_ps (re + 4 * (k + 4 + v)), 1);
            i[v] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (im + 4 * (k + v))), _mm_loadu_ps (im + 4 * (k + 4 + v)), 1);
        }
        transposeHalves (r);
        transposeHalves (i);
        if (inverse)
            QUINTARA_INVERSE_QUAD (__m256)
        else
            QUINTARA_FORWARD_QUAD (__m256)
        transposeHalves (r);
        transposeHalves (i);
        for (int v = 0; v < 4; ++v)
        {
            _mm_storeu_ps (re + 4 * (k + v), _mm256_castps256_ps128 (r[v]));
            _mm_storeu_ps (re + 4 * (k + 4 + v), _mm256_extractf128_ps (r[v], 1));
            _mm_storeu_ps (im + 4 * (k + v), _mm256_castps256_ps128 (i[v]));
            _mm_storeu_ps (im + 4 * (k + 4 + v), _mm256_extractf128_ps (i[v], 1));
        }
    }
    return k - from;
}
#endif

void quads (float* re, float* im, int from, int to, bool inverse, SimdLevel level) noexcept
{
#if defined(__SSE2__)
    if (level >= SimdLevel::avx)
        from += quadsAvx (re, im, from, to, inverse);
    if (level >= SimdLevel::sse2)
        from += quadsSse (re, im, from, to, inverse);
#else
    (void) level;
#endif
    quadsPlain (re, im, from, to, inverse);
}

/** n butterflies of a stage of blocks of eight or more, forward (sum and turned difference) or inverse (the
    turned second point added to and taken from the first), for each of `groups` runs `stride` floats apart. */
void butterflies (float* ar, float* ai, float* br, float* bi, const float* c, const float* s, int n, bool inverse,
                  SimdLevel level, int groups = 1, int stride = 0) noexcept
{
    int j = 0;
#if defined(__SSE2__)
    if (level >= SimdLevel::avx && n >= 8)
        j = inverse ? butterfliesAvx (ar, ai, br, bi, c, s, n, groups, stride)
                    : forwardButterfliesAvx (ar, ai, br, bi, c, s, n, groups, stride);
    if (level >= SimdLevel::sse2 && n - j >= 4)
        j += inverse ? butterfliesSse (ar + j, ai + j, br + j, bi + j, c + j, s + j, n - j, groups, stride)
                     : forwardButterfliesSse (ar + j, ai + j, br + j, bi + j, c + j, s + j, n - j, groups, stride);
#else
    (void) level;
#endif
    if (j < n)
        for (int g = 0; g < groups; ++g, ar += stride, ai += stride, br += stride, bi += stride)
        {
            if (inverse)
                butterfliesPlain (ar + j, ai + j, br + j, bi + j, c + j, s + j, n - j);
            else
                forwardButterfliesPlain (ar + j, ai + j, br + j, bi + j, c + j, s + j, n - j);
        }
}

//==================================================================================================
// Passes that do two stages, or the shortest stage and the quads, while the points are in registers: the same
// operations on every point as the stage-by-stage loops, in the same order, so the bits do not change; only the
// trips through memory are fewer.

/** Forward stages of blocks of 4q and then 2q over quads j in [j0, j0 + n) of `groups` blocks of 4q points
    (stride 4q): (a, c) turned by twiddle j of the first, (b, d) by twiddle q + j, then (a, b) and (c, d) by
    twiddle j of the second. Inverse: the second stage first, in the order the inverse butterflies take them. */
void pairOfStagesPlain (float* r, float* i, int q, const float* c1, const float* s1, const float* c2, const float* s2,
                        int j0, int n, bool inverse, SimdLevel level, int groups) noexcept
{
    for (int g = 0; g < groups; ++g)
    {
        float* ar = r + (size_t) g * 4 * (size_t) q + j0;
        float* ai = i + (size_t) g * 4 * (size_t) q + j0;
        float *br = ar + q, *bi = ai + q, *cr = ar + 2 * q, *ci = ai + 2 * q, *dr = ar + 3 * q, *di = ai + 3 * q;
        if (inverse)
        {
            butterflies (ar, ai, br, bi, c2 + j0, s2 + j0, n, true, level);
            butterflies (cr, ci, dr, di, c2 + j0, s2 + j0, n, true, level);
            butterflies (ar, ai, cr, ci, c1 + j0, s1 + j0, n, true, level);
            butterflies (br, bi, dr, di, c1 + q + j0, s1 + q + j0, n, true, level);
        }
        else
        {
            butterflies (ar, ai, cr, ci, c1 + j0, s1 + j0, n, false, level);
            butterflies (br, bi, dr, di, c1 + q + j0, s1 + q + j0, n, false, level);
            butterflies (ar, ai, br, bi, c2 + j0, s2 + j0, n, false, level);
            butterflies (cr, ci, dr, di, c2 + j0, s2 + j0, n, false, level);
        }
    }
}

#if defined(__SSE2__)
using V8 = __m256;

/** x, y as the forward stage leaves them: the sum, and the difference turned by (c, s). */
__attribute__ ((target ("avx"), always_inline)) inline void forwardTurn (V8& xr, V8& xi, V8& yr, V8& yi, V8 c, V8 s) noexcept
{
    const V8 dr = _mm256_sub_ps (xr, yr), di = _mm256_sub_ps (xi, yi);
    xr = _mm256_add_ps (xr, yr);
    xi = _mm256_add_ps (xi, yi);
    yr = _mm256_sub_ps (_mm256_mul_ps (dr, c), _mm256_mul_ps (di, s));
    yi = _mm256_add_ps (_mm256_mul_ps (dr, s), _mm256_mul_ps (di, c));
}

/** x, y as the inverse stage leaves them: y turned by (c, s) added to and taken from x. */
__attribute__ ((target ("avx"), always_inline)) inline void inverseTurn (V8& xr, V8& xi, V8& yr, V8& yi, V8 c, V8 s) noexcept
{
    const V8 tr = _mm256_sub_ps (_mm256_mul_ps (c, yr), _mm256_mul_ps (s, yi));
    const V8 ti = _mm256_add_ps (_mm256_mul_ps (c, yi), _mm256_mul_ps (s, yr));
    yr = _mm256_sub_ps (xr, tr);
    yi = _mm256_sub_ps (xi, ti);
    xr = _mm256_add_ps (xr, tr);
    xi = _mm256_add_ps (xi, ti);
}

/** The two stages of pairOfStagesPlain eight quads a step (q a multiple of eight); returns the quads done. */
__attribute__ ((target ("avx"))) int pairOfStagesAvx (float* r, float* i, int q, const float* c1, const float* s1,
                                                       const float* c2, const float* s2, int j0, int n, bool inverse,
                                                       int groups) noexcept
{
    const int whole = n - n % 8;
    for (int g = 0; g < groups; ++g)
    {
        float* ar = r + (size_t) g * 4 * (size_t) q + j0;
        float* ai = i + (size_t) g * 4 * (size_t) q + j0;
        for (int j = 0; j < whole; j += 8)
        {
            V8 xr[4], xi[4];
            #pragma GCC unroll 8
            for (int v = 0; v < 4; ++v)
            {
                xr[v] = _mm256_loadu_ps (ar + v * q + j);
                xi[v] = _mm256_loadu_ps (ai + v * q + j);
            }
            const V8 ca = _mm256_loadu_ps (c1 + j0 + j), sa = _mm256_loadu_ps (s1 + j0 + j);
            const V8 cb = _mm256_loadu_ps (c1 + q + j0 + j), sb = _mm256_loadu_ps (s1 + q + j0 + j);
            const V8 cc = _mm256_loadu_ps (c2 + j0 + j), sc = _mm256_loadu_ps (s2 + j0 + j);
            if (inverse)
            {
                inverseTurn (xr[0], xi[0], xr[1], xi[1], cc, sc);
                inverseTurn (xr[2], xi[2], xr[3], xi[3], cc, sc);
                inverseTurn (xr[0], xi[0], xr[2], xi[2], ca, sa);
                inverseTurn (xr[1], xi[1], xr[3], xi[3], cb, sb);
            }
            else
            {
                forwardTurn (xr[0], xi[0], xr[2], xi[2], ca, sa);
                forwardTurn (xr[1], xi[1], xr[3], xi[3], cb, sb);
                forwardTurn (xr[0], xi[0], xr[1], xi[1], cc, sc);
                forwardTurn (xr[2], xi[2], xr[3], xi[3], cc, sc);
            }
            #pragma GCC unroll 8
            for (int v = 0; v < 4; ++v)
            {
                _mm256_storeu_ps (ar + v * q + j, xr[v]);
                _mm256_storeu_ps (ai + v * q + j, xi[v]);
            }
        }
    }
    return whole;
}

/** Eight by eight: lane l of vector v to lane v of vector l. */
__attribute__ ((target ("avx"), always_inline)) inline void transposeEight (V8* v) noexcept
{
    const V8 t0 = _mm256_unpacklo_ps (v[0], v[1]), t1 = _mm256_unpackhi_ps (v[0], v[1]);
    const V8 t2 = _mm256_unpacklo_ps (v[2], v[3]), t3 = _mm256_unpackhi_ps (v[2], v[3]);
    const V8 t4 = _mm256_unpacklo_ps (v[4], v[5]), t5 = _mm256_unpackhi_ps (v[4], v[5]);
    const V8 t6 = _mm256_unpacklo_ps (v[6], v[7]), t7 = _mm256_unpackhi_ps (v[6], v[7]);
    const V8 u0 = _mm256_shuffle_ps (t0, t2, 0x44), u1 = _mm256_shuffle_ps (t0, t2, 0xee);
    const V8 u2 = _mm256_shuffle_ps (t1, t3, 0x44), u3 = _mm256_shuffle_ps (t1, t3, 0xee);
    const V8 u4 = _mm256_shuffle_ps (t4, t6, 0x44), u5 = _mm256_shuffle_ps (t4, t6, 0xee);
    const V8 u6 = _mm256_shuffle_ps (t5, t7, 0x44), u7 = _mm256_shuffle_ps (t5, t7, 0xee);
    v[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
    v[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
    v[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
    v[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
    v[4] = _mm256_permute2f128_ps (u0, u4, 0x31);
    v[5] = _mm256_permute2f128_ps (u1, u5, 0x31);
    v[6] = _mm256_permute2f128_ps (u2, u6, 0x31);
    v[7] = _mm256_permute2f128_ps (u3, u7, 0x31);
}

/** The stage of blocks of 8 (twiddles c, s) and the quads, blocks [from, to) of eight points, eight blocks a
    step turned so that vector v holds point v of each: forward the stage first, inverse the quads first. Returns
    the blocks done. */
__attribute__ ((target ("avx"))) int tailAvx (float* re, float* im, const float* c, const float* s, int from, int to,
                                               bool inverse) noexcept
{
    const V8 q = _mm256_set1_ps (quarterTurnCos), one = _mm256_set1_ps (1.0f);
    V8 cw[4], sw[4];
    #pragma GCC unroll 8
    for (int v = 0; v < 4; ++v)
        cw[v] = _mm256_set1_ps (c[v]), sw[v] = _mm256_set1_ps (s[v]);
    int k = from;
    for (; k + 8 <= to; k += 8)
    {
        V8 x[8], y[8];
        #pragma GCC unroll 8
        for (int v = 0; v < 8; ++v)
        {
            x[v] = _mm256_loadu_ps (re + 8 * (k + v));
            y[v] = _mm256_loadu_ps (im + 8 * (k + v));
        }
        transposeEight (x);
        transposeEight (y);
        if (inverse)
        {
            {
                V8 *r = x, *i = y;
                QUINTARA_INVERSE_QUAD (V8)
            }
            {
                V8 *r = x + 4, *i = y + 4;
                QUINTARA_INVERSE_QUAD (V8)
            }
            #pragma GCC unroll 8
            for (int v = 0; v < 4; ++v)
                inverseTurn (x[v], y[v], x[v + 4], y[v + 4], cw[v], sw[v]);
        }
        else
        {
            #pragma GCC unroll 8
            for (int v = 0; v < 4; ++v)
                forwardTurn (x[v], y[v], x[v + 4], y[v + 4], cw[v], sw[v]);
            {
                V8 *r = x, *i = y;
                QUINTARA_FORWARD_QUAD (V8)
            }
            {
                V8 *r = x + 4, *i = y + 4;
                QUINTARA_FORWARD_QUAD (V8)
            }
        }
        transposeEight (x);
        transposeEight (y);
        #pragma GCC unroll 8
        for (int v = 0; v < 8; ++v)
        {
            _mm256_storeu_ps (re + 8 * (k + v), x[v]);
            _mm256_storeu_ps (im + 8 * (k + v), y[v]);
        }
    }
    return k - from;
}
#endif

/** One step of a transform: two stages at once, one stage, or the stage of blocks of 8 with the quads. */
enum class StepKind
{
    pair,
    stage,
    tail
};

struct Step
{
    StepKind kind;
    int stage = 0; // of a pair, its stage of longer blocks
};

/** The forward transform's steps for n points, in order (the inverse takes them backwards): the stages of
    blocks of 16 and up two at a time from the longest down, then the one left over if any, then the tail. */
std::vector<Step> stepsFor (int n)
{
    int stages = 0;
    for (int len = 8; len <= n; len <<= 1)
        ++stages;
    std::vector<Step> steps;
    int s = stages - 1;
    for (; s >= 2; s -= 2)
        steps.push_back ({StepKind::pair, s});
    if (s == 1)
        steps.push_back ({StepKind::stage, 1});
    steps.push_back ({StepKind::tail, 0});
    return steps;
}
} // namespace

//==================================================================================================
/** A complex transform of N points in split arrays: forward by decimation in frequency (natural order in, bit-
    reversed order out), inverse by decimation in time (bit-reversed in, natural out, unscaled), so that the
    spectra are multiplied in bit-reversed order and no pass reorders anything. Each stage can be run a range of
    butterflies at a time. The engine transforms both channels at once, the left as real and the right as
    imaginary parts: the response is real, so each comes back on its own side. */
struct PartitionedConvolver::Fft
{
    int size = 0; // N
    std::vector<float> cosines, sinesForward, sinesInverse; // stages of blocks of 8 and up, one after the other
    std::vector<int> stageStart;                            // where each such stage's twiddles begin

    void setSize (int n)
    {
        size = n;
        cosines.clear();
        sinesForward.clear();
        sinesInverse.clear();
        stageStart.clear();
        for (int len = 8; len <= n; len <<= 1)
        {
            stageStart.push_back ((int) cosines.size());
            for (int j = 0; j < len / 2; ++j)
            {
                const double angle = -twoPi * j / len;
                cosines.push_back ((float) std::cos (angle));
                sinesForward.push_back ((float) std::sin (angle));
                sinesInverse.push_back (-(float) std::sin (angle));
            }
        }
    }

    /** Stages of blocks of 8 and up, by index (0: blocks of 8). */
    int numStages() const noexcept { return (int) stageStart.size(); }

    /** Butterflies [from, to) (of N / 2) of the stage with blocks of 8 << stageIndex. */
    void stage (int stageIndex, float* r, float* i, int from, int to, bool inverse, SimdLevel level) const noexcept
    {
        const int half = 4 << stageIndex, shift = 2 + stageIndex;
        const float* c = cosines.data() + stageStart[(size_t) stageIndex];
        const float* s = (inverse ? sinesInverse.data() : sinesForward.data()) + stageStart[(size_t) stageIndex];
        for (int b = from; b < to;)
        {
            const int group = b >> shift, j = b & (half - 1);
            float* ar = r + group * 2 * half + j;
            float* ai = i + group * 2 * half + j;
            if (j == 0 && to - b >= 2 * half)
            {
                // Whole blocks in one call: short blocks would otherwise cost a call each.
                const int groups = (to - b) >> shift;
                butterflies (ar, ai, ar + half, ai + half, c, s, half, inverse, level, groups, 2 * half);
                b += groups * half;
                continue;
            }
            const int run = std::min (half - j, to - b);
            butterflies (ar, ai, ar + half, ai + half, c + j, s + j, run, inverse, level);
            b += run;
        }
    }

    /** Quads [from, to) (of N / 4) of the stages of blocks of 8 << stageIndex and of half that, in one pass. */
    void pairOfStages (int stageIndex, float* r, float* i, int from, int to, bool inverse, SimdLevel level) const noexcept
    {
        const int q = 2 << stageIndex, shift = 1 + stageIndex;
        const float* c1 = cosines.data() + stageStart[(size_t) stageIndex];
        const float* s1 = (inverse ? sinesInverse.data() : sinesForward.data()) + stageStart[(size_t) stageIndex];
        const float* c2 = cosines.data() + stageStart[(size_t) stageIndex - 1];
        const float* s2 = (inverse ? sinesInverse.data() : sinesForward.data()) + stageStart[(size_t) stageIndex - 1];
        for (int b = from; b < to;)
        {
            const int group = b >> shift, j = b & (q - 1);
            float* gr = r + (size_t) group * 4 * (size_t) q;
            float* gi = i + (size_t) group * 4 * (size_t) q;
            // Whole blocks in one call, or the run to the end of this one.
            const int groups = j == 0 ? (to - b) >> shift : 0;
            const int run = groups > 0 ? q : std::min (q - j, to - b);
            const int count = std::max (1, groups);
            int done = 0;
#if defined(__SSE2__)
            if (level >= SimdLevel::avx && q >= 8)
                done = pairOfStagesAvx (gr, gi, q, c1, s1, c2, s2, j, run, inverse, count);
#endif
            if (done < run)
                pairOfStagesPlain (gr, gi, q, c1, s1, c2, s2, j + done, run - done, inverse, level, count);
            b += count * run;
        }
    }

    /** Blocks [from, to) (of N / 8) of the stage of blocks of 8 and the quads, in one pass. */
    void tail (float* r, float* i, int from, int to, bool inverse, SimdLevel level) const noexcept
    {
#if defined(__SSE2__)
        if (level >= SimdLevel::avx)
            from += tailAvx (r, i, cosines.data(), (inverse ? sinesInverse.data() : sinesForward.data()), from, to, inverse);
#endif
        if (from >= to)
            return;
        if (! inverse)
            stage (0, r, i, 4 * from, 4 * to, false, level);
        quads (r, i, 2 * from, 2 * to, inverse, level);
        if (inverse)
            stage (0, r, i, 4 * from, 4 * to, true, level);
    }

    /** Elements [from, to) of a step: quads of a pair, butterflies of a stage, blocks of eight of the tail. */
    void step (const Step& st, float* r, float* i, int from, int to, bool inverse, SimdLevel level) const noexcept
    {
        switch (st.kind)
        {
            case StepKind::pair: pairOfStages (st.stage, r, i, from, to, inverse, level); break;
            case StepKind::stage: stage (st.stage, r, i, from, to, inverse, level); break;
            case StepKind::tail: tail (r, i, from, to, inverse, level); break;
        }
    }

    /** How many elements a step of this transform has. */
    static int elementsOf (const Step& st, int n) noexcept
    {
        return st.kind == StepKind::pair ? n / 4 : st.kind == StepKind::stage ? n / 2 : n / 8;
    }

    void forward (float* r, float* i, SimdLevel level) const noexcept
    {
        for (const auto& st : stepsFor (size))
            step (st, r, i, 0, elementsOf (st, size), false, level);
    }

    void inverse (float* r, float* i, SimdLevel level) const noexcept
    {
        const auto steps = stepsFor (size);
        for (auto st = steps.rbegin(); st != steps.rend(); ++st)
            step (*st, r, i, 0, elementsOf (*st, size), true, level);
    }
};

//==================================================================================================
namespace
{
enum class PassKind
{
    load,
    forwardStep,
    multiply,
    inverseStep,
    unload
};

struct Pass
{
    PassKind kind;
    int stage = 0;  // for the transforms: which of their steps
    int count = 0;  // elements
    int weight = 1; // units an element costs
};

/** The passes of one level's work for a block of input, in order, with their sizes and costs (for transforms of
    N = 2 P points). The costs are in tenths of a nanosecond an element as measured on a loaded x86-64: a stage's
    butterflies cost more where its blocks are short, a multiply-add streams its spectra from the last-level
    cache. They share the work out evenly and choose the layout; their scale does not matter. */
std::vector<Pass> passesFor (int points, int partitions)
{
    const int n = 2 * points;
    std::vector<Pass> passes;
    auto weightOf = [] (const Step& st) { return st.kind == StepKind::pair ? 8 : st.kind == StepKind::stage ? 7 : 24; };
    const auto steps = stepsFor (n);
    passes.push_back ({PassKind::load, 0, n, 3});
    for (size_t k = 0; k < steps.size(); ++k)
        passes.push_back ({PassKind::forwardStep, (int) k, PartitionedConvolver::Fft::elementsOf (steps[k], n), weightOf (steps[k])});
    passes.push_back ({PassKind::multiply, 0, n / 2 + 1, 10 * partitions});
    for (size_t k = steps.size(); k-- > 0;)
        passes.push_back ({PassKind::inverseStep, (int) k, PartitionedConvolver::Fft::elementsOf (steps[k], n), weightOf (steps[k])});
    passes.push_back ({PassKind::unload, 0, points, 6});
    return passes;
}

long long unitsOf (const std::vector<Pass>& passes)
{
    long long total = 0;
    for (const auto& p : passes)
        total += (long long) p.count * p.weight;
    return total;
}
} // namespace

struct PartitionedConvolver::Level
{
    static constexpr int multiplyRun = 128; // packed bins: twice as many of the sums

    int points = 0;     // P: partition length
    int ticks = 1;      // m: P / latency
    int offset = 0;     // D: where in the response its first partition starts
    int partitions = 0; // c
    int size = 0;       // N = 2 P: the transforms' length
    Fft fft;
    int packedSize = 0; // N / 2 + 1: the bins of a response spectrum kept
    std::vector<float> responseRe, responseIm; // c spectra of N / 2 + 1 bins (packed as mirroredMultiplyAdd reads them)
    std::vector<float> lineRe, lineIm;         // the spectra of the input's last c windows
    std::vector<float> sumRe, sumIm;           // the transform in progress, and the products summed
    std::vector<float> output[2];              // this level's part of the output, by output time
    long long outputMask = 0;
    std::vector<Pass> passes;
    std::vector<Step> steps; // the transforms' steps, as the passes name them
    long long share = 0;     // units a tick does

    // The job in progress.
    bool busy = false;
    int pass = 0, element = 0, ticksDone = 0, slot = 0;
    long long blockEnd = 0; // time (in input samples) at which the block's last sample arrived

    void clear() noexcept
    {
        std::fill (lineRe.begin(), lineRe.end(), 0.0f);
        std::fill (lineIm.begin(), lineIm.end(), 0.0f);
        for (auto& o : output)
            std::fill (o.begin(), o.end(), 0.0f);
        busy = false;
        pass = element = ticksDone = slot = 0;
    }

    float* lineSlotRe() noexcept { return lineRe.data() + (size_t) slot * (size_t) size; }
    float* lineSlotIm() noexcept { return lineIm.data() + (size_t) slot * (size_t) size; }

    void runRange (const Pass& p, int from, int to, const std::vector<float>* input, long long inputMask, int latency,
                   SimdLevel level) noexcept
    {
        // The window's transform is made in its delay-line slot; the products are summed and turned back in sum.
        float* wr = lineSlotRe();
        float* wi = lineSlotIm();
        switch (p.kind)
        {
            case PassKind::load:
                // The window in at most two runs of the ring.
                for (int k = from; k < to;)
                {
                    const long long at = (blockEnd - size + k) & inputMask;
                    const int run = (int) std::min<long long> (to - k, inputMask + 1 - at);
                    std::copy (input[0].data() + at, input[0].data() + at + run, wr + k);
                    std::copy (input[1].data() + at, input[1].data() + at + run, wi + k);
                    k += run;
                }
                break;
            case PassKind::forwardStep: fft.step (steps[(size_t) p.stage], wr, wi, from, to, false, level); break;
            case PassKind::multiply:
                // A few hundred bins at a time through every partition, so that the sums stay in the first-level
                // cache while the spectra stream past.
                for (int start = from; start < to; start += multiplyRun)
                {
                    const int run = std::min (multiplyRun, to - start);
                    for (int i = 0; i < partitions; ++i)
                    {
                        const size_t at = (size_t) ((slot - i + partitions) % partitions) * (size_t) size;
                        const size_t h = (size_t) i * (size_t) packedSize;
                        mirroredMultiplyAdd (sumRe.data(), sumIm.data(), responseRe.data() + h, responseIm.data() + h,
                                             lineRe.data() + at, lineIm.data() + at, start, start + run, i == 0, level);
                    }
                }
                break;
            case PassKind::inverseStep: fft.step (steps[(size_t) p.stage], sumRe.data(), sumIm.data(), from, to, true, level); break;
            case PassKind::unload:
            {
                // The second half of the circular result is the block's part of the convolution, due at output
                // times from blockEnd - P + latency + D on.
                const float scale = 1.0f / (float) size;
                const long long first = blockEnd - points + latency + offset;
                const float* r = sumRe.data() + points;
                const float* i = sumIm.data() + points;
                for (int e = from; e < to;)
                {
                    const long long at = (first + e) & outputMask;
                    const int run = (int) std::min<long long> (to - e, outputMask + 1 - at);
                    juce::FloatVectorOperations::multiply (output[0].data() + at, r + e, scale, run);
                    juce::FloatVectorOperations::multiply (output[1].data() + at, i + e, scale, run);
                    e += run;
                }
                break;
            }
        }
    }

    /** Does about `budget` units of the job (all that is left when budget is negative); returns the units done. */
    long long run (long long budget, const std::vector<float>* input, long long inputMask, int latency) noexcept
    {
        const auto level = allowedSimdLevel();
        const bool whole = budget < 0;
        long long done = 0;
        while (busy)
        {
            const Pass& p = passes[(size_t) pass];
            const int left = p.count - element;
            int n = left;
            if (! whole)
            {
                if (budget <= 0)
                    break;
                const long long can = std::max<long long> (1, budget / p.weight);
                if (can < left)
                    n = can >= 16 ? (int) (can & ~15LL) : (int) can;
                budget -= (long long) n * p.weight;
            }
            runRange (p, element, element + n, input, inputMask, latency, level);
            done += (long long) n * p.weight;
            element += n;
            if (element == p.count)
            {
                element = 0;
                if (++pass == (int) passes.size())
                    busy = false;
            }
        }
        return done;
    }
};

//==================================================================================================
PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::multiplyAddMirrored (float* accRe, float* accIm, const float* hRe, const float* hIm,
                                                const float* xRe, const float* xIm, int from, int to, bool assign) noexcept
{
    mirroredMultiplyAdd (accRe, accIm, hRe, hIm, xRe, xIm, from, to, assign, allowedSimdLevel());
}

namespace
{
/** Units a tick costs one channel for a level of partitions `ratio` times the latency, `count` of them. */
double costPerTick (int latency, int ratio, int count)
{
    const int points = ratio * latency;
    return (double) unitsOf (passesFor (points, count)) / ratio;
}
} // namespace

std::vector<PartitionedConvolver::LevelShape> PartitionedConvolver::chooseShape (int length, int latency)
{
    const int ticks = std::max (1, (length + latency - 1) / latency); // the response's length in latencies
    constexpr int largestPartition = 1 << 16;

    // Ratios of the levels after the head: none, one, or two (each at least twice the one before).
    std::vector<std::vector<int>> candidates{{1}};
    for (int r1 = 2; r1 * latency <= largestPartition; r1 *= 2)
    {
        candidates.push_back ({1, r1});
        for (int r2 = 2 * r1; r2 * latency <= largestPartition; r2 *= 2)
            candidates.push_back ({1, r1, r2});
    }

    std::vector<LevelShape> best;
    double bestCost = std::numeric_limits<double>::max();
    for (const auto& ratios : candidates)
    {
        std::vector<LevelShape> shape;
        int start = 0; // in latencies
        bool useful = true;
        for (size_t k = 0; k < ratios.size(); ++k)
        {
            const int r = ratios[k];
            if (start >= ticks)
            {
                useful = false; // the response ends before this level starts
                break;
            }
            int count = (ticks - start + r - 1) / r;
            if (k + 1 < ratios.size())
            {
                // Enough of these that the next level starts no sooner than 2 P - 2 latency.
                const int needed = 2 * ratios[k + 1] - 2;
                count = std::min (count, std::max (1, (needed - start + r - 1) / r));
            }
            shape.push_back ({r, count});
            start += count * r;
        }
        if (! useful || start < ticks)
            continue;
        double cost = 0.0;
        for (const auto& level : shape)
            cost += costPerTick (latency, level.ratio, level.count);
        if (cost < bestCost)
        {
            bestCost = cost;
            best = shape;
        }
    }
    return best;
}

std::vector<PartitionedConvolver::LevelShape> PartitionedConvolver::getShape() const
{
    std::vector<LevelShape> shape;
    for (const auto& level : levels)
        shape.push_back ({level->ticks, level->partitions});
    return shape;
}

void PartitionedConvolver::prepare (const float* impulse, int length, int newLatency, std::vector<LevelShape> shape)
{
    latency = newLatency;
    responseLength = std::max (1, length);
    levels.clear();

    const auto simd = allowedSimdLevel();
    int largest = latency;
    int offset = 0;
    if (shape.empty())
        shape = chooseShape (responseLength, latency);
    for (const auto& wanted : shape)
    {
        auto level = std::make_unique<Level>();
        level->points = wanted.ratio * latency;
        level->ticks = wanted.ratio;
        level->offset = offset;
        level->partitions = wanted.count;
        level->size = 2 * level->points;
        level->fft.setSize (level->size);
        level->passes = passesFor (level->points, level->partitions);
        level->steps = stepsFor (level->size);
        level->share = (unitsOf (level->passes) + level->ticks - 1) / level->ticks;

        const size_t n = (size_t) level->size;
        const size_t spectra = (size_t) level->partitions * n;
        level->packedSize = level->size / 2 + 1;
        const size_t packed = (size_t) level->packedSize;
        level->responseRe.assign ((size_t) level->partitions * packed, 0.0f);
        level->responseIm.assign ((size_t) level->partitions * packed, 0.0f);
        std::vector<float> re (n), im (n);
        for (int i = 0; i < level->partitions; ++i)
        {
            std::fill (re.begin(), re.end(), 0.0f);
            std::fill (im.begin(), im.end(), 0.0f);
            const int from = offset + i * level->points;
            const int taken = std::max (0, std::min (level->points, responseLength - from));
            if (taken > 0 && impulse != nullptr)
                std::copy (impulse + from, impulse + from + taken, re.data());
            level->fft.forward (re.data(), im.data(), simd);
            for (int p = 0; p < level->size; ++p)
                if (isKeptPosition (p))
                {
                    level->responseRe[(size_t) i * packed + (size_t) packedIndexOf (p)] = re[(size_t) p];
                    level->responseIm[(size_t) i * packed + (size_t) packedIndexOf (p)] = im[(size_t) p];
                }
        }

        // Written at blockEnd - P + latency + D up to blockEnd + latency + D and read until blockEnd + D: a ring
        // longer than D is not written again before it is read.
        long long ring = 2LL * level->points;
        while (ring <= offset)
            ring *= 2;
        level->outputMask = ring - 1;
        level->lineRe.assign (spectra, 0.0f);
        level->lineIm.assign (spectra, 0.0f);
        level->sumRe.assign (n, 0.0f);
        level->sumIm.assign (n, 0.0f);
        for (auto& o : level->output)
            o.assign ((size_t) ring, 0.0f);
        largest = std::max (largest, level->points);
        offset += level->partitions * level->points;
        levels.push_back (std::move (level));
    }

    // A job reads its block's window of 2 P samples while the ticks of its share go by: 4 P keeps it there.
    const int ring = 4 * largest;
    inputMask = ring - 1;
    for (int ch = 0; ch < 2; ++ch)
    {
        inputRing[ch].assign ((size_t) ring, 0.0f);
        outputBlock[ch].assign ((size_t) latency, 0.0f);
    }
    reset();
}

void PartitionedConvolver::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (inputRing[ch].begin(), inputRing[ch].end(), 0.0f);
        std::fill (outputBlock[ch].begin(), outputBlock[ch].end(), 0.0f);
    }
    for (auto& level : levels)
        level->clear();
    now = 0;
    position = 0;
}

void PartitionedConvolver::tick() noexcept
{
    const long long time = now + latency; // every input sample before it has arrived
    unitsLastTick = 0;
    for (auto& level : levels)
    {
        if (time % level->points == 0)
        {
            if (level->busy) // cannot happen: each job is given its ticks
                unitsLastTick += level->run (-1, inputRing, inputMask, latency);
            level->busy = true;
            level->pass = level->element = level->ticksDone = 0;
            level->slot = (level->slot + 1) % level->partitions;
            level->blockEnd = time;
        }
        if (level->busy)
        {
            const bool last = ++level->ticksDone >= level->ticks;
            unitsLastTick += level->run (last ? -1 : level->share, inputRing, inputMask, latency);
        }
    }

    // The next latency's worth of output: every level's part due then.
    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = outputBlock[ch].data();
        std::fill (out, out + latency, 0.0f);
        for (auto& level : levels)
        {
            const float* part = level->output[ch].data();
            const long long mask = level->outputMask;
            const int first = (int) (time & mask);
            const int run = (int) std::min<long long> (latency, mask + 1 - first);
            juce::FloatVectorOperations::add (out, part + first, run);
            if (run < latency)
                juce::FloatVectorOperations::add (out + run, part, latency - run);
        }
    }
    now = time;
}

void PartitionedConvolver::process (const float* const* input, float* const* output, int numChannels, int n) noexcept
{
    if (latency <= 0)
        return;
    const int channels = std::min (2, std::max (1, numChannels));
    for (int done = 0; done < n;)
    {
        const int run = std::min (n - done, latency - position);
        for (int ch = 0; ch < 2; ++ch)
        {
            // In at most two runs of the ring.
            float* ring = inputRing[ch].data();
            const int at = (int) ((now + position) & inputMask);
            const int first = std::min (run, inputMask + 1 - at);
            if (ch < channels)
            {
                std::copy (input[ch] + done, input[ch] + done + first, ring + at);
                std::copy (input[ch] + done + first, input[ch] + done + run, ring);
            }
            else
            {
                std::fill (ring + at, ring + at + first, 0.0f);
                std::fill (ring, ring + (run - first), 0.0f);
            }
        }
        for (int ch = 0; ch < channels; ++ch)
            std::copy (outputBlock[ch].data() + position, outputBlock[ch].data() + position + run, output[ch] + done);
        position += run;
        done += run;
        if (position == latency)
        {
            tick();
            position = 0;
        }
    }
}

void PartitionedConvolver::transformForTest (int n, float* re, float* im, bool inverse)
{
    Fft fft;
    fft.setSize (n);
    const auto order = RealFFT::bitReversedOrder (n);
    std::vector<float> r (re, re + n), i (im, im + n);
    if (inverse)
    {
        for (int k = 0; k < n; ++k)
            r[(size_t) order[(size_t) k]] = re[k], i[(size_t) order[(size_t) k]] = im[k];
        fft.inverse (r.data(), i.data(), allowedSimdLevel());
        std::copy (r.begin(), r.end(), re);
        std::copy (i.begin(), i.end(), im);
        return;
    }
    fft.forward (r.data(), i.data(), allowedSimdLevel());
    for (int k = 0; k < n; ++k)
        re[order[(size_t) k]] = r[(size_t) k], im[order[(size_t) k]] = i[(size_t) k];
}
