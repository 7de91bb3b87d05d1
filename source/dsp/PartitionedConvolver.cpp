#include "dsp/PartitionedConvolver.h"

#include "dsp/CpuFeatures.h"
#include "dsp/RealFFT.h"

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

inline void multiplyAddPlain (float* accRe, float* accIm, const float* aRe, const float* aIm, const float* bRe,
                              const float* bIm, int n, bool assign) noexcept
{
    if (assign)
        for (int k = 0; k < n; ++k)
        {
            accRe[k] = aRe[k] * bRe[k] - aIm[k] * bIm[k];
            accIm[k] = aRe[k] * bIm[k] + aIm[k] * bRe[k];
        }
    else
        for (int k = 0; k < n; ++k)
        {
            accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
            accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
        }
}

#if defined(__SSE2__)
/** Returns how many it did (a multiple of four). */
int butterfliesSse (float* ar, float* ai, float* br, float* bi, const float* c, const float* s, int n) noexcept
{
    int j = 0;
    for (; j + 4 <= n; j += 4)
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
    return j;
}

__attribute__ ((target ("avx"))) int butterfliesAvx (float* ar, float* ai, float* br, float* bi, const float* c,
                                                      const float* s, int n) noexcept
{
    int j = 0;
    for (; j + 8 <= n; j += 8)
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
    return j;
}

int multiplyAddSse (float* accRe, float* accIm, const float* aRe, const float* aIm, const float* bRe, const float* bIm,
                    int n, bool assign) noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128 ar = _mm_loadu_ps (aRe + k), ai = _mm_loadu_ps (aIm + k);
        const __m128 br = _mm_loadu_ps (bRe + k), bi = _mm_loadu_ps (bIm + k);
        __m128 re = _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi));
        __m128 im = _mm_add_ps (_mm_mul_ps (ar, bi), _mm_mul_ps (ai, br));
        if (! assign)
        {
            re = _mm_add_ps (_mm_loadu_ps (accRe + k), re);
            im = _mm_add_ps (_mm_loadu_ps (accIm + k), im);
        }
        _mm_storeu_ps (accRe + k, re);
        _mm_storeu_ps (accIm + k, im);
    }
    return k;
}

__attribute__ ((target ("avx"))) int multiplyAddAvx (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                                      const float* bRe, const float* bIm, int n, bool assign) noexcept
{
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256 ar = _mm256_loadu_ps (aRe + k), ai = _mm256_loadu_ps (aIm + k);
        const __m256 br = _mm256_loadu_ps (bRe + k), bi = _mm256_loadu_ps (bIm + k);
        __m256 re = _mm256_sub_ps (_mm256_mul_ps (ar, br), _mm256_mul_ps (ai, bi));
        __m256 im = _mm256_add_ps (_mm256_mul_ps (ar, bi), _mm256_mul_ps (ai, br));
        if (! assign)
        {
            re = _mm256_add_ps (_mm256_loadu_ps (accRe + k), re);
            im = _mm256_add_ps (_mm256_loadu_ps (accIm + k), im);
        }
        _mm256_storeu_ps (accRe + k, re);
        _mm256_storeu_ps (accIm + k, im);
    }
    return k;
}
#endif

void butterflies (float* ar, float* ai, float* br, float* bi, const float* c, const float* s, int n,
                  SimdLevel level) noexcept
{
    int j = 0;
#if defined(__SSE2__)
    if (level >= SimdLevel::avx)
        j = butterfliesAvx (ar, ai, br, bi, c, s, n);
    if (level >= SimdLevel::sse2)
        j += butterfliesSse (ar + j, ai + j, br + j, bi + j, c + j, s + j, n - j);
#else
    (void) level;
#endif
    butterfliesPlain (ar + j, ai + j, br + j, bi + j, c + j, s + j, n - j);
}
} // namespace

//==================================================================================================
/** A transform of 2 P real samples as one complex transform of P points (even samples as real parts, odd ones as
    imaginary parts), in split arrays, run as a list of passes that can each be done a range at a time. */
