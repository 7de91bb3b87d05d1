/*
 * Records the input into a ring of two measures and, on a sixteenth whose draw succeeds, plays a
 * stretch of that ring several times on top of the direct signal. A block runs in a fixed order:
 * store the input, render the loop into wetBuffer, filter it, apply the dry gain, then the
 * envelope and wet gain, and sum. renderGlitch has checkBoundaryTrigger set up new loops, and the
 * two share the loop bounds, rate, repeat count and read position. A negative currentStep in the
 * sequencer means that nothing is looping.
 */
#include "effects/character/DozozoZeziziz.h"
#include "effects/character/DozozoZezizizUI.h"

#include "modulation/WaveGenMod.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
/** The gain of a level in dB, silence at -100 dB and below. */
float gainOf (float dB) noexcept
{
    // The factor 0.05 is 1/20, the amplitude scale: -20 dB gives 0.1 and -6 dB about 0.5.
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB * 0.05f);
}

// `value` is in the units of start and end, but `defaultNormalised` is a position from 0 to 1:
// Repeats starts at 8 and passes 0.5. The real range replaces the provisional 0 to 1 before the
// value is given, since 8 would lie outside the first one. The array owns the parameter; the
// returned pointer is for further set-up.
MidiParam* addRanged (juce::OwnedArray<MidiParam>& params, const char* name, float start, float end,
                      const char* units, float value, float defaultNormalised)
{
    auto* p = params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
    p->setRange (start, end);
    if (units != nullptr)
        p->setUnits (units);
    p->setParamValue (value);
    p->setDefaultValue (defaultNormalised, true);
    return p;
}
} // namespace

// The order of the params.add calls must match ParamIndex, because the audio code and the editor
// look parameters up by position. Eleven direct ones come first, then nine of the filter's from
// index 11 and four of the envelope's from index 20. One inserted in between shifts those after
// it.
GlitchProcessor::GlitchProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    wetBuffer.clear();

    filter.enabledParam.setParamValue (1.0f);
    filter.setFilterType (3);
    filter.loadsDefaultPreset = false;
    // The filter's own "Mix" works inside the glitch path, with the filter's phase on its dry part.
    filter.appliesOwnMix = true;

    mixParam.updateValue (1.0f, true, 0.0);

    params.add (new MidiParam ("intPlugEnabled", enabledParam));
    params.add (new MidiParam ("Dry", dryNode.volume))->setName ("Thru");
    params.add (new MidiParam ("Wet", wetNode.volume))->setName ("Wet");

    auto* length = params.add (new MidiParam ("Length", juce::NormalisableRange<float> (0.0f, 1.0f)));
    length->setBeatQuant (3);
    length->setSkewFactorFromMidPoint (0.2);
    length->setRange (1.0f / 64.0f, 1.0f);
    length->setParamValue (0.5f);
    length->setUnits ("meas");
    length->displayPrefix = "1/";
    length->setDefaultValue (0.5f, true);

    auto* repeats = addRanged (params, "Repeats", 1.0f, 16.0f, nullptr, 8.0f, 0.5f);
    repeats->getParam()->integerSteps = true;
    addRanged (params, "Decay", 0.0f, 3.0f, "dB", 0.2f, 0.5f);

    auto* pan = params.add (new MidiParam ("Pan", wetNode.pan));
    pan->setRange (pan->getMaxRange().start, pan->getMaxRange().end);

    addRanged (params, "Reverse Chance", 0.0f, 100.0f, "%", 0.0f, 0.5f);
    addRanged (params, "Pitch Chance", 0.0f, 100.0f, "%", 0.0f, 0.5f);
    auto* shift = addRanged (params, "Pitch Shift", -12.0f, 12.0f, "semis", 0.0f, 0.5f);
    shift->setQProps (Pitch, juce::NormalisableRange<float> (-12.0f, 12.0f), 0, false);
    shift->setPitchQuant (4095);
    addRanged (params, "Pitch Ramp", 0.0f, 100.0f, "%", 50.0f, 0.0f);

    for (int i = 0; i < 9; ++i)
    {
        auto* target = filter.params[i];
        const auto name = "Filter " + target->getName (64);
        params.add (new MidiParam (name, *target))->setName (name);
    }
    params[filterFirstIndex + AutoFilterProcessor::lfoFreqIndex]->setName ("Filter LFO F");

    // The sweep: the processor's own LFO on the filter's cutoff, kept in place by restores.
    if (auto lfo = getOrCreateModFor (AutoMod::LFO, params[filterFreqIndex]))
    {
        lfo->isFixed = true;
        if (auto* wave = dynamic_cast<WaveGenMod*> (lfo.get()))
        {
            // Paired by position with the filter handles from lfoFreqIndex on, so this order must
            // follow theirs.
            MidiParam* targets[] = {&wave->freqParam, &wave->ampParam, &wave->skewParam, &wave->phaseParam};
            for (int k = 0; k < 4; ++k)
                params[filterFirstIndex + AutoFilterProcessor::lfoFreqIndex + k]->linkToParam (targets[k], true, true);
        }
    }

    struct EnvelopeHandle
    {
        const char* name;
        const char* shownAs;
        MidiParam& target;
        float defaultNormalised;
    };
    for (auto& h : {EnvelopeHandle{"ADSR Attack", "Attack", envelope.attackParam, 0.0f},
                    EnvelopeHandle{"ADSR Decay", "Decay", envelope.decayParam, 0.5f},
                    EnvelopeHandle{"ADSR Sustain", "Sustain", envelope.sustainParam, 1.0f},
                    EnvelopeHandle{"ADSR Release", "Release", envelope.releaseParam, 1.0f}})
    {
        auto* p = params.add (new MidiParam (h.name, h.target));
        p->setName (h.shownAs);
        p->setDefaultValue (h.defaultNormalised, true);
    }

    // The built-in sweep must reach the cutoff wherever the processor runs, a chain slot included.
    for (auto* p : params)
        p->acceptsModulation = true;

    readPosition = 0.0;
    initParams();
}

