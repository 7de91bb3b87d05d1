#include "effects/dynamics_eq/Compressor.h"
#include "dsp/TouchedBuffer.h"
#include "dsp/CpuFeatures.h"
#include "dsp/SumOfSquares.h"

#include "effects/dynamics_eq/CompressorUI.h"

#include "dsp/BufferSlices.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr float silenceDb = -100.0f;
constexpr float envelopeFloor = 1.0e-5f;
/** 20 / log2(10): dB per octave of level, so that 20 log10(x) = dbPerLog2 * log2(x). */
constexpr float dbPerLog2 = 6.0205999f;

float dbToGainOrSilence (float dB) noexcept
{
    return dB <= silenceDb ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

float levelDb (float linear) noexcept
{
    return linear > 0.0f ? juce::jmax (silenceDb, dbPerLog2 * std::log2 (linear)) : silenceDb;
}

float blockRms (const juce::AudioBuffer<float>& buffer, int channel, int n) noexcept
{
    if (n <= 0 || buffer.hasBeenCleared() || !juce::isPositiveAndBelow (channel, buffer.getNumChannels()))
        return 0.0f;
    const float* data = buffer.getReadPointer (channel);
    return (float) std::sqrt (sumOfSquares (data, n) / n);
}

/** Floats side by side (four; eight where the processor has AVX; one in the plain loop): the gains of several
    samples are worked out at once, each lane exactly as a float on its own would be (the same operations in the
    same order, no fused multiply-add). The helpers below take any of these, and their comparisons give the
    matching ints. */
// The wide helpers are always inlined into the function built for AVX, so no wide vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float OneFloat __attribute__ ((vector_size (4)));
typedef float Floats __attribute__ ((vector_size (16)));
typedef float WideFloats __attribute__ ((vector_size (32)));
#define QUINTARA_INLINE inline __attribute__ ((always_inline))

template <typename Where, typename T>
QUINTARA_INLINE T pick (Where where, T a, T b) noexcept
{
    return where ? a : b;
}
/** x in every lane (a float: x itself). */
template <typename T>
QUINTARA_INLINE T splat (float x) noexcept
{
    return T{} + x;
}

/** log2 of positive normal floats, to about a float's rounding (the detector's level in dB a sample, without the
    library call): the exponent, and the series 2/ln2 atanh ((m - 1) / (m + 1)) for the mantissa m taken between
    0.71 and 1.41. */
template <typename F>
QUINTARA_INLINE F levelLog2 (F x) noexcept
{
    using I = decltype (x < x);
    const I bits = (I) x;
    I exponent = ((bits >> 23) & 0xff) - 127;
    F m = (F) ((bits & 0x007fffff) | 0x3f800000);
    const I halve = m > 1.41421356f; // -1 where true
    m = pick (halve, m * 0.5f, m);
    exponent -= halve;
    const F t = (m - 1.0f) / (m + 1.0f);
    const F t2 = t * t;
    // Evaluated in pairs of terms (a shorter chain of dependent steps than one term after the other).
    const F t4 = t2 * t2;
    const F series = t * ((2.88539008f + t2 * 0.961796694f) + t4 * ((0.577078016f + t2 * 0.412198583f) + t4 * 0.320598898f));
    return __builtin_convertvector (exponent, F) + series;
}

/** 2 to the power y, to about a float's rounding, for the gains: the nearest whole power set in the exponent
    bits, and the Taylor series of 2^f for the rest (|f| at most 0.5, error below 1e-8). */
template <typename F>
QUINTARA_INLINE F gainExp2 (F y) noexcept
{
    using I = decltype (y < y);
    y = pick (y < -126.0f, splat<F> (-126.0f), pick (y > 126.0f, splat<F> (126.0f), y));
    const I whole = __builtin_convertvector (y + pick (y >= 0.0f, splat<F> (0.5f), splat<F> (-0.5f)), I);
    const F f = y - __builtin_convertvector (whole, F);
    const F f2 = f * f;
    const F f4 = f2 * f2;
    const F p = ((1.0f + f * 0.693147181f) + f2 * (0.240226507f + f * 0.0555041087f))
              + f4 * ((0.00961812911f + f * 0.00133335581f) + f2 * (0.000154035304f + f * 0.0000152527338f));
    return p * (F) ((whole + 127) << 23);
}

/** The attenuation in dB the curve gives a level in dB: for one level (a float) or four (Floats), each the same. */
template <typename T, typename Curve>
QUINTARA_INLINE T attenuationOf (CompressorProcessor::CompressorMode m, T l, const Curve& c) noexcept
{
    const float t = c.threshold, f = c.knee;
    const T zero = splat<T> (0.0f);

    // Inside the knee: a quadratic Bezier between its end points, with the threshold as the middle point.
    const T d = l - t;
    const auto inKnee = pick (d < 0.0f, -d, d) < (f > 0.0f ? f - 0.1f : -1.0f);
    T u = (l - (t - f)) / (2.0f * f);
    u = pick (u < 0.0f, zero, pick (u > 1.0f, splat<T> (1.0f), u));
    const T v = 1.0f - u;
    const T onKnee = v * (v * c.kneeStart + u * t) + u * (v * t + u * c.kneeEnd) - l;

    T outside = zero;
    switch (m)
    {
        case CompressorProcessor::CompressDown:
            outside = pick (l > t, c.ratio * (l - t), zero);
            break;
        case CompressorProcessor::CompressUp:
            outside = pick (l < t, -c.ratio * (t - l), zero);
            break;
        case CompressorProcessor::ExpandDown:
            outside = pick (l < t, c.ratio * (t - l), zero);
            break;
        case CompressorProcessor::ExpandUp:
            outside = pick (l > t, c.ratio * (t - l), zero);
            break;
    }
    return pick (inKnee, onKnee, outside);
}

void writeValue (LockFreeQueue& queue, float value) noexcept
{
    queue.writeTo (&value, 1);
}

/** What turns the detector's envelope into a gain for one block. */
template <typename Curve>
struct GainLaw
{
    CompressorProcessor::CompressorMode mode;
    Curve curve;
    /** The curve acts above quietEdge (attackOnRise) or below loudEdge: elsewhere the gain is 1. */
    bool attackOnRise;
    float quietEdge, loudEdge;
};

template <typename F, typename Law>
QUINTARA_INLINE F gainsOf (F x, const Law& law) noexcept
{
    const auto acts = law.attackOnRise ? x > law.quietEdge : x < law.loudEdge;
    const F l = pick (x > envelopeFloor, dbPerLog2 * levelLog2 (x), splat<F> (silenceDb));
    const F reduction = attenuationOf (law.mode, l, law.curve);
    return pick (acts & (reduction != 0.0f), gainExp2 (-0.1660964f * reduction), splat<F> (1.0f));
}

/** Whether the curve can act on any lane of x (elsewhere the gain is exactly 1). */
template <typename F, typename Law>
QUINTARA_INLINE bool anyActs (F x, const Law& law) noexcept
{
    const auto acts = law.attackOnRise ? x > law.quietEdge : x < law.loudEdge;
    using I = decltype (acts);
    constexpr int lanes = (int) (sizeof (F) / sizeof (float));
    I folded = acts;
    int any = 0;
    for (int k = 0; k < lanes; ++k)
        any |= folded[k];
    return any != 0;
}

/** The gains of n envelope values, F's lanes at a time (the last few in a part-filled F); returns whether any is
    other than 1. Lanes the curve cannot reach are given 1 without working out their level: a reverb's quiet tail
    or a signal under the threshold costs a comparison. */
template <typename F, typename Law>
QUINTARA_INLINE bool gainsFromEnvelopes (const float* envelope, float* gain, int n, const Law& law) noexcept
{
    constexpr int lanes = (int) (sizeof (F) / sizeof (float));
    const F unity = splat<F> (1.0f);
    F acted = splat<F> (0.0f);
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        F x;
        std::memcpy (&x, envelope + i, sizeof (x));
        F g = unity;
        if (anyActs (x, law))
        {
            g = gainsOf (x, law);
            acted = pick (g != 1.0f, unity, acted);
        }
        std::memcpy (gain + i, &g, sizeof (g));
    }
    if (i < n)
    {
        F x = splat<F> (0.0f);
        std::memcpy (&x, envelope + i, sizeof (float) * (size_t) (n - i));
        F g = gainsOf (x, law);
        for (int k = n - i; k < lanes; ++k)
            g[k] = 1.0f;
        acted = pick (g != 1.0f, unity, acted);
        std::memcpy (gain + i, &g, sizeof (float) * (size_t) (n - i));
    }
    bool any = false;
    for (int k = 0; k < lanes; ++k)
        any = any || acted[k] != 0.0f;
    return any;
}

