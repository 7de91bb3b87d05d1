#include "effects/character/BitCrusher.h"
#include "effects/character/BitCrusherUI.h"

#include "effects/EmbeddedEffects.h"
#include "effects/character/MeasureStorage.h"
#include "dsp/BufferSlices.h"
#include "effects/modulation_time/TimeEffectCommon.h"
#include "modulation/WaveGenMod.h"

#include <cmath>

namespace
{
/** Below this a uniform number would make the logarithm of Box-Muller infinite: it is drawn again. */
constexpr float smallestUniform = 1.17549435e-38f;

MidiParam* addOwn (juce::OwnedArray<MidiParam>& params, const char* id, float low, float high, bool wholeNumbers,
                   double midPoint, float value, float defaultValue)
{
    auto* p = params.add (new MidiParam (id, juce::NormalisableRange<float> (0.0f, 1.0f)));
    if (wholeNumbers)
        p->getParam()->integerSteps = true;
    p->setRange (low, high);
    if (midPoint > low)
        p->setSkewFactorFromMidPoint (midPoint);
    p->setParamValue (value);
    // Defaults are given as the plain values of the travel positions a reset goes to.
    p->setDefaultValue (defaultValue, false);
    return p;
}
} // namespace

BitCrusherProcessor::BitCrusherProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;

    params.add (shareParam (enabledParam, enabledParam.getSceneId()));
    // This effect resets its mix to half: the default belongs to the shared value.
    params.add (shareParam (mixParam))->setDefaultValue (0.5f, true);

    addOwn (params, "Noise", -100.0f, 0.0f, false, -20.0, -60.0f, -20.0f)->setUnits ("dB");
    // Word lengths beyond a float's 24-bit mantissa change nothing; a restored state is held to 24 bits as well,
    // so a new instance is too (otherwise its saved state would change on the first restore).
    auto* bits = addOwn (params, "Bits", 2.0f, 32.0f, true, 16.0, 2.0f, 16.0f);
    bits->setRange (2.0f, 24.0f);
    addOwn (params, "Rate Reduction", 1.0f, 200.0f, true, 10.0, 1.0f, 1.0f)->setName ("Rate Redux");
    addOwn (params, "Noise Mode", 0.0f, 1.0f, true, 0.0, 1.0f, 1.0f)->buttonMode = 1;
    addOwn (params, "Spread", 0.0f, 200.0f, false, 0.0, 150.0f, 100.0f)->setUnits ("%");

    for (auto* source : filter.params)
    {
        const auto name = "Filter " + source->getName (64);
        params.add (new MidiParam (name, *source))->setName (name);
    }
    jassert (params.size() == numParameters);

    // The sweep must reach the cutoff wherever the effect runs, a chain slot included.
    for (auto* p : params)
        p->acceptsModulation = true;

    if (auto lfo = getMod (attachSweep()))
        if (auto* wave = dynamic_cast<WaveGenMod*> (lfo.get()))
        {
            MidiParam* targets[] = {&wave->freqParam, &wave->ampParam, &wave->skewParam, &wave->phaseParam};
            for (int k = 0; k < 4; ++k)
                params[filterLfoFirstIndex + k]->linkToParam (targets[k], true, true);
        }
    addParamGroup (filterFirstIndex + 1, numParameters - 1, "Filter");

    noiseBuffer.clear();
    signalBuffer.clear();
    widenedBuffer.clear();

    filter.loadsDefaultPreset = false;
    stereoizer.loadsDefaultPreset = false;
    // The filter works on the noise alone: its own "Mix" stays out of it, as does the Stereoizer's, which this
    // processor applies itself against the signal delayed to match.
    filter.appliesOwnMix = false;
    stereoizer.appliesOwnMix = false;
    for (auto* member : {static_cast<InternalPlugin*> (&filter), static_cast<InternalPlugin*> (&stereoizer)})
    {
        member->inNode.setMetering (false);
        member->outNode.setMetering (false);
    }

    scopeQueueLeft->setTotalSize (scopeQueueSize);
    scopeQueueRight->setTotalSize (scopeQueueSize);

    initParams();
}

BitCrusherProcessor::~BitCrusherProcessor() = default;

bool BitCrusherProcessor::wantsWidening() const noexcept
{
    return params[spreadIndex]->getValue() > 0.5f && alignmentDelay > 0;
}

void BitCrusherProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    InternalPlugin::parameterValueChanged (parameterIndex, newValue);
    if (parameterIndex == params[spreadIndex]->getParameterIndex())
        spreadFollower.request();
}

void BitCrusherProcessor::followSpread()
{
    const bool wanted = wantsWidening();
    if (wanted == widening.load())
        return;
    widening.store (wanted);
    setLatencySamples (wanted ? alignmentDelay : 0);
}

