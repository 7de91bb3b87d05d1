/*
 * Turns one stretch of audio into features that can be compared between frames: onset position,
 * spectra, mel bands, cepstral coefficients and summary statistics. Samples enter through
 * setTimeData and feed the onset search and the grain, whose spectrum the two product methods
 * multiply with another frame's. A spectrum enters through setSpectrum and feeds the per-bin
 * changes and the mel curve, and mel curves in turn feed the mel changes. Each step reads what an
 * earlier one left in the members, so the inputs must be set first, and the previous frame must be
 * analysed before a change against it is taken. Forward transforms are borrowed from an
 * FFTProcessor, and the methods here take no lock of their own.
 */
#include "synth/FFTFrame.h"

#include "synth/FFT.h"

#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;

/** Compensated (Kahan) summation: long spectra of small values keep their precision. */
struct KahanSum
{
    double sum = 0.0, carry = 0.0;

    // The carry holds what the last addition rounded away, and the next value is corrected by it.
    // The order of these four operations matters: a compiler allowed to regroup floating-point
    // arithmetic would reduce the carry to zero.
    void add (double value)
    {
        const double y = value - carry;
        const double t = sum + y;
        carry = (t - sum) - y;
        sum = t;
    }
};

// Converts a root of summed squares over count values to decibels as 20 log10 (2 norm / count),
// never below silenceDb. A norm of 512 over 1024 values gives an argument of 1 and so 0 dB.
float levelOf (double norm, int count)
{
    if (count <= 0)
        return FFT_Frame::silenceDb;
    const double argument = 2.0 * norm / count;
    // Written as a negated comparison so that NaN takes this exit along with zero, before the
    // logarithm.
    if (!(argument > 0.0))
        return FFT_Frame::silenceDb;
    return (float) juce::jmax ((double) FFT_Frame::silenceDb, 20.0 * std::log10 (argument));
}

// Overwrites old elements as well as new ones, unlike a plain resize, which keeps what was there.
// A negative size gives an empty array.
template <typename T>
void resizeZeroed (juce::Array<T>& array, int size)
{
    array.resize (juce::jmax (0, size));
    std::fill (array.begin(), array.end(), T{});
}

// Reads past either end give a default value, which lets frames of different sizes be combined
// without a size check at each call.
template <typename T>
T valueAt (const juce::Array<T>& array, int index)
{
    return juce::isPositiveAndBelow (index, array.size()) ? array.getUnchecked (index) : T{};
}
} // namespace

FFT_Frame::FFT_Frame (int size)
{
    set_FFT_Res (size, defaultMelBands);
}

FFT_Frame::~FFT_Frame() = default;

// Sizes every buffer from n, the number of spectrum values. For n = 1024 the time data holds 2048
// samples, the zero-padded grain 4096, the grain spectra 2048 and the magnitude change 512. The
// cepstral arrays get half as many entries as there are mel bands. The call ends in clear, so time
// data and spectrum are lost even when the size stays the same.
void FFT_Frame::set_FFT_Res (int n, int melBands)
{
    n = juce::jmax (0, n);
    melBands = juce::jmax (0, melBands);

    spectrum.resize (n);
    bins.resize (n);
    magnitudeChange.resize (n / 2);
    for (auto* a : {&timeData, &onsetEnvelope})
        a->resize (2 * n);
    for (auto* a : {&grainSpectrum, &grainConjugate, &product})
        a->resize (2 * n);
    grain.resize (4 * n);
    reservedTime.resize (4 * n);
    for (auto* a : {&melSpectrum, &melChange, &melPhase, &reservedMel})
        a->resize (melBands);
    mfcc.resize (melBands / 2);
    mfcc2.resize (melBands / 2);
    clear();
}

// Zeroes only the two inputs and the onset. Bins, derived curves and statistics keep their values
// until the method that computes them runs again.
void FFT_Frame::clear()
{
    std::fill (timeData.begin(), timeData.end(), 0.0f);
    std::fill (spectrum.begin(), spectrum.end(), Complex{});
    onsetSample = 0;
    mfccOutliers.clearQuick();
}

