#include "dsp/LiveResampler.h"

#include "dsp/CpuFeatures.h"

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
bool exitRequested()
{
    return juce::Thread::currentThreadShouldExit();
}

float lerp (float a, float b, float t)
{
    return a + t * (b - a);
}

constexpr float runawayLevel = 100.0f;

// Whole parts of a read position (within ±2^62), without a library call per sample where the processor lacks a
// rounding instruction of its own.
inline long long floorOf (double x) noexcept
{
    const auto t = (long long) x;
    return (double) t > x ? t - 1 : t;
}

inline long long ceilOf (double x) noexcept
{
    const auto t = (long long) x;
    return (double) t < x ? t + 1 : t;
}

float saneSpeed (float speed)
{
    return std::isfinite (speed) ? juce::jlimit (-LiveResampler::maxSpeed, LiveResampler::maxSpeed, speed) : 0.0f;
}

using FilteredRun = LiveResampler::FilteredRun;

/** The first index from which values[0..count) all equal the last one (count > 0), four at a time with SSE2. */
int sameToTheEnd (const float* values, int count) noexcept
{
    const float last = values[count - 1];
    int from = count;
#if defined(__SSE2__)
    if (processorHasSse2())
    {
        const __m128 lasts = _mm_set1_ps (last);
        while (from >= 4 && _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (values + from - 4), lasts)) == 0xf)
            from -= 4;
    }
#endif
    while (from > 0 && values[from - 1] == last)
        --from;
    return from;
}

/** The section's steps one sample at a time over samples from..count of the run, from the states in s. */
void runFilterPlain (const float* const* in, int from, int count, float b0, float b1, float a, float* s,
                     FilteredRun& run) noexcept
{
    // The output worked into the state's update, as the sample loop steps: c = b1 - a b0.
    const float c = (float) ((double) b1 - (double) a * (double) b0);
    const float* const left = in[0];
    const float* const right = in[1];
    float sLeft = s[0], sRight = s[1];
    for (int j = from; j < count; ++j)
    {
        const float xLeft = left[j], xRight = right[j];
        run.state[0][j] = sLeft;
        run.state[1][j] = sRight;
        run.y[0][j] = (b0 * xLeft) + sLeft;
        run.y[1][j] = (b0 * xRight) + sRight;
        sLeft = (c * xLeft) - (a * sLeft);
        sRight = (c * xRight) - (a * sRight);
    }
    run.state[0][count] = sLeft;
    run.state[1][count] = sRight;
    s[0] = sLeft;
    s[1] = sRight;
}

/** The powers 1, r, r^2 ... of the state's own factor r = -a, in double and then rounded once. */
template <int n>
std::array<float, (size_t) n + 1> powersOf (float a) noexcept
{
    std::array<float, (size_t) n + 1> p{};
    double power = 1.0;
    for (int k = 0; k <= n; ++k, power *= -(double) a)
        p[(size_t) k] = (float) power;
    return p;
}

// With r = -a the section is y_j = b0 x_j + s_j, s_(j+1) = b1 x_j + r y_j. Over a step of `width` samples from state
// s, with U_0 = b0 x_0 and U_j = b0 x_j + b1 x_(j-1) after it,
//   y_j = r^j s + V_j,  V_j = U_j + r V_(j-1)  (a scan of the U, taken in log2(width) shifted steps),
// and the next step starts from r^width s + (r V_last + b1 x_last). The V come from the inputs alone, aside from
// the chain; only that last line runs from step to step. Returns the samples done (whole steps).
#if defined(__SSE2__)
template <int lanes>
inline __m128 shiftUp (__m128 v) noexcept
{
    return _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (v), 4 * lanes));
}

