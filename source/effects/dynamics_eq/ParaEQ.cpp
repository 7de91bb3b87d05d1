/*
 * Runs audio through up to ten filter bands, then a post gain and a limiter, and works out the
 * response curves the editors draw. In each block the parameters set glide targets, moving glides
 * advance and are published to the atomics in designs, and designBand turns those into
 * coefficients. Each design also raises a stale flag, from which refreshResponseCurves recomputes
 * magnitudes and posts a notification that clears the cached paths; getFreqResponse rebuilds them
 * on demand. prepareToPlay_internal has to come before audio, since it sizes the buffers and puts
 * glides and filters at their settings.
 */
#include "effects/dynamics_eq/ParaEQ.h"

#include "effects/dynamics_eq/VarnisEditor.h"

#include "shared/globals.h"

#include <cmath>

namespace
{
constexpr float defaultQ = 0.70710677f;
constexpr float responseFloorDb = -100.0f;

bool hasGain (int type) noexcept
{
    return type >= 5 && type <= 8;
}

bool isPass (int type) noexcept
{
    return type == 1 || type == 2;
}

// Anything outside 1 to 8 becomes 8, so 0 and 9 both run as a peak.
int validType (int type) noexcept
{
    return type >= 1 && type <= 8 ? type : 8;
}

/** Moves a glide to a new target unless the change is too small to hear. */
void retarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& glide, float value) noexcept
{
    // The comparison is with the target, not the value under way, so an unchanged parameter does
    // not restart a running ramp. Tiny steps still add up: from a target of 1.0, 1.0006 is ignored
    // and 1.0012 is taken.
    const float target = glide.getTargetValue();
    if (std::abs (value - target) > 0.001f && !juce::approximatelyEqual (value, target))
        glide.setTargetValue (value);
}
} // namespace

VarnisEQAP::VarnisEQAP()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = internalType;
    enabledParam.setParamValue (1.0f);

    auto* mix = params.add (new MidiParam ({}, mixParam));
    mix->setDefaultValue (1.0f, true);
    mixParam.setParamValue (100.0f);

    // The order of the params.add calls fixes the indices: mix 0, post gain 1, then frequency,
    // gain and Q of each band, so band 2 has 8, 9 and 10. ParamIndex and the three index functions
    // rely on it.
    auto* post = params.add (new MidiParam ("Post Gain", juce::NormalisableRange<float> (-12.0f, 12.0f)));
    post->setDefaultValue (0.0f, false);
    post->setParamValue (0.0f);

    const float startPositions[] = {0.2f, 0.4f, 0.6f, 0.8f};
    for (int k = 0; k < numBands; ++k)
    {
        auto* band = bands.add (new FilterBand());
        band->enabled = k < 4;
        band->inUse = k < 4;

        const juce::String number (k + 1);
        auto* freq = params.add (new MidiParam ("Freq " + number, spectrumRange));
        freq->setMaxRange (20.0f, 20000.0f);
        freq->setUnits ("Hz");
        freq->setParamValue (spectrumRange.convertFrom0to1 (k < 4 ? startPositions[k] : 0.5f));

        auto* gain = params.add (new MidiParam ("Gain " + number, juce::NormalisableRange<float> (-30.0f, 30.0f)));
        gain->setUnits ("dB");
        gain->setDefaultValue (0.0f, false);
        gain->setParamValue (0.0f);

        auto* q = params.add (new MidiParam ("Q " + number, juce::NormalisableRange<float> (0.1f, 10.0f)));
        q->setDefaultValue (defaultQ, false);
        q->setParamValue (2.0f);

        band->frequencyParam = freq;
        band->gainParam = gain;
        band->qParam = q;
        band->colour = juce::Colour (0xffff0000).withRotatedHue ((float) k / 10.0f);
        band->filterType = 8;
        band->frequencyValue.setCurrentAndTargetValue (100.0f);
        band->gainValue.setCurrentAndTargetValue (1.0f);
        band->qValue.setCurrentAndTargetValue (0.7f);
    }

    for (auto* analyser : {&inputAnalyser, &outputAnalyser, &differenceAnalyser})
        analyser->loadsDefaultPreset = false;

    initParams();
}