struct PartitionedConvolver::Fft
{
    int points = 0; // P
    std::vector<int> reversed;
    std::vector<float> cosines, sinesForward, sinesInverse; // stages of blocks of 8 and up, one after the other
    std::vector<int> stageStart;                            // where each such stage's twiddles begin
    std::vector<float> untangleCos, untangleSin;            // e^(-2πi k / 2P) for k up to P

    void setSize (int p)
    {
        points = p;
        reversed = RealFFT::bitReversedOrder (p);
        cosines.clear();
        sinesForward.clear();
        sinesInverse.clear();
        stageStart.clear();
        for (int len = 8; len <= p; len <<= 1)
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
        untangleCos.resize ((size_t) p + 1);
        untangleSin.resize ((size_t) p + 1);
        for (int k = 0; k <= p; ++k)
        {
            untangleCos[(size_t) k] = (float) std::cos (-twoPi * k / (2 * p));
            untangleSin[(size_t) k] = (float) std::sin (-twoPi * k / (2 * p));
        }
    }

    int numStages() const noexcept { return (int) stageStart.size(); }

    /** Points [from, to) of 2 P samples read from src at (start + i) & mask, into bit-reversed order. */
    void pack (const float* src, long long start, long long mask, float* re, float* im, int from, int to) const noexcept
    {
        for (int k = from; k < to; ++k)
        {
            const int at = reversed[(size_t) k];
            re[at] = src[(start + 2 * k) & mask];
            im[at] = src[(start + 2 * k + 1) & mask];
        }
    }

    /** The stages of blocks of 2 and 4 together, for quads [from, to). */
    void quads (float* r, float* i, int from, int to, bool inverse) const noexcept
    {
        const float sign = inverse ? -1.0f : 1.0f;
        const float c2 = 1.0f, s2 = sign * (float) std::sin (-0.0);
        const float c40 = 1.0f, s40 = s2, c41 = (float) std::cos (-twoPi / 4), s41 = sign * (float) std::sin (-twoPi / 4);
        auto butterfly = [] (float& ar, float& ai, float& br, float& bi, float c, float s) noexcept
        {
            const float tr = c * br - s * bi;
            const float ti = c * bi + s * br;
            br = ar - tr;
            bi = ai - ti;
            ar += tr;
            ai += ti;
        };
        for (int q = from; q < to; ++q)
        {
            float* pr = r + 4 * q;
            float* pi = i + 4 * q;
            butterfly (pr[0], pi[0], pr[1], pi[1], c2, s2);
            butterfly (pr[2], pi[2], pr[3], pi[3], c2, s2);
            butterfly (pr[0], pi[0], pr[2], pi[2], c40, s40);
            butterfly (pr[1], pi[1], pr[3], pi[3], c41, s41);
        }
    }

    /** Butterflies [from, to) (of P / 2) of the stage with blocks of 8 << stage. */
    void stage (int stageIndex, float* r, float* i, int from, int to, bool inverse, SimdLevel level) const noexcept
    {
        const int half = 4 << stageIndex, shift = 2 + stageIndex;
        const float* c = cosines.data() + stageStart[(size_t) stageIndex];
        const float* s = (inverse ? sinesInverse.data() : sinesForward.data()) + stageStart[(size_t) stageIndex];
        for (int b = from; b < to;)
        {
            const int group = b >> shift, j = b & (half - 1);
            const int run = std::min (half - j, to - b);
            float* ar = r + group * 2 * half + j;
            float* ai = i + group * 2 * half + j;
            butterflies (ar, ai, ar + half, ai + half, c + j, s + j, run, level);
            b += run;
        }
    }

    /** Bins [from, to) (of P + 1) of the real spectrum from the transformed points. */
    void untangle (const float* r, const float* i, float* outRe, float* outIm, int from, int to) const noexcept
    {
        const int half = points;
        for (int k = from; k < to; ++k)
        {
            const int a = k == half ? 0 : k;
            const int b = k == 0 ? 0 : half - k;
            const float evenR = 0.5f * (r[a] + r[b]), evenI = 0.5f * (i[a] - i[b]);
            const float oddR = 0.5f * (i[a] + i[b]), oddI = -0.5f * (r[a] - r[b]);
            const float wr = untangleCos[(size_t) k], wi = untangleSin[(size_t) k];
            outRe[k] = evenR + (wr * oddR - wi * oddI);
            outIm[k] = evenI + (wr * oddI + wi * oddR);
        }
    }

