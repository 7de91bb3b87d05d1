#include "effects/modulation_time/Delay.h"
#include "dsp/TouchedBuffer.h"
#include "effects/modulation_time/DelayUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"
#include "modulation/WaveGenMod.h"

#include <cmath>

namespace
{
/** Below this combined line gain a line is not heard: its filter and its mix into the output are left out (its
    line runs on). */
constexpr float silentLineGain = 0.00001f;

/** Room for the MIDI of one block handed to the line filters, reserved so that copying it never allocates. */
constexpr size_t filterMidiBytes = 8192;

/** A time parameter in measures: its range without the beat grid, then on the common grid over 1/64 to 4
    measures (the value object's own beat range). */
void makeTimeInMeasures (MidiParam& p, float start, float end)
{
    p.setQProps (QuantizeType::Beat, juce::NormalisableRange<float> (0.015625f, 4.0f), 0, true);
    p.setUnits ("meas");
    p.setMaxRange (start, end);
    p.setRange (start, end);
}
} // namespace

//==================================================================================================
DelayProcessor::DelayLine::DelayLine()
{
    filter.setFilterType (3);
    filter.enabledParam.setParamValue (1.0f);
    filter.loadsDefaultPreset = false;
    delayBuffer.setSize (2, 10240);
    delayBuffer.clear();
    outputBuffer.setSize (2, 512);
    outputBuffer.clear();
}

void DelayProcessor::DelayLine::addFeedback (float gain, double fromOffset)
{
    const int length = delayBuffer.getNumSamples();
    if (length > 0 && blockLength > 0 && juce::jmin (delayBuffer.getNumChannels(), outputBuffer.getNumChannels()) > 0)
    {
        // Where this block was written, less the offset: read again one delay time from now.
        const int at = (int) (blockStart - offset + length);
        if (fromOffset == offset)
            transferRing (delayBuffer, at, outputBuffer, blockLength, previousFeedback, gain, true, true);
        else
        {
            // The offset moved: what was fed back behind the old one fades out there as it fades in behind the new
            // one. Moved at once, the line would hold a cut (an echo stream ending, or starting, or doubled, in
            // mid-wave) that every later repeat plays again.
            const int oldAt = (int) (blockStart - fromOffset + length);
            transferRing (delayBuffer, oldAt, outputBuffer, blockLength, previousFeedback, 0.0f, true, true);
            transferRing (delayBuffer, at, outputBuffer, blockLength, 0.0f, gain, true, true);
        }
    }
    previousFeedback = gain;
}

void DelayProcessor::DelayLine::processFilter (juce::MidiBuffer& midi)
{
    // Run directly: the framework's pass around it would only add unity gain stages with meters nobody
    // reads, and copies for a dry/wet mix the delay does not apply, at about the cost of the delay itself.
    // While the filter restores a state the tap passes unfiltered.
    if (filter.isLoading() || filter.getSampleRate() <= 0.0)
        return;
    juce::AudioBuffer<float> block (outputBuffer.getArrayOfWritePointers(), outputBuffer.getNumChannels(), blockLength);
    filter.processBlock_internal (block, midi);
}