VarnisEQAP::~VarnisEQAP()
{
    // The posted handler reaches back into the bands and the summed path, so it must not stay
    // pending while they are destroyed.
    responseNotifier.cancelPendingUpdate();
}

double VarnisEQAP::sharedRate() const
{
    // The instance's rate: another instance of the process may run at another.
    return getProcessingRate();
}

void VarnisEQAP::setDetectorUse (bool isDetector) noexcept
{
    detectorUse = isDetector;
    // lastPostGain starts at 0, which would make the first block ramp up from silence. At 1 it
    // already matches the default post gain of 0 dB and no ramp runs.
    if (isDetector)
        lastPostGain = 1.0f;
}

void VarnisEQAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    for (auto* analyser : {&inputAnalyser, &outputAnalyser, &differenceAnalyser})
        analyser->setPlayHead (newPlayHead);
}

//==================================================================================================
void VarnisEQAP::updateFilterParams (int k)
{
    auto* band = bands[k];
    auto* freq = params[freqIndexOf (k)];
    auto* gain = params[gainIndexOf (k)];
    auto* q = params[qIndexOf (k)];
    if (band == nullptr || freq == nullptr || gain == nullptr || q == nullptr)
        return;

    const float dB = gain->getParamValue();
    // 0 dB gives exactly 1, which the test for an unchanged band in processBlock_internal needs; 6
    // dB gives about 1.995. The clamp below holds the factor between -60 and +40 dB, so it never
    // reaches zero.
    const float factor = dB > -100.0f ? std::pow (10.0f, 0.05f * dB) : 0.0f;
    retarget (band->frequencyValue, freq->getParamValue());
    retarget (band->gainValue, juce::jlimit (0.001f, 100.0f, factor));
    retarget (band->qValue, juce::jlimit (0.01f, 20.0f, q->getParamValue()));
}

bool VarnisEQAP::designBand (int k, bool evenWhenOff)
{
    auto* band = bands[k];
    const double rate = getSampleRate();
    if (band == nullptr || !(sharedRate() > 0.0) || !(rate > 0.0))
        return false;
    if (!evenWhenOff && (!band->enabled.load() || !band->inUse.load()))
        return false;

    auto& design = designs[(size_t) k];
    // Takes the values last published, not the glides themselves, because those belong to the
    // audio thread while it runs.
    const float frequency = design.frequency.load (std::memory_order_relaxed);
    const float q = design.q.load (std::memory_order_relaxed);
    if (frequency == 0.0f || q == 0.0f || !std::isfinite (frequency) || !std::isfinite (q))
        return false;

    const int type = validType (band->filterType.load());
    const int stages = juce::jlimit (1, FilterBand::maxStages, band->numStages.load());
    // The stages are identical and run in series, so each takes a root of the gain: 12 dB over 4
    // stages is a factor of 3.98, or 1.41 (3 dB) per stage.
    const double stageGain = std::pow ((double) design.gain.load (std::memory_order_relaxed), 1.0 / stages);
    // The cutoff has to stay below half the rate for the design to hold: at 32000 Hz the limit is
    // 15680 Hz, while at 44100 Hz the 20000 Hz bound applies first.
    const double cutoff = juce::jmin (juce::jlimit (20.0, 20000.0, (double) frequency), 0.49 * rate);

    const auto main = FilterBand::designCoefficients (type, rate, cutoff, (double) q, stageGain);
    // An all-pass at the same cutoff and Q shifts phase and leaves the level alone, as the dry
    // copy needs. JUCE returns six values with a0 as the fourth, so dividing by a[3] leaves five,
    // normalised to a0 = 1.
    const auto a = juce::dsp::IIR::ArrayCoefficients<double>::makeAllPass (rate, cutoff, (double) q);
    const FilterBand::Coefficients twin{a[0] / a[3], a[1] / a[3], a[2] / a[3], a[4] / a[3], a[5] / a[3]};
    band->setCoefficientTargets (main, twin);

    for (size_t c = 0; c < main.size(); ++c)
        design.coefficients[c].store (main[c], std::memory_order_relaxed);
    design.order.store (stages, std::memory_order_relaxed);
    design.rate.store (rate, std::memory_order_relaxed);
    // Stored last and with release order: when the acquiring exchange in refreshResponseCurves
    // sees the flag, it also sees the coefficients, order and rate written before it.
    design.stale.store (true, std::memory_order_release);
    return true;
}