GlitchProcessor::~GlitchProcessor() = default;

//==================================================================================================
void GlitchProcessor::prepareToPlay_internal (double newRate, int maxBlock)
{
    setPlayConfigDetails (2, 2, newRate, maxBlock);
    blockRate = newRate;

    if (wetBuffer.getNumSamples() != maxBlock)
    {
        wetBuffer.setSize (2, maxBlock);
        wetBuffer.clear();
    }
    const auto position = MeasureClock::read (getPlayHead(), getInstancePlayHead());
    // Reserves two measures of the longer of the current measure and the prepared length, so that
    // a slower tempo later on need not outgrow the storage and pause the glitch path.
    recordStorage.reserve (2 * juce::jmax (MeasureClock::lengthInSamples (position, newRate),
                                           MeasureClock::preparedLength (newRate)));
    filterMidi.ensureSize (2048);

    filter.loadsDefaultPreset = false;
    filter.prepareToPlay (newRate, maxBlock);
    envelope.setSampleRate ((int) newRate);
    // Both paths start at their levels: the slot that loads the effect brings it in from the dry signal.
    for (auto* node : {&dryNode, &wetNode})
    {
        node->prepare (newRate);
        node->settleAtTargets();
    }
}

void GlitchProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    // The filter is called directly from this processor's block, so it gets the play head passed
    // on here.
    filter.setPlayHead (newPlayHead);
}