//==================================================================================================
DelayProcessor::DelayProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    enabledParam.setParamValue (1.0f);
    lastBlockTime = juce::Time::currentTimeMillis();
    for (auto& u : timeUnits)
        u = (int) TimeUnits::measures;

    auto* enabled = params.add (new MidiParam ("intPlugEnabled", enabledParam));
    enabled->setName ("Enabled");

    auto addLevel = [this] (const char* name, float defaultNormalised)
    {
        auto* p = params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        p->setUnits ("dB");
        p->setMaxRange (-80.0f, 0.0f);
        p->setRange (-80.0f, 0.0f);
        p->setSkewFactor (3.0);
        p->setParamValue (0.0f);
        p->setDefaultValue (defaultNormalised, true);
    };
    addLevel ("Wet", 0.7f);
    addLevel ("Dry", 1.0f);

    for (int k = 0; k < numLines; ++k)
    {
        auto* line = lines.add (new DelayLine());
        line->filter.addChangeListener (this);
        const juce::String number (k + 1);

        auto* gain = params.add (new MidiParam ("Gain " + number, juce::NormalisableRange<float> (0.0f, 1.0f)));
        gain->setName ("Mix " + number);
        gain->setUnits ("dB");
        gain->setMaxRange (-80.0f, 0.0f);
        gain->setRange (-80.0f, 0.0f);
        gain->setSkewFactorFromMidPoint (-12.0);
        gain->setParamValue (-10.0f);
        gain->setDefaultValue (-6.0f, false);

        auto* feedback = params.add (new MidiParam ("Feedback " + number, juce::NormalisableRange<float> (0.0f, 1.0f)));
        feedback->setUnits ("%");
        feedback->setMaxRange (0.0f, 97.0f);
        feedback->setRange (0.0f, 97.0f);
        feedback->setParamValue (0.5f);
        feedback->setDefaultValue (0.0f, true);

        auto* time = params.add (new MidiParam ("Time " + number, juce::NormalisableRange<float> (0.0f, 1.0f)));
        makeTimeInMeasures (*time, 0.015625f, 1.0f);
        time->setBeatQuant (BeatQuantizations::common);
        time->setSkewFactorFromMidPoint (0.25);
        time->setDefaultValue (0.25f, false);
        time->setParamValue (k == 0 ? 0.5f : 0.25f);

        auto* offset = params.add (new MidiParam ("Offset " + number, juce::NormalisableRange<float> (0.0f, 1.0f)));
        makeTimeInMeasures (*offset, 0.0f, 1.0f);
        offset->updateValue (0.0f, true, 0.0);
        // The beat grid clamps it to its shortest length, 1/64 measure.
        offset->setBeatQuant (BeatQuantizations::common);
        offset->setDefaultValue (0.0f, true);

        auto* pan = params.add (new MidiParam ("Pan " + number, juce::NormalisableRange<float> (0.0f, 1.0f)));
        pan->setUnits ("%");
        pan->setMaxRange (-100.0f, 100.0f);
        pan->setRange (-100.0f, 100.0f);
        pan->setParamValue (0.0f);
        pan->setDefaultValue (0.5f, true);

        auto& filterParams = line->filter.params;
        auto* sweep = params.add (new MidiParam ("Sweep " + number, *filterParams[AutoFilterProcessor::freqIndex]));
        sweep->setName ("Freq " + number);
        sweep->setUnits ("Hz");
        sweep->setParamValue (k == 0 ? 3000.0f : 18000.0f);

        auto* res = params.add (new MidiParam ("Res " + number, *filterParams[AutoFilterProcessor::resIndex]));
        res->setName ("Res " + number);
        res->setParamValue (0.5f);
        if (k == 1)
            res->updateValue (0.2f, true, 0.0);

        auto* filterGain = params.add (new MidiParam ("Filter Gain " + number, *filterParams[AutoFilterProcessor::gainIndex]));
        filterGain->setName ("Gain " + number);
        filterGain->setParamValue (0.5f);

        // The sweep: an LFO of this processor, line 1's in slot 0 (the blank one it starts with), line 2's
        // in slot 1, fixed so that no state load or menu retypes or removes it.
        auto mod = getOrCreateModFor (AutoMod::LFO, sweep);
        auto* lfo = dynamic_cast<WaveGenMod*> (mod.get());
        jassert (lfo != nullptr);
        lfo->isFixed = true;
        int slot = k;
        {
            const juce::ScopedLock sl (modulators.getLock());
            slot = juce::jmax (0, modulators.indexOf (mod));
        }
        sweep->getParam()->setModScalar (slot, 0.5f);

        auto* lfoFreq = params.add (new MidiParam ("LFO F " + number, lfo->freqParam));
        lfoFreq->setName ("LFO F " + number);
        lfoFreq->setUnits ("meas");
        lfoFreq->setMaxRange (0.015625f, 2.0f);
        lfoFreq->setRange (0.015625f, 2.0f);
        lfoFreq->setBeatQuant (BeatQuantizations::straight);
        // The switch keeps the plain value; the control's position follows it.
        lfoFreq->setParamValue (lfoFreq->getParamValue());

        for (auto link : {std::pair<const char*, MidiParam*> ("LFO Amt ", &lfo->ampParam),
                          std::pair<const char*, MidiParam*> ("LFO Skew ", &lfo->skewParam),
                          std::pair<const char*, MidiParam*> ("LFO Offset ", &lfo->phaseParam)})
        {
            auto* handle = params.add (new MidiParam (link.first + number, *link.second));
            handle->setName (link.first + number);
        }
    }

    for (int k = 0; k < numLines; ++k)
        for (auto index : {timeParam, offsetParam})
            params.getUnchecked (lineParamIndex (k, index))->addChangeListener (this);

    mixParam.setParamValue (100.0f);
    refreshUnits();
    initParams();
}