template <typename Law>
__attribute__ ((target ("avx"))) bool gainsFromEnvelopesWide (const float* envelope, float* gain, int n, const Law& law) noexcept
{
    return gainsFromEnvelopes<WideFloats> (envelope, gain, n, law);
}

/** The same with the exponent and mantissa bits worked eight at a time too (AVX alone does them in halves); AVX2
    brings no fused multiply-add with it, so every lane is as before. */
template <typename Law>
__attribute__ ((target ("avx2"))) bool gainsFromEnvelopesWider (const float* envelope, float* gain, int n, const Law& law) noexcept
{
    return gainsFromEnvelopes<WideFloats> (envelope, gain, n, law);
}

/** Returns whether any of the n gains is other than 1. */
template <typename Law>
bool gainsFromEnvelopesOf (const float* envelope, float* gain, int n, const Law& law) noexcept
{
    const auto level = allowedSimdLevel();
    if (level >= SimdLevel::avx2)
        return gainsFromEnvelopesWider (envelope, gain, n, law);
    if (level >= SimdLevel::avx)
        return gainsFromEnvelopesWide (envelope, gain, n, law);
    if (level >= SimdLevel::sse2)
        return gainsFromEnvelopes<Floats> (envelope, gain, n, law);
    return gainsFromEnvelopes<OneFloat> (envelope, gain, n, law);
}

/** The largest magnitude of each sample's window, F's lanes at a time: a run of `size` values of `runs`, the
    sample's own last. */
template <typename F>
QUINTARA_INLINE void windowPeaks (const float* runs, float* level, int n, int size) noexcept
{
    constexpr int lanes = (int) (sizeof (F) / sizeof (float));
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        F m = splat<F> (0.0f);
        for (int k = 1; k <= size; ++k)
        {
            F x;
            std::memcpy (&x, runs + i + k, sizeof (x));
            m = pick (m < x, x, m);
        }
        std::memcpy (level + i, &m, sizeof (m));
    }
    for (; i < n; ++i)
    {
        float m = 0.0f;
        for (int k = 1; k <= size; ++k)
            m = juce::jmax (m, runs[i + k]);
        level[i] = m;
    }
}

__attribute__ ((target ("avx"))) void windowPeaksWide (const float* runs, float* level, int n, int size) noexcept
{
    windowPeaks<WideFloats> (runs, level, n, size);
}

/** Square roots in place, eight (AVX), four (SSE) or one at a time. */
__attribute__ ((target ("avx"))) void squareRootsWide (float* x, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        WideFloats v;
        std::memcpy (&v, x + i, sizeof (v));
        v = (WideFloats) __builtin_ia32_sqrtps256 ((__v8sf) v);
        std::memcpy (x + i, &v, sizeof (v));
    }
    for (; i < n; ++i)
        x[i] = std::sqrt (x[i]);
}

void squareRoots (float* x, int n, bool fourAtATime) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    if (fourAtATime)
        for (; i + 4 <= n; i += 4)
        {
            Floats v;
            std::memcpy (&v, x + i, sizeof (v));
            v = (Floats) __builtin_ia32_sqrtps ((__v4sf) v);
            std::memcpy (x + i, &v, sizeof (v));
        }
#else
    juce::ignoreUnused (fourAtATime);
#endif
    for (; i < n; ++i)
        x[i] = std::sqrt (x[i]);
}

/** The detector's level of each sample: the largest magnitude of its window, or the square root of its mean
    square (which `level` holds on the way in). */
void windowLevelsOf (const float* runs, float* level, int n, int size, bool peak) noexcept
{
    const auto simd = allowedSimdLevel();
    if (peak)
    {
        if (simd >= SimdLevel::avx)
            windowPeaksWide (runs, level, n, size);
        else if (simd >= SimdLevel::sse2)
            windowPeaks<Floats> (runs, level, n, size);
        else
            windowPeaks<OneFloat> (runs, level, n, size);
    }
    else
    {
        if (simd >= SimdLevel::avx)
            squareRootsWide (level, n);
        else
            squareRoots (level, n, simd >= SimdLevel::sse2);
    }
}