// Exchanges array storage instead of copying elements, so the cost does not grow with the frame
// size and nothing is allocated. A member added to the class has to be added here too, or it stays
// behind with the wrong frame.
void FFT_Frame::swapContents (FFT_Frame& other) noexcept
{
    // A braced list needs a single element type, so members are grouped by type into separate
    // loops. The pairs hold pointers, which is why copying a pair in the loop still swaps the
    // members themselves.
    for (auto [a, b] : {std::pair (&timeData, &other.timeData), std::pair (&onsetEnvelope, &other.onsetEnvelope),
                        std::pair (&magnitudeChange, &other.magnitudeChange), std::pair (&grain, &other.grain),
                        std::pair (&reservedTime, &other.reservedTime), std::pair (&melSpectrum, &other.melSpectrum),
                        std::pair (&melChange, &other.melChange), std::pair (&melPhase, &other.melPhase),
                        std::pair (&reservedMel, &other.reservedMel), std::pair (&mfcc, &other.mfcc),
                        std::pair (&mfcc2, &other.mfcc2)})
        a->swapWith (*b);
    for (auto [a, b] : {std::pair (&spectrum, &other.spectrum), std::pair (&grainSpectrum, &other.grainSpectrum),
                        std::pair (&grainConjugate, &other.grainConjugate), std::pair (&product, &other.product)})
        a->swapWith (*b);
    for (auto [a, b] : {std::pair (&spectrumStats, &other.spectrumStats), std::pair (&changeStats, &other.changeStats),
                        std::pair (&grainStats, &other.grainStats), std::pair (&melStats, &other.melStats),
                        std::pair (&melChangeStats, &other.melChangeStats), std::pair (&mfccStats, &other.mfccStats),
                        std::pair (&mfcc2Stats, &other.mfcc2Stats)})
        std::swap (*a, *b);
    mfccOutliers.swapWith (other.mfccOutliers);
    mfcc2Outliers.swapWith (other.mfcc2Outliers);
    bins.swapWith (other.bins);
    std::swap (startPosition, other.startPosition);
    std::swap (lengthFraction, other.lengthFraction);
    std::swap (onsetSample, other.onsetSample);
}

// Copies into the storage this frame already has. Only the mel arrays and outlier flags take their
// length from the source; for the others the shorter length counts, so copying 512 values into an
// array of 1024 leaves the upper 512 as they were.
void FFT_Frame::copyFrom (FFT_Frame* other)
{
    if (other == nullptr || other == this)
        return;

    const int melLength = other->melSpectrum.size();
    for (auto* a : {&melSpectrum, &melChange, &melPhase, &reservedMel})
        a->resize (melLength);
    mfccOutliers.resize (melLength / 2);
    mfcc2Outliers.resize (melLength / 2);

    auto copyOver = [] (auto& destination, const auto& source)
    {
        const int count = juce::jmin (destination.size(), source.size());
        std::copy (source.begin(), source.begin() + count, destination.begin());
    };

    copyOver (timeData, other->timeData);
    copyOver (onsetEnvelope, other->onsetEnvelope);
    copyOver (spectrum, other->spectrum);
    copyOver (magnitudeChange, other->magnitudeChange);
    copyOver (grain, other->grain);
    copyOver (grainSpectrum, other->grainSpectrum);
    copyOver (grainConjugate, other->grainConjugate);
    copyOver (melSpectrum, other->melSpectrum);
    copyOver (melChange, other->melChange);
    copyOver (melPhase, other->melPhase);
    copyOver (mfcc, other->mfcc);
    copyOver (mfcc2, other->mfcc2);
    copyOver (bins, other->bins);
    copyOver (mfccOutliers, other->mfccOutliers);
    copyOver (mfcc2Outliers, other->mfcc2Outliers);

    spectrumStats = other->spectrumStats;
    changeStats = other->changeStats;
    grainStats = other->grainStats;
    melStats = other->melStats;
    melChangeStats = other->melChangeStats;
    mfccStats = other->mfccStats;
    mfcc2Stats = other->mfcc2Stats;
    startPosition = other->startPosition;
    onsetSample = other->onsetSample;
}