int runFilterFour (const float* const* in, int count, float b0, float b1, float a, float* s, FilteredRun& run) noexcept
{
    const auto p = powersOf<4> (a);
    const __m128 powers = _mm_setr_ps (p[0], p[1], p[2], p[3]);
    const __m128 b0s = _mm_set1_ps (b0), b1s = _mm_set1_ps (b1), rs = _mm_set1_ps (p[1]), r2s = _mm_set1_ps (p[2]);
    const float r = p[1], rWidth = p[4];
    // The states stay in registers (through memory, each step would wait for its store to be read back).
    float sLeft = s[0], sRight = s[1];
    const auto step = [&] (const float* x, float& state, float* states, float* outputs)
    {
        const __m128 xs = _mm_loadu_ps (x);
        const __m128 b0x = _mm_mul_ps (b0s, xs);
        __m128 v = _mm_add_ps (b0x, _mm_mul_ps (b1s, shiftUp<1> (xs)));
        v = _mm_add_ps (v, _mm_mul_ps (rs, shiftUp<1> (v)));
        v = _mm_add_ps (v, _mm_mul_ps (r2s, shiftUp<2> (v)));
        const __m128 ys = _mm_add_ps (_mm_mul_ps (powers, _mm_set1_ps (state)), v);
        _mm_storeu_ps (outputs, ys);
        _mm_storeu_ps (states, _mm_sub_ps (ys, b0x));
        const float vLast = _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 3));
        state = (rWidth * state) + ((r * vLast) + (b1 * x[3]));
    };
    int j = 0;
    for (; count - j >= 4; j += 4)
    {
        step (in[0] + j, sLeft, run.state[0] + j, run.y[0] + j);
        step (in[1] + j, sRight, run.state[1] + j, run.y[1] + j);
    }
    s[0] = sLeft;
    s[1] = sRight;
    return j;
}

template <int lanes>
__attribute__ ((target ("avx2"))) inline __m256 shiftUpInHalves (__m256 v) noexcept
{
    return _mm256_castsi256_ps (_mm256_bslli_epi128 (_mm256_castps_si256 (v), 4 * lanes));
}

// Both channels side by side, four samples of each in one register (left below, right above): the scan's shifts
// stay within each half, and one step of the state (held as each channel's state in its four lanes) serves both.
__attribute__ ((target ("avx2"))) int runFilterPairs (const float* const* in, int count, float b0, float b1, float a,
                                                      float* s, FilteredRun& run) noexcept
{
    const auto p = powersOf<4> (a);
    const __m256 powers = _mm256_setr_ps (p[0], p[1], p[2], p[3], p[0], p[1], p[2], p[3]);
    const __m256 b0s = _mm256_set1_ps (b0), b1s = _mm256_set1_ps (b1), rs = _mm256_set1_ps (p[1]),
                 r2s = _mm256_set1_ps (p[2]), r4s = _mm256_set1_ps (p[4]);
    __m256 states = _mm256_setr_ps (s[0], s[0], s[0], s[0], s[1], s[1], s[1], s[1]);
    const float* const left = in[0];
    const float* const right = in[1];
    int j = 0;
    for (; count - j >= 4; j += 4)
    {
        const __m256 xs = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (left + j)), _mm_loadu_ps (right + j), 1);
        const __m256 b0x = _mm256_mul_ps (b0s, xs);
        __m256 v = _mm256_add_ps (b0x, _mm256_mul_ps (b1s, shiftUpInHalves<1> (xs)));
        v = _mm256_add_ps (v, _mm256_mul_ps (rs, shiftUpInHalves<1> (v)));
        v = _mm256_add_ps (v, _mm256_mul_ps (r2s, shiftUpInHalves<2> (v)));
        const __m256 ys = _mm256_add_ps (_mm256_mul_ps (powers, states), v);
        const __m256 before = _mm256_sub_ps (ys, b0x);
        _mm_storeu_ps (run.y[0] + j, _mm256_castps256_ps128 (ys));
        _mm_storeu_ps (run.y[1] + j, _mm256_extractf128_ps (ys, 1));
        _mm_storeu_ps (run.state[0] + j, _mm256_castps256_ps128 (before));
        _mm_storeu_ps (run.state[1] + j, _mm256_extractf128_ps (before, 1));
        // Each half's last lane spread over the half: r V_last + b1 x_last for both channels at once.
        const __m256 carried = _mm256_add_ps (_mm256_mul_ps (rs, _mm256_permute_ps (v, 0xff)),
                                              _mm256_mul_ps (b1s, _mm256_permute_ps (xs, 0xff)));
        states = _mm256_add_ps (_mm256_mul_ps (r4s, states), carried);
    }
    s[0] = _mm256_cvtss_f32 (states);
    s[1] = _mm_cvtss_f32 (_mm256_extractf128_ps (states, 1));
    return j;
}
#endif
} // namespace

