/*
 * Snaps parameter values to a grid in two independent ways. Quantize works on the magnitude, picks
 * a rule by setting and restores the sign at the end, so no rule sees a negative input.
 * quantizePitch drops the fraction through truncateWhole, then searches the mask upward from that
 * note. Nothing here keeps state between calls.
 */
#include "shared/Quantization.h"

#include <cmath>
#include <limits>

namespace Q_Functions
{
namespace
{
// The nearest power of two in the log domain, halves away from zero.
double nearestPowerOfTwo (double m)
{
    if (m <= 0.0)
        return 0.0;
    return std::pow (2.0, std::round (std::log2 (m)));
}

double dottedOrTriplet (double m, double factor)
{
    auto p = nearestPowerOfTwo (m);
    // A power more than about a tenth short of m is doubled: 1.2 moves from 1 to 2, so dotted
    // gives 1.5, while 1.05 stays at 1 and gives 0.75.
    if (p * 1.1 < m)
        p *= 2.0;
    return factor * p;
}

double common (double m)
{
    double d = m > 1.0 ? 1.0 / m : m;
    auto p = nearestPowerOfTwo (m);
    if (!(p * 1.1 > m))
        p *= 2.0;

    // The ratio of m to p picks the division: 0.7 has p = 1 and gives 0.75, 0.6 gives 2/3. Zero
    // takes the empty branch and stays 0.
    if (m <= 0.52 * p)
    {
    }
    else if (m <= 0.68 * p)
        d = 2.0 * p / 3.0;
    else if (m <= 0.8 * p)
        d = 0.75 * p;
    else
        d = p;

    return (d < 1.0 && m > 1.0) ? 1.0 / d : d;
}
} // namespace

double Quantize (double x, int b)
{
    if (std::isnan (x))
        return 0.0;

    double m = std::abs (x);
    // The rules still run on this 0: nextEven turns it into 2, stepsOfFive into 1.
    if (m < 1.0 / 256.0)
        m = 0.0;

    double r = 0.0;
    switch (b)
    {
        case BeatQuantizations::dotted:
            r = dottedOrTriplet (m, 0.75);
            break;
        case BeatQuantizations::straight:
            r = nearestPowerOfTwo (m);
            break;
        case BeatQuantizations::triplets:
            r = dottedOrTriplet (m, 2.0 / 3.0);
            break;
        case BeatQuantizations::common:
            r = common (m);
            break;
        case BeatQuantizations::allInts:
        case BeatQuantizations::allIntsAlt:
            r = std::round (m);
            break;
        case BeatQuantizations::nextEven:
        {
            const auto t = std::trunc (m);
            // Strictly above: 3 gives 4, but 4 gives 6.
            r = t - std::fmod (t, 2.0) + 2.0;
            break;
        }
        case BeatQuantizations::evenAtOrAbove:
        {
            const auto t = std::trunc (m);
            const auto u = std::trunc (m - 1.0);
            r = t - std::fmod (u, 2.0) + 1.0;
            break;
        }
        // Up to 1 the result is the rounded reciprocal itself: 0.3 gives about 3.
        case BeatQuantizations::wholeOrReciprocal:
            if (m > 1.0)
                r = std::round (m);
            else if (m > 0.0)
                r = (double) (1.0f / (float) (1.0 / std::round (1.0 / m)));
            else
                r = 0.0; // the reciprocal of 0 has no whole number
            break;
        case BeatQuantizations::stepsOfFive:
        {
            const auto t = std::trunc (m);
            r = 5.0 * std::trunc (t / 5.0) + 1.0;
            break;
        }
        default:
            // Leaves before the sign is restored, and ignores the cut to 0 above.
            return std::abs (x);
    }

    return x < 0.0 ? -r : r;
}

double truncateWhole (double v)
{
    const auto nearest = std::round (v);
    const auto tolerance = 1.0e-4 + std::abs (v) * 1.0e-6;
    return std::abs (v - nearest) < tolerance ? nearest : std::trunc (v);
}

float quantizePitch (float v, int scale, int key)
{
    if (scale < 2 || !std::isfinite (v))
        return v;

    const int mask = scale & 0xfff;
    // The lowest octave of the key at or below v, without stepping down one octave at a time.
    const double value = v;
    double base = key;
    // fmod keeps the sign of its first operand, so a base above the note would make r a negative
    // shift count. Key 60 with v = 58 gives base 48 and r = 10.
    if (base > value)
        base -= 12.0 * std::ceil ((base - value) / 12.0);

    const double n = truncateWhole (value);
    const int r = (int) std::fmod (n - base, 12.0);

    int h = -1;
    for (int bit = r; bit < 12 && h < 0; ++bit)
        if ((mask >> bit) & 1)
            h = bit;

    if (h < 0)
    {
        // No note is left in this octave, so the lowest one of the next is taken.
        for (int bit = 0; bit < 12 && h < 0; ++bit)
            if ((mask >> bit) & 1)
                h = bit + 12;
    }

    if (h < 0) // an empty mask snaps nothing
        return v;

    return (float) (n - r + h);
}
} // namespace Q_Functions
