/*
 * Splits a stereo signal into four bands, scales each by its own gain and adds them back together.
 * Parameter values become targets of short glides; the crossover glides drive rebuildFilters,
 * which hands new designs to the twelve band filters and the three dry all-passes. Each block
 * follows the gains and crossovers, then decides between the bands' sum and the untouched input,
 * and blends the two while that choice is changing. prepareToPlay_internal has to run before any
 * audio, since it sizes the work buffers and a block is left as it is while they are empty.
 */
#include "effects/dynamics_eq/MultiBandEQ.h"

#include "effects/dynamics_eq/MultiBandEQ_UI.h"

#include "shared/globals.h"

#include "dsp/BufferSlices.h"

#include <cmath>

namespace
{
/** Every filter of the bands and of the dry signal's alignment takes its design at once and starts from rest. */
template <typename Bands, typename Alignment>
void startAtDesign (Bands& bands, Alignment& alignment)
{
    for (auto& band : bands)
        for (auto* slot : {&band.middleSplit, &band.outerSplit, &band.compensation})
            slot->jumpToTargets();
    for (auto& slot : alignment)
        slot.jumpToTargets();
}
enum class Shape
{
    lowPass,
    highPass,
    allPass
};

/** One filter of a band at f: a Butterworth pair (two sections, together a Linkwitz-Riley section) or the single
    all-pass section their low-pass and high-pass add up to. Handed to the band without taking its lock. */
void configure (FilterBand& slot, Shape shape, double rate, float frequency)
{
    // The second limit keeps the design below half the sample rate: at 32 kHz a crossover of 20000
    // Hz is designed at 15680 Hz, while at 44.1 kHz the 20000 Hz cap is the lower one.
    const double f = juce::jmin (juce::jlimit (20.0, 20000.0, (double) frequency), 0.49 * rate);
    const auto q = (double) MultiBandEQProcessor::crossoverQ;
    const auto a = juce::dsp::IIR::ArrayCoefficients<double>::makeAllPass (rate, f, q);
    // JUCE returns b0, b1, b2, a0, a1, a2; the band takes five values with a0 equal to 1, hence
    // the division by a[3].
    const FilterBand::Coefficients allPass{a[0] / a[3], a[1] / a[3], a[2] / a[3], a[4] / a[3], a[5] / a[3]};

    const int type = shape == Shape::highPass ? 2 : 1;
    slot.filterType = type;
    slot.numStages = shape == Shape::allPass ? 1 : 2;
    slot.enabled = true;
    slot.inUse = true;
    slot.setCoefficientTargets (shape == Shape::allPass ? allPass : FilterBand::Coefficients (FilterBand::designCoefficients (type, rate, f, q, 1.0)),
                                allPass);
}

// Called in each processed block with the parameter's present value. An unchanged value leaves a
// running ramp alone, so a glide reaches its end instead of starting over with every block.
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

    // The order of the add calls must match ParamIndex: mix first, then the four gains in band
    // order, then the two crossovers. The audio code finds a band's gain at lowIndex + b.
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

    // The gains start at a linear 0, not at 0 dB. The first prepare keeps that target, so the
    // first block's retarget fades the bands in from silence over 10 ms.
    for (auto* glide : {&gainSmoothers[0], &gainSmoothers[1], &gainSmoothers[2], &gainSmoothers[3], &freqLoSmoother, &freqHiSmoother})
        glide->setCurrentAndTargetValue (0.0f);

