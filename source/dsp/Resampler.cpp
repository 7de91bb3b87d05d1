#include "dsp/Resampler.h"

#include <cmath>

namespace
{
constexpr double lowSpeedFade = 0.01;
/** The filters are left out while the source's highest frequency stays below this share of their cutoff:
    two Butterworth stages take less than 0.05 dB off there, with a phase shift that is close to a delay. */
constexpr double bypassShareOfCutoff = 0.25;
/** Source samples after which the smoothing filters have forgotten their start: their slowest design (cutoff
    1/40 of the rate) decays by e in about 9 samples. */
constexpr int settlingLength = 512;

// Positions move by about one table length at most per step, so a subtraction nearly always wraps them;
// the division is only a fallback (integer % and fmod cost more than the rest of a sample's work).
int wrapIndex (int index, int length)
{
    if (index >= length)
    {
        index -= length;
        if (index >= length)
            index %= length;
    }
    else if (index < 0)
    {
        index += length;
        if (index < 0)
        {
            index %= length;
            if (index < 0)
                index += length;
        }
    }
    return index;
}

// std::floor and std::ceil are library calls on the baseline instruction set; these are exact wherever the
// result fits an int, which the index arithmetic below needs anyway.
double floorOf (double x)
{
    const auto truncated = (double) (long long) x;
    return truncated > x ? truncated - 1.0 : truncated;
}

double ceilOf (double x)
{
    const auto truncated = (double) (long long) x;
    return truncated < x ? truncated + 1.0 : truncated;
}

// The far cases of wrapPosition, apart from the near ones, which then inline into the read loops (a call
// there makes the compiler keep every value of the loop in memory).
double wrapPositionFar (double position, double length)
{
    if (position >= length)
    {
        position -= length;
        if (position >= length)
            position = std::fmod (position, length);
    }
    else if (position < 0.0)
    {
        position += length;
        if (position < 0.0)
        {
            position = std::fmod (position, length);
            if (position < 0.0)
                position += length;
        }
    }
    return position;
}

/** Linear interpolation that gives either sample exactly at a weight of 0 or 1. */
inline float interpolate (float a, float b, double t)
{
    return t == 0.0 ? a : (t == 1.0 ? b : a + (float) t * (b - a));
}

inline double wrapPosition (double position, double length)
{
    if (position >= 0.0 && position < length)
        return position;
    if (position >= length && position - length < length)
        return position - length;
    return wrapPositionFar (position, length);
}
} // namespace

SimpleResampler::SimpleResampler()
{
    // workBuffer and outputBuffer start with no room: their one user, resampleBuffer, runs off the audio thread and
    // sizes them to three periods of its table, more than any room given here. Every oscillator and LFO holds a
    // resampler for its tables, which a later instance takes ready-made from the first: 8 KB of room each was
    // memory every new instance took and none used.

    // Both smoothing stages exist from the start so that the first read on the audio thread allocates nothing.
    juce::dsp::ProcessSpec spec{nominalRate, 1024, 1};
    for (int i = 0; i < 2; ++i)
    {
        auto* filter = smoothingFilters.add (new juce::dsp::StateVariableTPTFilter<float>());
        filter->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        filter->prepare (spec);
        filter->setCutoffFrequency (cutoffFor (1.0));
    }
    for (auto& stage : stages)
        stage.setCutoff (cutoffFor (1.0), nominalRate);
}

SimpleResampler::~SimpleResampler() = default;