//==================================================================================================
void GlitchProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // The balance comes from the dry and wet stages, so the general mix is put back to 1 whenever
    // something has moved it.
    if (mixParam.getValue() != 1.0f)
        mixParam.updateValue (1.0f, false, 0.0);

    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    const auto position = MeasureClock::read (getPlayHead(), getInstancePlayHead());
    const int m = MeasureClock::lengthInSamples (position, blockRate);

    // The last argument lets the buffer keep its allocation when n fits, which avoids allocating
    // on the audio thread. Old contents are not kept, hence the clear: renderGlitch skips samples
    // while nothing loops, and these must be zero.
    wetBuffer.setSize (2, n, false, false, true);
    wetBuffer.clear();

    // The recording is two measures. Storage too small for them is grown on the message thread;
    // until then (and while it is being swapped) the glitch path rests and only the dry stage plays.
    const juce::ScopedTryLock storageLock (recordStorage.lock);
    const bool ready = storageLock.isLocked() && m >= 1 && recordStorage.fits (2 * m);
    if (ready)
    {
        // Going from 88200 to 96000 samples a measure, the ring grows from 176400 to 192000 and
        // only that last stretch is silenced. When it shrinks, nothing is cleared.
        int length = recordLength.load (std::memory_order_relaxed);
        if (length != 2 * m)
        {
            // The recording is kept across a change of tempo or metre (a ramp would otherwise wipe
            // it every block); only the part it did not cover yet is silenced.
            if (2 * m > length)
                recordStorage.clearRange (length, 2 * m);
            length = 2 * m;
            recordLength.store (length, std::memory_order_release);
        }
        recordStorage.makeView (recordBuffer, 0, length);
        measureLength = m;

        // Recording, while the host plays.
        if (position.getIsPlaying())
        {
            // The index is reduced first because the ring may have become shorter since the last
            // block. Writing comes before the dry gain is applied, so the "Thru" level does not
            // change what is recorded.
            RingCopy::write (recordBuffer, buffer, 0, writeIndex % length, n);
            writeIndex = (int) (((long long) writeIndex + n) % length);
        }
        else
        {
            writeIndex = 0;
        }

        renderGlitch (n, m);
    }
    else
    {
        // Ends the running loop, so the glitch does not resume halfway once the storage is ready;
        // it waits for another draw.
        sequencer.currentStep.store (-1);
    }

    filterMidi.clear();
    filter.processBlock (wetBuffer, filterMidi);

    dryNode.processAudio (buffer);
    envelope.applyToBlock (wetBuffer);
    wetNode.processAudio (wetBuffer);

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        // The cleared flag belongs to the whole buffer, so after a copy into the first channel the
        // second one is added, onto zeros, with the same result.
        if (buffer.hasBeenCleared())
            buffer.copyFrom (ch, 0, wetBuffer, ch, 0, n);
        else
            buffer.addFrom (ch, 0, wetBuffer, ch, 0, n);
    }

    // Each value is stored by itself, so the editor may briefly pair a new start with an old end.
    shownLoopStart.store (loopStart, std::memory_order_relaxed);
    shownLoopEnd.store (loopEnd, std::memory_order_relaxed);
    shownReadPosition.store ((float) readPosition, std::memory_order_relaxed);
    shownMeasureLength.store (m, std::memory_order_relaxed);
}

