/*
 * Softens jumps in a signal by adding a decaying correction after each one, which reduces the
 * aliasing of a bare step. One table, the gap between a minimum-phase step and its final level, is
 * built once and shared by all instances; each instance resamples it into its own copy for its
 * cutoff. Callers queue steps with a fractional offset and a magnitude, and block processing mixes
 * the copy in there, carrying unfinished steps into the next block. Mixing takes place only while
 * the copy's length fits the current cutoff.
 */
#include "dsp/MinBlepGenerator.h"

#include "dsp/Resampler.h"

#include <complex>
#include <mutex>
#include <vector>

juce::Array<float> MinBlepGenerator::minBlepArray;
juce::Array<float> MinBlepGenerator::minBlepDerivArray;

namespace
{
using Complex = std::complex<double>;

// Direct transforms: the table is built once per process and n is small (161), so clarity beats speed.
std::vector<Complex> dft (const std::vector<Complex>& x, bool inverse)
{
    const auto n = (int) x.size();
    // The forward sum is unscaled and the inverse divides by n, so the two in a row give back the
    // input.
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<Complex> out ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        Complex sum;
        for (int i = 0; i < n; ++i)
            sum += x[(size_t) i] * std::polar (1.0, sign * 2.0 * juce::MathConstants<double>::pi * k * i / n);
        out[(size_t) k] = inverse ? sum / (double) n : sum;
    }
    return out;
}

// Generators constructed at the same time wait here until one of them has filled the static table.
std::once_flag sharedTableBuilt;
} // namespace

MinBlepGenerator::MinBlepGenerator()
{
    buildBlep();
    currentBleps.ensureStorageAllocated (maxQueued + 1);
    filteredBlep.setSize (1, minBlepArray.size());
    filteredBlep.copyFrom (0, 0, minBlepArray.getRawDataPointer(), minBlepArray.size());
}

MinBlepGenerator::~MinBlepGenerator() = default;

// Inverse transform of the log magnitude. Phase is dropped, which leaves MinimumPhase free to
// supply a new one.
void MinBlepGenerator::RealCepstrum (int n, float* signal, float* cepstrum)
{
    std::vector<Complex> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = signal[i];
    auto spectrum = dft (x, false);
    // The floor keeps the logarithm finite for an empty bin: ln(1e-30) is about -69, while ln(0)
    // would spread infinity into every output value.
    for (auto& bin : spectrum)
        bin = std::log (juce::jmax (std::abs (bin), 1.0e-30));
    const auto result = dft (spectrum, true);
    for (int i = 0; i < n; ++i)
        cepstrum[i] = (float) result[(size_t) i].real();
}

// Folds the cepstrum onto its first half, then undoes the logarithm with exp. The resulting phase
// gathers the impulse's energy at its start, so the correction can begin at the jump and needs no
// look-ahead.
void MinBlepGenerator::MinimumPhase (int n, float* cepstrum, float* result)
{
    std::vector<Complex> folded ((size_t) n);
    const int half = n / 2;
    folded[0] = cepstrum[0];
    for (int i = 1; i < half; ++i)
        folded[(size_t) i] = 2.0 * cepstrum[i];
    if (n % 2 == 0)
        folded[(size_t) half] = cepstrum[half];
    // Elements past the middle stay 0.

    auto spectrum = dft (folded, false);
    for (auto& bin : spectrum)
        bin = std::exp (bin);
    const auto impulse = dft (spectrum, true);
    for (int i = 0; i < n; ++i)
        result[i] = (float) impulse[(size_t) i].real();
}

void MinBlepGenerator::buildBlep()
{
    std::call_once (sharedTableBuilt,
                    [this]
                    {
                        const int n = (int) (2 * zeroCrossings * overSampling + 1);
                        const double pi = juce::MathConstants<double>::pi;

                        std::vector<float> sinc ((size_t) n), cepstrum ((size_t) n), impulse ((size_t) n);
                        for (int i = 0; i < n; ++i)
                        {
                            const double x = -0.9 * zeroCrossings + (double) i / (n - 1) * 1.8 * zeroCrossings;
                            // At x = 0 the quotient would be 0/0; its limit is 1.
                            const double s = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
                            const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / (n - 1)) +
                                                  0.08 * std::cos (4.0 * pi * i / (n - 1));
                            sinc[(size_t) i] = (float) (s * window);
                        }

                        RealCepstrum (n, sinc.data(), cepstrum.data());
                        MinimumPhase (n, cepstrum.data(), impulse.data());

                        juce::Array<float> table;
                        table.resize (n);
                        // The running sum turns the impulse into a step, which the scaling then
                        // brings to a final level of exactly 1.
                        double sum = 0.0;
                        for (int i = 0; i < n; ++i)
                        {
                            sum += impulse[(size_t) i];
                            table.setUnchecked (i, (float) sum);
                        }

                        const float scale = 1.0f / table.getLast();
                        for (auto& v : table)
                            v *= scale;

                        // Flips the step into what is still missing from it. With a first value of
                        // 0.01 the shift is -1.01, so the first entry becomes 1 and the last 0.01;
                        // the fade below removes that remainder.
                        const float shift = -1.0f - table.getFirst();
                        for (auto& v : table)
                            v = -(v + shift);

                        // Fade the last tenth to 0; the factor never goes below 0, which would flip the tail.
                        const double h = n / 10.0;
                        // For n = 161, h is 16.1: m runs from 0 to 16 over indices 144 to 160, and
                        // the factor falls from 1 to 0.007 at m = 15, then is held at 0.
                        for (int m = 0; m < h; ++m)
                        {
                            const int index = (int) (n - h + m);
                            if (index >= 0 && index < n)
                                table.getReference (index) *= (float) juce::jmax (0.0, 1.0 - m / (h - 1.0));
                        }

                        minBlepArray = table;
                        minBlepDerivArray.ensureStorageAllocated (n);
                    });
}

