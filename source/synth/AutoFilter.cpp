/*
 * Filters stereo audio through a cascade of identical biquad stages and keeps a copy of the
 * current design for drawing its response curve. The controls are never read straight into the
 * coefficients: each block sets them as targets of smoothed values, advances those, stores the
 * results in the glided atomics, and moveFilter designs from these. The same design is then
 * published through display atomics and a change flag, from which refreshResponseCurve works out
 * the curve and has listeners told asynchronously. Changes of type or order go through
 * rebuildFilter, which adjusts the parameter ranges before it redesigns. Synth voices enter
 * through processVoiceBlock, a shorter route that can spare work on the right channel while both
 * channels are alike.
 */
#include "synth/AutoFilter.h"
#include "synth/OwnersAnalyser.h"

#include "modulation/WaveGenMod.h"
#include "shared/globals.h"
#include "ui/AutoFilterUI.h"

#include <cmath>
#include <complex>

namespace
{
// Lowest level the response curve shows. The curve stores levels negated, so this floor appears
// there as 100.
constexpr float responseFloorDb = -100.0f;

// The types whose "Res" ceiling rebuildFilter divides by the order; the others keep the full
// ceiling at any order.
bool isShelfOrPass (int type)
{
    return type == 1 || type == 2 || type == 5 || type == 6;
}

/** Magnitude of one normalised biquad (b0, b1, b2, a1, a2) at a frequency. */
double biquadMagnitude (const std::array<double, FilterBand::numCoefficients>& c, double frequency, double rate)
{
    // Angle in radians per sample. At half the sample rate it is pi, so z1 is -1 and z2 is 1, and
    // the numerator becomes b0 - b1 + b2.
    const double w = juce::MathConstants<double>::twoPi * frequency / rate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    const auto numerator = c[0] + c[1] * z1 + c[2] * z2;
    // The leading 1.0 is a0: the coefficients must already be divided by it, as the five-value
    // layout has no place for it.
    const auto denominator = 1.0 + c[3] * z1 + c[4] * z2;
    return std::abs (numerator) / std::abs (denominator);
}
} // namespace

AutoFilterProcessor::AutoFilterProcessor (bool showsSpectrum)
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    // Without a spectrum no analyser exists until getAnalyser is called, so the audio code has to
    // cope with a null one.
    if (showsSpectrum)
        buildAnalyser (2048);
    pluginType = internalType;

    enabledParam.setParamValue (1.0f);
    auto idOf = [] (MidiParam& source)
    {
        const auto id = source.getId().toString();
        return id.isEmpty() ? juce::String ("invalid") : id;
    };
    // The index constants (freqIndex, resIndex, gainIndex, lfoWarpIndex and so on) address params
    // by position, so the order of these additions must match them.
    params.add (new MidiParam (idOf (enabledParam), enabledParam));
    auto* mix = params.add (new MidiParam (idOf (mixParam), mixParam));
    mix->setDefaultValue (1.0f, true);

    auto* freq = params.add (new MidiParam ("Freq", spectrumRange));
    freq->setMaxRange (20.0f, 20000.0f);
    freq->setRange (20.0f, 20000.0f);
    freq->setUnits ("Hz");
    freq->setParamValue (8000.1f);
    freq->setDefaultValue (0.5f, true);

    auto* res = params.add (new MidiParam ("Res", juce::NormalisableRange<float> (0.01f, 10.0f)));
    res->setSkewFactorFromMidPoint (2.0);
    res->setParamValue (1.0f);
    res->setDefaultValue (0.5f, true);

    auto* gain = params.add (new MidiParam ("Gain", juce::NormalisableRange<float> (-24.0f, 24.0f)));
    gain->setSkewFactorFromMidPoint (-6.0);
    gain->setUnits ("dB");
    gain->setDefaultValue (0.0f, false);
    gain->setParamValue (0.0f);

    band.frequencyParam = freq;
    band.qParam = res;
    band.gainParam = gain;
    band.enabled = true;
    band.inUse = true;
    band.filterType = 1;
    band.numStages = 1;

    // The sweep: a fixed LFO in slot 0, whose controls this processor re-exports.
    juce::ReferenceCountedObjectPtr<WaveGenMod> lfo (new WaveGenMod());
    lfo->isFixed = true;
    lfo->followPlayHead (&getInstancePlayHead());
    {
        // The sweep has to sit in slot 0, which is where getLFOAutomator looks for it. The list's
        // lock covers the test and the change together.
        const juce::ScopedLock sl (modulators.getLock());
        if (modulators.isEmpty())
            modulators.add (lfo.get());
        else
            modulators.set (0, lfo.get());
    }
    // Comes after slot 0 is filled, so that what is handed over includes the LFO.
    handModulatorsOver();
    // A handle is created under name and then displayed as shownAs. The two can differ: "LFO Warp"
    // is bound to the LFO's skewParam and displayed as "LFO Skew".
    struct Link
    {
        const char* name;
        const char* shownAs;
        MidiParam& source;
    };
    for (auto& link : {Link{"LFO Freq", "LFO Freq", lfo->freqParam}, Link{"LFO Amp", "LFO %", lfo->ampParam},
                       Link{"LFO Warp", "LFO Skew", lfo->skewParam}, Link{"LFO Phase", "LFO Phase", lfo->phaseParam}})
    {
        auto* handle = params.add (new MidiParam (link.name, link.source));
        handle->setName (link.shownAs);
    }
    params[lfoWarpIndex]->setDefaultValue (0.5f, true);
    params[lfoPhaseIndex]->setDefaultValue (0.5f, true);

    lfo->enabled = true;
    lfo->setType (AutoMod::LFO);
    // rebuildFilter does nothing while there is no processing rate, so the band is first reset at
    // a nominal one.
    band.reset (44100.0f);
    rebuildFilter();
    initParams();
}