int BitCrusherProcessor::attachSweep()
{
    auto lfo = getOrCreateModFor (AutoMod::LFO, params[filterFreqIndex]);
    if (lfo == nullptr)
        return -1;
    lfo->isFixed = true;
    for (int slot = 0; slot < getNumMods(); ++slot)
        if (getMod (slot) == lfo)
        {
            params[filterFreqIndex]->getParam()->setModScalar (slot, sweepDepth);
            return slot;
        }
    return -1;
}

juce::Component* BitCrusherProcessor::createNativeUI()
{
    return new BitCrusherUI (this);
}

void BitCrusherProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    filter.setPlayHead (newPlayHead); // and its analyser
    stereoizer.setPlayHead (newPlayHead);
}

//==================================================================================================
void BitCrusherProcessor::prepareToPlay_internal (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);
    const int length = juce::jmax (1, block);

    filter.prepareToPlay (rate, length);
    stereoizer.prepareToPlay (rate, length);

    for (auto* b : {&noiseBuffer, &signalBuffer, &widenedBuffer})
    {
        b->setSize (2, length, false, false, true);
        b->clear();
    }
    noiseScratch.reserve ((size_t) (2 * length));
    noiseScratch.assign ((size_t) length, 0.0f);

    alignmentDelay = stereoizer.getLatencySamples();
    alignmentRing.setSize (2, alignmentDelay + length);
    alignmentRing.clear();
    alignmentWrite = 0;
    holdPosition = 0;
    heldSamples[0] = heldSamples[1] = 0.0f;
    widening.store (false);
    setLatencySamples (0);
    followSpread();
}

void BitCrusherProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Before anything was prepared there is nothing to crush with.
    if (sharedData->getSampleRate() <= 0.0)
        return;

    const int n = buffer.getNumSamples();
    const int longest = juce::jmin (signalBuffer.getNumSamples(), (int) noiseScratch.size(),
                                    alignmentRing.getNumSamples() - alignmentDelay);
    if (n <= 0 || buffer.getNumChannels() <= 0 || longest <= 0)
        return;
    if (processInPieces (buffer, longest, [&] (juce::AudioBuffer<float>& piece) { processPiece (piece, midi); }))
        return;
    processPiece (buffer, midi);
}

void BitCrusherProcessor::fillGaussian (int n) noexcept
{
    float* out = noiseScratch.data();
    for (int j = 0; j < n; j += 2)
    {
        float u1, u2;
        do
        {
            u1 = noiseRandom.nextFloat();
            u2 = noiseRandom.nextFloat();
        } while (u1 <= smallestUniform);
        const float r = std::sqrt (-2.0f * std::log (u1));
        const float angle = juce::MathConstants<float>::twoPi * u2;
        out[j] = r * std::cos (angle);
        if (j + 1 < n)
            out[j + 1] = r * std::sin (angle);
    }
}

void BitCrusherProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    // A one-channel block is crushed on both sides and gets the first one back.
    auto signal = stereoWorkCopy (signalBuffer, buffer);
    juce::AudioBuffer<float> noise (noiseBuffer.getArrayOfWritePointers(), 2, 0, n);

    const float noiseDb = params[noiseIndex]->getParamValue();
    const float noiseGain = juce::jlimit (0.0f, 1.0f, noiseDb > -100.0f ? std::pow (10.0f, 0.05f * noiseDb) : 0.0f);
    const int bits = juce::jlimit (1, 32, (int) params[bitsIndex]->getParamValue());
    const int hold = juce::jmax (1, (int) params[rateReductionIndex]->getParamValue());
    const bool followSignal = params[noiseModeIndex]->getParamValue() != 0.0f;

    // Crush: truncation toward zero, then each group of `hold` samples takes the value of its first. The groups run on
    // across blocks, so any split of the same audio into blocks sounds the same.
    const float step = std::ldexp (1.0f, -bits);
    const int holdStart = holdPosition < hold ? holdPosition : 0;
    int position = holdStart;
    for (int c = 0; c < 2; ++c)
    {
        float* x = signal.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = crush (x[i], step);
        if (hold < 2)
            continue;
        position = holdStart;
        float held = heldSamples[c];
        for (int i = 0; i < n; ++i)
        {
            if (position == 0)
                held = x[i];
            x[i] = held;
            if (++position >= hold)
                position = 0;
        }
        heldSamples[c] = held;
    }
    holdPosition = hold >= 2 ? position : 0;

    // Noise, shaped by the filter (its cutoff swept by this processor's LFO through the shared value).
    noise.clear();
    if (noiseGain > 0.0f)
        for (int c = 0; c < 2; ++c)
        {
            fillGaussian (n);
            float* y = noise.getWritePointer (c);
            juce::FloatVectorOperations::multiply (y, noiseScratch.data(), noiseGain, n);
            if (followSignal)
                juce::FloatVectorOperations::multiply (y, signal.getReadPointer (c), n);
        }
    filter.processBlock (noise, midi);
    for (int c = 0; c < 2; ++c)
        signal.addFrom (c, 0, noise, c, 0, n);

    spread (signal, midi);

    scopePhase = feedScopeQueues (*scopeQueueLeft, *scopeQueueRight, signal.getReadPointer (0),
                                  signal.getReadPointer (1), n, scopePhase);

    copyStereoBack (buffer, signal);
}