// Fills wetBuffer sample by sample: look for a new step, move the read head by the current speed,
// restart the pass if it crossed the loop's edge, then write the interpolated sample times edge
// fade and decay. Needs recordBuffer to be the view of the current ring and wetBuffer to be
// cleared.
void GlitchProcessor::renderGlitch (int n, int m)
{
    const int length = recordBuffer.getNumSamples();
    const double ringLength = (double) length;
    const auto* in0 = recordBuffer.getReadPointer (0);
    const auto* in1 = recordBuffer.getReadPointer (1);
    auto* out0 = wetBuffer.getWritePointer (0);
    auto* out1 = wetBuffer.getWritePointer (1);

    // A loop across the ring's end has its end below its start: from 170000 to 5000 in 176400
    // samples the span is 11400. The fade is a tenth of that, 1140, capped at a fiftieth of a
    // second, 882 samples at 44100 Hz.
    int loopSpan = loopEnd - loopStart;
    if (loopSpan < 0)
        loopSpan += length;
    const double fadeLength = juce::jmin ((double) loopSpan / 10.0, blockRate / 50.0);

    const float mf = (float) m;
    float r = rate;
    bool played = false;

    // Controls move between blocks: read once.
    const float decayDb = params[decayIndex]->getParamValue();
    // getValue serves as a fraction from 0 to 1, getParamValue as the value in the parameter's own
    // units.
    const float ramp = params[pitchRampIndex]->getValue();
    const int loopLength = (int) (params[lengthIndex]->getParamValue() * mf);
    const int repeats = (int) params[repeatsIndex]->getParamValue();
    // No repeat count is negative, so -1 makes the first sounding sample work out the gain; after
    // that it is renewed only when the count changes. Three repeats at 0.2 dB give -0.6 dB, about
    // 0.93.
    int gainCount = -1;

    for (int i = 0; i < n; ++i)
    {
        checkBoundaryTrigger();
        if (sequencer.currentStep.load (std::memory_order_relaxed) < 0)
            continue;

        const float sign = targetRate < 0.0f ? -1.0f : 1.0f;
        if (repeatCount != gainCount)
        {
            gainCount = repeatCount;
            decayGain = repeatCount < 1 ? 1.0f : gainOf (-decayDb * (float) repeatCount);
        }

        // Within a block the speed closes up to 2% of its gap to normal speed, scaled by the ramp:
        // at rate 2 and ramp 0.5 it falls towards 1.99. The sign keeps a reversed loop heading for
        // -1 rather than 1.
        r = juce::jlimit (-4.0f, 4.0f, rate + ramp * 0.02f * (sign - rate) * (float) i / (float) n);
        played = true;

        // Loop end reached within this sample's step (on the ring, so a loop that ends at the
        // ring's last sample or at index 0 is noticed too).
        const double previous = readPosition;
        readPosition += r;
        bool crossed = false;
        if (r >= 0.0f)
        {
            // With a ring of 1000, a loop end at 0 and the head at 999.5, the distance ahead is
            // 0.5, so a step of 1 crosses. Landing exactly on the end counts as crossed, while
            // landing on the start in reverse does not: the start belongs to the loop, the end
            // does not.
            const double ahead = std::fmod ((double) loopEnd - previous + ringLength, ringLength);
            crossed = ahead <= (double) r;
        }
        else
        {
            const double behind = std::fmod (previous - (double) loopStart + ringLength, ringLength);
            crossed = behind < (double) -r;
        }

        const double d = juce::jmin (std::abs (readPosition - loopStart), std::abs (readPosition - loopEnd));
        // The fade is linear in dB, from silence at an edge to full level at fadeLength; halfway
        // it is -50 dB. A loop of zero span has fadeLength 0 and takes the first branch, which
        // avoids dividing by zero.
        const float fade = d >= fadeLength ? 1.0f : gainOf ((float) (1.0 - d / fadeLength) * -100.0f);

        if (crossed)
        {
            ++repeatCount;
            r = rate + ramp * (sign - rate);
            // The start stays and the end moves with the speed: slowing from 2 to 1.5 shortens the
            // span from 2 to 1.5 loop lengths. Adding `length` before the modulo leaves the
            // position on the ring unchanged.
            const int span = (int) (std::abs (r) * (float) loopLength);
            loopEnd = (int) (((long long) loopStart + length + span) % length);
            readPosition = targetRate > 0.0f ? loopStart : loopEnd;
            if (repeatCount >= repeats)
            {
                sequencer.currentStep.store (-1, std::memory_order_relaxed);
                continue;
            }
        }

        if (readPosition >= ringLength)
            readPosition -= ringLength;
        else if (readPosition < 0.0)
            readPosition += ringLength;
        // One wrap is not enough if the ring has shrunk far below the old position, so the
        // remainder is taken. The negated test also catches NaN, which fails every comparison and
        // ends at 0.
        if (! (readPosition >= 0.0 && readPosition < ringLength))
        {
            readPosition = std::fmod (readPosition, ringLength);
            if (! (readPosition >= 0.0 && readPosition < ringLength))
                readPosition = 0.0;
        }

        const int k = (int) readPosition;
        const float f = (float) (readPosition - k);
        // The ring's last sample is interpolated with itself, which keeps the read inside the
        // buffer.
        const int k1 = k + 1 < length ? k + 1 : k;
        const float g = fade * decayGain;
        out0[i] = (in0[k] + f * (in0[k1] - in0[k])) * g;
        out1[i] = (in1[k] + f * (in1[k1] - in1[k])) * g;
    }

    // Carries the speed into the next block, so the glide spans blocks; a block without sound
    // leaves it alone.
    if (played)
        rate = r;
}