    analyser.loadsDefaultPreset = false;
    loadsDefaultPreset = false;
    // "Mix" is applied here, with the dry signal in phase with the bands; a chain slot then does not mix again.
    appliesOwnMix = true;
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

// Reads the glides' current values, not the parameters, so a caller must move the glides first.
// Without a valid sample rate (zero, negative or NaN) the old designs stay.
void MultiBandEQProcessor::rebuildFilters()
{
    const double rate = getSampleRate();
    if (!(rate > 0.0))
        return;

    const float low = freqLoSmoother.getCurrentValue();
    const float high = freqHiSmoother.getCurrentValue();
    // The geometric mean lies halfway between the crossovers on a logarithmic axis: 200 Hz and
    // 8000 Hz give about 1265 Hz. The floor of 1 only matters while the glides are still at 0;
    // configure then raises the result to 20 Hz.
    const float middle = std::sqrt (juce::jmax (low * high, 1.0f));

    struct Design
    {
        Shape middle, outer;
        float outerFrequency, compensationFrequency;
    };
    // One row per band, low to high. The last column is the outer crossover of the opposite half:
    // the two lower bands split at low and take the all-pass at high, the upper two the reverse.
    // Swapping it would give the halves different phases, and their sum would dip around the
    // middle crossover.
    const Design designs[numBands] = {{Shape::lowPass, Shape::lowPass, low, high},
                                      {Shape::lowPass, Shape::highPass, low, high},
                                      {Shape::highPass, Shape::lowPass, high, low},
                                      {Shape::highPass, Shape::highPass, high, low}};
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bandFilters[(size_t) b];
        const auto& d = designs[b];
        configure (band.middleSplit, d.middle, rate, middle);
        configure (band.outerSplit, d.outer, rate, d.outerFrequency);
        configure (band.compensation, Shape::allPass, rate, d.compensationFrequency);
    }
    // Each half's two bands add up to an all-pass at their outer crossover, and the halves add up
    // to one at the middle. The whole sum is thus these three all-passes in series.
    const float crossovers[] = {low, middle, high};
    for (size_t k = 0; k < dryAlignment.size(); ++k)
        configure (dryAlignment[k], Shape::allPass, rate, crossovers[k]);
}

// A gain still gliding towards 1 does not count as unity, so the crossfade to the plain input
// begins only once the gain ramps have ended.
bool MultiBandEQProcessor::gainsAreUnity() const noexcept
{
    // Within a thousandth of a decibel: a host's middle position lands a float step away from 0 dB.
    for (const auto& glide : gainSmoothers)
        if (glide.isSmoothing() || std::abs (glide.getTargetValue() - 1.0f) > 1.2e-4f)
            return false;
    return true;
}

void MultiBandEQProcessor::prepareToPlay_internal (double rate, int block)
{
    // Must come first: rebuildFilters below reads the rate back through getSampleRate().
    setPlayConfigDetails (2, 2, rate, block);

    for (auto& glide : gainSmoothers)
    {
        glide.reset ((int) std::floor (rate * 0.01));
        glide.setCurrentAndTargetValue (glide.getTargetValue());
    }
    // The crossovers glide over 50 ms, five times as long as the gains; at 48 kHz that is 2400
    // steps against 480.
    for (auto* glide : {&freqLoSmoother, &freqHiSmoother})
        glide->reset ((int) std::floor (rate * 0.05));
    // Playback starts right at the set frequencies, with no glide from those of an earlier run.
    freqLoSmoother.setCurrentAndTargetValue (params[freqLoIndex]->getParamValue());
    freqHiSmoother.setCurrentAndTargetValue (params[freqHiIndex]->getParamValue());

    for (auto& band : bandFilters)
        for (auto* slot : {&band.middleSplit, &band.outerSplit, &band.compensation})
            slot->reset ((float) rate);
    for (auto& slot : dryAlignment)
        slot.reset ((float) rate);
    rebuildFilters();
    // Only after rebuildFilters are there targets for the new rate to jump to.
    startAtDesign (bandFilters, dryAlignment);
    bandsAtRest = false;

    passThrough.reset ((int) std::floor (rate * 0.01));
    passThrough.setCurrentAndTargetValue (passThrough.getTargetValue());

    // At least one sample, because processBlock_internal takes a length of 0 to mean not prepared.
    const int length = juce::jmax (1, block);
    bandBuffer.setSize (2, length, false, true, true);
    accumulator.setSize (2, length, false, true, true);

    analyser.prepareToPlay (rate, block);
}

// Moves the glides a whole block at a time, so the filters get at most one new design per block.
// At 48 kHz with 480 samples, a change from 200 to 400 Hz steps by 40 Hz: 240, 280 and so on. The
// rebuild follows the skip, so the block that ends the glide also designs the exact target.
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