// The glides are plain objects, so a design made on another thread reads these atomic copies.
// There is no null check: callers pass an index from 0 to 9.
void VarnisEQAP::publishGlide (int k)
{
    auto* band = bands[k];
    auto& design = designs[(size_t) k];
    design.frequency.store (band->frequencyValue.getCurrentValue(), std::memory_order_relaxed);
    design.gain.store (band->gainValue.getCurrentValue(), std::memory_order_relaxed);
    design.q.store (band->qValue.getCurrentValue(), std::memory_order_relaxed);
}

// Works from the glide values last published, so a parameter changed a moment ago shows in the
// design only once its glide has advanced and been published again. For a band that is off,
// designBand declines and the Gain availability stays as it was.
void VarnisEQAP::moveFilter (int k)
{
    auto* band = bands[k];
    if (band == nullptr || !designBand (k))
        return;

    band->refreshRanges();
    if (auto* gain = params[gainIndexOf (k)])
        gain->setEnabled (hasGain (validType (band->filterType.load())));
}

void VarnisEQAP::rebuildFilter (int k)
{
    auto* band = bands[k];
    if (band == nullptr || !(sharedRate() > 0.0))
        return;

    // Has to come before validType sees the type, which would turn 0 into 8 instead of the
    // low-pass chosen here.
    if (band->filterType.load() == 0)
        band->filterType = 1;

    const int type = band->filterType.load();
    const int order = juce::jlimit (1, FilterBand::maxStages, band->numStages.load());
    // Each stage of a pass filter adds its own resonance, so the Q range shrinks with the order: 4
    // stages allow up to 3, while the other shapes keep 12 at any order.
    const float top = isPass (type) ? 12.0f / (float) order : 12.0f;
    if (auto* q = params[qIndexOf (k)])
    {
        q->setMaxRange (0.1f, top);
        q->setRange (0.1f, top);
        // The new range holds the value too: a steeper slope brings a high Q down to its new top.
        const float value = q->getParamValue();
        if (value < 0.1f || value > top)
            q->setParamValue (juce::jlimit (0.1f, top, value));
    }
    if (auto* gain = params[gainIndexOf (k)])
        gain->setEnabled (hasGain (type));

    moveFilter (k);
}

void VarnisEQAP::moveAllBands()
{
    for (int k = 0; k < numBands; ++k)
    {
        updateFilterParams (k);
        moveFilter (k);
    }
}

//==================================================================================================
void VarnisEQAP::prepareToPlay_internal (double rate, int block)
{
    for (auto* analyser : {&inputAnalyser, &outputAnalyser, &differenceAnalyser})
        analyser->prepareToPlay (rate, block);

    // Allocated here at the full block size, so the setSize in processBlock_internal can reuse the
    // memory for any block no longer than this.
    inputCopy.setSize (2, juce::jmax (1, block), false, true, true);
    unchangedSamples.fill (0);

    // A freshly prepared equaliser starts at its settings: no glide from stale values or from silence.
    for (int k = 0; k < numBands; ++k)
    {
        auto* band = bands[k];
        band->reset ((float) rate);
        updateFilterParams (k);
        for (auto* glide : {&band->frequencyValue, &band->gainValue, &band->qValue})
        {
            glide->reset (rate, glideSeconds);
            glide->setCurrentAndTargetValue (glide->getTargetValue());
        }
        publishGlide (k);
        moveFilter (k);
        // moveFilter passes over bands that are off. This call designs them too, so that a band
        // switched on later already has coefficients.
        designBand (k, true);
        band->jumpToTargets();
    }
}