// Stores a spectrum and derives magnitude and phase for its lower half, which calculateChangeFrom
// compares later. If the size differs from the present one, the whole frame is resized first,
// which also zeroes the time data.
void FFT_Frame::setSpectrum (juce::Array<Complex>& newSpectrum)
{
    if (newSpectrum.size() < bins.size())
        set_FFT_Res (newSpectrum.size(), defaultMelBands);
    else if (newSpectrum.size() > spectrum.size())
        set_FFT_Res (newSpectrum.size(), juce::jmax (defaultMelBands, melSpectrum.size()));

    std::copy (newSpectrum.begin(), newSpectrum.end(), spectrum.begin());
    const int half = spectrum.size() / 2;
    for (int i = 0; i < half && i < bins.size(); ++i)
    {
        const auto x = spectrum.getUnchecked (i);
        auto& bin = bins.getReference (i);
        bin.magnitude = std::abs (x);
        // The phase lies between -pi and pi; calculateChangeFrom relies on that range when it
        // wraps differences.
        bin.phase = std::atan2 (x.imag(), x.real());
    }
    calculateConjugate();
}

void FFT_Frame::calculateConjugate()
{
    grainConjugate.resize (grainSpectrum.size());
    for (int k = 0; k < grainSpectrum.size(); ++k)
        grainConjugate.setUnchecked (k, std::conj (grainSpectrum.getUnchecked (k)));
}

// Takes samples.size() / 2 as the frame size. If that differs from the present size, the resize
// also zeroes the spectrum, so a spectrum that belongs to these samples has to be set afterwards.
void FFT_Frame::setTimeData (juce::Array<float>& samples)
{
    const int half = samples.size() / 2;
    if (bins.size() != half)
        set_FFT_Res (half, defaultMelBands);
    // Needed for odd lengths: 2049 samples give a half of 1024 and a buffer of 2048, one short of
    // what the copy writes.
    timeData.resize (samples.size());
    std::copy (samples.begin(), samples.end(), timeData.begin());
}

// Finds the sample at which the smoothed loudness rises fastest. The squared signal runs through a
// one-pole smoother with a weight of 1/64, and the root of that is the envelope. onsetEnvelope
// receives the rise per sample, not the envelope itself.
void FFT_Frame::calculateOnsetSample()
{
    if (timeData.isEmpty())
    {
        onsetSample = 0;
        return;
    }

    if (onsetEnvelope.size() < timeData.size())
        onsetEnvelope.resize (timeData.size());

    // Starting from silence means that a signal already loud at sample 0 counts as an onset there.
    double smoothed = 0.0, previous = 0.0, best = 0.0;
    int bestIndex = 0;
    for (int j = 0; j < timeData.size(); ++j)
    {
        const double x = timeData.getUnchecked (j);
        smoothed = smoothed - smoothed * 0.015625 + x * x * 0.015625;
        const double envelope = std::sqrt (smoothed);
        const double rise = envelope - previous;
        onsetEnvelope.setUnchecked (j, (float) rise);
        // Being strict, the comparison keeps the earliest of equal rises and leaves index 0 for
        // silence. If silence is followed by a constant 1 from sample 100, the envelope jumps by
        // 0.125 at 100 and by only about 0.051 at 101, so 100 wins.
        if (rise > best)
        {
            best = rise;
            bestIndex = j;
        }
        previous = envelope;
    }
    onsetSample = bestIndex;
}

void FFT_Frame::moveOnsetForward()
{
    calculateOnsetSample();
}

// Pads the time data with as many zeros again and transforms it. Multiplying two spectra
// corresponds to a circular convolution, and the zero half gives its tail room instead of letting
// it wrap onto the start, provided the transform spans the whole grain. Without an analyser
// grainSpectrum keeps its earlier contents, and the conjugate is rebuilt from those.
void FFT_Frame::buildGrain (FFTProcessor* analyser)
{
    const int n2 = timeData.size();
    grain.resize (2 * n2);
    std::copy (timeData.begin(), timeData.end(), grain.begin());
    std::fill (grain.begin() + n2, grain.end(), 0.0f);

    if (analyser != nullptr)
    {
        // The transform may be shorter than the grain, in which case only the first fftSize
        // samples are used, and it must not read beyond the grain when it is longer.
        const int count = juce::jmin (analyser->fftSize.load(), grain.size());
        analyser->transformForward (grain.getRawDataPointer(), count, grainSpectrum.getRawDataPointer(),
                                    grainSpectrum.size(), true);
    }
    calculateConjugate();
    refreshTimeStats (grain, grainStats);
}