/** Square roots of F's lanes (IEEE square roots, exact to the rounding in every width). */
QUINTARA_INLINE OneFloat rootsOf (OneFloat x) noexcept
{
    return OneFloat{std::sqrt (x[0])};
}

QUINTARA_INLINE Floats rootsOf (Floats x) noexcept
{
#if defined(__SSE2__)
    return (Floats) __builtin_ia32_sqrtps ((__v4sf) x);
#else
    return Floats{std::sqrt (x[0]), std::sqrt (x[1]), std::sqrt (x[2]), std::sqrt (x[3])};
#endif
}

/** In halves: this is inlined where AVX may not be the target, and the halves' instructions are the same. */
QUINTARA_INLINE WideFloats rootsOf (WideFloats x) noexcept
{
    const Floats low = rootsOf (Floats{x[0], x[1], x[2], x[3]});
    const Floats high = rootsOf (Floats{x[4], x[5], x[6], x[7]});
    return WideFloats{low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]};
}

/** The automatic release, F's lanes at a time: each sample's coefficient follows its window's crest factor (peak
    over RMS). `level` holds each sample's mean square on the way in and leaves with its RMS, or its peak; `fall`
    gets the coefficients. Each lane is worked out exactly as the sample alone would be. */
template <typename F>
QUINTARA_INLINE F lanesFrom (const float* x, int count) noexcept
{
    F v = splat<F> (0.0f);
    if (count == (int) (sizeof (F) / sizeof (float)))
        std::memcpy (&v, x, sizeof (v));
    else
        std::memcpy (&v, x, sizeof (float) * (size_t) count);
    return v;
}

template <typename F>
QUINTARA_INLINE void lanesTo (float* x, F v, int count) noexcept
{
    if (count == (int) (sizeof (F) / sizeof (float)))
        std::memcpy (x, &v, sizeof (v));
    else
        std::memcpy (x, &v, sizeof (float) * (size_t) count);
}

/** The automatic release of `count` samples (F's lanes, or fewer at the block's end): each sample's coefficient
    follows its window's crest factor (peak over RMS). `level` holds each sample's mean square on the way in and
    leaves with its RMS, or its peak; `fall` gets the coefficients. Each lane is worked out exactly as the sample
    alone would be. */
template <typename F>
QUINTARA_INLINE void automaticReleaseLanes (const float* runs, float* level, float* fall, int count, int size,
                                            float release, float msPerSample, bool usePeak) noexcept
{
    constexpr int lanes = (int) (sizeof (F) / sizeof (float));
    using I = decltype (F{} < F{});
    const F meanSquare = lanesFrom<F> (level, count);
    F peak = splat<F> (0.0f);
    for (int k = 1; k <= size; ++k)
    {
        const F x = lanesFrom<F> (runs + k, count);
        peak = pick (peak < x, x, peak);
    }
    const F rms = rootsOf (meanSquare);
    const I sounding = rms > 0.0f;
    // e^(-1000 / (crest rate)): the crest factor is at least 20 (the peak is never below the RMS), so the
    // exponent is a few thousandths at most, where four terms of the series are exact in floats; the rare
    // larger one (a low rate, or a peak of nothing) takes the library's exponential.
    F crest = (20.0f * peak) / pick (sounding, rms, splat<F> (1.0f));
    crest = pick (crest < 5000.0f, crest, splat<F> (5000.0f));
    const F x = pick (crest < 0.005f, splat<F> (-200.0f * msPerSample), splat<F> (-msPerSample) / crest);
    F coefficient = 1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6.0f + x * (1.0f / 24.0f))));
    const I outOfSeries = sounding & ~(x > -0.004f);
    for (int k = 0; k < lanes; ++k)
        if (outOfSeries[k] != 0)
            coefficient[k] = std::exp (x[k]);
    lanesTo (fall, pick (sounding, coefficient, splat<F> (release)), count);
    lanesTo (level, usePeak ? peak : rms, count);
}

template <typename F>
QUINTARA_INLINE void automaticReleases (const float* runs, float* level, float* fall, int n, int size, float release,
                                        float msPerSample, bool usePeak) noexcept
{
    constexpr int lanes = (int) (sizeof (F) / sizeof (float));
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        automaticReleaseLanes<F> (runs + i, level + i, fall + i, lanes, size, release, msPerSample, usePeak);
    if (i < n)
        automaticReleaseLanes<F> (runs + i, level + i, fall + i, n - i, size, release, msPerSample, usePeak);
}

__attribute__ ((target ("avx"))) void automaticReleasesWide (const float* runs, float* level, float* fall, int n, int size,
                                                             float release, float msPerSample, bool usePeak) noexcept
{
    automaticReleases<WideFloats> (runs, level, fall, n, size, release, msPerSample, usePeak);
}

void automaticReleasesOf (const float* runs, float* level, float* fall, int n, int size, float release,
                          float msPerSample, bool usePeak) noexcept
{
    const auto simd = allowedSimdLevel();
    if (simd >= SimdLevel::avx)
        automaticReleasesWide (runs, level, fall, n, size, release, msPerSample, usePeak);
    else if (simd >= SimdLevel::sse2)
        automaticReleases<Floats> (runs, level, fall, n, size, release, msPerSample, usePeak);
    else
        automaticReleases<OneFloat> (runs, level, fall, n, size, release, msPerSample, usePeak);
}

/** Collects single values for a queue and hands them over together: one write per block instead of one per
    value (a full queue keeps the values that fit, in order, either way). */
struct QueueBatch
{
    explicit QueueBatch (LockFreeQueue& q) noexcept : queue (q) {}
    ~QueueBatch() { flush(); }

    void add (float value) noexcept
    {
        values[(size_t) count++] = value;
        if (count == (int) values.size())
            flush();
    }

    void flush() noexcept
    {
        if (count > 0)
            queue.writeTo (values.data(), count);
        count = 0;
    }

    LockFreeQueue& queue;
    std::array<float, 64> values;
    int count = 0;
};
} // namespace