void SimpleResampler::LowpassStage::setCutoff (float cutoff, double sampleRate) noexcept
{
    // The coefficients as juce::dsp::StateVariableTPTFilter derives them at its default resonance. Its step,
    //   hp = h (x - (g + R2) s1 - s2),  bp = g hp + s1,  s1' = g hp + bp,  lp = g bp + s2,  s2' = g bp + lp,
    // is linear in x, s1 and s2; the products are expanded here once, in double.
    const double resonance = (double) static_cast<float> (1.0 / std::sqrt (2.0));
    const double g = std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
    const double r2 = 1.0 / resonance;
    const double h = 1.0 / (1.0 + r2 * g + g * g);
    const double k = g * h;

    // bp = k x + b1 s1 + b2 s2
    const double b1 = 1.0 - k * (g + r2), b2 = -k;
    s1x = (float) (2.0 * k);
    s11 = (float) (2.0 * b1 - 1.0);
    s12 = (float) (2.0 * b2);
    s2x = (float) (2.0 * g * k);
    s21 = (float) (2.0 * g * b1);
    s22 = (float) (1.0 + 2.0 * g * b2);
    yx = (float) (g * k);
    y1 = (float) (g * b1);
    y2 = (float) (1.0 + g * b2);
}

bool SimpleResampler::sourceNeedsFiltering() const noexcept
{
    // Above speed 1 the filters run on the source, below it on the output, where the source's content lies
    // at speed times its own frequency.
    const double content = (double) sourceBandwidth * juce::jmin (1.0, currentRatio > 0.0 ? currentRatio : 1.0);
    return ! (content <= bypassShareOfCutoff * cutoffFor (currentRatio > 0.0 ? currentRatio : 1.0) / nominalRate);
}

float SimpleResampler::cutoffFor (double speed)
{
    const double s = juce::jlimit (1.0e-4, 1.0e4, speed);
    const double c = s > 1.0 ? 0.5 / s : 0.5 * s;
    if (c < 0.025)
        return 1200.0f;
    return (float) (juce::jmin (c, 0.45) * nominalRate);
}

bool SimpleResampler::retarget (double speed)
{
    if (!std::isfinite (speed))
        return false;

    const auto mean = (float) ((currentRatio + speed) / 2.0);
    if (mean < 0.01f || std::abs (currentRatio - speed) < 0.05 * mean)
        return false;

    currentRatio = speed;
    const float cutoff = cutoffFor (speed);
    for (auto* filter : smoothingFilters)
        filter->setCutoffFrequency (cutoff);
    for (auto& stage : stages)
        stage.setCutoff (cutoff, nominalRate);
    sectionsStale = true;
    return true;
}

void SimpleResampler::designSections()
{
    filterDesign = juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderEllipticMethod (
        cutoffFor (currentRatio), nominalRate, 0.025f, -1.0f, -48.0f);

    // One filter per section of this design: sections left from an earlier, longer design must not keep running.
    sectionFilters.clear();
    for (auto* section : filterDesign)
        sectionFilters.add (new juce::dsp::IIR::Filter<float> (section));
    sectionsStale = false;
}

void SimpleResampler::refreshCoefficients (float speed)
{
    retarget (speed);
    if (sectionsStale && currentRatio > 0.0)
        designSections();
}

void SimpleResampler::reset (float value)
{
    previousIndex = nextIndex = 0;
    previousValue = nextValue = value;
    for (auto* filter : sectionFilters)
        filter->reset (value);
    for (auto* filter : smoothingFilters)
        filter->reset (value);
    for (auto& stage : stages)
        stage.reset (value);
    filteredPosition = 0;
}

float SimpleResampler::smooth (float x)
{
    return stages[1].process (stages[0].process (x));
}

void SimpleResampler::filterSample (float x)
{
    if (preFilterEnabled)
        smooth (x);
}