// The filters carry state from block to block, so each band must be run once per block, in order,
// over a fresh copy of the input.
void MultiBandEQProcessor::filterBand (int b, juce::AudioBuffer<float>& stereo)
{
    auto& band = bandFilters[(size_t) b];
    band.middleSplit.process (stereo);
    band.outerSplit.process (stereo);
    band.compensation.process (stereo);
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
        // Decibels to linear gain: -6 dB gives about 0.5, +6 dB about 2. The lowest setting, -80
        // dB, is 0.0001, so a band is never fully removed.
        retarget (gainSmoothers[(size_t) b], std::pow (10.0f, 0.05f * dB));
    }
    updateCrossovers (n);
    // Has to follow the gain retargets: a gain that has just moved makes gainsAreUnity false in
    // this same block, which starts the fade back to the bands at once.
    passThrough.setTargetValue (gainsAreUnity() ? 1.0f : 0.0f);

    // Passing the input unchanged, and staying so: the bands' sum would not be heard, so it is not made.
    if (! passThrough.isSmoothing() && passThrough.getCurrentValue() >= 1.0f)
    {
        bandsAtRest = true;
        if (analyser.enabledParam.getParamValue() != 0.0f)
            analyser.processBlock_internal (buffer, midi);
        return;
    }
    if (bandsAtRest)
    {
        // updateCrossovers kept following the parameters while the bands were idle, so the jump
        // lands on the present crossovers, not on those from when the bands stopped.
        startAtDesign (bandFilters, dryAlignment);
        bandsAtRest = false;
    }

    juce::AudioBuffer<float> sum (accumulator.getArrayOfWritePointers(), 2, 0, n);
    juce::AudioBuffer<float> work (bandBuffer.getArrayOfWritePointers(), 2, 0, n);
    sum.clear();

    for (int b = 0; b < numBands; ++b)
    {
        work.copyFrom (0, 0, buffer, 0, 0, n);
        // With one channel, 1 % 1 is 0 and the left signal fills both sides; with two or more it
        // is channel 1.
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

    // The dry signal the base blends in by "Mix" gets the phase the bands' sum has (the work buffer is free now).
    const bool alignDry = (isMaster || appliesOwnMix) && dryBuffer.getNumSamples() == n && dryBuffer.getNumChannels() > 0;
    // Zero when nothing is to be aligned, which turns the dry loops further down into no-ops.
    const int dryChannels = alignDry ? juce::jmin (2, dryBuffer.getNumChannels()) : 0;
    if (alignDry)
    {
        work.copyFrom (0, 0, dryBuffer, 0, 0, n);
        work.copyFrom (1, 0, dryBuffer, 1 % dryChannels, 0, n);
        for (auto& slot : dryAlignment)
            slot.process (work);
    }

    // At 0 dB everywhere the bands add up to an all-pass of the input: the input itself is passed instead (and the
    // dry signal as it is). The switch either way is a crossfade of 10 ms.
    if (passThrough.isSmoothing())
    {
        // One value per sample serves all channels, wet and dry, so they stay in step. At 0.25 the
        // output is a quarter input and three quarters bands. The buffer still holds the input
        // here, as the bands were summed elsewhere.
        for (int i = 0; i < n; ++i)
        {
            const float through = passThrough.getNextValue();
            for (int c = 0; c < juce::jmin (2, channels); ++c)
            {
                float* out = buffer.getWritePointer (c);
                out[i] = through * out[i] + (1.0f - through) * sum.getSample (c, i);
            }
            for (int c = 0; c < dryChannels; ++c)
            {
                float* dry = dryBuffer.getWritePointer (c);
                dry[i] = through * dry[i] + (1.0f - through) * work.getSample (c, i);
            }
        }
    }
    else if (passThrough.getCurrentValue() < 1.0f)
    {
        buffer.copyFrom (0, 0, sum, 0, 0, n);
        if (channels >= 2)
            buffer.copyFrom (1, 0, sum, 1, 0, n);
        for (int c = 0; c < dryChannels; ++c)
            dryBuffer.copyFrom (c, 0, work, c, 0, n);
    }

    // Runs last, so the spectrum shows the equalised signal and not the input.
    if (analyser.enabledParam.getParamValue() != 0.0f)
        analyser.processBlock_internal (buffer, midi);
}
