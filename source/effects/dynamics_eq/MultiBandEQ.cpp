#include "effects/dynamics_eq/MultiBandEQ.h"

#include "effects/dynamics_eq/MultiBandEQ_UI.h"

#include "shared/globals.h"

#include "dsp/BufferSlices.h"

#include <cmath>

namespace
{
/** A Butterworth pair (two sections) of the type at f, handed to the band without taking its lock. */
void configure (FilterBand& slot, int type, double rate, float frequency)
{
    slot.filterType = type;
    slot.numStages = 2;
    slot.enabled = true;
    slot.inUse = true;
    const double f = juce::jmin (juce::jlimit (20.0, 20000.0, (double) frequency), 0.49 * rate);
    const auto main = FilterBand::designCoefficients (type, rate, f, MultiBandEQProcessor::crossoverQ, 1.0);
    const auto a = juce::dsp::IIR::ArrayCoefficients<double>::makeAllPass (rate, f, (double) MultiBandEQProcessor::crossoverQ);
    slot.setCoefficientTargets (main, {a[0] / a[3], a[1] / a[3], a[2] / a[3], a[4] / a[3], a[5] / a[3]});
}

void retarget (juce::SmoothedValue<float>& glide, float value) noexcept
{
    if (!juce::approximatelyEqual (glide.getTargetValue(), value))
        glide.setTargetValue (value);
}
} // namespace

MultiBandEQProcessor::MultiBandEQProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = internalType;

    params.add (new MidiParam ({}, mixParam));

    for (const char* name : {"Low", "Mid", "Mid Hi", "Hi"})
    {
        auto* gain = params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        gain->setRange (-80.0f, 6.0f);
        gain->setUnits ("dB");
        gain->setSkewFactorFromMidPoint (0.0);
        gain->setDefaultValue (0.0f, false);
        gain->setParamValue (0.0f);
    }

    struct Crossover
    {
        const char* name;
        float value;
    };
    for (const auto& [name, value] : {Crossover{"Freq Lo", 200.0f}, Crossover{"Freq Hi", 8000.0f}})
    {
        auto* freq = params.add (new MidiParam (name, spectrumRange));
        freq->setRange (20.0f, 20000.0f);
        freq->setUnits ("Hz");
        freq->setSkewFactor (0.3);
        freq->setParamValue (value);
    }

    for (auto* glide : {&gainSmoothers[0], &gainSmoothers[1], &gainSmoothers[2], &gainSmoothers[3], &freqLoSmoother, &freqHiSmoother})
        glide->setCurrentAndTargetValue (0.0f);

    analyser.loadsDefaultPreset = false;
    loadsDefaultPreset = false;
    initParams();
}

MultiBandEQProcessor::~MultiBandEQProcessor() = default;

juce::Component* MultiBandEQProcessor::createNativeUI()
{
    return new MultiBandEQ_UI (this);
}

void MultiBandEQProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

void MultiBandEQProcessor::rebuildFilters()
{
    const double rate = getSampleRate();
    if (!(rate > 0.0))
        return;

    const float low = freqLoSmoother.getCurrentValue();
    const float high = freqHiSmoother.getCurrentValue();
    const float middle = std::sqrt (juce::jmax (low * high, 1.0f));

    configure (bandFilters[0].lowPass, 1, rate, low);
    configure (bandFilters[1].lowPass, 1, rate, middle);
    configure (bandFilters[1].highPass, 2, rate, low);
    configure (bandFilters[2].lowPass, 1, rate, high);
    configure (bandFilters[2].highPass, 2, rate, middle);
    configure (bandFilters[3].highPass, 2, rate, high);
}

void MultiBandEQProcessor::prepareToPlay_internal (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);

    for (auto& glide : gainSmoothers)
    {
        glide.reset ((int) std::floor (rate * 0.01));
        glide.setCurrentAndTargetValue (glide.getTargetValue());
    }
    for (auto* glide : {&freqLoSmoother, &freqHiSmoother})
        glide->reset ((int) std::floor (rate * 0.05));
    freqLoSmoother.setCurrentAndTargetValue (params[freqLoIndex]->getParamValue());
    freqHiSmoother.setCurrentAndTargetValue (params[freqHiIndex]->getParamValue());

    for (auto& band : bandFilters)
        for (auto* slot : {&band.lowPass, &band.highPass})
            slot->reset ((float) rate);
    rebuildFilters();
    for (auto& band : bandFilters)
        for (auto* slot : {&band.lowPass, &band.highPass})
            slot->jumpToTargets();

    const int length = juce::jmax (1, block);
    bandBuffer.setSize (2, length, false, true, true);
    accumulator.setSize (2, length, false, true, true);

    analyser.prepareToPlay (rate, block);
}

void MultiBandEQProcessor::updateCrossovers (int n)
{
    retarget (freqLoSmoother, params[freqLoIndex]->getParamValue());
    retarget (freqHiSmoother, params[freqHiIndex]->getParamValue());
    if (freqLoSmoother.isSmoothing() || freqHiSmoother.isSmoothing())
    {
        freqLoSmoother.skip (n);
        freqHiSmoother.skip (n);
        rebuildFilters();
    }
}

void MultiBandEQProcessor::filterBand (int b, juce::AudioBuffer<float>& stereo)
{
    auto& band = bandFilters[(size_t) b];
    band.lowPass.process (stereo);
    band.highPass.process (stereo);
}

void MultiBandEQProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0)
        return;

    // Blocks longer than prepared (a direct call) are run in pieces, so nothing is allocated.
    const int longest = accumulator.getNumSamples();
    if (longest <= 0)
        return;
    if (processInPieces (buffer, longest, [&] (juce::AudioBuffer<float>& piece) { processBlock_internal (piece, midi); }))
        return;

    for (int b = 0; b < numBands; ++b)
    {
        const float dB = params[lowIndex + b]->getParamValue();
        retarget (gainSmoothers[(size_t) b], std::pow (10.0f, 0.05f * dB));
    }
    updateCrossovers (n);

    juce::AudioBuffer<float> sum (accumulator.getArrayOfWritePointers(), 2, 0, n);
    juce::AudioBuffer<float> work (bandBuffer.getArrayOfWritePointers(), 2, 0, n);
    sum.clear();

    for (int b = 0; b < numBands; ++b)
    {
        work.copyFrom (0, 0, buffer, 0, 0, n);
        work.copyFrom (1, 0, buffer, 1 % channels, 0, n);
        filterBand (b, work);

        auto& glide = gainSmoothers[(size_t) b];
        const float* w0 = work.getReadPointer (0);
        const float* w1 = work.getReadPointer (1);
        float* s0 = sum.getWritePointer (0);
        float* s1 = sum.getWritePointer (1);
        if (!glide.isSmoothing())
        {
            const float g = glide.getCurrentValue();
            juce::FloatVectorOperations::addWithMultiply (s0, w0, g, n);
            juce::FloatVectorOperations::addWithMultiply (s1, w1, g, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float g = glide.getNextValue();
                s0[i] += w0[i] * g;
                s1[i] += w1[i] * g;
            }
        }
    }

    buffer.copyFrom (0, 0, sum, 0, 0, n);
    if (channels >= 2)
        buffer.copyFrom (1, 0, sum, 1, 0, n);

    if (analyser.enabledParam.getParamValue() != 0.0f)
        analyser.processBlock_internal (buffer, midi);
}