AutoFilterProcessor::~AutoFilterProcessor()
{
    // A queued notification would reach back through its owner into the band, so it must not be
    // delivered once destruction has begun.
    responseNotifier.cancelPendingUpdate();
}

// Makes an analyser, sets it up completely and only then publishes it. It is meant for when none
// exists yet, as with both its callers: assigning over an older one would destroy it while
// liveAnalyser still pointed to it.
void AutoFilterProcessor::buildAnalyser (int resolution)
{
    auto made = std::make_unique<FFTProcessor> (resolution);
    if (resolution == 0)
        made->enabledParam.setParamValue (0.0f);
    // Measuring the levels of the analyser's own gain stages cost more than the filter itself (a delay runs two
    // of these filters), and no view shows them.
    becomeOwnersAnalyser (*made);
    made->setPlayHead (getPlayHead());
    ownedAnalyser = std::move (made);
    // The release order lets a thread that loads the pointer with acquire see the finished setup
    // above.
    liveAnalyser.store (ownedAnalyser.get(), std::memory_order_release);
}

// Builds the analyser on first demand with resolution 0, which leaves it switched off, so
// processBlock_internal skips it until it is enabled. This can allocate; the audio path uses
// findAnalyser instead and accepts null.
FFTProcessor& AutoFilterProcessor::getAnalyser()
{
    if (ownedAnalyser == nullptr)
        buildAnalyser (0);
    return *ownedAnalyser;
}

double AutoFilterProcessor::currentRate() const
{
    return getProcessingRate();
}

void AutoFilterProcessor::setFilterType (FilterType type)
{
    band.filterType = type;
    rebuildFilter();
}

void AutoFilterProcessor::setFilterOrder (int order)
{
    // The band has eight stages and the ranges divide by the order.
    band.numStages = juce::jlimit (1, maxOrder, order);
    rebuildFilter();
}

// Reapplies what depends on type and order: the range of "Res", the coefficients, and whether
// "Gain" is enabled.
void AutoFilterProcessor::rebuildFilter()
{
    // Written as a negation so that a NaN rate is turned away too. The stored type and order stay
    // in place for a later call.
    if (!(currentRate() > 0.0))
        return;

    if (band.filterType.load() == 0)
        band.filterType = 1;

    const int type = band.filterType.load();
    const int order = juce::jlimit (1, maxOrder, band.numStages.load());
    // More stages multiply the resonance, so these types get a lower ceiling: at order 2 it is 12
    // / 2 = 6.
    const float top = isShelfOrPass (type) ? 12.0f / (float) order : 12.0f;
    if (auto* res = params[resIndex])
    {
        res->setMaxRange (0.1f, top);
        res->setRange (0.1f, top);
    }

    moveFilter();

    // "Gain" shapes only the shelves and peaks.
    if (auto* gain = params[gainIndex])
        gain->setEnabled (type >= 5 && type <= 8);
}