void VarnisEQAP::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0)
        return;

    if (runsAnalysers)
    {
        inputAnalyser.processBlock_internal (buffer, midi);
        inputCopy.setSize (2, n, false, false, true);
        // A mono buffer fills both channels of the copy from its channel 0.
        for (int c = 0; c < 2; ++c)
            inputCopy.copyFrom (c, 0, buffer, juce::jmin (c, channels - 1), 0, n);
    }

    // The dry copy needs the bands' phase only where this processor mixes it back itself.
    const bool phaseMatchDry = (isMaster || appliesOwnMix) && dryBuffer.getNumSamples() == n;

    for (int k = 0; k < numBands; ++k)
    {
        auto* band = bands.getUnchecked (k);
        if (!band->enabled.load() || !band->inUse.load())
            continue;

        updateFilterParams (k);
        if (band->paramHasChanged())
        {
            // The glides move on by a whole block and yield one design per block: at 48000 Hz
            // their 50 ms are 2400 samples, spread over five blocks of 512.
            for (auto* glide : {&band->frequencyValue, &band->gainValue, &band->qValue})
                glide->skip (n);
            publishGlide (k);
            designBand (k);
        }

        // A shelf or peak at 0 dB passes the signal unchanged: once it has done so long enough for any ringing
        // to have died away, it is left out, and comes back with its filters at rest.
        auto& unchanged = unchangedSamples[(size_t) k];
        const int leaveOutAfter = (int) (leaveOutSeconds * getSampleRate());
        if (hasGain (validType (band->filterType.load())) && band->gainValue.getCurrentValue() == 1.0f
            && !band->paramHasChanged())
        {
            // At 48000 Hz the limit is 96000 samples, reached after 188 blocks of 512. Leaving
            // here skips process_phaseOnly as well, so the dry copy stays in step, and the count
            // stops growing, so it cannot overflow.
            if (unchanged >= leaveOutAfter)
                continue;
            unchanged += n;
        }
        else
        {
            if (unchanged >= leaveOutAfter)
                for (auto* set : {&band->filters, &band->phaseFilters})
                    for (auto& stage : *set)
                        for (auto& filter : stage)
                            filter.reset();
            unchanged = 0;
        }

        band->process (buffer);
        if (phaseMatchDry)
            band->process_phaseOnly (dryBuffer);
    }

    if (runsAnalysers)
    {
        outputAnalyser.processBlock_internal (buffer, midi);
        differenceAnalyser.process_difference (inputCopy, buffer);
    }

    const float dB = params[postGainIndex]->getParamValue();
    // A doubling is 6.0206 dB, so 12 dB gives about 3.98, and 0 dB gives exactly 1, for which no
    // gain has to be applied.
    const float gain = dB > -100.0f ? std::exp2 (dB / 6.0206f) : 0.0f;
    if (!buffer.hasBeenCleared())
    {
        if (lastPostGain == gain)
        {
            if (gain != 1.0f)
                buffer.applyGain (gain);
        }
        else
        {
            for (int c = 0; c < channels; ++c)
                buffer.applyGainRamp (c, 0, n, lastPostGain, gain);
        }
    }
    // Updated for a cleared buffer too, or the next audible block would ramp from an outdated
    // gain.
    lastPostGain = gain;

    if (!detectorUse)
        limiter.process (buffer);
}