    /** Points [from, to) (of P), bit-reversed, of the complex signal whose transform gives back the real one. */
    void tangle (const float* inRe, const float* inIm, float* re, float* im, int from, int to) const noexcept
    {
        const int half = points;
        for (int k = from; k < to; ++k)
        {
            const float xr = inRe[k], xi = k == 0 ? 0.0f : inIm[k];
            const float mr = inRe[half - k], mi = k == 0 ? 0.0f : -inIm[half - k];
            const float evenR = 0.5f * (xr + mr), evenI = 0.5f * (xi + mi);
            const float dr = 0.5f * (xr - mr), di = 0.5f * (xi - mi);
            const float wr = untangleCos[(size_t) k], wi = -untangleSin[(size_t) k];
            const float oddR = dr * wr - di * wi, oddI = dr * wi + di * wr;
            const int to2 = reversed[(size_t) k];
            re[to2] = evenR - oddI;
            im[to2] = evenI + oddR;
        }
    }

    void forward (const float* input, float* work0, float* work1, float* outRe, float* outIm, SimdLevel level) const noexcept
    {
        pack (input, 0, -1, work0, work1, 0, points);
        quads (work0, work1, 0, points / 4, false);
        for (int s = 0; s < numStages(); ++s)
            stage (s, work0, work1, 0, points / 2, false, level);
        untangle (work0, work1, outRe, outIm, 0, points + 1);
    }

    void inverse (const float* inRe, const float* inIm, float* work0, float* work1, float* output, SimdLevel level) const noexcept
    {
        tangle (inRe, inIm, work0, work1, 0, points);
        quads (work0, work1, 0, points / 4, true);
        for (int s = 0; s < numStages(); ++s)
            stage (s, work0, work1, 0, points / 2, true, level);
        const float scale = 1.0f / (float) points;
        for (int k = 0; k < points; ++k)
        {
            output[2 * k] = work0[k] * scale;
            output[2 * k + 1] = work1[k] * scale;
        }
    }
};