void SimpleResampler::preFilterUntil (int target, const float* source, int sourceLength, bool forward, bool wrap)
{
    if (!preFilterEnabled || filteredPosition == target || sourceLength <= 0 || source == nullptr)
        return;

    // The hot loop of a fast read: the states in locals, so that they stay in registers.
    const LowpassStage& first = stages[0];
    const LowpassStage& second = stages[1];
    float a1 = first.s1, a2 = first.s2, b1 = second.s1, b2 = second.s2;
    int position = filteredPosition;
    int lastIndex = previousIndex, newestIndex = nextIndex;
    float lastValue = previousValue, newestValue = nextValue;
    const int step = forward ? 1 : -1;

    // Bounded: with wrap every index is visited at most once before target, without wrap the walk stops at the
    // table's edge.
    for (int steps = 0; position != target && steps <= sourceLength; ++steps)
    {
        position += step;
        if (wrap)
            position = wrapIndex (position, sourceLength);
        else if (position < 0 || position >= sourceLength)
            break;

        lastIndex = newestIndex;
        lastValue = newestValue;
        newestIndex = position;
        newestValue = second.process (first.process (source[position], a1, a2), b1, b2);
    }

    stages[0].s1 = a1;
    stages[0].s2 = a2;
    stages[1].s1 = b1;
    stages[1].s2 = b2;
    filteredPosition = position;
    previousIndex = lastIndex;
    previousValue = lastValue;
    nextIndex = newestIndex;
    nextValue = newestValue;
}

double SimpleResampler::run (float* destination, const float* source, int n, double p, int count, const float* speeds,
                             float constantSpeed, bool wrap)
{
    if (count <= 0)
        return 0.0;
    if (n <= 0 || source == nullptr)
    {
        juce::FloatVectorOperations::clear (destination, count);
        double moved = 0.0;
        for (int i = 0; i < count; ++i)
            moved += speeds != nullptr ? speeds[i] : constantSpeed;
        return moved;
    }

    if (!std::isfinite (p))
        p = 0.0;
    if (!std::isfinite (constantSpeed))
        constantSpeed = 0.0f;
    if (wrap)
        p = wrapPosition (p, n);

    double moved = 0.0;
    float lastSpeed = constantSpeed;
    float fade = 1.0f;
    if (speeds == nullptr)
    {
        retarget (std::abs (constantSpeed));
        if (std::abs (constantSpeed) < lowSpeedFade)
            fade = (float) (std::abs (constantSpeed) / lowSpeedFade);
    }
    bool filtering = preFilterEnabled && sourceNeedsFiltering();
    // The speeds of a call are mostly equal: the design is only looked at again when one differs.
    float checkedSpeed = -1.0f;

    if (wrap && speeds != nullptr && !std::isnan (speeds[0]))
    {
        const float e = speeds[0];
        int equal = 0; // counted without an early exit, so that the loop vectorises
        for (int i = 0; i < count; ++i)
            equal += speeds[i] == e ? 1 : 0;
        if (equal == count && std::isfinite (e) && e >= 0.0f)
        {
            checkedSpeed = e;
            if (retarget (e))
                filtering = preFilterEnabled && sourceNeedsFiltering();
            fade = e < lowSpeedFade ? (float) (e / lowSpeedFade) : 1.0f;
            if (!filtering)
                return readForwardUnfiltered (destination, source, n, p, count, e, fade);
            if (e > fastThreshold && refreshPeriodicCache (source, n))
            {
                if (!readFromCache)
                    previousIndex = nextIndex = -1; // the remembered samples are not the cache's
                readFromCache = true;
                return readForwardUnfiltered (destination, periodicCache.data(), n, p, count, e, fade);
            }
        }
    }

    if (readFromCache)
    {
        // The filters stood still while the cache served: they start far enough behind the read position to
        // have settled when they reach it.
        readFromCache = false;
        filteredPosition = wrap ? wrapIndex ((int) p - settlingLength, n) : 0;
        previousIndex = nextIndex = -1;
    }

    for (int i = 0; i < count; ++i)
    {
        // A speed that is not a number would poison the position for good: it reads as standing still.
        const float e = speeds == nullptr ? constantSpeed : (std::isfinite (speeds[i]) ? speeds[i] : 0.0f);
        const float magnitude = std::abs (e);
        const bool forward = e >= 0.0f;
        lastSpeed = e;

        int i0, i1;
        double t;
        if (forward)
        {
            const double below = floorOf (p);
            i0 = (int) below;
            i1 = i0 + 1;
            t = p - below;
        }
        else
        {
            // Reading backwards the weight is the distance down from the upper index, so that an integer
            // position reads exactly its own sample.
            const double above = ceilOf (p);
            i0 = (int) above;
            i1 = i0 - 1;
            t = above - p;
        }

        if (wrap)
        {
            i0 = wrapIndex (i0, n);
            i1 = wrapIndex (i1, n);
        }
        else
        {
            i0 = juce::jlimit (0, n - 1, i0);
            i1 = juce::jlimit (0, n - 1, i1);
        }

        if (speeds != nullptr && magnitude != checkedSpeed)
        {
            checkedSpeed = magnitude;
            if (retarget (magnitude))
                filtering = preFilterEnabled && sourceNeedsFiltering();
            fade = magnitude < lowSpeedFade ? (float) (magnitude / lowSpeedFade) : 1.0f;
        }

        const bool filterSource = magnitude > fastThreshold && filtering;
        if (filterSource)
        {
            preFilterUntil (i1, source, n, forward, wrap);
        }
        else
        {
            filteredPosition = (int) p;
            if (i0 != previousIndex)
            {
                previousIndex = i0;
                previousValue = source[i0];
            }
            if (i1 != nextIndex)
            {
                nextIndex = i1;
                nextValue = source[i1];
            }
        }

        float v = interpolate (previousValue, nextValue, t) * fade;

        p += e;
        if (wrap)
            p = wrapPosition (p, n);

        if (!filterSource && filtering)
            v = smooth (v);

        destination[i] = v;
        moved += e;
    }

    if (std::abs (lastSpeed) > fastThreshold && filtering)
    {
        // Keep the filter ahead of the next call's first read.
        const int target = (int) (lastSpeed >= 0.0f ? std::ceil (p) : std::floor (p));
        if (filteredPosition != target)
            preFilterUntil (wrapIndex (target, n), source, n, lastSpeed >= 0.0f, wrap);
    }
    return speeds != nullptr ? moved : (double) count * constantSpeed;
}