//==================================================================================================
void CopyFromCircularBuffer (juce::AudioBuffer<float>* dest, juce::AudioBuffer<float>* ring, int readPos,
                             float startGain, float endGain)
{
    if (dest == nullptr || ring == nullptr)
        return;
    const int ringLength = ring->getNumSamples();
    const int channels = juce::jmin (dest->getNumChannels(), ring->getNumChannels());
    if (readPos < 0 || readPos >= ringLength || channels < 1)
        return;

    const int n = juce::jmin (dest->getNumSamples(), ringLength);
    if (n <= 0)
        return;

    if (readPos + n <= ringLength)
    {
        for (int c = 0; c < channels; ++c)
            dest->copyFromWithRamp (c, 0, ring->getReadPointer (c, readPos), n, startGain, endGain);
        return;
    }

    const int first = ringLength - readPos;
    const int second = n - first;
    const float midGain = startGain + (endGain - startGain) * (float) first / (float) n;
    for (int c = 0; c < channels; ++c)
    {
        dest->copyFromWithRamp (c, 0, ring->getReadPointer (c, readPos), first, startGain, midGain);
        dest->copyFromWithRamp (c, first, ring->getReadPointer (c, 0), second, midGain, endGain);
    }
}

//==================================================================================================
void LatencyReporter::request (int samples)
{
    const bool same = wanted.exchange (samples) == samples;
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // A request of the same value from another thread may still wait for the message thread: this
        // one reports it now, so that a host reading the latency after a prepare reads what plays.
        reporter.cancel();
        if (processor.getLatencySamples() != samples)
            processor.setLatencySamples (samples);
    }
    else if (! same)
    {
        reporter.request();
    }
}

void LatencyReporter::report()
{
    const int samples = wanted.load();
    if (samples >= 0 && samples != processor.getLatencySamples())
        processor.setLatencySamples (samples);
}

//==================================================================================================
void CompressorProcessor::DetectorWindow::setSize (int samples) noexcept
{
    samples = juce::jlimit (1, capacity, samples);
    if (samples == size)
        return;
    size = samples;
    write = 0;
    sumOfSquares = 0.0;
    magnitudes.fill (0.0f);
}

void CompressorProcessor::DetectorWindow::add (float x) noexcept
{
    const float m = std::abs (x);
    const float old = magnitudes[(size_t) write];
    sumOfSquares += (double) m * m - (double) old * old;
    if (sumOfSquares < 1.0e-20)
        sumOfSquares = 0.0;
    magnitudes[(size_t) write] = m;
    write = write + 1 >= size ? 0 : write + 1;
}

float CompressorProcessor::DetectorWindow::rms() const noexcept
{
    return (float) std::sqrt (sumOfSquares / size);
}

float CompressorProcessor::DetectorWindow::peak() const noexcept
{
    // Four running maxima side by side (the largest is the same whichever order they are taken in).
    const float* m = magnitudes.data();
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
    int i = 0;
    for (; i + 4 <= size; i += 4)
    {
        p0 = juce::jmax (p0, m[i]);
        p1 = juce::jmax (p1, m[i + 1]);
        p2 = juce::jmax (p2, m[i + 2]);
        p3 = juce::jmax (p3, m[i + 3]);
    }
    for (; i < size; ++i)
        p0 = juce::jmax (p0, m[i]);
    return juce::jmax (juce::jmax (p0, p1), juce::jmax (p2, p3));
}

//==================================================================================================
CompressorProcessor::CompressorProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
{
    pluginType = internalType;
    detectorEQ.loadsDefaultPreset = false;
    detectorEQ.setDetectorUse (true);
    // Nobody watches the detector's own levels.
    detectorEQ.inNode.setMetering (false);
    detectorEQ.outNode.setMetering (false);

    params.add (new MidiParam ({}, enabledParam));
    params.add (new MidiParam ({}, mixParam));
    mixParam.setParamValue (100.0f);

    auto add = [this] (const char* id, const char* shownName, float low, float high, const char* units, float value,
                       float byDefault)
    {
        auto* p = params.add (new MidiParam (id, juce::NormalisableRange<float> (low, high)));
        if (shownName != nullptr)
            p->setName (shownName);
        if (units != nullptr)
            p->setUnits (units);
        p->setDefaultValue (byDefault, false);
        p->setParamValue (value);
        return p;
    };
    auto toggle = [&] (const char* id, const char* shownName, float byDefault, juce::uint32 colour)
    {
        auto* p = add (id, shownName, 0.0f, 1.0f, nullptr, 0.0f, byDefault);
        p->getParam()->integerSteps = true;
        p->buttonMode = 1;
        if (colour != 0)
            p->getParam()->setColor (juce::Colour (colour), false);
        return p;
    };

    add ("PreGain", "Pre", 0.0f, 20.0f, "dB", 0.0f, 0.0f);
    add ("Threshold", nullptr, -60.0f, 0.0f, "dB", -15.0f, -12.0f);
    add ("Ratio", nullptr, 0.1f, 1.0f, nullptr, 0.5f, 0.1f);
    add ("Attack", nullptr, 0.01f, 400.0f, "ms", 1.0f, 5.0f)->setSkewFactor (0.1);
    add ("Release", nullptr, 0.1f, 5000.0f, "ms", 50.0f, 100.0f)->setSkewFactorFromMidPoint (500.0);
    add ("Knee", nullptr, 0.0f, 1.0f, nullptr, 0.5f, 0.5f);
    add ("Lookahead", nullptr, 0.0f, maxLookaheadMs, "ms", 0.0f, 0.0f);
    add ("PostGain", "Post", -80.0f, 24.0f, "dB", 0.0f, 0.0f)->setSkewFactorFromMidPoint (0.0);
    toggle ("AutoMakeup", "Auto", 0.0f, 0xff800080);

    auto* sidechain = toggle ("Sidechain", nullptr, 0.0f, 0);
    juce::Path icon;
    icon.startNewSubPath (0.0f, 0.0f);
    icon.startNewSubPath (20.0f, 20.0f);
    icon.addArrow ({10.0f, 0.0f, 10.0f, 20.0f}, 1.0f, 5.0f, 4.0f);
    juce::Path onIcon (icon);
    onIcon.addLineSegment ({22.0f, 0.0f, 22.0f, 6.0f}, 1.0f);
    onIcon.addArrow ({22.0f, 6.0f, 14.0f, 10.0f}, 1.0f, 5.0f, 4.0f);
    sidechain->getParam()->setIconPath (icon);
    sidechain->getParam()->setOnIconPath (onIcon);

    add ("Mid Side Mode", nullptr, 0.0f, 4.0f, nullptr, 0.0f, 0.0f)->getParam()->integerSteps = true;
    add ("Stereo Link", nullptr, 0.0f, 100.0f, "%", 0.0f, 0.0f);
    toggle ("AutoRelease", "Auto", 0.0f, 0xff800080);
    toggle ("Use Peak", "Peak", 1.0f, 0xfff5f5f5);
    add ("Soft Clip", nullptr, 0.0f, 100.0f, "%", 0.0f, 0.0f)->getParam()->setColor (juce::Colour (0xffffff00), false);
    add ("Saturation", nullptr, 0.0f, 100.0f, "%", 0.0f, 0.0f);
    add ("TanH Saturation", nullptr, 0.0f, 100.0f, "%", 0.0f, 0.0f);
    for (int i : {softClipIndex, saturationIndex, tanhSaturationIndex})
        params[i]->setEnabled (false);

    params.add (new MidiParam ("Enable EQ", detectorEQ.enabledParam));

    jassert (params.size() == numParameters);
    params[thresholdIndex]->setParamValue (-15.0f);
    initParams();
}