void LiveResampler::runFilterAhead (const float* const* inputs, int count, float b0, float b1, float a,
                                    const float* startStates, FilteredRun& run) noexcept
{
    count = juce::jlimit (0, FilteredRun::capacity, count);
    run.count = count;
    float s[2] = {startStates[0], startStates[1]};
    int done = 0;
#if defined(__SSE2__)
    if (processorHasAvx2())
        done = runFilterPairs (inputs, count, b0, b1, a, s, run);
    else if (processorHasSse2())
        done = runFilterFour (inputs, count, b0, b1, a, s, run);
#endif
    runFilterPlain (inputs, done, count, b0, b1, a, s, run);
}

LiveResampler::LiveResampler()
{
    // One coefficients object, shared by both channels and rewritten in place by every redesign.
    antiAliasDesign.add (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 1.0f, 0.0f));
    for (auto& filter : antiAliasFilters)
    {
        filter.coefficients = antiAliasDesign.getFirst();
        filter.reset();
    }
    jumpPositions.ensureStorageAllocated (maxJumpPositions);
}

LiveResampler::~LiveResampler() = default;

void LiveResampler::prepareToPlay (int rate)
{
    fraction = 0.0f;
    if (rate <= 0)
        return;

    if ((float) rate != sampleRate)
    {
        sampleRate = (float) rate;
        riaaLowShelves.design (rate);
        riaaHighShelves.design (rate);
    }

    refreshCoefficients (1.0f);
    resetFilters();
}

void LiveResampler::refreshCoefficients (float newRatio)
{
    if (newRatio == ratio)
        return;
    ratio = newRatio;

    if (sampleRate <= 0.0f || !std::isfinite (newRatio))
        return;

    const double cutoff = newRatio > 1.0f ? 0.5 / newRatio * sampleRate : (double) newRatio * 0.5 * sampleRate;
    float* c = antiAliasDesign.getFirst()->coefficients.getRawDataPointer();

    if (cutoff >= 0.4999 * sampleRate)
    {
        // A first-order Butterworth at the Nyquist frequency is a pass-through; say so exactly. What the state
        // holds from the last design still sounds once more.
        c[0] = 1.0f;
        c[1] = 0.0f;
        c[2] = 0.0f;
        return;
    }
    antiAliasIsIdentity = {false, false};

    const double n = std::tan (juce::MathConstants<double>::pi * juce::jmax (cutoff, 1.0) / sampleRate);
    c[0] = (float) (n / (n + 1.0));
    c[1] = c[0];
    c[2] = (float) ((n - 1.0) / (n + 1.0));
}

void LiveResampler::resetFilters()
{
    fraction = 0.0f;
    history = {};
    for (auto& filter : antiAliasFilters)
        filter.reset();
    const bool identity = designPassesUnchanged();
    antiAliasIsIdentity = {identity, identity};
    riaaLowShelves.reset();
    riaaHighShelves.reset();
}

bool LiveResampler::designPassesUnchanged() const noexcept
{
    const float* c = antiAliasDesign.getFirst()->coefficients.begin();
    return c[0] == 1.0f && c[1] == 0.0f && c[2] == 0.0f;
}

void LiveResampler::antiAliasPass (juce::AudioBuffer<float>& buffer)
{
    if (!antiAliasEnabled)
        return;
    antiAliasIsIdentity = {false, false};

    for (int c = juce::jmin (buffer.getNumChannels(), 2); --c >= 0;)
        antiAliasFilters[(size_t) c].process (buffer.getWritePointer (c), buffer.getNumSamples());
}