DelayProcessor::~DelayProcessor()
{
    for (int k = 0; k < numLines; ++k)
        for (auto index : {timeParam, offsetParam})
            params.getUnchecked (lineParamIndex (k, index))->removeChangeListener (this);
    for (auto* line : lines)
        line->filter.removeChangeListener (this);
}

//==================================================================================================
void DelayProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    for (auto* line : lines)
        line->filter.setPlayHead (newPlayHead);
}

void DelayProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    blockCapacity = maxBlock;
    setPlayConfigDetails (2, 2, rate, maxBlock);
    filterMidi.ensureSize (filterMidiBytes);

    const int lineLength = (int) (rate * lineSeconds);
    for (auto* line : lines)
    {
        if (line->delayBuffer.getNumChannels() != 2 || line->delayBuffer.getNumSamples() != lineLength)
        {
            line->delayBuffer.setSize (2, lineLength);
            clearTouchingEveryPage (line->delayBuffer);
            line->writePosition = 0;
        }
        if (line->outputBuffer.getNumChannels() != 2 || line->outputBuffer.getNumSamples() != maxBlock)
        {
            line->outputBuffer.setSize (2, maxBlock);
            line->outputBuffer.clear();
        }
        line->filter.loadsDefaultPreset = false;
        line->filter.prepareToPlay (rate, maxBlock);
        line->filter.rebuildFilter();
    }
    refreshUnits();
}

//==================================================================================================
void DelayProcessor::refreshUnits()
{
    for (int k = 0; k < numLines; ++k)
        for (int j = 0; j < 2; ++j)
        {
            const auto units = parameter (lineParamIndex (k, j == 0 ? timeParam : offsetParam)).getUnits();
            auto kind = TimeUnits::milliseconds;
            if (units == "meas")
                kind = TimeUnits::measures;
            else if (units == "Hz")
                kind = TimeUnits::hertz;
            else if (units == "sec")
                kind = TimeUnits::seconds;
            timeUnits[(size_t) (2 * k + j)] = (int) kind;
        }
}

double DelayProcessor::toMilliseconds (int paramIndex, double tempo, double beatSeconds) const noexcept
{
    const auto& p = parameter (paramIndex);
    const double v = p.getParamValue();
    const int slot = 2 * ((paramIndex - firstLineIndex) / paramsPerLine) + ((paramIndex - firstLineIndex) % paramsPerLine == offsetParam ? 1 : 0);
    const auto* value = p.getParam();
    const auto kind = value != nullptr && value->isQuantizingBeat() ? TimeUnits::measures : (TimeUnits) timeUnits[(size_t) slot].load();

    switch (kind)
    {
        case TimeUnits::measures:
            return v / (tempo / beatSeconds) * 1000.0;
        case TimeUnits::hertz:
            return v > 0.0 ? 1000.0 / v : 0.0;
        case TimeUnits::seconds:
            return v * 1000.0;
        case TimeUnits::milliseconds:
        default:
            return v;
    }
}