//==================================================================================================
namespace
{
enum class PassKind
{
    load,
    quads,
    stage,
    untangle,
    multiply,
    tangle,
    inverseQuads,
    inverseStage,
    unload
};

struct Pass
{
    PassKind kind;
    int stage = 0;  // for the stages
    int count = 0;  // elements
    int weight = 1; // units an element costs
};

/** The passes of one level's work for a block of input, in order, with their sizes and relative costs. */
std::vector<Pass> passesFor (int points, int partitions)
{
    std::vector<Pass> passes;
    int stages = 0;
    for (int len = 8; len <= points; len <<= 1)
        ++stages;
    passes.push_back ({PassKind::load, 0, points, 1});
    passes.push_back ({PassKind::quads, 0, points / 4, 4});
    for (int s = 0; s < stages; ++s)
        passes.push_back ({PassKind::stage, s, points / 2, 1});
    passes.push_back ({PassKind::untangle, 0, points + 1, 2});
    passes.push_back ({PassKind::multiply, 0, points + 1, partitions});
    passes.push_back ({PassKind::tangle, 0, points, 2});
    passes.push_back ({PassKind::inverseQuads, 0, points / 4, 4});
    for (int s = 0; s < stages; ++s)
        passes.push_back ({PassKind::inverseStage, s, points / 2, 1});
    passes.push_back ({PassKind::unload, 0, points / 2, 1});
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
    int points = 0;     // P: partition length
    int ticks = 1;      // m: P / latency
    int offset = 0;     // D: where in the response its first partition starts
    int partitions = 0; // c
    int stride = 0;     // floats between two partitions' spectra
    Fft fft;
    std::vector<float> responseRe, responseIm;  // c spectra of P + 1 bins
    std::vector<float> lineRe[2], lineIm[2];    // the input's last c spectra
    std::vector<float> sumRe[2], sumIm[2];      // the products summed
    std::vector<float> workRe[2], workIm[2];    // the transform in progress
    std::vector<float> output[2];               // this level's part of the output, by output time
    long long outputMask = 0;
    std::vector<Pass> passes;
    long long share = 0; // units a tick does

    // The job in progress.
    bool busy = false;
    int pass = 0, element = 0, ticksDone = 0, slot = 0;
    long long blockEnd = 0; // time (in input samples) at which the block's last sample arrived

    void clear() noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            std::fill (lineRe[ch].begin(), lineRe[ch].end(), 0.0f);
            std::fill (lineIm[ch].begin(), lineIm[ch].end(), 0.0f);
            std::fill (output[ch].begin(), output[ch].end(), 0.0f);
        }
        busy = false;
        pass = element = ticksDone = slot = 0;
    }

    void runRange (const Pass& p, int from, int to, const std::vector<float>* input, long long inputMask, int latency,
                   SimdLevel level) noexcept
    {
        const size_t s = (size_t) stride;
        for (int ch = 0; ch < 2; ++ch)
        {
            float* wr = workRe[ch].data();
            float* wi = workIm[ch].data();
            switch (p.kind)
            {
                case PassKind::load:
                    fft.pack (input[ch].data(), blockEnd - 2 * points, inputMask, wr, wi, from, to);
                    break;
                case PassKind::quads: fft.quads (wr, wi, from, to, false); break;
                case PassKind::stage: fft.stage (p.stage, wr, wi, from, to, false, level); break;
                case PassKind::untangle:
                    fft.untangle (wr, wi, lineRe[ch].data() + (size_t) slot * s, lineIm[ch].data() + (size_t) slot * s, from, to);
                    break;
                case PassKind::multiply:
                    for (int i = 0; i < partitions; ++i)
                    {
                        const size_t at = (size_t) ((slot - i + partitions) % partitions) * s;
                        PartitionedConvolver::multiplyAdd (sumRe[ch].data() + from, sumIm[ch].data() + from,
                                                           responseRe.data() + (size_t) i * s + from,
                                                           responseIm.data() + (size_t) i * s + from,
                                                           lineRe[ch].data() + at + from, lineIm[ch].data() + at + from,
                                                           to - from, i == 0);
                    }
                    break;
                case PassKind::tangle: fft.tangle (sumRe[ch].data(), sumIm[ch].data(), wr, wi, from, to); break;
                case PassKind::inverseQuads: fft.quads (wr, wi, from, to, true); break;
                case PassKind::inverseStage: fft.stage (p.stage, wr, wi, from, to, true, level); break;
                case PassKind::unload:
                {
                    // The second half of the circular result is the block's part of the convolution, due at
                    // output times from blockEnd - P + latency + D on.
                    const float scale = 1.0f / (float) points;
                    const long long first = blockEnd - points + latency + offset;
                    float* out = output[ch].data();
                    for (int e = from; e < to; ++e)
                    {
                        const int k = points / 2 + e;
                        out[(first + 2 * e) & outputMask] = wr[k] * scale;
                        out[(first + 2 * e + 1) & outputMask] = wi[k] * scale;
                    }
                    break;
                }
            }
        }
    }

    /** Does up to `budget` units of the job (all that is left when budget is negative). */
    void run (long long budget, const std::vector<float>* input, long long inputMask, int latency) noexcept
    {
        const auto level = allowedSimdLevel();
        while (busy)
        {
            const Pass& p = passes[(size_t) pass];
            const int left = p.count - element;
            int n = left;
            if (budget >= 0)
            {
                if (budget <= 0)
                    break;
                const long long can = std::max<long long> (1, budget / p.weight);
                if (can < left)
                    n = can >= 16 ? (int) (can & ~15LL) : (int) can;
                budget -= (long long) n * p.weight;
            }
            runRange (p, element, element + n, input, inputMask, latency, level);
            element += n;
            if (element == p.count)
            {
                element = 0;
                if (++pass == (int) passes.size())
                    busy = false;
            }
        }
    }
};