void LiveResampler::FirstOrder::process (float* data, int n) noexcept
{
    const float* c = coefficients->coefficients.begin();
    const float b0 = c[0], b1 = c[1], a1 = c[2];
    float s = state;
    for (int i = 0; i < n; ++i)
    {
        const float input = data[i];
        const float output = input * b0 + s;
        data[i] = output;
        s = (input * b1) - (output * a1);
    }
    state = (s < -1.0e-8f || s > 1.0e-8f) ? s : 0.0f;
}

void LiveResampler::resampleBufferNewPlaySpeed (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const int inLength = input.getNumSamples();
    const int outLength = output.getNumSamples();
    if (outLength == 0 || inLength == 0)
        return;

    const float r = (float) (inLength - 1) / (float) outLength;
    refreshCoefficients (r);
    resetFilters();

    if (r > fastThreshold)
        antiAliasPass (input);

    for (int c = juce::jmin (output.getNumChannels(), input.getNumChannels()); --c >= 0;)
    {
        const float* in = input.getReadPointer (c);
        float* out = output.getWritePointer (c);
        for (int j = 0; j < outLength; ++j)
        {
            if (j % 64 == 0 && exitRequested())
                return;

            const double p = (double) r * j;
            const int lo = (int) std::floor (p);
            const int hi = (int) std::ceil (p);
            if (hi >= inLength)
                break;
            out[j] = lerp (in[lo], in[hi], (float) (p - lo));
        }
    }

    if (r <= fastThreshold)
        antiAliasPass (output);
}

template <typename Interpolator>
void LiveResampler::resampleWithInterpolator (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                              int chunk, bool readFromOutputPosition)
{
    const int inLength = input.getNumSamples();
    const int outLength = output.getNumSamples();
    if (outLength == 0 || inLength == 0)
        return;

    const float r = (float) inLength / (float) outLength;
    refreshCoefficients (r);
    resetFilters();

    if (r > fastThreshold)
        antiAliasPass (input);

    const int channels = juce::jmin (2, input.getNumChannels(), output.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        Interpolator interpolator;
        const float* in = input.getReadPointer (c);
        float* out = output.getWritePointer (c);
        int consumed = 0, produced = 0;

        while (readFromOutputPosition ? produced < outLength : consumed < inLength)
        {
            const int count = juce::jmin (outLength - produced, chunk);
            if (count == 0)
                break;
            if (exitRequested())
                return;

            const int readFrom = readFromOutputPosition ? (int) (r * (float) produced) : consumed;
            if (readFrom >= inLength)
                break;
            // Past the end of the input the interpolator is fed zeros rather than reading beyond it.
            consumed += interpolator.process (r, in + readFrom, out + produced, count, inLength - readFrom, 0);
            produced += count;
        }
    }

    if (r <= fastThreshold)
        antiAliasPass (output);
}

void LiveResampler::resampleUsingLagrange (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    resampleWithInterpolator<juce::LagrangeInterpolator> (input, output, 2048, false);
}

void LiveResampler::resampleUsingWindowedSinc (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    resampleWithInterpolator<juce::WindowedSincInterpolator> (input, output, 4096, true);
}

