#include "dsp/RealFFT.h"

#include "dsp/CpuFeatures.h"

#include <cmath>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

std::vector<int> RealFFT::bitReversedOrder (int points)
{
    int bits = 0;
    while ((1 << bits) < points)
        ++bits;
    std::vector<int> order ((size_t) points);
    for (int k = 0; k < points; ++k)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((k >> b) & 1) << (bits - 1 - b);
        order[(size_t) k] = r;
    }
    return order;
}

void RealFFT::setSize (int n)
{
    if (n < 4 || (n & (n - 1)) != 0 || n == size)
        return;

    size = n;
    half = n / 2;

    reversed = bitReversedOrder (half);

    // Stage with blocks of length len uses e^(-2πi j / len) for j below len / 2.
    stageCos.clear();
    stageSin.clear();
    for (int len = 2; len <= half; len <<= 1)
        for (int j = 0; j < len / 2; ++j)
        {
            const double angle = -2.0 * 3.14159265358979323846 * j / len;
            stageCos.push_back ((float) std::cos (angle));
            stageSin.push_back ((float) std::sin (angle));
        }

    untangle.resize ((size_t) half + 1);
    for (int k = 0; k <= half; ++k)
        untangle[(size_t) k] = std::polar (1.0, -2.0 * 3.14159265358979323846 * k / n);

    re.assign ((size_t) half, 0.0f);
    im.assign ((size_t) half, 0.0f);
}

void RealFFT::transform (bool inverseDirection) noexcept
{
    float* r = re.data();
    float* i = im.data();
    const float sign = inverseDirection ? -1.0f : 1.0f;
    const float* wc = stageCos.data();
    const float* ws = stageSin.data();

    int firstLength = 2;
    if (half >= 4)
    {
        // The stages of blocks of 2 and of 4 together, four points at a time: the same operations in the same
        // order as the loop below, without its overhead per butterfly where the blocks are this short.
        const float c2 = wc[0], s2 = sign * ws[0];
        const float c40 = wc[1], s40 = sign * ws[1], c41 = wc[2], s41 = sign * ws[2];
        auto butterfly = [] (float& ar, float& ai, float& br, float& bi, float c, float s) noexcept
        {
            const float tr = c * br - s * bi;
            const float ti = c * bi + s * br;
            br = ar - tr;
            bi = ai - ti;
            ar += tr;
            ai += ti;
        };
        for (int start = 0; start < half; start += 4)
        {
            float* pr = r + start;
            float* pi = i + start;
            butterfly (pr[0], pi[0], pr[1], pi[1], c2, s2);
            butterfly (pr[2], pi[2], pr[3], pi[3], c2, s2);
            butterfly (pr[0], pi[0], pr[2], pi[2], c40, s40);
            butterfly (pr[1], pi[1], pr[3], pi[3], c41, s41);
        }
        wc += 3;
        ws += 3;
        firstLength = 8;
    }

    [[maybe_unused]] const bool wide = processorHasSse2();
    for (int len = firstLength; len <= half; len <<= 1)
    {
        const int h = len / 2;
        for (int start = 0; start < half; start += len)
        {
            float* ar = r + start;
            float* ai = i + start;
            float* br = ar + h;
            float* bi = ai + h;
            int j = 0;
#if defined(__SSE2__)
            // Four butterflies at once, with the same operations in the same order as one at a time.
            const __m128 signs = _mm_set1_ps (sign);
            for (; wide && j + 4 <= h; j += 4)
            {
                const __m128 c = _mm_loadu_ps (wc + j), s = _mm_mul_ps (signs, _mm_loadu_ps (ws + j));
                const __m128 xr = _mm_loadu_ps (br + j), xi = _mm_loadu_ps (bi + j);
                const __m128 tr = _mm_sub_ps (_mm_mul_ps (c, xr), _mm_mul_ps (s, xi));
                const __m128 ti = _mm_add_ps (_mm_mul_ps (c, xi), _mm_mul_ps (s, xr));
                const __m128 yr = _mm_loadu_ps (ar + j), yi = _mm_loadu_ps (ai + j);
                _mm_storeu_ps (br + j, _mm_sub_ps (yr, tr));
                _mm_storeu_ps (bi + j, _mm_sub_ps (yi, ti));
                _mm_storeu_ps (ar + j, _mm_add_ps (yr, tr));
                _mm_storeu_ps (ai + j, _mm_add_ps (yi, ti));
            }
#endif
            for (; j < h; ++j)
            {
                const float c = wc[j], s = sign * ws[j];
                const float tr = c * br[j] - s * bi[j];
                const float ti = c * bi[j] + s * br[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
        wc += h;
        ws += h;
    }
}

void RealFFT::forward (const float* input, Complex* output) noexcept
{
    if (size == 0)
        return;

    // Even samples as real parts, odd ones as imaginary parts, in bit-reversed order.
    for (int k = 0; k < half; ++k)
    {
        const int to = reversed[(size_t) k];
        re[(size_t) to] = input[2 * k];
        im[(size_t) to] = input[2 * k + 1];
    }
    transform (false);

    // X[k] = E[k] + W^k O[k], with E and O the spectra of the even and odd samples; the complex products
    // written out, so that the loop runs without the library's checks for infinite parts.
    const float* r = re.data();
    const float* i = im.data();
    const Complex* w = untangle.data();
    for (int k = 0; k <= half; ++k)
    {
        const int a = k == half ? 0 : k;
        const int b = k == 0 ? 0 : half - k;
        const float evenR = 0.5f * (r[a] + r[b]), evenI = 0.5f * (i[a] - i[b]);
        const float oddR = 0.5f * (i[a] + i[b]), oddI = -0.5f * (r[a] - r[b]);
        const float wr = w[k].real(), wi = w[k].imag();
        output[k] = Complex (evenR + (wr * oddR - wi * oddI), evenI + (wr * oddI + wi * oddR));
    }
}

void RealFFT::inverse (const Complex* input, float* output) noexcept
{
    if (size == 0)
        return;

    // Z[k] = E[k] + i O[k], loaded in bit-reversed order (the complex products written out).
    const Complex* w = untangle.data();
    for (int k = 0; k < half; ++k)
    {
        const float xr = input[k].real(), xi = k == 0 ? 0.0f : input[k].imag();
        const float mr = input[half - k].real(), mi = k == 0 ? 0.0f : -input[half - k].imag();
        const float evenR = 0.5f * (xr + mr), evenI = 0.5f * (xi + mi);
        const float dr = 0.5f * (xr - mr), di = 0.5f * (xi - mi);
        // (dr + i di) times the conjugate of w.
        const float wr = w[k].real(), wi = -w[k].imag();
        const float oddR = dr * wr - di * wi, oddI = dr * wi + di * wr;
        const int to = reversed[(size_t) k];
        re[(size_t) to] = evenR - oddI;
        im[(size_t) to] = evenI + oddR;
    }
    transform (true);

    const float scale = 1.0f / (float) half;
    for (int k = 0; k < half; ++k)
    {
        output[2 * k] = re[(size_t) k] * scale;
        output[2 * k + 1] = im[(size_t) k] * scale;
    }
}