// Fills only the time fields of stats; the others belong to refreshStats and refreshSpectrumStats.
// For a grain the padding zeros count too: 1, -1, 0, 0 gives a sum of 0, an energy of 2 and a
// deviation of about 0.71.
void FFT_Frame::refreshTimeStats (juce::Array<float>& values, FrameStats& stats)
{
    const int m = values.size();
    if (m == 0)
    {
        stats.timeSum = stats.timeEnergy = stats.timeDeviation = 0.0f;
        return;
    }

    KahanSum sum, squares;
    for (auto x : values)
    {
        sum.add (x);
        squares.add ((double) x * x);
    }
    const double variance = (squares.sum - sum.sum * sum.sum / m) / m;
    stats.timeSum = (float) (sum.sum / m * m);
    stats.timeEnergy = (float) squares.sum;
    // Rounding can push the variance of a nearly constant signal just below zero, and its root
    // would then be NaN.
    stats.timeDeviation = (float) std::sqrt (juce::jmax (0.0, variance));
}

// Computes the statistics of a real-valued curve, which may contain negative values such as
// changes. Centroids and spreads are measured in array indices. The time fields are left alone,
// and an empty curve gives zeros, silence levels and indices of -1.
void FFT_Frame::refreshStats (juce::Array<float>& values, FrameStats& stats)
{
    const int m = values.size();
    if (m == 0)
    {
        stats.sum = stats.energy = stats.norm = stats.variance = stats.deviation = 0.0f;
        stats.centroid = stats.spread = stats.powerCentroid = stats.powerSpread = 0.0f;
        stats.bandSum = stats.bandEnergy = 0.0f;
        stats.maximum = stats.minimum = 0.0f;
        stats.maximumIndex = stats.minimumIndex = -1.0f;
        stats.levelDb = stats.positiveLevelDb = stats.flatnessDb = silenceDb;
        stats.absoluteDeviation = 0.0f;
        return;
    }

    const float* x = values.getRawDataPointer();
    KahanSum sum, squares;
    double positiveSquares = 0.0, absSum = 0.0, weightedAbs = 0.0, weightedSquares = 0.0, logSquares = 0.0;
    float maximum = x[0], minimum = x[0];
    int maximumIndex = 0, minimumIndex = 0;

    for (int i = 0; i < m; ++i)
    {
        const double v = x[i];
        sum.add (v);
        squares.add (v * v);
        // Only values above zero count towards positiveLevelDb, so for a change curve it measures
        // the rises and ignores the falls.
        const double positive = juce::jmax (0.0, v);
        positiveSquares += positive * positive;
        absSum += std::abs (v);
        // Weighting by absolute value keeps negative entries from cancelling positive ones, which
        // could push the centroid outside the array.
        weightedAbs += i * std::abs (v);
        weightedSquares += i * v * v;
        // A zero entry adds minus infinity here. The exponential further down turns that into a
        // ratio of 0, so a single zero leaves the flatness at silenceDb.
        logSquares += std::log (v * v);
        if (x[i] > maximum)
        {
            maximum = x[i];
            maximumIndex = i;
        }
        if (x[i] < minimum)
        {
            minimum = x[i];
            minimumIndex = i;
        }
    }

    const double energy = squares.sum;
    const double mean = sum.sum / m;
    const double variance = juce::jmax (0.0, (energy - sum.sum * sum.sum / m) / m);
    const double deviation = std::sqrt (variance);
    const double centroid = absSum > 0.0 ? weightedAbs / absSum : 0.0;
    const double powerCentroid = energy > 0.0 ? weightedSquares / energy : 0.0;

    // The spreads are mean absolute distances from the centroids, so the centroids must be final
    // before this second pass.
    double spreadSum = 0.0, powerSpreadSum = 0.0, absoluteDeviationSum = 0.0;
    for (int i = 0; i < m; ++i)
    {
        const double v = x[i];
        spreadSum += std::abs ((centroid - i) * v);
        powerSpreadSum += std::abs ((powerCentroid - i) * v * v);
        absoluteDeviationSum += std::abs (v - mean);
    }
    const double spread = absSum > 0.0 ? spreadSum / absSum : 0.0;
    const double powerSpread = powerSpreadSum != 0.0 && energy > 0.0 ? powerSpreadSum / energy : 0.0;

    // Sums only the entries within one spread of the centroid. For 0, 2, 2, 0 the centroid is 1.5
    // and the spread 0.5, so indices 1 and 2 count and give a band sum of 4 and a band energy of
    // 8.
    double bandSum = 0.0, bandEnergy = 0.0;
    for (int i = 0; i < m; ++i)
        if (std::abs (i - centroid) <= spread)
        {
            bandSum += x[i];
            bandEnergy += (double) x[i] * x[i];
        }

    float flatness = silenceDb;
    if (spread != 0.0 && energy != 0.0)
    {
        // Geometric mean of the squares over their arithmetic mean: 1, or 0 dB, when all
        // magnitudes are equal, and smaller the more a few entries dominate.
        const double ratio = std::exp (logSquares / m) / (energy / m);
        if (ratio > 0.0)
            flatness = (float) juce::jmax ((double) silenceDb, 20.0 * std::log10 (ratio));
    }

    stats.sum = (float) (mean * m);
    stats.maximum = maximum;
    stats.minimum = minimum;
    stats.maximumIndex = (float) maximumIndex;
    stats.minimumIndex = (float) minimumIndex;
    stats.norm = (float) std::sqrt (energy);
    stats.levelDb = levelOf (std::sqrt (energy), m);
    stats.positiveLevelDb = levelOf (std::sqrt (positiveSquares), m);
    stats.energy = (float) energy;
    stats.variance = (float) variance;
    stats.deviation = (float) deviation;
    stats.centroid = (float) centroid;
    stats.spread = (float) spread;
    stats.bandSum = (float) bandSum;
    stats.powerCentroid = (float) powerCentroid;
    stats.powerSpread = (float) powerSpread;
    stats.bandEnergy = (float) bandEnergy;
    stats.flatnessDb = flatness;
    // Mean absolute deviation in units of the standard deviation, at most 1 apart from rounding.
    // The values 0, 0, 0, 4 give 1.5 / 1.73, about 0.87; a constant curve gives 0 instead of a
    // division by zero.
    stats.absoluteDeviation = deviation > 0.0 ? (float) (absoluteDeviationSum / m / deviation) : 0.0f;
}