void LiveResampler::resampleFromCircularBuffer (const juce::AudioBuffer<float>& source,
                                                juce::AudioBuffer<float>& destination, const float* speeds,
                                                float startPosition, int count)
{
    fraction = startPosition - std::trunc (startPosition);
    jumpPositions.clearQuick();

    const int length = source.getNumSamples();
    const int channels = juce::jmin (destination.getNumChannels(), source.getNumChannels());
    count = juce::jmin (count, destination.getNumSamples());
    if (speeds == nullptr || length == 0)
        return;

    // The fraction and the gain are kept in locals through the loop: as members, every sample written (a float
    // too) would make the compiler read them back from memory.
    float frac = fraction, gain = fadeGain;
    double p = startPosition;
    // The channels' pointers are taken once: through setSample every value written would mark the buffer
    // again and read its channel table anew.
    const float* const* sources = source.getArrayOfReadPointers();
    float* const* destinations = destination.getArrayOfWritePointers();
    for (int j = 0; j < count; ++j)
    {
        const float v = speeds[j];
        if (std::abs (v) > jumpThreshold)
        {
            gain = 0.0f;
            if (jumpPositions.size() < maxJumpPositions)
                jumpPositions.add ((float) j);
        }
        else if (gain < 1.0f)
        {
            gain = juce::jmin (1.0f, gain + fadeInStep);
        }

        if (channels > 0 && p >= 0.0 && p < length)
        {
            // The value at p lies between trunc(p) and the sample after it, whichever way the position moves.
            const int i = (int) p;
            const int k = i + 1 < length ? i + 1 : 0;
            for (int c = channels; --c >= 0;)
            {
                const float* src = sources[c];
                const float x = frac == 0.0f ? src[i] : lerp (src[i], src[k], frac);
                destinations[c][j] = x * gain;
            }
        }

        // Inside the ring the position only moves on; fmod is needed where it wraps (and gives the same there).
        const double next = p + v;
        if (next >= 0.0 && next < (double) length)
            p = next;
        else
        {
            p = std::fmod (next, (double) length);
            if (p < 0.0)
                p += length;
            if (!std::isfinite (p))
                p = 0.0;
        }
        frac = (float) (p - std::trunc (p));
    }
    fraction = frac;
    fadeGain = gain;
}