void BitCrusherProcessor::spread (juce::AudioBuffer<float>& signal, juce::MidiBuffer& midi)
{
    // A "Spread" set where no listener heard it (a state restored, a silent set) is found here.
    if (wantsWidening() != widening.load (std::memory_order_relaxed) && ! spreadFollower.isPending())
        spreadFollower.request();

    const int n = signal.getNumSamples();
    const float w = 2.0f * params[spreadIndex]->getValue();
    const float amount = juce::jlimit (0.0f, 1.0f, w - 1.0f);

    float* left = signal.getWritePointer (0);
    float* right = signal.getWritePointer (1);
    if (w < 1.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            const float mid = 0.5f * (left[i] + right[i]);
            const float side = 0.5f * (right[i] - left[i]);
            left[i] = mid - w * side;
            right[i] = mid + w * side;
        }
    }
    // Not widening (or not yet: the latency that widening brings is reported first).
    if (! widening.load (std::memory_order_relaxed))
        return;

    // While the widening's latency is reported the signal is delayed by it, and the Stereoizer runs every block
    // so that its frames stay in step with the delayed signal (a spread brought to 100 % or below gives it no
    // width until the message thread takes the latency back).
    auto& width = *stereoizer.params[StereoizerProcessor::widthIndex];
    width.setValue (amount);
    stereoizer.params[StereoizerProcessor::mixIndex]->setValue (amount);
    juce::AudioBuffer<float> widened (widenedBuffer.getArrayOfWritePointers(), 2, 0, n);
    widened.copyFrom (0, 0, signal, 0, 0, n);
    widened.copyFrom (1, 0, signal, 1, 0, n);
    stereoizer.processBlock (widened, midi);

    RingCopy::write (alignmentRing, signal, 0, alignmentWrite, n);
    RingCopy::read (signal, 0, alignmentRing, alignmentWrite - alignmentDelay, n);
    alignmentWrite = (alignmentWrite + n) % alignmentRing.getNumSamples();

    const float* wideLeft = widened.getReadPointer (0);
    const float* wideRight = widened.getReadPointer (1);
    for (int i = 0; i < n; ++i)
    {
        left[i] += amount * (wideLeft[i] - left[i]);
        right[i] += amount * (wideRight[i] - right[i]);
    }
}

//==================================================================================================
void BitCrusherProcessor::saveScene (juce::ValueTree tree)
{
    filter.saveToTree (tree.getOrCreateChildWithName ("filter", nullptr));
    stereoizer.saveScene (tree);
}

void BitCrusherProcessor::loadScene (juce::ValueTree tree)
{
    params[bitsIndex]->setRange (2.0f, 24.0f);
    params[rateReductionIndex]->setRange (1.0f, 200.0f);
    const int sweepSlot = attachSweep();
    stereoizer.loadScene (tree);

    // A state without the filter's part leaves the filter as it was.
    auto child = tree.getChildWithName ("filter");
    if (child.isValid() && child.getNumChildren() > 0)
    {
        // The filter's cutoff shares its value with "Filter Freq", sweep depths included, and the filter's part is
        // applied after this processor's own values: that part must carry the sweep's depth too.
        auto part = child.createCopy();
        auto freq = part.getChildWithName (filter.getPlugID())
                        .getChildWithName (filter.params[AutoFilterProcessor::freqIndex]->getSceneId());
        if (const auto* depths = freq["mod_scalars"].getArray(); depths != nullptr && sweepSlot >= 0)
        {
            juce::Array<juce::var> fixedDepths (*depths);
            while (fixedDepths.size() <= sweepSlot)
                fixedDepths.add (0.0);
            fixedDepths.set (sweepSlot, (double) sweepDepth);
            freq.setProperty ("mod_scalars", fixedDepths, nullptr);
        }
        filter.loadFromTree (part);
    }

    spreadFollower.request();
    sendChangeMessage();
}