void DelayProcessor::recalculateDelayTimes()
{
    const double rate = getProcessingRate();
    const auto position = *getInstancePlayHead().getPosition();
    double tempo = position.getBpm().orFallback (120.0);
    if (!(tempo > 0.0) || !std::isfinite (tempo))
        tempo = 120.0;
    const int beats = getInstancePlayHead().getBeatsPerMeasure();
    const double beatSeconds = beats == 0 ? 240.0 : beats * 60.0;

    for (int k = 0; k < numLines; ++k)
    {
        auto* line = lines.getUnchecked (k);
        const double time = toMilliseconds (lineParamIndex (k, timeParam), tempo, beatSeconds) * rate / 1000.0;
        const double offset = toMilliseconds (lineParamIndex (k, offsetParam), tempo, beatSeconds) * rate / 1000.0;
        line->delayTime = std::isfinite (time) ? juce::jmax (0.0, time) : 0.0;
        line->offset = std::isfinite (offset) ? juce::jmax (0.0, offset) : 0.0;
    }
}

//==================================================================================================
void DelayProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (buffer.getNumSamples() == 0 || lines.getUnchecked (0)->delayBuffer.getNumSamples() == 0 || blockCapacity <= 0)
        return;

    forEachPiece (buffer, blockCapacity, [&] (juce::AudioBuffer<float>& piece) { processPiece (piece, midi); });
}

void DelayProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    recalculateDelayTimes();

    // Stale echoes are dropped when the transport starts again, and when a real-time host stopped calling: they
    // fade out, then the lines are emptied (below, after the block), then the input fades back in.
    const auto now = juce::Time::currentTimeMillis();
    const bool playing = getInstancePlayHead().getPosition()->getIsPlaying();
    const bool restarted = playing && ! wasPlaying;
    const bool gap = now - lastBlockTime > gapClearsAfterMs && ! rendersOffline();
    wasPlaying = playing;
    lastBlockTime = now;
    emptying = emptying || restarted || gap;
    const float fadeStep = (float) n / (float) juce::jmax (1.0, emptyingFadeSeconds * getProcessingRate());
    const float echoesTo = emptying ? juce::jmax (0.0f, echoLevel - fadeStep) : 1.0f;
    const float refillFrom = refillLevel, refillTo = juce::jmin (1.0f, refillLevel + fadeStep);
    refillLevel = refillTo;

    // The input goes into every line where its next block is written; a one-channel block feeds both sides.
    for (auto* line : lines)
    {
        if (channels == 0)
            break;
        for (int c = 0; c < 2; ++c)
        {
            juce::AudioBuffer<float> source (buffer.getArrayOfWritePointers() + juce::jmin (c, channels - 1), 1, n);
            juce::AudioBuffer<float> side (line->delayBuffer.getArrayOfWritePointers() + c, 1, line->delayBuffer.getNumSamples());
            transferRing (side, line->writePosition, source, n, refillFrom, refillTo, true, false);
        }
    }

    const float dry = InternalPlugin::fadeGain (parameter (dryIndex).getParamValue());
    if (! buffer.hasBeenCleared())
        for (int c = 0; c < channels; ++c)
            buffer.applyGainRamp (c, 0, n, previousDryGain, dry);
    previousDryGain = dry;

    const float wet = InternalPlugin::fadeGain (parameter (wetIndex).getParamValue());

    for (int k = 0; k < numLines; ++k)
    {
        auto* line = lines.getUnchecked (k);
        const float level = wet * InternalPlugin::fadeGain (parameter (lineParamIndex (k, gainParam)).getParamValue());
        // A line too quiet to hear still reads, feeds back and moves on: its echoes go round as they would. Stopped
        // here, it would come back with what it held when it stopped, echoes of notes long gone.
        const bool silent = level * echoesTo < silentLineGain;

        // At least one block, and with the offset at least one block short of the line: a read never wraps
        // onto what this block wrote.
        const int length = line->delayBuffer.getNumSamples();
        const double longest = juce::jmax ((double) n, (double) (length - blockCapacity));
        line->delayTime = juce::jlimit ((double) n, longest, line->delayTime);
        line->offset = juce::jlimit (0.0, juce::jmax (0.0, longest - line->delayTime), line->offset);
        const double D = line->delayTime;

        line->blockStart = line->writePosition;
        line->blockLength = n;
        const int w = line->writePosition;
        const int read = (int) (w - D - line->offset + 2.0 * length) % length;
        line->writePosition = (w + n) % length;

        juce::AudioBuffer<float> out (line->outputBuffer.getArrayOfWritePointers(), 2, n);
        // A tap moved by its time or its offset (a control, or a preset's load) fades out where it was as it fades
        // in where it is now: a jump would cut the echoes, and through the feedback every repeat of them.
        const double oldOffset = juce::jlimit (0.0, longest, line->previousOffset);
        const bool moved = D != line->previousDelayTime || line->offset != oldOffset;
        transferRing (line->delayBuffer, read, out, n, moved ? 0.0f : 1.0f, 1.0f, false, false);
        if (moved)
        {
            const double old = juce::jlimit ((double) n, longest, line->previousDelayTime + oldOffset);
            const int oldRead = (int) (w - old + 2.0 * length) % length;
            transferRing (line->delayBuffer, oldRead, out, n, 1.0f, 0.0f, false, true);
            line->previousDelayTime = D;
        }

        line->addFeedback (parameter (lineParamIndex (k, feedbackParam)).getParamValue() / 100.0f, oldOffset);
        line->previousOffset = line->offset;

        // Once its gain has glided to nothing, a silent line's filter and mix are left out.
        if (silent && line->previousLeftGain == 0.0 && line->previousRightGain == 0.0)
            continue;

        const float p = parameter (lineParamIndex (k, panParam)).getValue();
        const float panLeft = silent ? 0.0f : InternalPlugin::fadeGain (-3.0f * std::pow (2.0f * p, 3.0f));
        const float panRight = silent ? 0.0f : InternalPlugin::fadeGain (-3.0f * std::pow (2.0f - 2.0f * p, 3.0f));

        filterMidi.clear();
        filterMidi.addEvents (midi, 0, n, 0);
        line->processFilter (filterMidi);

        // "Wet" enters once, with the line's own level.
        const double left = (double) level * echoesTo * panLeft;
        const double right = (double) level * echoesTo * panRight;
        if (channels >= 1)
        {
            for (int c = 0; c < 2; ++c)
                buffer.addFromWithRamp (0, 0, out.getReadPointer (c), n, (float) line->previousLeftGain, (float) left);
            line->previousLeftGain = left;
        }
        if (channels >= 2)
        {
            for (int c = 0; c < 2; ++c)
                buffer.addFromWithRamp (1, 0, out.getReadPointer (c), n, (float) line->previousRightGain, (float) right);
            line->previousRightGain = right;
        }
    }

    if (emptying)
    {
        echoLevel = echoesTo;
        if (echoesTo == 0.0f)
        {
            for (auto* line : lines)
                line->delayBuffer.clear();
            emptying = false;
            echoLevel = 1.0f;
            refillLevel = 0.0f;
        }
    }

    prefetchNextBlock (n);
}