// Designs from the glided values, not from the parameters, so the coefficients follow the
// smoothing. While a glided frequency or Q is still zero, or the band is off, it returns early and
// leaves both the played and the displayed design as they were.
void AutoFilterProcessor::moveFilter()
{
    const double rate = currentRate();
    const int order = band.numStages.load();
    const float frequency = glidedFrequency.load();
    const float q = glidedQ.load();
    if (!(rate > 0.0) || !band.enabled.load() || !band.inUse.load() || order <= 0 || frequency == 0.0f || q == 0.0f)
        return;

    // Keeps the cutoff below half the sample rate, where a biquad design breaks down. At a rate of
    // 32000 a setting of 20000 Hz becomes 15680 Hz.
    const double cutoff = juce::jmin (juce::jlimit (20.0, 20000.0, (double) frequency), 0.49 * rate);
    const auto main = designAt (rate, frequency, q, glidedGain.load());
    const auto twinArray = juce::dsp::IIR::ArrayCoefficients<double>::makeAllPass (rate, cutoff, (double) q);
    // JUCE returns b0, b1, b2, a0, a1, a2. Dividing by a0 at index 3 and dropping it gives the
    // five-value layout the band uses.
    const FilterBand::Coefficients twin{twinArray[0] / twinArray[3], twinArray[1] / twinArray[3],
                                        twinArray[2] / twinArray[3], twinArray[4] / twinArray[3],
                                        twinArray[5] / twinArray[3]};
    band.setCoefficientTargets (main, twin);
    showDesign (main, rate);
    // Set after the display copy is stored. From here on refreshResponseCurve shows the design
    // that was handed to the band and no longer derives one from the parameters.
    glideDesigned.store (true, std::memory_order_release);
}

// Serves both moveFilter and showParameterDesign, so that the played and the displayed filter come
// from the same rules. The gain is linear, not in dB.
FilterBand::Coefficients AutoFilterProcessor::designAt (double rate, float frequency, float q, float gain) const
{
    const int stages = juce::jlimit (1, maxOrder, band.numStages.load());
    // The stages multiply, so each takes the root of the total gain: with two stages a gain of 4
    // becomes 2 per stage.
    const double stageGain = std::pow ((double) gain, 1.0 / stages);
    const double cutoff = juce::jmin (juce::jlimit (20.0, 20000.0, (double) frequency), 0.49 * rate);

    // A type without a design of its own (an unknown code from a stored scene or
    // a caller) filters as a low-pass, so the band never reads missing
    // coefficients nor falls silent.
    int type = band.filterType.load();
    if (type < 1 || type > 8)
        type = 1;

    return FilterBand::designCoefficients (type, rate, cutoff, q, stageGain);
}

void AutoFilterProcessor::showDesign (const FilterBand::Coefficients& design, double rate)
{
    for (size_t k = 0; k < design.size(); ++k)
        displayDesign[k].store (design[k], std::memory_order_relaxed);
    displayOrder.store (juce::jlimit (1, maxOrder, band.numStages.load()), std::memory_order_relaxed);
    displayRate.store (rate, std::memory_order_relaxed);
    // Stored last and with release order: a reader that takes the flag with acquire also sees the
    // coefficients, order and rate written above.
    responseChanged.store (true, std::memory_order_release);
}

// Gives the graph a curve before any glided design exists. It reads the parameters directly, under
// the same limits as updateFilterParams.
void AutoFilterProcessor::showParameterDesign()
{
    auto* freq = params[freqIndex];
    auto* res = params[resIndex];
    auto* gain = params[gainIndex];
    if (freq == nullptr || res == nullptr || gain == nullptr)
        return;
    const double shared = currentRate();
    // Before a processing rate is known the curve is drawn for 44100 Hz.
    const double rate = shared > 0.0 ? shared : 44100.0;
    const float dB = gain->getParamValue();
    // At -100 dB or lower the gain counts as 0 and is then lifted to 0.001, so the design never
    // receives a zero gain; 40 dB reaches the upper limit of 100.
    const float linear = juce::jlimit (0.001f, 100.0f, dB > -100.0f ? juce::Decibels::decibelsToGain (dB, -100.0f) : 0.0f);
    const auto design = designAt (rate, freq->getParamValue(), juce::jlimit (0.01f, 20.0f, res->getParamValue()), linear);

    // Published only when it changed: every new design repaints the graph, which asks again.
    bool same = displayRate.load (std::memory_order_relaxed) == rate
                && displayOrder.load (std::memory_order_relaxed) == juce::jlimit (1, maxOrder, band.numStages.load());
    for (size_t k = 0; same && k < design.size(); ++k)
        same = displayDesign[k].load (std::memory_order_relaxed) == design[k];
    if (! same)
        showDesign (design, rate);
}