//==================================================================================================
PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::multiplyAdd (float* accRe, float* accIm, const float* aRe, const float* aIm, const float* bRe,
                                        const float* bIm, int n, bool assign) noexcept
{
    int k = 0;
#if defined(__SSE2__)
    const auto level = allowedSimdLevel();
    if (level >= SimdLevel::avx)
        k = multiplyAddAvx (accRe, accIm, aRe, aIm, bRe, bIm, n, assign);
    if (level >= SimdLevel::sse2)
        k += multiplyAddSse (accRe + k, accIm + k, aRe + k, aIm + k, bRe + k, bIm + k, n - k, assign);
#endif
    multiplyAddPlain (accRe + k, accIm + k, aRe + k, aIm + k, bRe + k, bIm + k, n - k, assign);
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
        level->stride = level->points + 8;
        level->fft.setSize (level->points);
        level->passes = passesFor (level->points, level->partitions);
        level->share = (unitsOf (level->passes) + level->ticks - 1) / level->ticks;

        const size_t spectra = (size_t) level->partitions * (size_t) level->stride;
        level->responseRe.assign (spectra, 0.0f);
        level->responseIm.assign (spectra, 0.0f);
        std::vector<float> segment ((size_t) level->points * 2);
        std::vector<float> w0 ((size_t) level->points), w1 ((size_t) level->points);
        for (int i = 0; i < level->partitions; ++i)
        {
            std::fill (segment.begin(), segment.end(), 0.0f);
            const int from = offset + i * level->points;
            const int n = std::max (0, std::min (level->points, responseLength - from));
            if (n > 0 && impulse != nullptr)
                std::copy (impulse + from, impulse + from + n, segment.begin());
            level->fft.forward (segment.data(), w0.data(), w1.data(), level->responseRe.data() + (size_t) i * level->stride,
                                level->responseIm.data() + (size_t) i * level->stride, simd);
        }

        // Written at blockEnd - P + latency + D up to blockEnd + latency + D and read until blockEnd + D: a ring
        // longer than D is not written again before it is read.
        long long ring = 2LL * level->points;
        while (ring <= offset)
            ring *= 2;
        level->outputMask = ring - 1;
        for (int ch = 0; ch < 2; ++ch)
        {
            level->lineRe[ch].assign (spectra, 0.0f);
            level->lineIm[ch].assign (spectra, 0.0f);
            level->sumRe[ch].assign ((size_t) level->stride, 0.0f);
            level->sumIm[ch].assign ((size_t) level->stride, 0.0f);
            level->workRe[ch].assign ((size_t) level->points, 0.0f);
            level->workIm[ch].assign ((size_t) level->points, 0.0f);
            level->output[ch].assign ((size_t) ring, 0.0f);
        }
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
    for (auto& level : levels)
    {
        if (time % level->points == 0)
        {
            if (level->busy) // cannot happen: each job is given its ticks
                level->run (-1, inputRing, inputMask, latency);
            level->busy = true;
            level->pass = level->element = level->ticksDone = 0;
            level->slot = (level->slot + 1) % level->partitions;
            level->blockEnd = time;
        }
        if (level->busy)
        {
            const bool last = ++level->ticksDone >= level->ticks;
            level->run (last ? -1 : level->share, inputRing, inputMask, latency);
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
            for (int i = 0; i < run; ++i)
                out[i] += part[first + i];
            for (int i = run; i < latency; ++i)
                out[i] += part[i - run];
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
            float* ring = inputRing[ch].data();
            const long long at = now + position;
            if (ch < channels)
                for (int i = 0; i < run; ++i)
                    ring[(at + i) & inputMask] = input[ch][done + i];
            else
                for (int i = 0; i < run; ++i)
                    ring[(at + i) & inputMask] = 0.0f;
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

void PartitionedConvolver::transformForTest (int twiceP, const float* input, float* re, float* im)
{
    Fft fft;
    fft.setSize (twiceP / 2);
    std::vector<float> w0 ((size_t) twiceP / 2), w1 ((size_t) twiceP / 2);
    fft.forward (input, w0.data(), w1.data(), re, im, allowedSimdLevel());
}

void PartitionedConvolver::inverseForTest (int twiceP, const float* re, const float* im, float* output)
{
    Fft fft;
    fft.setSize (twiceP / 2);
    std::vector<float> w0 ((size_t) twiceP / 2), w1 ((size_t) twiceP / 2);
    fft.inverse (re, im, w0.data(), w1.data(), output, allowedSimdLevel());
}