// Computes statistics over the magnitudes of complex values. The number of bins comes from this
// frame's spectrum, not from values, and bins that values lacks count as zero.
void FFT_Frame::refreshSpectrumStats (juce::Array<Complex>& values, FrameStats& stats)
{
    const int size = values.size();
    const int half = spectrum.size() / 2;

    KahanSum sum, squares;
    double plainSquares = 0.0;
    float maximum = 0.0f;
    int maximumIndex = -1;
    for (int i = 0; i < half; ++i)
    {
        const float magnitude = i < size ? std::abs (values.getUnchecked (i)) : 0.0f;
        sum.add (magnitude);
        squares.add ((double) magnitude * magnitude);
        plainSquares += (double) magnitude * magnitude;
        // The first bin is taken even when its magnitude is zero, so silence reports index 0, and
        // -1 remains only for a frame without bins.
        if (maximumIndex < 0 || magnitude > maximum)
        {
            maximum = magnitude;
            maximumIndex = i;
        }
    }

    if (half > 0)
    {
        const double variance = juce::jmax (0.0, (squares.sum - sum.sum * sum.sum / half) / half);
        stats.variance = (float) variance;
        stats.deviation = (float) std::sqrt (variance);
        stats.sum = (float) (sum.sum / half * (size / 2));
    }
    else
    {
        stats.variance = stats.deviation = stats.sum = 0.0f;
    }
    stats.maximum = maximum;
    stats.maximumIndex = (float) maximumIndex;
    stats.energy = (float) plainSquares;
    stats.norm = (float) std::sqrt (plainSquares);

    // Quartile walk: the bins at which the running magnitude sum crosses a quarter, half, three quarters and all
    // of the norm. A mark at bin 0 counts as unset.
    const double norm = stats.norm;
    double running = 0.0;
    int q1 = 0, q2 = 0, q3 = 0, q4 = 0;
    // Each bin can set one mark at most, and a mark waits until those before it are set. A lone
    // peak at bin 10 therefore gives 10, 11, 12 and 13, and the centroid, which is the second
    // mark, becomes 11.
    for (int i = 0; i < size; ++i)
    {
        running += std::abs (values.getUnchecked (i));
        if (running >= 0.25 * norm && q1 == 0)
            q1 = i;
        else if (running >= 0.5 * norm && q2 == 0)
            q2 = i;
        else if (running >= 0.75 * norm && q3 == 0)
            q3 = i;
        else if (q4 == 0 && running >= norm)
            q4 = i;
    }
    stats.centroid = (float) q2;
    stats.spread =
        0.25f * (float) q1 + 0.25f * (float) (q2 - q1) + 0.25f * (float) (q3 - q2) + 0.25f * (float) (q4 - q3);
}

