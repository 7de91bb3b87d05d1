#include "modulation/CurveMod.h"

#include "modulation_ui/CurveModUI.h"

CurveMod::CurveMod()
{
    type = CURVE;

    rate.setRange (0.1f, 10000.0f);
    rate.setParamValue (1000.0f);
    rate.setUnits ("ms");
    depth.setRange (0.0f, 1.0f);
    depth.setValue (1.0f);
    loopMode.setRange (0.0f, 1.0f);
    loopMode.setValue (1.0f);

    rate.addChangeListener (this);
    depth.addChangeListener (this);
    loopMode.addChangeListener (this);
    curve.addChangeListener (this);

    makeOwnCurrentState();
}

CurveMod::~CurveMod()
{
    masterReference.clear();
    curve.removeChangeListener (this);
    loopMode.removeChangeListener (this);
    depth.removeChangeListener (this);
    rate.removeChangeListener (this);
}

void CurveMod::processAutomation (AutoMod::ModState* state)
{
    if (state == nullptr || !shouldRun())
        return;

    auto& s = *state;

    // The trigger looks at the level of the whole block: it must rise through 0.5 to restart the curve.
    if (s.inputLevel > 0.5f && s.phase <= 0.5f)
    {
        s.sampleCount = 0;
        s.playing = true;

        // The editor follows the state that triggered last; when the state list is busy it catches up later.
        const juce::GenericScopedTryLock<juce::CriticalSection> tryLock (stateLock);
        if (tryLock.isLocked())
            publishCurrentLocked (state);
    }
    s.phase = s.inputLevel;

    auto sampleRate = (float) getInstanceSampleRate();
    if (!(sampleRate > 0.0f))
        sampleRate = 44100.0f;

    const auto samplesPerPass = (double) rate.getParamValue() / 1000.0 * (double) sampleRate;
    const auto numSamples = juce::jmax (0, s.numSamples);
    const auto stored = s.prepareOutput();

    const auto looping = loopMode.getValue() > 0.5f;
    const auto scale = depth.getValue();
    auto* out = s.output.getRawDataPointer();
    float lastPosition = 0.0f;

    // First the play positions of the block, then one pass over the curve for all of them.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto r = samplesPerPass > 0.0 ? (double) s.sampleCount / samplesPerPass : 1.0;
        double t;
        if (looping)
        {
            t = r - std::floor (r);
        }
        else
        {
            t = juce::jlimit (0.0, 1.0, r);
            if (t >= 1.0)
                s.playing = false;
        }

        lastPosition = (float) t;
        if (i < stored)
            out[i] = lastPosition;

        if (s.playing || looping)
            ++s.sampleCount;
    }

    curve.getValuesAt (out, stored, true);
    juce::FloatVectorOperations::multiply (out, scale, stored);

    if (numSamples > stored)
        s.setLastValue (curve.getValueAt (lastPosition, true) * scale); // a block longer than the room keeps its end

    updateQueue (state);
}

void CurveMod::saveScene (juce::ValueTree tree)
{
    rate.saveScene (tree);
    depth.saveScene (tree);
    loopMode.saveScene (tree);
    curve.saveAsChildOf (tree);
}

void CurveMod::loadScene (juce::ValueTree tree)
{
    rate.loadScene (tree);
    depth.loadScene (tree);
    loopMode.loadScene (tree);
    curve.loadFromChildOf (tree);
}

juce::Component* CurveMod::getEditor()
{
    return new CurveModUI (this);
}

void CurveMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}
