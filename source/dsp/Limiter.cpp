#include "dsp/Limiter.h"

namespace
{
// Lengths in samples may arrive from a damaged scene: keep them finite, non-negative and inside an int.
int toSteps (float samples)
{
    return std::isfinite (samples) ? (int) juce::jlimit (0.0f, 1.0e8f, samples) : 0;
}
} // namespace

const juce::Identifier SimpleLimiter::useLimiterKey ("useLimiter");
const juce::Identifier SimpleLimiter::thresholdKey ("limThreshold");
const juce::Identifier SimpleLimiter::attackKey ("limAtt");
const juce::Identifier SimpleLimiter::releaseKey ("limRel");

SimpleLimiter::SimpleLimiter()
{
    gainRamp.reset (0);
    gainRamp.setCurrentAndTargetValue (0.0f);
}

SimpleLimiter::~SimpleLimiter() = default;

void SimpleLimiter::setAttack (float samples)
{
    attack = samples;
    holdLength = toSteps (samples * 0.5f);
}

void SimpleLimiter::setRelease (float samples)
{
    release = samples;
}

void SimpleLimiter::setThreshold (float dB)
{
    threshold = dB;
}

void SimpleLimiter::setHold (float samples)
{
    holdLength = toSteps (samples);
}

void SimpleLimiter::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (!useLimiter.load() || numSamples == 0 || numChannels == 0)
        return;

    const float thresholdDb = threshold.load();
    const int attackSteps = toSteps (attack.load());
    const int releaseSteps = toSteps (release.load());
    const int hold = holdLength.load();

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    auto restartRamp = [this] (int steps)
    {
        gainRamp.reset (steps);
        gainRamp.setCurrentAndTargetValue (currentGain);
    };

    // The level in dB and the target gain are worked out only when the held peak can change: a sample below
    // a bound a little under the held peak's level cannot pass it (the exact comparison in dB decides at the
    // bound), and the target depends on the held peak alone. Same results, without a logarithm and a power
    // per sample.
    float heldBound = 0.0f, target = 1.0f;
    auto peakChanged = [&]
    {
        heldBound = heldPeak <= silenceDb ? 0.0f : 0.999f * std::pow (10.0f, heldPeak * 0.05f);
        target = heldPeak > thresholdDb ? std::pow (2.0f, (thresholdDb - heldPeak) / 6.0206f) : 1.0f;
    };
    peakChanged();

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = right != nullptr ? 0.5f * std::abs (left[i]) + 0.5f * std::abs (right[i]) : std::abs (left[i]);

        if (++holdCounter >= hold || m >= heldBound)
        {
            --holdCounter;
            const float d = m > 1.0e-7f ? 20.0f * std::log10 (m) : silenceDb;
            if (d > heldPeak)
            {
                heldPeak = d;
                holdCounter = 0;
                peakChanged();
            }
            else if (++holdCounter >= hold)
            {
                heldPeak = d;
                holdCounter = 0;
                peakChanged();
            }
        }

        if (target < currentGain)
        {
            if (!falling)
            {
                falling = true;
                restartRamp (attackSteps);
            }
        }
        else if (falling)
        {
            falling = false;
            restartRamp (releaseSteps);
        }

        gainRamp.setTargetValue (target);
        const float g = gainRamp.getNextValue();
        currentGain = g;
        left[i] *= g;
        if (right != nullptr)
            right[i] *= g;
    }
    shownGain.store (currentGain, std::memory_order_relaxed);
}

void SimpleLimiter::loadScene (juce::ValueTree tree)
{
    useLimiter = (bool) tree.getProperty (useLimiterKey, true);
    threshold = (float) (double) tree.getProperty (thresholdKey, (double) defaultThreshold);
    attack = (float) (double) tree.getProperty (attackKey, (double) defaultAttack);
    release = (float) (double) tree.getProperty (releaseKey, (double) defaultRelease);
    sendChangeMessage();
}

void SimpleLimiter::saveScene (juce::ValueTree tree) const
{
    tree.setProperty (useLimiterKey, useLimiter.load(), nullptr);
    tree.setProperty (thresholdKey, (double) threshold.load(), nullptr);
    tree.setProperty (attackKey, (double) attack.load(), nullptr);
    tree.setProperty (releaseKey, (double) release.load(), nullptr);
}