CompressorProcessor::~CompressorProcessor() = default;

bool CompressorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (in != layouts.getMainOutputChannelSet() || in.isDisabled() || in.size() > 2)
        return false;
    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        return side.isDisabled() || side.size() <= 2;
    }
    return true;
}

juce::Component* CompressorProcessor::createNativeUI()
{
    return new CompressorUI (this);
}

juce::Component* CompressorProcessor::createGraph()
{
    return new DynamicsCurveGraph (this);
}

void CompressorProcessor::leaveOutOwnEditorsDisplays() noexcept
{
    keepsOwnEditorsDisplays = false;
    detectorEQ.runsAnalysers = false;
}

void CompressorProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    detectorEQ.setPlayHead (newPlayHead);
}

double CompressorProcessor::sharedRate() const
{
    // The instance's rate: another instance of the process may run at another.
    return getProcessingRate();
}

float CompressorProcessor::paramValue (int index) const
{
    return params.getUnchecked (index)->getParamValue();
}

bool CompressorProcessor::transportPlaying() const
{
    if (auto position = getInstancePlayHead().getPosition())
        return position->getIsPlaying();
    return false;
}

int CompressorProcessor::getLookaheadSamples() const
{
    const double rate = sharedRate();
    if (!(rate > 0.0))
        return 0;
    const float ms = juce::jlimit (0.0f, maxLookaheadMs, paramValue (lookaheadIndex));
    return (int) (rate * ms / 1000.0);
}

//==================================================================================================
void CompressorProcessor::sizeBuffers (int block)
{
    block = juce::jmax (1, block);
    for (auto* b : {&detectorBuffer, &delayedInput, &midSideBuffer, &envelopeBuffer, &releaseCoefficients})
        b->setSize (2, block, false, true, true);
    windowRuns.setSize (2, DetectorWindow::capacity + block, false, true, true);
    for (auto& gains : gainArrays)
    {
        gains.ensureStorageAllocated (block);
        gains.resize (block);
    }

    // A block with the side-chain has four channels: the base's copies of it get room for them here, so that
    // the first such block does not allocate on the audio thread.
    for (auto* b : {&workBuffer, &dryBuffer})
    {
        const int channels = b->getNumChannels(), samples = b->getNumSamples();
        b->setSize (4, samples, true, true, true);
        b->setSize (channels, samples, true, true, true);
    }
}

void CompressorProcessor::prepareToPlay_internal (double rate, int block)
{
    const int ringLength = juce::jmax (1, (int) (rate * ringSeconds));
    if (lookaheadBuffer.getNumChannels() != 2 || lookaheadBuffer.getNumSamples() != ringLength)
    {
        lookaheadBuffer.setSize (2, ringLength);
        clearTouchingEveryPage (lookaheadBuffer);
        lookaheadWritePos = 0;
    }

    detectorEQ.prepareToPlay (rate, block);
    sizeBuffers (block);

    for (auto& window : detectorLevels)
        window.setSize ((int) (getSampleRate() / 10000.0));
    const int longestMeterWindow = 2 * (int) std::ceil (rate / minHistoryRate);
    inputMeter.reserve (longestMeterWindow);
    outputMeter.reserve (longestMeterWindow);

    // The make-up starts where it stands: no fade-in from silence after a prepare.
    makeupGain.reset ((int) std::floor (rate * 0.2));
    const float manual = dbToGainOrSilence (paramValue (postGainIndex));
    const bool automatic = paramValue (autoMakeupIndex) >= 0.5f;
    makeupGain.setCurrentAndTargetValue (automatic ? juce::jmax (1.0f, makeupGain.getTargetValue()) : manual);

    latencyReporter.request (getLookaheadSamples());
}

void CompressorProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (enabledParam.getParamValue() == 0.0f)
        return;

    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (n <= 0 || channels <= 0)
        return;

    // Longer blocks than prepared (a direct call) are run in pieces, so nothing is allocated.
    const int longest = juce::jmin (gainArrays[0].size(), lookaheadBuffer.getNumSamples() / 2);
    if (longest <= 0)
        return;
    if (processInPieces (buffer, longest, [&] (juce::AudioBuffer<float>& piece) { processBlock_internal (piece, midi); }))
        return;

    const bool sidechain = channels >= 4 && paramValue (sidechainIndex) >= 0.5f;
    const int d0 = sidechain ? 2 : 0;
    const int d1 = sidechain ? 3 : juce::jmin (1, channels - 1);
    const bool midSide = useMidSideMode.load();
    // The level histories are kept while the transport plays, where an editor can show them.
    const bool playing = transportPlaying() && keepsOwnEditorsDisplays;

    // The input's levels serve the automatic make-up alone.
    const bool autoMakeup = paramValue (autoMakeupIndex) >= 0.5f;
    if (autoMakeup)
    {
        inputRMS[0] = blockRms (buffer, d0, n);
        inputRMS[1] = d1 == d0 ? inputRMS[0] : blockRms (buffer, d1, n);
        mainInputRMS = d0 == 0 ? inputRMS[0] : blockRms (buffer, 0, n);
    }

    const float preGain = dbToGainOrSilence (paramValue (preGainIndex));
    preGainSmoother.setCurrentAndTargetValue (preGain);
    if (preGain != 1.0f)
        buffer.applyGain (preGain);

    CopyToCircularBuffer (&lookaheadBuffer, lookaheadWritePos % lookaheadBuffer.getNumSamples(), &buffer, 1.0f, 1.0f);

    // The detector signal: mid and side, or the two channels drawn together by the stereo link.
    detectorBuffer.setSize (2, n, false, false, true);
    {
        const float* a = buffer.getReadPointer (d0);
        const float* b = buffer.getReadPointer (d1);
        float* out0 = detectorBuffer.getWritePointer (0);
        float* out1 = detectorBuffer.getWritePointer (1);
        const float spread = midSide ? 1.0f : 1.0f - paramValue (stereoLinkIndex) / 100.0f;
        for (int i = 0; i < n; ++i)
        {
            const float mid = 0.5f * (b[i] + a[i]);
            const float side = 0.5f * (b[i] - a[i]);
            if (midSide)
            {
                out0[i] = mid;
                out1[i] = side;
            }
            else
            {
                out0[i] = mid - spread * side;
                out1[i] = mid + spread * side;
            }
        }
    }

    if (paramValue (enableEqIndex) >= 0.5f)
        detectorEQ.processBlock (detectorBuffer, midi);

    // Gains of exactly 1 leave a channel as it is: it is not multiplied.
    const int acting = calculateGainArray (detectorBuffer);

    const int ringLength = lookaheadBuffer.getNumSamples();
    const int delay = juce::jlimit (0, juce::jmax (0, ringLength - n), getLookaheadSamples());
    const int readPos = (lookaheadWritePos + ringLength - delay) % ringLength;
    // Without a look-ahead the ring gives back what was just written into it: the block as it is.
    if (delay > 0)
        CopyFromCircularBuffer (&buffer, &lookaheadBuffer, readPos, 1.0f, 1.0f);

    const int left = 0, right = juce::jmin (1, channels - 1);
    if (midSide)
    {
        midSideBuffer.setSize (2, n, false, false, true);
        const float* l = buffer.getReadPointer (left);
        const float* r = buffer.getReadPointer (right);
        float* mid = midSideBuffer.getWritePointer (0);
        float* side = midSideBuffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            mid[i] = 0.5f * (l[i] + r[i]);
            side[i] = 0.5f * (r[i] - l[i]);
        }
    }

    if (playing)
    {
        delayedInput.setSize (2, n, false, false, true);
        CopyFromCircularBuffer (&delayedInput, &lookaheadBuffer, readPos, 1.0f, 1.0f);
    }

    lookaheadWritePos = (lookaheadWritePos + n) % ringLength;

    // The gains.
    if (midSide)
    {
        float* mid = midSideBuffer.getWritePointer (0);
        float* side = midSideBuffer.getWritePointer (1);
        const int midBy = midCompBy.load(), sideBy = sideCompBy.load();
        if ((midBy == 0 || midBy == 1) && (acting & (1 << midBy)) != 0)
            juce::FloatVectorOperations::multiply (mid, gainArrays[(size_t) midBy].getRawDataPointer(), n);
        if ((sideBy == 0 || sideBy == 1) && (acting & (1 << sideBy)) != 0)
            juce::FloatVectorOperations::multiply (side, gainArrays[(size_t) sideBy].getRawDataPointer(), n);
        float* l = buffer.getWritePointer (left);
        float* r = right != left ? buffer.getWritePointer (right) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            l[i] = mid[i] - side[i];
            if (r != nullptr)
                r[i] = mid[i] + side[i];
        }
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            if ((acting & (1 << (c % 2))) != 0)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), gainArrays[(size_t) (c % 2)].getRawDataPointer(), n);
    }

    // Level histories, only while the transport plays: the meters take the block in runs that end where a
    // value is due.
    if (playing)
    {
        const float rate = (float) (sharedRate() > 0.0 ? sharedRate() : getSampleRate());
        const int period = juce::jmax (1, (int) (rate / juce::jmax (minHistoryRate, historyRate.load())));
        inputMeter.setWinSizeWithinCapacity (2 * period);
        outputMeter.setWinSizeWithinCapacity (2 * period);

        midSideBuffer.setSize (2, n, false, false, true);
        float* inLevel = midSideBuffer.getWritePointer (0);
        float* outLevel = midSideBuffer.getWritePointer (1);
        const float* a0 = delayedInput.getReadPointer (0);
        const float* a1 = delayedInput.getReadPointer (1);
        const float* y0 = buffer.getReadPointer (left);
        const float* y1 = buffer.getReadPointer (right);
        for (int i = 0; i < n; ++i)
        {
            inLevel[i] = 0.5f * (std::abs (a0[i]) + std::abs (a1[i]));
            outLevel[i] = 0.5f * (std::abs (y0[i]) + std::abs (y1[i]));
        }

        meterCounter %= period;
        for (int i = 0; i < n;)
        {
            const int untilDue = (period - meterCounter) % period; // samples after this one until a value is due
            const int run = juce::jmin (n - i, untilDue + 1);
            inputMeter.addSamples (inLevel + i, run);
            outputMeter.addSamples (outLevel + i, run);
            if (run == untilDue + 1)
            {
                writeValue (*inputLevelQueue, juce::jlimit (-60.0f, 20.0f, levelDb (inputMeter.getCurrentRMS())));
                writeValue (*outputLevelQueue, juce::jlimit (-60.0f, 20.0f, levelDb (outputMeter.getCurrentRMS())));
            }
            meterCounter = (meterCounter + run) % period;
            i += run;
        }
    }

    // Make-up gain: the manual "PostGain", or half the level change of the block in dB restored (bounded, and
    // left as it was when the output is too quiet to measure).
    float makeupTarget = makeupGain.getTargetValue();
    if (! autoMakeup)
    {
        makeupTarget = dbToGainOrSilence (paramValue (postGainIndex));
    }
    else
    {
        const float out = blockRms (buffer, 0, n);
        if (out >= minAutoMakeupLevel && mainInputRMS > 0.0f)
            makeupTarget = juce::jmin (std::sqrt (mainInputRMS / out), juce::Decibels::decibelsToGain (maxAutoMakeupDb));
    }
    makeupGain.setTargetValue (makeupTarget);
    const float startGain = makeupGain.getCurrentValue();
    const float endGain = makeupGain.skip (n);
    if (!(startGain == 1.0f && endGain == 1.0f))
        for (int c = 0; c < channels; ++c)
            buffer.applyGainRamp (c, 0, n, startGain, endGain);

    if (audition.load())
        for (int c = 0; c < juce::jmin (2, channels); ++c)
            buffer.copyFrom (c, 0, detectorBuffer, c, 0, n);
}

