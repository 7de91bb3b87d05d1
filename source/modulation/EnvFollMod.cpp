#include "modulation/EnvFollMod.h"

#include "modulation_ui/EnvFollModUI.h"

namespace
{
/** One-pole smoothing factor with the time in ms as its time constant; instant at 0.01 ms and below. */
double smoothingCoefficient (float ms, float sampleRate)
{
    return ms <= 0.01f ? 1.0 : 1.0 - std::exp (-1.0 / ((double) ms * sampleRate * 0.001));
}
} // namespace

EnvFollMod::EnvFollMod()
    : attackParam ("Attack", juce::NormalisableRange<float> (0.0f, 1.0f))
    , releaseParam ("Release", juce::NormalisableRange<float> (0.0f, 1.0f))
    , attackSlopeParam ("Attack Slope", juce::NormalisableRange<float> (0.0f, 1.0f))
    , releaseSlopeParam ("Release Slope", juce::NormalisableRange<float> (0.0f, 1.0f))
    , holdParam ("Hold", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    type = ENV_FOLLOWER;

    setUpParam (attackParam, {"A", "ms", 0.1f, 6000.0f, 0.3, 0.05f, true, 0.3f});
    setUpParam (releaseParam, {"R", "ms", 1.0f, 5000.0f, 0.3, 0.3f, false, 500.0f});
    setUpParam (attackSlopeParam, {"slope", "%", -100.0f, 100.0f, 1.0, 0.3f, true, 0.5f});
    setUpParam (releaseSlopeParam, {"slope", "%", -100.0f, 100.0f, 1.0, 0.7f, true, 0.5f});
    setUpParam (holdParam, {"hold", "ms", 0.1f, 100.0f, 0.3, 0.05f, true, 0.3f});

    makeOwnCurrentState();
}

EnvFollMod::~EnvFollMod()
{
    masterReference.clear();
}

float EnvFollMod::mapLevel (float db) const noexcept
{
    const float lo = envRange_min;
    const float span = envRange_max - lo;

    // The window is kept open, but its ends are public: a closed or crossed window acts as a threshold.
    if (!(span > 0.0f))
        return db >= lo ? 1.0f : 0.0f;

    return juce::jlimit (0.0f, 1.0f, (db - lo) / span);
}

void EnvFollMod::processAutomation (AutoMod::ModState* state)
{
    if (!shouldRun() || state == nullptr)
        return;

    const float sr = (float) getInstanceSampleRate();
    if (!(sr > 0.0f))
        return;

    auto& s = *state;
    const double attackCoeff = smoothingCoefficient (attackParam.getParamValue(), sr);
    const double releaseCoeff = smoothingCoefficient (releaseParam.getParamValue(), sr);
    const int holdLength = (int) (holdParam.getParamValue() * sr * 0.001f);

    // The smoothing runs in double precision: with long times the per-sample step in float falls below the
    // resolution near 1 and the envelope would stall short of the held level.
    double env = s.phase;
    float peak = s.peak;
    float held = s.heldLevel;
    int countdown = (int) s.holdCount;

    const int numSamples = juce::jmax (0, s.numSamples);
    const int writable = s.prepareOutput();
    float* out = s.output.getRawDataPointer();
    const int numInputs = s.inputSamples.size();
    const float* in = s.inputSamples.begin();

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = i < numInputs ? in[i] : s.inputLevel;
        const float db =
            (x == 0.0f || std::isnan (x)) ? -100.0f : juce::jmax (20.0f * std::log10 (std::abs (x)), -100.0f);
        const float v = mapLevel (db);

        if (v < held)
        {
            if (countdown > 0)
                --countdown;
            else
                held = v;
        }
        else
        {
            held = v;
            countdown = holdLength;
        }

        env += (held > env ? attackCoeff : releaseCoeff) * (held - env);
        env = env < 1.0e-9 ? 0.0 : juce::jmin (env, 1.0); // a long release ends at 0, never in subnormals
        out[juce::jmin (i, writable - 1)] = (float) env;

        if (std::abs (x) > peak)
            peak = std::abs (x);
    }

    s.phase = (float) env;
    s.peak = peak;
    s.heldLevel = held;
    s.holdCount = (float) countdown;

    updateQueue (state);
}

void EnvFollMod::setEnvRange (float minDb, float maxDb)
{
    if (maxDb - minDb < minWindowDb)
    {
        // Open the window upwards where there is room below 0 dB, otherwise downwards.
        if (minDb + minWindowDb <= defaultMaxDb)
            maxDb = minDb + minWindowDb;
        else
            minDb = maxDb - minWindowDb;
    }
    envRange_min = minDb;
    envRange_max = maxDb;
}

void EnvFollMod::saveScene (juce::ValueTree tree)
{
    for (auto* p :
         {&attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam, &rangeParam, &syncParam})
        p->saveScene (tree);

    tree.setProperty ("envRange_min", (double) envRange_min, nullptr);
    tree.setProperty ("envRange_max", (double) envRange_max, nullptr);
}

void EnvFollMod::loadScene (juce::ValueTree tree)
{
    for (auto* p :
         {&attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam, &rangeParam, &syncParam})
        p->loadScene (tree);

    // Missing ends reset the window; a stored window whose ends meet or cross is opened to 1 dB so the
    // mapping never divides by zero.
    const float hi = readFiniteProperty (tree, "envRange_max", defaultMaxDb);
    const float lo = juce::jmin (readFiniteProperty (tree, "envRange_min", defaultMinDb), hi);
    setEnvRange (lo, hi);
}

juce::Component* EnvFollMod::getEditor()
{
    return new EnvFollModUI (this);
}