void SimpleResampler::reservePeriodicCache (int maxLength)
{
    if (maxLength > (int) periodicCache.size())
        periodicCache.resize ((size_t) maxLength);
}

bool SimpleResampler::refreshPeriodicCache (const float* source, int n)
{
    if (n > (int) periodicCache.size() || n <= 0)
        return false;
    if (source == cachedSource && n == cachedLength && sourceSerial == cachedSerial && currentRatio == cachedRatio)
        return true;

    // From rest, round the table until the filters have settled, then one period recorded.
    float a1 = 0.0f, a2 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    int index = 0;
    for (int k = 0; k < settlingLength; ++k)
    {
        stages[1].process (stages[0].process (source[index], a1, a2), b1, b2);
        index = index + 1 >= n ? 0 : index + 1;
    }
    for (int k = 0; k < n; ++k)
    {
        periodicCache[(size_t) index] = stages[1].process (stages[0].process (source[index], a1, a2), b1, b2);
        index = index + 1 >= n ? 0 : index + 1;
    }

    previousIndex = nextIndex = -1; // remembered from the old copy
    cachedSource = source;
    cachedLength = n;
    cachedSerial = sourceSerial;
    cachedRatio = currentRatio;
    return true;
}

double SimpleResampler::readForwardUnfiltered (float* destination, const float* source, int n, double p, int count,
                                               float speed, float fade) noexcept
{
    // The general loop's steps for a forward read at one speed round a table, without the filters: a loop
    // without calls, whose position and remembered samples stay in registers.
    int lastIndex = previousIndex, newestIndex = nextIndex;
    float lastValue = previousValue, newestValue = nextValue;
    int position = filteredPosition;
    double moved = 0.0;
    // Until both remembered samples have been loaded once, they may hold what another table or a reset left
    // there, which the general loop would use while the index stays: this loop does too. After that a
    // remembered sample is always the source's own, read without the branch (it mispredicts at speeds
    // between 1 and 2).
    bool lastLoaded = false, newestLoaded = false;
    int i = 0;
    for (; i < count && !(lastLoaded && newestLoaded); ++i)
    {
        const double below = floorOf (p);
        const int i0 = wrapIndex ((int) below, n);
        const int i1 = wrapIndex ((int) below + 1, n);
        const double t = p - below;

        position = (int) p;
        if (i0 != lastIndex)
        {
            lastIndex = i0;
            lastValue = source[i0];
            lastLoaded = true;
        }
        if (i1 != newestIndex)
        {
            newestIndex = i1;
            newestValue = source[i1];
            newestLoaded = true;
        }

        destination[i] = interpolate (lastValue, newestValue, t) * fade;

        p = wrapPosition (p + speed, n);
        moved += speed;
    }
    for (; i < count; ++i)
    {
        // p lies in [0, n] here, where truncation is the floor.
        const int whole = (int) p;
        const double t = p - (double) whole;
        lastIndex = wrapIndex (whole, n);
        newestIndex = wrapIndex (whole + 1, n);
        lastValue = source[lastIndex];
        newestValue = source[newestIndex];
        position = whole;

        destination[i] = interpolate (lastValue, newestValue, t) * fade;

        p = wrapPosition (p + speed, n);
        moved += speed;
    }
    previousIndex = lastIndex;
    previousValue = lastValue;
    nextIndex = newestIndex;
    nextValue = newestValue;
    filteredPosition = position;
    return moved;
}