//==================================================================================================
CompressorProcessor::Curve CompressorProcessor::makeCurve (CompressorMode m, float threshold, float ratio, float knee) noexcept
{
    const float f = knee * 24.0f;
    Curve c{threshold, ratio, f, threshold - f, threshold + f};
    switch (m)
    {
        case CompressDown:
            c.kneeEnd = threshold + f + ratio * f;
            break;
        case CompressUp:
            c.kneeStart = threshold - f - ratio * f;
            break;
        case ExpandDown:
            c.kneeStart = threshold - f + ratio * f;
            break;
        case ExpandUp:
            c.kneeEnd = threshold + f - ratio * f;
            break;
    }
    return c;
}

float CompressorProcessor::getGainTargetFast (float level, float threshold, float ratio, float knee, float kneeStart,
                                              float kneeEnd) const
{
    return attenuationOf (mode.load(), level, Curve{threshold, ratio, knee, kneeStart, kneeEnd});
}

float CompressorProcessor::getGainTargetFor (float linearLevel) const
{
    const auto m = mode.load();
    const auto c = makeCurve (m, paramValue (thresholdIndex), paramValue (ratioIndex), paramValue (kneeIndex));
    const float l = linearLevel > 0.0f ? juce::jmax (silenceDb, 20.0f * std::log10 (linearLevel)) : silenceDb;
    return getGainTargetFast (l, c.threshold, c.ratio, c.knee, c.kneeStart, c.kneeEnd);
}

int CompressorProcessor::calculateGainArray (juce::AudioBuffer<float>& detector)
{
    const int n = detector.getNumSamples();
    const int channels = detector.getNumChannels();
    if (n <= 0 || channels <= 0)
        return 0;

    double rate = sharedRate();
    if (!(rate > 0.0))
        rate = getSampleRate();

    const auto m = mode.load();
    const auto curve = makeCurve (m, paramValue (thresholdIndex), paramValue (ratioIndex), paramValue (kneeIndex));
    const float attack = (float) std::exp (-1000.0 / (rate * juce::jmax (0.01f, paramValue (attackIndex))));
    const float release = (float) std::exp (-1000.0 / (rate * juce::jmax (0.1f, paramValue (releaseIndex))));
    const float link = paramValue (stereoLinkIndex) / 100.0f;
    const bool linked = link > 0.0f && channels >= 2 && !useMidSideMode.load();
    const bool usePeak = paramValue (usePeakIndex) >= 0.5f;
    const bool autoRelease = paramValue (autoReleaseIndex) >= 0.5f;
    const bool attackOnRise = m == CompressDown || m == ExpandUp;
    // The envelope levels beyond which the curve cannot act (below the knee for the modes that act above the
    // threshold, above it for the others).
    const float reach = curve.knee > 0.1f ? curve.knee - 0.1f : 0.0f;
    const float quietEdge = std::pow (10.0f, (curve.threshold - reach) / 20.0f);
    const float loudEdge = std::pow (10.0f, (curve.threshold + reach) / 20.0f);
    const int window = (int) (getSampleRate() / 10000.0);

    const float perSecond = juce::jmax (minHistoryRate, historyRate.load());
    const float u = (float) rate / perSecond;
    const int historyPeriod = juce::jmax (1, (int) u);
    const float keep = (u - 1.0f) / u, take = 1.0f / u;
    const bool playing = transportPlaying() && keepsOwnEditorsDisplays;
    float shownGain = gainEnvelope.load (std::memory_order_relaxed);

    // The history's counters run without a division a sample: historyCounter counts to historyPeriod, and
    // envelopeCountdown says how far it is from its next multiple of 20.
    historyCounter %= historyPeriod;
    int envelopeCountdown = historyCounter % 20 == 0 ? 20 : 20 - historyCounter % 20;

    const float* first = detector.getReadPointer (0);
    const float* second = detector.getReadPointer (juce::jmin (1, channels - 1));
    for (auto& gains : gainArrays)
        if (gains.size() < n)
            gains.resize (n);
    envelopeBuffer.setSize (2, n, false, false, true);

    // The detector's level of every sample first, channel by channel, from its window: the window's magnitudes,
    // oldest first, run on into the block's, so that the window of sample i is the run ending at size + i.
    const int size = juce::jlimit (1, DetectorWindow::capacity, window);
    for (auto& level : detectorLevels)
        level.setSize (size);
    if (windowRuns.getNumSamples() < size + n)
        windowRuns.setSize (2, size + n, false, false, true);
    if (releaseCoefficients.getNumSamples() < n)
        releaseCoefficients.setSize (2, n, false, false, true);
    float* runs[2] = {windowRuns.getWritePointer (0), windowRuns.getWritePointer (1)};
    float* envelopeOut[2] = {envelopeBuffer.getWritePointer (0), envelopeBuffer.getWritePointer (1)};
    for (int c = 0; c < 2; ++c)
    {
        const auto& level = detectorLevels[(size_t) c];
        for (int k = 0; k < size; ++k)
            runs[c][k] = level.magnitudes[(size_t) ((level.write + k) % size)];
        const float* x = c == 0 ? first : second;
        float* magnitude = runs[c] + size;
        if (linked)
            for (int i = 0; i < n; ++i)
                magnitude[i] = std::abs (x[i] * (1.0f - link) + link * juce::jmax (std::abs (first[i]), std::abs (second[i])));
        else
            for (int i = 0; i < n; ++i)
                magnitude[i] = std::abs (x[i]);
    }

    // The windows' sums of squares, both channels in one pass (each is a chain of additions; side by side they
    // overlap), each sample's mean square left where its level goes.
    const bool needsRms = ! usePeak || autoRelease;
    if (needsRms)
    {
        const double perSample = 1.0 / size;
        double sums[2] = {detectorLevels[0].sumOfSquares, detectorLevels[1].sumOfSquares};
        const float* in0 = runs[0] + size;
        const float* in1 = runs[1] + size;
        for (int i = 0; i < n; ++i)
        {
            sums[0] += (double) in0[i] * in0[i] - (double) runs[0][i] * runs[0][i];
            sums[1] += (double) in1[i] * in1[i] - (double) runs[1][i] * runs[1][i];
            sums[0] = sums[0] < 1.0e-20 ? 0.0 : sums[0];
            sums[1] = sums[1] < 1.0e-20 ? 0.0 : sums[1];
            envelopeOut[0][i] = (float) (sums[0] * perSample);
            envelopeOut[1][i] = (float) (sums[1] * perSample);
        }
        detectorLevels[0].sumOfSquares = sums[0];
        detectorLevels[1].sumOfSquares = sums[1];
    }

    for (int c = 0; c < 2; ++c)
    {
        float* p = envelopeOut[c];
        if (autoRelease)
        {
            // The release follows each sample's crest factor (peak over RMS).
            automaticReleasesOf (runs[c], p, releaseCoefficients.getWritePointer (c), n, size, release,
                                 (float) (1000.0 / rate), usePeak);
        }
        else
        {
            windowLevelsOf (runs[c], p, n, size, usePeak);
        }

        // The window keeps its last samples, oldest first.
        auto& level = detectorLevels[(size_t) c];
        std::copy (runs[c] + n, runs[c] + n + size, level.magnitudes.begin());
        level.write = 0;
    }

    // The envelopes, both channels side by side in one register (each lane exactly as one channel alone). The
    // smallest values are let go to zero once a block: a level that low is silence to the gain computer either way.
    {
        Floats e{envelopes[0], envelopes[1], 0.0f, 0.0f};
        const Floats towards = splat<Floats> (attack);
        Floats away = splat<Floats> (release);
        const float* fall0 = releaseCoefficients.getReadPointer (0);
        const float* fall1 = releaseCoefficients.getReadPointer (1);
        float* out0 = envelopeOut[0];
        float* out1 = envelopeOut[1];
        for (int i = 0; i < n; ++i)
        {
            const Floats p{out0[i], out1[i], 0.0f, 0.0f};
            if (autoRelease)
                away = Floats{fall0[i], fall1[i], 0.0f, 0.0f};
            const auto rising = attackOnRise ? p > e : p < e;
            e = p + pick (rising, towards, away) * (e - p);
            out0[i] = e[0];
            out1[i] = e[1];
        }
        for (int c = 0; c < 2; ++c)
            envelopes[(size_t) c] = e[c] < 1.0e-20f ? 0.0f : e[c];
    }

    // The gains from the envelopes, several samples at a time.
    const GainLaw<decltype (curve)> law{m, curve, attackOnRise, quietEdge, loudEdge};
    int acting = 0;
    for (int c = 0; c < 2; ++c)
        if (gainsFromEnvelopesOf (envelopeOut[c], gainArrays[(size_t) c].getRawDataPointer(), n, law))
            acting |= 1 << c;

    // The histories the graphs show, from the first channel: the transfer curve's trail every 20 samples (and at
    // each history step), the smoothed gain at each history step while playing.
    const float* e0 = envelopeOut[0];
    const float* g0 = gainArrays[0].getRawDataPointer();
    QueueBatch shownGains (*gainQueue), shownEnvelopes (*envelopeQueue), shownOutputs (*envelopeOutQueue);
    // A shown gain at 1 stays there through a block of gains of 1 when keeping and taking add up to 1 exactly;
    // one nobody shows is not kept. Then no sample needs visiting but those where a value is due.
    const bool shownStays = (acting & 1) == 0 && shownGain == 1.0f && keep * shownGain + take * 1.0f == 1.0f;
    if (shownStays || ! keepsOwnEditorsDisplays)
    {
        for (int i = 0; i < n;)
        {
            // The next sample where the history steps or the trail's countdown runs out.
            const int step = juce::jmin (historyPeriod - historyCounter, envelopeCountdown);
            if (i + step > n)
            {
                historyCounter += n - i;
                envelopeCountdown -= n - i;
                break;
            }
            i += step - 1;
            envelopeCountdown -= step;
            historyCounter += step;
            if (historyCounter == historyPeriod)
            {
                historyCounter = 0;
                envelopeCountdown = 0;
                if (playing)
                    shownGains.add (juce::jlimit (-60.0f, 60.0f, levelDb (shownGain)));
            }
            if (envelopeCountdown == 0)
            {
                envelopeCountdown = 20;
                shownEnvelopes.add (e0[i]);
                shownOutputs.add (e0[i] * g0[i]);
            }
            ++i;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float gain = g0[i];
            --envelopeCountdown;
            if (++historyCounter == historyPeriod)
            {
                historyCounter = 0;
                envelopeCountdown = 0;
            }
            shownGain = gain < shownGain ? gain : keep * shownGain + take * gain;
            if (historyCounter == 0 && playing)
                shownGains.add (juce::jlimit (-60.0f, 60.0f, levelDb (shownGain)));
            if (envelopeCountdown == 0)
            {
                envelopeCountdown = 20;
                shownEnvelopes.add (e0[i]);
                shownOutputs.add (e0[i] * gain);
            }
        }
    }
    gainEnvelope.store (shownGain, std::memory_order_relaxed);
    return acting;
}