float LiveResampler::resample_Using_Freq_Array (const juce::AudioBuffer<float>* source,
                                                juce::AudioBuffer<float>& destination, const juce::Array<float>& speeds,
                                                float startPosition, float)
{
    // Positions beyond this are no read position of any source: leave such a call alone.
    constexpr float maxPosition = 1.0e9f;
    if (source == nullptr || !std::isfinite (startPosition) || std::abs (startPosition) > maxPosition)
        return startPosition;

    const int length = source->getNumSamples();
    const int channels = juce::jmin (2, destination.getNumChannels(), source->getNumChannels());
    const int m = juce::jmin (speeds.size(), destination.getNumSamples());

    long long readIndex =
        (m > 0 && speeds[0] < 0.0f) ? (long long) std::floor (startPosition) : (long long) std::ceil (startPosition);
    double p = startPosition;
    if (copyAtUnitSpeed (*source, destination, speeds, m, p))
        return (float) p;

    // The filters' states, their design and the histories live in locals through the call, written back at its
    // end (and reloaded after the member calls that change them): as members, every sample stored would make the
    // compiler read them all back.
    float b0[2] = {}, b1[2] = {}, a1[2] = {}, b1Less[2] = {}, state[2] = {}, older[2] = {}, newer[2] = {};
    auto loadDesign = [&]
    {
        for (int c = 0; c < 2; ++c)
        {
            const float* design = antiAliasFilters[(size_t) c].coefficients->coefficients.begin();
            b0[c] = design[0];
            b1[c] = design[1];
            a1[c] = design[2];
            b1Less[c] = (float) ((double) design[1] - (double) design[2] * (double) design[0]);
        }
    };
    auto loadState = [&]
    {
        loadDesign();
        for (int c = 0; c < 2; ++c)
        {
            state[c] = antiAliasFilters[(size_t) c].state;
            older[c] = history[(size_t) c][0];
            newer[c] = history[(size_t) c][1];
        }
    };
    auto storeState = [&]
    {
        for (int c = 0; c < channels; ++c)
        {
            antiAliasFilters[(size_t) c].state = state[c];
            history[(size_t) c] = {older[c], newer[c]};
        }
    };
    loadState();

    // Feeds source samples from readIndex towards `ahead` through the anti-alias filter into the history, the same
    // run for every channel, both channels side by side (their filters are chains of dependent steps, which the
    // processor overlaps when they come together); returns where the next feed starts.
    const bool filtering = antiAliasEnabled;
    // A mono source runs its one channel twice over in the feed (a fixed count of two keeps the pass in
    // registers); the second is never written back.
    const float* sources[2] = {};
    for (int c = 0; c < channels; ++c)
        sources[c] = source->getReadPointer (c);
    if (sources[1] == nullptr)
        sources[1] = sources[0];
    auto feed = [&] (long long from, long long ahead, int step)
    {
        long long next = from;
        if (channels > 0)
        {
            // Named registers for the run: indexed by channel, the states would go through memory at every step.
            const float* const left = sources[0];
            const float* const right = sources[1];
            const float b0Left = b0[0], b0Right = b0[1], aLeft = a1[0], aRight = a1[1];
            const float cLeft = b1Less[0], cRight = b1Less[1];
            float stateLeft = state[0], stateRight = state[1];
            float olderLeft = older[0], olderRight = older[1], newerLeft = newer[0], newerRight = newer[1];
            for (long long idx = from;;)
            {
                if (idx >= length)
                {
                    next = idx;
                    break;
                }
                float xLeft = left[idx], xRight = right[idx];
                if (filtering)
                {
                    // The section's step with the output worked into the state's update, b1 x - a1 (b0 x + s)
                    // = (b1 - a1 b0) x - a1 s: the same values to within a rounding, and a chain of two dependent
                    // operations per sample instead of three (four samples go by for every output sample two
                    // octaves up).
                    const float yLeft = (b0Left * xLeft) + stateLeft;
                    const float yRight = (b0Right * xRight) + stateRight;
                    stateLeft = (cLeft * xLeft) - (aLeft * stateLeft);
                    stateRight = (cRight * xRight) - (aRight * stateRight);
                    xLeft = yLeft;
                    xRight = yRight;
                }
                olderLeft = newerLeft;
                newerLeft = xLeft;
                olderRight = newerRight;
                newerRight = xRight;
                if (idx == ahead)
                {
                    next = ahead + step;
                    break;
                }
                idx += step;
                if (idx < 0)
                {
                    next = idx;
                    break;
                }
            }
            state[0] = stateLeft;
            state[1] = stateRight;
            older[0] = olderLeft;
            older[1] = olderRight;
            newer[0] = newerLeft;
            newer[1] = newerRight;
        }
        if (filtering)
            for (int c = 0; c < channels; ++c)
                antiAliasIsIdentity[(size_t) c] = false;
        return next;
    };

    // The output is written through pointers taken once and the fraction kept in a local: through addSample and
    // a member, every sample written would make the compiler read the buffer's table and the fraction back.
    float* outputs[2] = {};
    for (int c = 0; c < channels; ++c)
        outputs[c] = const_cast<float*> (destination.getReadPointer (c));
    bool wrote = false;
    float frac = fraction;

    // The outputs from i on at one speed, fast and forward: every source sample from readIndex on is filtered
    // ahead in runs (the filter's chain of dependent steps is shorter there), and each output reads the two it
    // lies between from the run. The same arithmetic as the sample loop below otherwise, to float rounding;
    // returns the outputs written (0 where it does not apply, and it stops before the end of the source, where
    // the sample loop takes over).
    auto constantSpeedRun = [&] (int from) -> int
    {
        const float v = saneSpeed (speeds[from]);
        const bool keepsDesign = std::abs (ratio - v) < 0.005f || std::abs (v) < 0.01f;
        // Steps of many samples (jumps) would filter a run for every output or two: the sample loop takes them.
        if (! keepsDesign || v <= 0.0f || v > 0.25f * FilteredRun::capacity || ratio <= fastThreshold || p < 0.0
            || readIndex < 0 || readIndex > ceilOf (p) || ceilOf (p) >= length)
            return 0;

        const long long lowest = readIndex;
        FilteredRun& run = filteredRun;
        auto filterFrom = [&] (long long start, const float* states)
        {
            const float* inputs[2] = {sources[0] + start, sources[1] + start};
            runFilterAhead (inputs, (int) juce::jmin ((long long) FilteredRun::capacity, (long long) length - start), b0[0],
                            b1[0], a1[0], states, run);
            run.first = start;
        };
        filterFrom (readIndex, state);

        // An output whose two samples are not both in the run reads the one before it from the history.
        const float newerBefore[2] = {newer[0], newer[1]};
        float* const outLeft = outputs[0];
        float* const outRight = channels > 1 ? outputs[1] : nullptr;
        // The position and the fraction in locals: as captures, every output stored would make the compiler read
        // them back (the fraction is a float as they are).
        double position = p;
        float fractionNow = frac;
        long long ahead = -1;
        int i = from;
        for (; i < m; ++i)
        {
            const double whole = (double) (long long) position;
            const double f = position - whole;
            const long long next = f == 0.0 ? (long long) whole : (long long) whole + 1;
            if (next >= length)
                break;
            if (next >= run.first + run.count)
            {
                // The next run starts one sample back, so that both samples an output reads are in it.
                const long long start = run.first + run.count - 1;
                if (run.count < 2 || next - start >= FilteredRun::capacity)
                    break; // a step longer than a run: the sample loop feeds it
                const float states[2] = {run.state[0][run.count - 1], run.state[1][run.count - 1]};
                filterFrom (start, states);
            }
            ahead = next;
            fractionNow = (float) f;
            const float weight = f == 0.0 ? 1.0f : fractionNow;
            const int k = (int) (ahead - run.first);
            const bool olderInRun = ahead - 1 >= lowest;
            // One comparison keeps what the runaway guard keeps: a value not above the level is finite.
            float y = lerp (olderInRun ? run.y[0][k - 1] : newerBefore[0], run.y[0][k], weight);
            outLeft[i] += std::abs (y) <= runawayLevel ? y : 0.0f;
            if (outRight != nullptr)
            {
                y = lerp (olderInRun ? run.y[1][k - 1] : newerBefore[1], run.y[1][k], weight);
                outRight[i] += std::abs (y) <= runawayLevel ? y : 0.0f;
            }
            position += v;
        }
        p = position;
        frac = fractionNow;

        if (ahead < 0)
            return 0;
        // The histories and states where the sample loop would have left them.
        const int k = (int) (ahead - run.first);
        for (int c = 0; c < 2; ++c)
        {
            older[c] = ahead - 1 >= lowest ? run.y[c][k - 1] : newerBefore[c];
            newer[c] = run.y[c][k];
            state[c] = run.state[c][k + 1];
            antiAliasIsIdentity[(size_t) c] = false;
        }
        readIndex = ahead + 1;
        wrote = true;
        return i - from;
    };


    // Where the speeds stay the same to the end of the call, fast and forward through a filtering design, the
    // samples from there on are read from the source filtered ahead (constantSpeedRun).
    const int constantFrom = m > 0 ? sameToTheEnd (speeds.begin(), m) : 0;

    for (int i = 0; i < m; ++i)
    {
        if (i >= constantFrom && filtering && channels > 0)
        {
            const int done = constantSpeedRun (i);
            if (done > 0)
            {
                i += done - 1;
                continue;
            }
        }
        const float v = saneSpeed (speeds[i]);
        if (std::abs (ratio - v) >= 0.005f && std::abs (v) >= 0.01f)
        {
            refreshCoefficients (std::abs (v));
            loadDesign();
        }

        const double f = p - std::trunc (p);
        frac = (float) (v >= 0.0f ? f : 1.0 - f);
        const bool forward = v >= 0.0f;
        const long long ahead = forward ? ceilOf (p) : floorOf (p);
        const long long behind = forward ? floorOf (p) : ceilOf (p);
        const int step = forward ? 1 : -1;
        const bool fast = ratio > fastThreshold;

        // Reading forward onto a whole position, the history holds {p - 1, p}: the value at p is the newer one.
        const float weight = (fast && forward && f == 0.0) ? 1.0f : frac;

        if (fast && !(readIndex == ahead + step || readIndex < 0))
            readIndex = feed (readIndex, ahead, step);

        for (int c = 0; c < channels; ++c)
        {
            if (!fast)
            {
                if (ahead >= length || ahead < 0 || behind < 0 || behind >= length)
                    continue;
                older[c] = sources[c][behind];
                newer[c] = sources[c][ahead];
            }

            float y = lerp (older[c], newer[c], weight);
            if (std::abs (y) > runawayLevel || !std::isfinite (y))
                y = 0.0f;

            if (filtering && !fast)
            {
                // A pass-through design over a state of zero gives y back and keeps its state at zero (y is finite
                // and small here): nothing to run. Otherwise one sample through the pass-through design clears the
                // state the previous design left.
                if (! antiAliasIsIdentity[(size_t) c])
                {
                    const float x = y;
                    y = (b0[c] * x) + state[c];
                    state[c] = (b1[c] * x) - (a1[c] * y);
                    antiAliasIsIdentity[(size_t) c] = designPassesUnchanged() && std::isfinite (y);
                }
                older[c] = newer[c];
                newer[c] = y;
                if (std::abs (y) > runawayLevel || !std::isfinite (y))
                {
                    storeState();
                    resetFilters();
                    loadState();
                    frac = 0.0f;
                    if (!std::isfinite (y))
                        y = 0.0f;
                }
            }

            outputs[c][i] += y;
            wrote = true;
        }

        p += v;
    }
    fraction = frac;
    if (wrote)
        destination.getWritePointer (0); // it holds samples now

    // Let the filter see the source up to the end position, so the next call continues without a step.
    if (m >= 1 && ratio > fastThreshold && saneSpeed (speeds[m - 1]) != 0.0f)
    {
        const float w = saneSpeed (speeds[m - 1]);
        const int step = w > 0.0f ? 1 : -1;
        const bool whole = p == std::trunc (p);
        const long long target =
            whole ? (long long) p - step : (w > 0.0f ? (long long) std::floor (p) : (long long) std::ceil (p));
        if ((w > 0.0f && readIndex <= target) || (w < 0.0f && readIndex >= target))
        {
            // Indices outside the source are not fed.
            const long long to = juce::jlimit (0LL, (long long) length - 1, target);
            if (readIndex >= 0 && readIndex < length &&
                ((step > 0 && readIndex <= to) || (step < 0 && readIndex >= to)))
                feed (readIndex, to, step);
        }
    }
    storeState();

    return (float) p;
}