double SimpleResampler::resample (float* destination, const float* source, int sourceLength, float start,
                                  const juce::Array<float>& speeds, bool wrap)
{
    if (speeds.isEmpty())
        return 0.0;
    return run (destination, source, sourceLength, start, speeds.size(), speeds.begin(), 0.0f, wrap);
}

double SimpleResampler::resampleConstantRate (float* destination, const float* source, int sourceLength, float start,
                                              int count, float speed, bool wrap)
{
    return run (destination, source, sourceLength, start, count, nullptr, speed, wrap);
}

double SimpleResampler::resampleBuffer (juce::Array<float>& destination, const juce::Array<float>& source)
{
    const int S = source.size();
    const int D = destination.size();
    if (S == 0)
        return 0.0;
    if (D == 0)
        return 0.0;

    const float first = source.getUnchecked (0);
    workBuffer.resize (3 * S);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < S; ++i)
            workBuffer.setUnchecked (k * S + i, source.getUnchecked (i) - first);
    outputBuffer.resize (3 * D);

    const double ratio = (double) S / (double) D;
    refreshCoefficients ((float) ratio);

    auto runSections = [this] (juce::Array<float>& buffer)
    {
        for (auto* filter : sectionFilters)
            for (auto& x : buffer)
                x = filter->processSample (x);
    };

    const bool shrinking = currentRatio > fastThreshold;
    if (preFilterEnabled && shrinking)
    {
        reset (0.0f);
        runSections (workBuffer);
    }

    // The exact ratio, not the filter's design ratio (which may lag by up to 5 %): the copy holds exactly one
    // period.
    juce::WindowedSincInterpolator interpolator;
    interpolator.process (ratio, workBuffer.getRawDataPointer(), outputBuffer.getRawDataPointer(), 3 * D,
                          workBuffer.size(), 0);

    if (preFilterEnabled && !shrinking)
    {
        for (auto* filter : sectionFilters)
            filter->reset (0.0f);
        runSections (outputBuffer);
    }

    // The middle period, past the interpolator's latency, so that the copy starts where the source's cycle
    // starts.
    const int latency = juce::roundToInt (juce::WindowedSincInterpolator::getBaseLatency() / ratio);
    const int offset = D + latency % D;
    double mean = 0.0;
    for (int i = 0; i < D; ++i)
    {
        const float v = outputBuffer.getUnchecked (offset + i);
        destination.setUnchecked (i, v);
        mean += v;
    }
    mean /= D;
    for (auto& x : destination)
        x -= (float) mean;
    return D;
}