// Only moves the targets; processBlock_internal advances the smoothed values. An unchanged control
// leaves its glide alone.
void AutoFilterProcessor::updateFilterParams()
{
    auto retarget = [] (auto& smoothed, float target)
    {
        if (smoothed.getTargetValue() != target)
            smoothed.setTargetValue (target);
    };

    if (auto* freq = params[freqIndex])
        retarget (band.frequencyValue, freq->getParamValue());

    if (auto* gain = params[gainIndex])
    {
        const float dB = gain->getParamValue();
        const float linear = dB > -100.0f ? juce::Decibels::decibelsToGain (dB, -100.0f) : 0.0f;
        retarget (band.gainValue, juce::jlimit (0.001f, 100.0f, linear));
    }

    if (auto* res = params[resIndex])
        retarget (band.qValue, juce::jlimit (0.01f, 20.0f, res->getParamValue()));
}

void AutoFilterProcessor::prepareToPlay_internal (double rate, int block)
{
    for (auto* smoothed : {&band.frequencyValue, &band.gainValue, &band.qValue})
        smoothed->reset (rate, glideSeconds);
    // moveFilter designs from these copies, so they are brought level with the smoothed values
    // before the first block.
    glidedFrequency = band.frequencyValue.getCurrentValue();
    glidedGain = band.gainValue.getCurrentValue();
    glidedQ = band.qValue.getCurrentValue();

    // An analyser that was never built, switched on or prepared (a synth voice's filter shows no spectrum) stays
    // unprepared: twelve voices would each size a processor's buffers that nothing uses.
    if (auto* analyser = findAnalyser())
        if (analyser->fftSize.load() > 0 || analyser->enabledParam.getParamValue() != 0.0f || analyser->getSampleRate() > 0.0)
            analyser->prepareToPlay (rate, block);

    // The number of samples in 1 ms for the attack and in 100 ms for the release: 48 and 4800 at
    // 48000 Hz.
    limiter.setAttack ((float) rate / 1000.0f);
    limiter.setRelease ((float) rate * 100.0f / 1000.0f);
}

void AutoFilterProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    updateFilterParams();

    // Steady controls cost no redesign. The test comes before the skip, so the block in which a
    // glide ends still designs from its final values.
    if (band.frequencyValue.isSmoothing() || band.gainValue.isSmoothing() || band.qValue.isSmoothing())
    {
        // The glides jump to where they stand at the end of the block, and one design serves the
        // whole block. The step size therefore depends on the block length.
        for (auto* smoothed : {&band.frequencyValue, &band.gainValue, &band.qValue})
            smoothed->skip (n);
        glidedFrequency.store (band.frequencyValue.getCurrentValue(), std::memory_order_relaxed);
        glidedGain.store (band.gainValue.getCurrentValue(), std::memory_order_relaxed);
        glidedQ.store (band.qValue.getCurrentValue(), std::memory_order_relaxed);
        moveFilter();
    }

    // The flag is true only during a piece run by processVoiceBlock whose right channel has not
    // been filled.
    band.process (buffer, pieceRightFollowsLeft);

    if (appliesOwnMix && mixRamp.target < 1.0f && mixParam.getParamValue() < 100.0f)
        band.process_phaseOnly (dryBuffer);

    if (isMaster)
        limiter.process (buffer);

    // A switched-off analyser is left out altogether: run through its processor base it would
    // still ramp its nodes over the filtered audio (a fade-in on the first blocks of a voice).
    if (auto* analyser = findAnalyser(); analyser != nullptr && analyser->enabledParam.getParamValue() != 0.0f
                                         && analyser->getSampleRate() > 0.0)
        analyseOwnersBlock (*analyser, buffer, midi);
}

// Tells whether the input node would treat both channels identically, so that processing the left
// one alone is enough. Ramps are compared exactly, since the smallest difference would make the
// channels diverge, and a node that is measuring never qualifies.
bool AutoFilterProcessor::inNodeKeepsChannelsAlike() const noexcept
{
    // Centred, the two gains are worked out alike whatever the volume: two ramps that stand together stay so.
    auto& node = const_cast<AudioNode&> (inNode);
    const auto& l = node.getLeftRamp();
    const auto& r = node.getRightRamp();
    return node.pan.getValue() == 0.5f && l.current == r.current && l.target == r.target && l.countdown == r.countdown
           && l.step == r.step && l.stepsToTarget == r.stepsToTarget && ! node.isMeasuring();
}