bool LiveResampler::copyAtUnitSpeed (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                                     const juce::Array<float>& speeds, int count, double& position)
{
    // At speed 1 from a whole position the two history points are one source sample and the weight is 0, so the
    // interpolation reads that sample; a pass-through anti-alias filter at rest changes nothing. The sample loop
    // below then gives exactly the source's samples (the runaway guard still applies), and this is that loop
    // without its per-sample decisions.
    const int channels = juce::jmin (2, destination.getNumChannels(), source.getNumChannels());
    if (count <= 0 || channels <= 0 || ratio != 1.0f || position != std::trunc (position) || position < 0.0)
        return false;
    if (antiAliasEnabled)
        for (int c = 0; c < channels; ++c)
            if (! antiAliasIsIdentity[(size_t) c])
                return false;
    for (int i = 0; i < count; ++i)
        if (speeds.getUnchecked (i) != 1.0f)
            return false;

    const long long first = (long long) position;
    const int length = source.getNumSamples();
    const int available = (int) juce::jlimit (0LL, (long long) count, (long long) length - first);
    for (int c = 0; c < channels; ++c)
    {
        if (available <= 0)
            break;
        const float* src = source.getReadPointer (c, (int) first);
        float* out = destination.getWritePointer (c);
        for (int i = 0; i < available; ++i)
        {
            const float x = src[i];
            out[i] += (std::abs (x) > runawayLevel || ! std::isfinite (x)) ? 0.0f : x;
        }
        // The history holds the last sample read twice (at a whole position both points are the same one), the
        // newer replaced by the filter's output of it where the filter runs.
        const float last = src[available - 1];
        const float y = (std::abs (last) > runawayLevel || ! std::isfinite (last)) ? 0.0f : last;
        history[(size_t) c] = {last, antiAliasEnabled ? y : last};
    }
    fraction = 0.0f;
    position += (double) count;
    return true;
}

void LiveResampler::apply_RIAA_Recording (juce::AudioBuffer<float>& buffer, int startSample)
{
    if (riaaEnabled)
        riaaLowShelves.process (buffer, startSample);
}

void LiveResampler::apply_RIAA_Playback (juce::AudioBuffer<float>& buffer, int startSample)
{
    if (riaaEnabled)
        riaaHighShelves.process (buffer, startSample);
}