// Compares the step under the recording head with the last one seen. The head has already moved
// past the whole block and stands still while renderGlitch loops, so a new step is found at the
// block's first sample and later calls return early.
void GlitchProcessor::checkBoundaryTrigger()
{
    const int length = recordBuffer.getNumSamples();
    const int m = measureLength;
    if (length <= 0 || m <= 0)
        return;

    const float mf = (float) m;
    const int sixteenth = (int) (mf / 16.0f);
    // Both measures map to the same 16 steps: with 88200 samples a measure a sixteenth is 5512,
    // and position 100000 gives 18, so step 2. A measure under 16 samples would give a zero
    // divisor and stays on step 0.
    const int step = sixteenth > 0 ? (writeIndex / sixteenth) % 16 : 0;
    if (step == lastStep)
        return;
    lastStep = step;

    if (! sequencer.drawStep (step))
    {
        envelope.stopPlaying (true);
        return;
    }

    const int len = (int) (params[lengthIndex]->getParamValue() * mf);
    envelope.startPlaying (true);

    const float direction = glitchRandom.nextFloat() > params[reverseChanceIndex]->getValue() ? 1.0f : -1.0f;
    rate = targetRate = direction;
    // A successful pitch draw replaces the direction drawn above, so a pitched loop runs forwards:
    // +12 semitones gives 2, -12 gives 0.5.
    if (glitchRandom.nextFloat() < params[pitchChanceIndex]->getValue())
        rate = targetRate = std::pow (2.0f, params[pitchShiftIndex]->getParamValue() / 12.0f);

    // Step 4 of an 88200-sample measure starts at 22050. The span grows with the speed, so a pass
    // lasts `len` samples at the starting speed: 11025 at rate 2 covers 22050 samples and ends at
    // 44100.
    loopStart = (int) (mf * (float) step * 0.0625f) % length;
    loopEnd = (int) (((long long) loopStart + (int) (std::abs (rate) * (float) len)) % length);

    // A window that holds the recording head would play what is being overwritten: take the same
    // place in the other measure.
    const bool headInside = (loopStart < loopEnd && loopStart < writeIndex && writeIndex < loopEnd)
                            || (loopEnd < loopStart && (writeIndex > loopStart || writeIndex < loopEnd));
    if (headInside)
    {
        const int twoMeasures = juce::jmax (1, (int) (2.0f * mf));
        loopStart = (int) (mf + (float) loopStart) % twoMeasures;
        loopEnd = (int) (mf + (float) loopEnd) % twoMeasures;
    }

    repeatCount = 0;
    readPosition = rate > 0.0f ? loopStart : loopEnd;
}

//==================================================================================================
float GlitchProcessor::getPlayPosPercent() const
{
    const auto position = getInstancePlayHead().getPosition();
    const int m = shownMeasureLength.load (std::memory_order_relaxed);
    // Without a tempo, a sample rate or a measure there is no position to show. Otherwise both
    // measures fold onto one: 110250 in a measure of 88200 gives 0.25.
    if (! (position->getBpm().orFallback (0.0) > 0.0) || ! (getSampleRate() > 0.0) || m <= 0)
        return 0.0f;
    return (float) (std::fmod ((double) shownReadPosition.load (std::memory_order_relaxed), (double) m) / m);
}

double GlitchProcessor::getTailLengthSeconds() const
{
    const double sr = getSampleRate();
    const int length = recordLength.load (std::memory_order_acquire);
    if (! (sr > 0.0) || length <= 0)
        return 0.0;
    // The double modulo keeps the span positive when the loop wraps. Eight repeats of 11025
    // samples at 44100 Hz make a tail of 2 seconds.
    const int span = ((shownLoopEnd.load() - shownLoopStart.load()) % length + length) % length;
    return params[repeatsIndex]->getParamValue() * span / sr;
}

//==================================================================================================
void GlitchProcessor::applyParameterShapes()
{
    // These shapes repeat the constructor's, so a change to one belongs in the other too.
    auto* repeats = params[repeatsIndex];
    repeats->setRange (1.0f, 16.0f);
    repeats->getParam()->integerSteps = true;

    auto* shift = params[pitchShiftIndex];
    shift->setRange (-12.0f, 12.0f);
    shift->setUnits ("semis");
    shift->setQProps (Pitch, juce::NormalisableRange<float> (-12.0f, 12.0f), 0, false);
    shift->setPitchQuant (4095);

    auto* length = params[lengthIndex];
    length->setBeatQuant (3);
    // The range comes back to 1/64 to 1 measure, but never narrower than the one just restored: a
    // user who widened it (up to 4 measures) and chose a longer loop gets that loop back.
    length->setRange (1.0f / 64.0f, juce::jmax (1.0f, length->getCurrentRange().end));
    length->setUnits ("meas");
    length->displayPrefix = "1/";
    length->setDefaultValue (0.5f, true);
}

void GlitchProcessor::loadScene (juce::ValueTree tree)
{
    filter.loadFromTree (tree);
    sequencer.loadScene (tree);
    applyParameterShapes();
}

void GlitchProcessor::saveScene (juce::ValueTree tree)
{
    // A ValueTree is a handle to shared data, so what is written to this copy reaches the caller's
    // tree.
    filter.saveToTree (tree);
    sequencer.saveScene (tree);
}

juce::Component* GlitchProcessor::createNativeUI()
{
    // The editor keeps a plain pointer to this processor and must be gone before it is destroyed.
    return new DozozoZezizizUI (this);
}