// Runs input node, filter and output node directly, without the work processBlock does around
// them. With rightFollowsLeft the right channel holds nothing usable on entry, so it must be
// filled before anything reads it.
void AutoFilterProcessor::processVoiceBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& noMidi,
                                             bool rightFollowsLeft)
{
    const int chunk = getMaxChunkSize();
    // Being at rest is not enough: the fade must also rest at 0, or the block takes the full
    // route.
    const bool fadeSettled = ! loadFade.isSmoothing() && loadFade.current == 0.0f && loadFade.target == 0.0f;
    if (chunk <= 0 || getSampleRate() <= 0.0 || sharedData->noAudioProcessing.load() || isMaster || appliesOwnMix
        || runsOwnModulators || effectsHost != nullptr || ! noMidi.isEmpty() || ! fadeSettled || isLoading())
    {
        // processBlock reads both channels, so the right one gets its copy first.
        if (rightFollowsLeft && buffer.getNumChannels() > 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
        processBlock (buffer, noMidi);
        return;
    }

    // In the pieces processBlock cuts a long block into: the glides move once per piece.
    const int total = buffer.getNumSamples();
    // With a chunk of 512, a block of 1200 samples runs as 512, 512 and 176.
    for (int start = 0; start < total; start += chunk)
    {
        const int length = juce::jmin (chunk, total - start);
        // Refers to the caller's samples, so each piece is processed in place.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        bool follows = rightFollowsLeft && buffer.getNumChannels() > 1;
        // Decided anew for each piece, since the node's state can change between them. Copying
        // fills the right channel of this piece only; later pieces are still unfilled.
        if (follows && ! inNodeKeepsChannelsAlike())
        {
            piece.copyFrom (1, 0, piece, 0, 0, length);
            follows = false;
        }
        if (follows)
        {
            // The input node on the left channel alone: its right gain is the left one's and moves with it.
            juce::AudioBuffer<float> left (buffer.getArrayOfWritePointers(), 1, start, length);
            inNode.processAudio (left);
        }
        else
            inNode.processAudio (piece);
        // Passed through a member because processBlock_internal has no argument for it. It is
        // cleared straight afterwards, so that a call through processBlock does not mistake a real
        // right channel for an empty one.
        pieceRightFollowsLeft = follows;
        processBlock_internal (piece, noMidi);
        pieceRightFollowsLeft = false;
        // Both channels are read from here on, so the band must have filled the right one by now.
        outNode.processAudio (piece);
    }
}

void AutoFilterProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    // Covers an analyser that already exists; one built later takes the current play head in
    // buildAnalyser.
    if (auto* analyser = findAnalyser())
        analyser->setPlayHead (newPlayHead);
}

// Passes on only the load and save requests; changes from other broadcasters end here.
void AutoFilterProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &loadRequest || source == &saveRequest)
        InternalPlugin::changeListenerCallback (source);
}

void AutoFilterProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    if (!(currentRate() > 0.0))
        return;

    InternalPlugin::parameterValueChanged (parameterIndex, newValue);
    // The redesign reads the glided values, not newValue. A moved control, "Freq" included,
    // reaches the filter through updateFilterParams in the next block.
    if (parameterIndex == resIndex || parameterIndex == gainIndex)
        moveFilter();
}

// Rebuilds the curve only when a new design was published since the last call. A different number
// of points alone does not trigger it.
void AutoFilterProcessor::refreshResponseCurve (int points)
{
    if (! glideDesigned.load (std::memory_order_acquire))
        showParameterDesign();
    // Taking the flag before reading the design means that one published during the read raises it
    // again and is picked up by the next call.
    if (!responseChanged.exchange (false, std::memory_order_acquire))
        return;

    points = juce::jmax (0, points);
    band.magnitudes.resize (points);

    const int order = displayOrder.load (std::memory_order_relaxed);
    const double rate = displayRate.load (std::memory_order_relaxed);
    std::array<double, FilterBand::numCoefficients> design;
    for (size_t k = 0; k < design.size(); ++k)
        design[k] = displayDesign[k].load (std::memory_order_relaxed);

    if (points > 0 && band.enabled.load() && band.inUse.load())
        for (int i = 0; i < points; ++i)
        {
            double entry = 0.0;
            if (order > 0 && rate > 0.0)
            {
                // The positions run from 1 / points up to 1: four points read 0.25, 0.5, 0.75 and
                // 1, so the top of the range is included and the bottom is not.
                const double f = spectrumRange.convertFrom0to1 ((float) (i + 1) / (float) points);
                // Identical stages in series multiply. A stage magnitude of 0.5 at order 2 gives
                // 0.25, about -12 dB, and is stored as 12: larger entries lie lower on screen. A
                // product of zero skips the logarithm and takes the floor.
                const double product = std::pow (biquadMagnitude (design, f, rate), order);
                entry = product > 0.0 ? -juce::jmax (20.0 * std::log10 (product), (double) responseFloorDb) : 100.0;
            }
            band.magnitudes.setUnchecked (i, entry);
        }

    responseNotifier.triggerAsyncUpdate();
}