//==================================================================================================
void CompressorProcessor::parameterValueChanged (int index, float value)
{
    if (!(sharedRate() > 0.0))
        return;
    InternalPlugin::parameterValueChanged (index, value);
    if (index == lookaheadIndex)
        latencyReporter.request (getLookaheadSamples());
    // Host automation arrives on the audio thread too, where nothing may be posted.
    sendChangeMessageFromAnyThread();
}

void CompressorProcessor::saveScene (juce::ValueTree tree)
{
    tree.setProperty ("compressorMode", (int) mode.load(), nullptr);
    tree.setProperty ("midCompBy", midCompBy.load(), nullptr);
    tree.setProperty ("sideCompBy", sideCompBy.load(), nullptr);
    tree.setProperty ("useMidSideMode", useMidSideMode.load(), nullptr);
    detectorEQ.saveScene (tree);

    // The detector equaliser's own controls are kept too, so that its bands come back as they were set.
    detectorEQ.ObjectWithParamArray::saveScene (tree.getOrCreateChildWithName ("detectorEQ", nullptr));
}

void CompressorProcessor::loadScene (juce::ValueTree tree)
{
    mode = (CompressorMode) juce::jlimit (0, 3, (int) tree.getProperty ("compressorMode"));
    midCompBy = (int) tree.getProperty ("midCompBy");
    sideCompBy = (int) tree.getProperty ("sideCompBy");
    useMidSideMode = (bool) tree.getProperty ("useMidSideMode");

    auto equaliser = tree.getChildWithName ("detectorEQ");
    if (equaliser.isValid())
        detectorEQ.ObjectWithParamArray::loadScene (equaliser);
    detectorEQ.loadScene (tree, equaliser);

    // Restoring a parameter switches it on: these have no effect yet and stay off.
    for (int i : {softClipIndex, saturationIndex, tanhSaturationIndex})
        params[i]->setEnabled (false);
    sendChangeMessage();
}