// Compares each bin with the same bin of the previous frame, hop samples earlier. Both frames need
// their bins from setSpectrum first; a bin that one of them lacks is read as a default one.
void FFT_Frame::calculateChangeFrom (FFT_Frame& previous, int hop)
{
    const int length = spectrum.size();
    const int half = length / 2;
    if (magnitudeChange.size() < half)
        magnitudeChange.resize (half);

    for (int i = 0; i < half; ++i)
    {
        const FFT_Bin current = valueAt (bins, i);
        const FFT_Bin before = valueAt (previous.bins, i);

        const float change = current.magnitude - before.magnitude;
        // Both phases lie between -pi and pi, so their difference can be negative; adding a full
        // turn first makes fmod return a value from 0 up to 2 pi.
        const float d = std::fmod (current.phase - before.phase + twoPi, twoPi);
        // Phase advance of a steady tone centred on bin i, taken to make i cycles in
        // spectrum.size() samples. For bin 3, length 1024 and hop 256 that is 0.75 of a turn, or
        // 1.5 pi; a measured advance of 1.25 pi then gives a deviation of 0.25.
        const float expected = std::fmod ((float) i / (float) length * twoPi * (float) hop, twoPi);

        if (i < bins.size())
        {
            auto& bin = bins.getReference (i);
            bin.magnitudeChange = change;
            bin.phaseChange = d;
            bin.phaseDeviation = (expected - d) / pi;
        }
        magnitudeChange.setUnchecked (i, change);
    }
    refreshStats (magnitudeChange, changeStats);
}

// Multiplies the two grain spectra without conjugating either, which corresponds to a convolution
// of the grains in time. Both frames need buildGrain first. The result stays in product as a
// spectrum; nothing is transformed back here.
void FFT_Frame::calculateCrossCorrelation (FFT_Frame& other)
{
    if (product.size() < grainSpectrum.size())
        product.resize (grainSpectrum.size());
    for (int k = 0; k < grainSpectrum.size(); ++k)
        product.setUnchecked (k, grainSpectrum.getUnchecked (k) * valueAt (other.grainSpectrum, k));
}

// Uses the conjugate of this frame's grain spectrum, which reverses the grain in time, so the
// product corresponds to sliding one grain along the other and correlating them.
void FFT_Frame::calculateConvolution (FFT_Frame& other)
{
    if (product.size() < grainSpectrum.size())
        product.resize (grainSpectrum.size());
    for (int k = 0; k < grainSpectrum.size(); ++k)
        product.setUnchecked (k, valueAt (grainConjugate, k) * valueAt (other.grainSpectrum, k));
}

void FFT_Frame::calculateMelSpectrum (int bands, float sampleRate)
{
    // The output goes through a raw pointer, so the band count must not exceed the array's size.
    bands = juce::jlimit (0, melSpectrum.size(), bands);
    std::fill (melSpectrum.begin(), melSpectrum.end(), 0.0f);
    FFTProcessor::buildMelSpec (spectrum, melSpectrum.getRawDataPointer(), bands, sampleRate, 0.0f, 0.0f, &melPhase,
                                true);
    // The statistics cover the whole array, not only the bands asked for.
    refreshStats (melSpectrum, melStats);
}