//==================================================================================================
void VarnisEQAP::refreshResponseCurves (int numPoints)
{
    if (numPoints <= 0)
        return;

    if (responseFrequencies.size() != numPoints)
    {
        responseFrequencies.resize (numPoints);
        scratchMagnitudes.resize (numPoints);
        // The points run from one step above the start of the range to its very end: with 400 of
        // them, from position 0.0025 to 1.
        for (int j = 0; j < numPoints; ++j)
            responseFrequencies.set (j, spectrumRange.convertFrom0to1 ((float) (j + 1) / (float) numPoints));
    }

    bool changed = false;
    const double displayRate = sharedRate();
    for (int k = 0; k < numBands; ++k)
    {
        auto* band = bands[k];
        auto& design = designs[(size_t) k];
        if (band->magnitudes.size() != numPoints)
        {
            band->magnitudes.resize (numPoints);
            band->magnitudes.fill (1.0);
            // Forces a new calculation: a design already shown at the old size would otherwise
            // leave the curve flat at 1.
            design.stale = true;
        }

        // The flag of a band that is off stays set, so its curve is computed once it takes part
        // again.
        if (!band->enabled.load() || !band->inUse.load())
            continue;

        // Cleared before the coefficients are read, so a design arriving meanwhile raises the flag
        // again and the next call picks it up.
        if (!design.stale.exchange (false, std::memory_order_acquire))
            continue;

        changed = true;
        band->magnitudes.fill (1.0);
        const int order = design.order.load (std::memory_order_relaxed);
        const double rate = displayRate > 0.0 ? displayRate : design.rate.load (std::memory_order_relaxed);
        if (order <= 0 || !(rate > 0.0))
            continue;

        // The five stored values are b0, b1, b2, a1 and a2; the 1.0 between them is the normalised
        // a0.
        juce::dsp::IIR::Coefficients<double> section (design.coefficients[0].load(), design.coefficients[1].load(),
                                                      design.coefficients[2].load(), 1.0, design.coefficients[3].load(),
                                                      design.coefficients[4].load());
        section.getMagnitudeForFrequencyArray (responseFrequencies.getRawDataPointer(),
                                               scratchMagnitudes.getRawDataPointer(), (size_t) numPoints, rate);
        // Stages in series multiply: a magnitude of 0.5 through 3 stages becomes 0.125.
        for (int j = 0; j < numPoints; ++j)
            band->magnitudes.set (j, std::pow (scratchMagnitudes[j], (double) order));
    }

    // The summed curve also follows which bands take part in it.
    juce::uint64 flags = 0;
    for (int k = 0; k < numBands; ++k)
    {
        const auto* band = bands[k];
        const juce::uint64 part = (band->enabled.load() ? 1u : 0u) | (band->inUse.load() ? 2u : 0u)
                                  | (band->leftEnabled.load() ? 4u : 0u) | (band->rightEnabled.load() ? 8u : 0u);
        // Ten bands take 40 bits, hence the 64-bit type. Band 2 with all four flags set adds 15 <<
        // 8, that is 3840.
        flags |= part << (4 * k);
    }
    // responseFlags starts with all 64 bits set, which 40 bits can never equal, so the first call
    // counts as a change.
    if (flags != responseFlags || summedMagnitudes.size() != numPoints)
        changed = true;
    responseFlags = flags;
    if (!changed)
        return;

    summedMagnitudes.resize (numPoints);
    summedMagnitudes.fill (1.0);
    // Magnitudes multiply where decibels would add, so 2.0 and 0.5 cancel to 1.0. A band acting on
    // one channel alone is left out of the sum.
    for (auto* band : bands)
        if (band->enabled.load() && band->inUse.load() && band->leftEnabled.load() && band->rightEnabled.load()
            && band->magnitudes.size() == numPoints)
            for (int j = 0; j < numPoints; ++j)
                summedMagnitudes.set (j, summedMagnitudes[j] * band->magnitudes[j]);

    responseNotifier.triggerAsyncUpdate();
}

bool VarnisEQAP::isResponseStale() const
{
    for (int k = 0; k < numBands; ++k)
        if (bands[k]->enabled.load() && bands[k]->inUse.load() && designs[(size_t) k].stale.load (std::memory_order_relaxed))
            return true;
    return false;
}

void VarnisEQAP::ResponseNotifier::handleAsyncUpdate()
{
    // The paths are cleared before listeners hear of the change, so a curve they then ask for is
    // rebuilt from the new magnitudes.
    for (auto* band : owner.bands)
        band->responsePath.clear();
    owner.summedPath.clear();
    owner.sendChangeMessage();
}