void AutoFilterProcessor::ResponseNotifier::handleAsyncUpdate()
{
    // getFreqResponse rebuilds only an empty path, so it is cleared before the listeners are told
    // to fetch it again.
    owner.band.responsePath.clear();
    owner.sendChangeMessage();
}

// Builds the path on first use after a change and returns the kept one until then. The x axis
// counts points and the y axis is the negated level in dB, so the caller has to scale both.
juce::Path AutoFilterProcessor::getFreqResponse()
{
    if (band.responsePath.isEmpty() && !band.magnitudes.isEmpty())
    {
        band.responsePath.startNewSubPath (0.0f, 0.0f);
        for (int i = 0; i < band.magnitudes.size(); ++i)
            band.responsePath.lineTo ((float) i, (float) band.magnitudes.getUnchecked (i));
    }
    return band.responsePath;
}

// The returned pointer holds a reference, so the modulator stays alive after the lock is released,
// even if the list drops it.
juce::ReferenceCountedObjectPtr<AutoMod> AutoFilterProcessor::getLFOAutomator()
{
    const juce::ScopedLock sl (modulators.getLock());
    return modulators.isEmpty() ? nullptr : modulators.getObjectPointerUnchecked (0);
}

void AutoFilterProcessor::saveScene (juce::ValueTree tree)
{
    tree.setProperty ("filterType", band.filterType.load(), nullptr);
    tree.setProperty ("order", band.numStages.load(), nullptr);
}

void AutoFilterProcessor::loadScene (juce::ValueTree tree)
{
    // A scene without these properties loads as a low-pass of order 1.
    const int type = tree.getProperty ("filterType", 1);
    const int order = tree.getProperty ("order", 1);

    // The parameters were restored before the scene: re-ranging "Res" for the restored type must keep its value.
    // It is the user's position (the normalised value), not the modulated current value, that was
    // restored and is saved again.
    auto* res = params[resIndex];
    // Taken before rebuildFilter changes the range, because the same position then means another
    // value: the top of a range ending at 6 would read 12 once the range ends at 12.
    const float resValue = res != nullptr ? res->convertFrom0to1 (res->getValue()) : 1.0f;

    // Older scenes kept the sweep's settings in a child of their own.
    const auto oldLfo = tree.getChildWithName ("LFO");
    if (oldLfo.isValid())
        if (auto mod = getOrCreateModFor (AutoMod::LFO, params[freqIndex]))
            mod->loadScene (oldLfo);

    // Stored unchecked: rebuildFilter turns 0 into 1, and designAt treats other unknown codes as a
    // low-pass.
    band.filterType = type;
    band.numStages = juce::jlimit (1, maxOrder, order);
    band.reset (44100.0f);
    rebuildFilter();
    // "Res" was restored before the type gave it its range: read it again within that range, or,
    // from a scene that does not carry it, keep the position it had.
    if (res != nullptr && tree.getChildWithName (res->getSceneId()).hasProperty ("value"))
        res->loadScene (tree);
    else if (res != nullptr && res->convertFrom0to1 (res->getValue()) != resValue)
        res->setParamValue (resValue);
    // Sent last, so that listeners read the restored type, order and "Res" together.
    sendChangeMessage();
}

// Makes a new component with each call, as createFilterGraph does; the processor keeps no pointer
// to either.
juce::Component* AutoFilterProcessor::createNativeUI()
{
    return new AutoFilterUI (this);
}

juce::Component* AutoFilterProcessor::createFilterGraph()
{
    return new FilterGraph (this);
}