// Must repeat the float arithmetic of filterBlep exactly, since a length differing by one sample
// stops the mixing. With r = 8, 161 entries give 20.
int MinBlepGenerator::expectedFilteredLength() const
{
    const auto r = (float) ((double) limitingFreq * 0.5 * (double) overSampling);
    return (int) ((float) minBlepArray.size() / r);
}

void MinBlepGenerator::setLimitingFreq (float f)
{
    // The lower limit keeps r above 0, so the division by it stays finite.
    limitingFreq = juce::jlimit (0.001f, 1.0f, f);
    filterBlep();
}

void MinBlepGenerator::filterBlep()
{
    const int n = minBlepArray.size();
    const auto r = (float) ((double) limitingFreq * 0.5 * (double) overSampling);
    const int M = (int) ((float) n / r);

    filteredBlep.setSize (1, juce::jmax (0, M));
    filteredBlep.clear();
    if (M <= 0 || n == 0)
        return;

    // Lowered by 1, the table starts at 0 and matches a resampler starting from silence; the 1 is
    // added back afterwards.
    juce::Array<float> shifted (minBlepArray);
    for (auto& v : shifted)
        v -= 1.0f;

    SimpleResampler resampler;
    resampler.reset (0.0f);
    float* out = filteredBlep.getWritePointer (0);
    resampler.resampleConstantRate (out, shifted.getRawDataPointer(), n, 0.0f, M, r, false);
    juce::FloatVectorOperations::add (out, 1.0f, M);

    // A single NaN makes the RMS NaN. The cleared table keeps its length, so steps still run out
    // but add nothing.
    if (std::isnan (filteredBlep.getRMSLevel (0, 0, M)))
        filteredBlep.clear();
}

void MinBlepGenerator::addBlep (BlepOffset step)
{
    const juce::ScopedLock lock (currentBleps.getLock());
    // An eleventh step is still accepted; further ones are dropped until the queue shrinks.
    if (currentBleps.size() > 10)
        return;
    step.freqMultiple = overSampling * limitingFreq;
    currentBleps.add (step);
}

void MinBlepGenerator::addBlepArray (const juce::Array<BlepOffset>& steps)
{
    const juce::ScopedLock lock (currentBleps.getLock());
    currentBleps.addArray (steps);
}

juce::Array<MinBlepGenerator::BlepOffset> MinBlepGenerator::getNextBleps()
{
    const juce::ScopedLock lock (currentBleps.getLock());
    juce::Array<BlepOffset> result;
    result.addArray (currentBleps);
    // Keeps the allocated storage for later steps.
    currentBleps.clearQuick();
    return result;
}

void MinBlepGenerator::clear()
{
    currentBleps.clearQuick();
}

bool MinBlepGenerator::isClear() const
{
    return currentBleps.isEmpty();
}

int MinBlepGenerator::getNumQueued() const
{
    return currentBleps.size();
}

void MinBlepGenerator::processBlock (float* samples, int count)
{
    process_currentBleps (samples, count);
}

void MinBlepGenerator::process_currentBleps (float* samples, int count)
{
    if (samples == nullptr || count <= 0)
        return;

    // Runs backwards so that removing step k does not move the ones still to be visited.
    for (int k = currentBleps.size() - 1; k >= 0; --k)
    {
        BlepOffset step;
        {
            const juce::ScopedLock lock (currentBleps.getLock());
            if (k >= currentBleps.size())
                continue;
            step = currentBleps.getReference (k);
        }

        // The offset is the position in the table at the block's first sample; negative means the
        // jump lies ahead. From -2.3, a block of 2 leaves -0.3, and in the next block sample 1
        // reads position 0.7.
        const float end = step.offset + (float) count;
        if (end < 0.0f)
        {
            const juce::ScopedLock lock (currentBleps.getLock());
            if (k < currentBleps.size())
                currentBleps.getReference (k).offset = end;
            continue;
        }

        const int M = filteredBlep.getNumSamples();
        if (M != expectedFilteredLength() || M == 0)
            return;

        const float* blep = filteredBlep.getReadPointer (0);
        // Start at the first sample at or after the jump: earlier samples are untouched.
        const int firstT = step.offset < 0.0f ? juce::jmax (0, (int) std::ceil (-step.offset)) : 0;
        for (int t = firstT; t < count; ++t)
        {
            const float position = step.offset + (float) t;
            if (position < 0.0f)
                continue;
            if (position >= (float) M)
                break;
            const int i = (int) position;
            const float fraction = position - (float) i;
            const float a = blep[i];
            const float b = i + 1 < M ? blep[i + 1] : a;
            const float value = fraction == 0.0f ? a : (fraction == 1.0f ? b : a + fraction * (b - a));
            samples[t] += step.magnitude * value;
        }

        const juce::ScopedLock lock (currentBleps.getLock());
        // The index is checked again because the lock was released during mixing and the queue may
        // have been emptied.
        if (k < currentBleps.size())
        {
            if (end > (float) M)
                currentBleps.remove (k);
            else
                currentBleps.getReference (k).offset = end;
        }
    }
}

juce::Array<float> MinBlepGenerator::getMinBlepArray() const
{
    return minBlepArray;
}

juce::Array<float> MinBlepGenerator::getMinBlepDerivArray() const
{
    return minBlepDerivArray;
}