void DelayProcessor::prefetchNextBlock (int n) const noexcept
{
    // The next block writes where the line was written ten seconds ago and reads where it was written one
    // delay time ago: both long out of the caches, and a block's run of a channel spans about a page, which the
    // processor's own prefetcher does not cross. Asked for now, they arrive while the host does other work.
    constexpr int floatsPerLine = 64 / (int) sizeof (float);
    for (auto* line : lines)
    {
        const int length = line->delayBuffer.getNumSamples();
        if (length <= 0)
            continue;
        const int write = line->writePosition;
        const int read = (int) (write - line->delayTime - line->offset + 2.0 * length) % length;
        for (int c = 0; c < line->delayBuffer.getNumChannels(); ++c)
        {
            const float* data = line->delayBuffer.getReadPointer (c);
            for (int i = 0; i < n; i += floatsPerLine)
            {
                __builtin_prefetch (data + (write + i) % length, 1);
                __builtin_prefetch (data + (read + i) % length, 0);
            }
        }
    }
}

//==================================================================================================
void DelayProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    for (int k = 0; k < numLines; ++k)
        for (auto index : {timeParam, offsetParam})
            if (source == params.getUnchecked (lineParamIndex (k, index)))
                refreshUnits();

    InternalPlugin::changeListenerCallback (source);
}

juce::Component* DelayProcessor::createNativeUI()
{
    return new DelayUI (this);
}

void DelayProcessor::saveScene (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;
    for (int k = 0; k < numLines; ++k)
        saveMemberState (lines.getUnchecked (k)->filter, tree.getOrCreateChildWithName ("filter" + juce::String (k), nullptr));
}

void DelayProcessor::loadScene (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    for (int k = 0; k < numLines; ++k)
    {
        auto* line = lines.getUnchecked (k);
        line->previousLeftGain = 0.0;
        line->previousRightGain = 0.0;
        // Older scenes kept the filter's state in the delay's own tree.
        const auto child = tree.getChildWithName ("filter" + juce::String (k));
        auto source = (child.isValid() ? child : tree).createCopy();

        // The sweep depths are this processor's (forced below); the filter, restored after this, must not
        // bring back other ones from its copy of the shared frequency.
        auto sweep = source.getChildWithName (line->filter.getPlugID())
                         .getChildWithName (line->filter.params[AutoFilterProcessor::freqIndex]->getSceneId());
        if (const auto* depths = sweep["mod_scalars"].getArray())
        {
            juce::Array<juce::var> forced (*depths);
            for (int slot = 0; slot < juce::jmin (numLines, forced.size()); ++slot)
                forced.set (slot, slot == k ? 0.5 : 0.0);
            sweep.setProperty ("mod_scalars", forced, nullptr);
        }
        loadMemberState (line->filter, source);
    }

    // Older scenes had a 0 to 100 "Mix" where "Wet" is now.
    auto& wet = parameter (wetIndex);
    const auto oldMix = tree.getChildWithName ("Mix");
    if (oldMix.isValid() && oldMix.hasProperty ("value"))
    {
        wet.updateValue ((float) (double) oldMix.getProperty ("value") / 100.0f, true, 0.0);
        tree.getOrCreateChildWithName ("wet", nullptr).setProperty ("value", (double) wet.getParamValue(), nullptr);
    }

    // ... and levels on a 0 to 1 scale.
    if (wet.getCurrentRange().start == 0.0f)
        for (auto index : {wetIndex, dryIndex})
        {
            auto& level = parameter (index);
            level.setRange (-80.0f, 0.0f);
            level.setMaxRange (-80.0f, 0.0f);
            level.setUnits ("dB");
            level.setSkewFactor (3.0);
            level.setDefaultValue (0.7f, true);
        }

    for (int k = 0; k < numLines; ++k)
    {
        parameter (lineParamIndex (k, resParam)).getParam()->resetToMaxRange();
        // Each line's LFO sweeps its own filter only, whatever the scene held.
        auto* sweep = parameter (lineParamIndex (k, sweepParam)).getParam();
        for (int slot = 0; slot < numLines; ++slot)
            sweep->setModScalar (slot, slot == k ? 0.5f : 0.0f);
    }

    mixParam.setParamValue (100.0f);
    for (auto* line : lines)
        line->filter.getAnalyser().enabledParam.setParamValue (1.0f);
    refreshUnits();
}
