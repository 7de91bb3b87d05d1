/*
 * Builds content folder paths from a root and a relative part, and maps control positions to
 * frequencies and back. A redirected shared root, guarded by one spin lock, wins over the
 * platform's location. The two mel conversions undo each other within the range, so their
 * exponents must stay reciprocal.
 */
#include "shared/globals.h"

#include <cmath>

namespace
{
juce::SpinLock sharedRootLock;

juce::File& sharedRootOverride()
{
    // Constructed on first call, so static initialisers elsewhere can use it; callers hold
    // sharedRootLock while using the reference.
    static juce::File folder;
    return folder;
}

juce::File companyFolderUnder (juce::File::SpecialLocationType location)
{
    return juce::File::getSpecialLocation (location)
        .getChildFile ("Application Support")
        .getChildFile (companyFolderName);
}
} // namespace

juce::File ContentFolder::getUserRoot()
{
    return companyFolderUnder (juce::File::userApplicationDataDirectory);
}

juce::File ContentFolder::getSharedRoot()
{
    {
        const juce::SpinLock::ScopedLockType lock (sharedRootLock);
        // The return value is copied before the lock is released.
        if (sharedRootOverride() != juce::File())
            return sharedRootOverride();
    }
    return companyFolderUnder (juce::File::commonApplicationDataDirectory);
}

void ContentFolder::setSharedRoot (const juce::File& newRoot)
{
    const juce::SpinLock::ScopedLockType lock (sharedRootLock);
    sharedRootOverride() = newRoot;
}

juce::File ContentFolder::get() const
{
    const auto base = root == Root::perUser ? getUserRoot() : getSharedRoot();
    return *relativePath == 0 ? base : base.getChildFile (relativePath);
}

//==============================================================================
float convertSpectrumFullRange_Mel (float, float, float proportion)
{
    auto p = juce::jlimit (0.0f, 1.0f, proportion);
    // Proportion 0.5 becomes about 0.2185, giving mel 858.9, or 800 Hz.
    if (spectrumMelSkew != 1.0f)
        p = std::pow (p, 1.0f / spectrumMelSkew);

    const double mel = spectrumMelLow + (double) p * (spectrumMelHigh - spectrumMelLow);
    return (float) ((std::pow (10.0, mel / 2595.0) - 1.0) * 700.0);
}

float convertSpectrumNormalized_Mel (float, float, float frequency)
{
    const double mel = 2595.0 * std::log10 ((double) frequency / 700.0 + 1.0);
    auto n = (float) ((mel - spectrumMelLow) / (spectrumMelHigh - spectrumMelLow));

    // A frequency at or below -700 Hz gives NaN or -inf: treat it as the bottom of the range.
    n = std::isnan (n) ? 0.0f : juce::jlimit (0.0f, 1.0f, n);
    // Clamping came first because a negative base with this fractional exponent gives NaN.
    return spectrumMelSkew == 1.0f ? n : std::pow (n, spectrumMelSkew);
}

float buttonSnap (float, float, float value)
{
    // Exactly 0.5 snaps to 1.
    return value < 0.5f ? 0.0f : 1.0f;
}