juce::Path VarnisEQAP::getFreqResponse (int k)
{
    // A magnitude of 2 gives about 6.02 dB; zero and NaN fail the test and take the floor.
    auto toDb = [] (double m) { return m > 0.0 ? (float) juce::jmax ((double) responseFloorDb, 20.0 * std::log10 (m)) : responseFloorDb; };

    if (k == -1)
    {
        if (summedPath.isEmpty() && !summedMagnitudes.isEmpty())
        {
            summedPath.startNewSubPath (0.0f, toDb (summedMagnitudes[0]));
            for (int j = 1; j < summedMagnitudes.size(); ++j)
                summedPath.lineTo ((float) j, toDb (summedMagnitudes[j]));
        }
        return summedPath;
    }

    auto* band = bands[k];
    if (band == nullptr)
        return {};

    auto& path = band->responsePath;
    const int numPoints = band->magnitudes.size();
    if (path.isEmpty() && numPoints > 0)
    {
        if (band->enabled.load() && band->inUse.load())
        {
            path.startNewSubPath (0.0f, toDb (band->magnitudes[0]));
            for (int j = 1; j < numPoints; ++j)
                path.lineTo ((float) j, toDb (band->magnitudes[j]));
            path.lineTo ((float) (numPoints - 1), 1.0f);
        }
        else
        {
            path.startNewSubPath ((float) (numPoints - 1), 1.0f);
        }
    }
    return path;
}

//==================================================================================================
void VarnisEQAP::saveScene (juce::ValueTree tree)
{
    for (int k = 0; k < numBands; ++k)
    {
        const auto* band = bands[k];
        // Keys count bands from 0 and parameter names from 1, so "enabled0" belongs with "Freq 1".
        // A juce::ValueTree refers to shared data, so writing to this by-value argument changes
        // the caller's tree.
        const juce::String i (k);
        tree.setProperty ("enabled" + i, band->enabled.load(), nullptr);
        tree.setProperty ("set" + i, band->inUse.load(), nullptr);
        tree.setProperty ("filterType" + i, band->filterType.load(), nullptr);
        tree.setProperty ("order" + i, band->numStages.load(), nullptr);
        tree.setProperty ("use_L" + i, band->leftEnabled.load(), nullptr);
        tree.setProperty ("use_R" + i, band->rightEnabled.load(), nullptr);
    }
    limiter.saveScene (tree);
}

void VarnisEQAP::loadScene (juce::ValueTree tree)
{
    loadScene (tree, tree);
}

void VarnisEQAP::loadScene (juce::ValueTree tree, juce::ValueTree parameters)
{
    for (int k = 0; k < numBands; ++k)
    {
        auto* band = bands[k];
        const juce::String i (k);
        // Missing properties give a band that is off, with one stage, both channels and type 8.
        // All of this must be in place before moveFilter, whose design reads the flags, type and
        // stages.
        band->enabled = (bool) tree.getProperty ("enabled" + i, false);
        band->inUse = (bool) tree.getProperty ("set" + i, false);
        band->numStages = juce::jlimit (1, FilterBand::maxStages, (int) tree.getProperty ("order" + i, 1));
        band->leftEnabled = (bool) tree.getProperty ("use_L" + i, true);
        band->rightEnabled = (bool) tree.getProperty ("use_R" + i, true);
        band->filterType = validType ((int) tree.getProperty ("filterType" + i, 8));

        // The ramps keep the rate the band runs at (the processor's own, 44100 Hz before it is prepared).
        band->reset ((float) getSampleRate());
        moveFilter (k);

        // Q was restored before its band's type and order gave it its range: read it again within that range.
        if (auto* q = params[qIndexOf (k)])
            if (parameters.getChildWithName (q->getSceneId()).hasProperty ("value"))
                q->loadScene (parameters);
        if (auto* gain = params[gainIndexOf (k)])
            gain->setSkewFactor (1.0);
    }
    limiter.loadScene (tree);
}

juce::Component* VarnisEQAP::createNativeUI()
{
    return new VarnisEditor (this);
}