// Frames with different band counts cannot be compared; the earlier melChange and its statistics
// then stay in place.
void FFT_Frame::calculateMelChange (FFT_Frame& previous, float)
{
    if (melSpectrum.size() != previous.melSpectrum.size())
        return;

    melChange.resize (melSpectrum.size());
    for (int i = 0; i < melSpectrum.size(); ++i)
    {
        const float value = melSpectrum.getUnchecked (i);
        // A band at exactly -1 in the current frame is passed on as -1 instead of being turned
        // into a difference.
        melChange.setUnchecked (i, value == -1.0f ? -1.0f : value - previous.melSpectrum.getUnchecked (i));
    }
    refreshStats (melChange, melChangeStats);
    melChangeStats.timeEnergy = melStats.timeEnergy - previous.melStats.timeEnergy;
}

// Computes cepstral coefficients of a mel curve into one of two sets, chosen by second. The caller
// supplies both scratch arrays, which are resized here and can be reused between calls. Without an
// analyser the coefficients become zero, while statistics and outliers keep their old values.
void FFT_Frame::calculateMFCC (FFTProcessor* analyser, juce::Array<float>& mel, bool second,
                               juce::Array<float>& scratch, juce::Array<Complex>& scratchSpectrum)
{
    auto& target = second ? mfcc2 : mfcc;
    auto& stats = second ? mfcc2Stats : mfccStats;
    auto& outliers = second ? mfcc2Outliers : mfccOutliers;
    std::fill (target.begin(), target.end(), 0.0f);

    if (analyser == nullptr)
        return;

    const int size = analyser->fftSize.load();
    const int c = size / 2;
    const int q = size / 4;

    // The mel curve followed by its mirror image: the transform of that is a type-II cosine transform.
    scratchSpectrum.resize (2 * c);
    resizeZeroed (scratch, 4 * c);
    // With a transform size of 8, the curve a, b, c, d becomes a, b, c, d, d, c, b, a. A curve
    // shorter than half the transform is filled up with zeros before mirroring.
    for (int i = 0; i < c; ++i)
    {
        const float value = valueAt (mel, i);
        scratch.setUnchecked (i, value);
        scratch.setUnchecked (2 * c - 1 - i, value);
    }
    analyser->transformForward (scratch.getRawDataPointer(), size, scratchSpectrum.getRawDataPointer(),
                                scratchSpectrum.size(), true);

    if (size > 7)
        for (int k = 1; k < juce::jmax (q, 2) && k < target.size() && k < scratchSpectrum.size(); ++k)
        {
            const auto y = scratchSpectrum.getUnchecked (k);
            // The mirror axis lies half a sample before the first value, which turns coefficient k
            // by pi k / (2c). Rotating back by theta makes the result real, so the next line needs
            // only the real part of the product.
            const float theta = -pi * (float) k / (float) (2 * c);
            target.setUnchecked (k, std::cos (theta) * y.real() - std::sin (theta) * y.imag());
        }

    refreshStats (target, stats);

    outliers.resize (juce::jmax (0, q));
    if (size >= 4)
        for (int k = 0; k < q; ++k)
        {
            // A flat set (no deviation) has no outliers.
            const float distance = stats.deviation > 0.0f
                                       ? std::abs ((valueAt (target, k) - stats.sum / (float) c) / stats.deviation)
                                       : 0.0f;
            // Flags coefficients at least one standard deviation from the average. With an average
            // of 0 and a deviation of 2, a value of 2.5 gives 1.25 and is flagged, while 1.5 gives
            // 0.75 and is not.
            outliers.setUnchecked (k, distance >= 1.0f);
        }
}

// Multiplies the mel changes of both frames band by band, so bands moving in the same direction
// give positive values. The imaginary parts are zero, and out grows when too small but is never
// shortened.
void FFT_Frame::calculateMelXCorrelation (FFT_Frame& other, juce::Array<Complex>& out)
{
    if (out.size() < melChange.size())
        out.resize (melChange.size());
    for (int k = 0; k < melChange.size(); ++k)
        out.setUnchecked (k, Complex (melChange.getUnchecked (k) * valueAt (other.melChange, k), 0.0f));
}
