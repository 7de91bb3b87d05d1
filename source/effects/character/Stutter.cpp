#include "effects/character/Stutter.h"
#include "dsp/TouchedBuffer.h"
#include "effects/character/StutterUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace
{
constexpr float gridSkew = 0.3244863f;

/** A grain time: shown in milliseconds, or, beat-quantised, in fractions of a measure. */
MidiParam* addGrainTime (juce::OwnedArray<MidiParam>& params, const char* name, const char* label, int beatQuant)
{
    auto* p = params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
    p->setName (label);
    p->setUnits ("ms");
    p->setRange (0.01f, 500.0f);
    p->setSkewFactorFromMidPoint (50.0);
    p->setQProps (Beat, juce::NormalisableRange<float> (1.0f / 256.0f, 0.5f, 0.0f, gridSkew), 0, true);
    p->setBeatQuant (beatQuant);
    p->setParamValue (0.125f);
    p->setDefaultValue (0.125f, false);
    return p;
}

double sumOfSquares (const float* data, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * (double) data[i];
    return sum;
}

/** RMS of a channel; 0 for a missing channel, a cleared buffer or no samples. */
float rmsOf (const juce::AudioBuffer<float>& b, int channel, int n) noexcept
{
    if (n <= 0 || channel >= b.getNumChannels() || b.hasBeenCleared())
        return 0.0f;
    return (float) std::sqrt (sumOfSquares (b.getReadPointer (channel), n) / n);
}
} // namespace

StutterProcessor::StutterProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;

    auto* enabled = params.add (new MidiParam ("intPlugEnabled", enabledParam));
    enabled->getParam()->integerSteps = true;
    enabled->buttonMode = 1;
    enabled->setMaxRange (0.0f, 1.0f);
    enabled->setRange (0.0f, 1.0f);
    enabled->updateValue (1.0f, true, 0.0);

    params.add (new MidiParam ("Mix", mixParam));

    addGrainTime (params, "Grain Length", "Size", BeatQuantizations::common);
    addGrainTime (params, "Grain Window", "Window", BeatQuantizations::straight);

    auto* freq = params.add (new MidiParam ("Grain Freq", juce::NormalisableRange<float> (0.0f, 1.0f)));
    freq->setName ("Freq");
    freq->setUnits ("%");
    freq->setRange (50.0f, 200.0f);
    freq->setQProps (Pitch, juce::NormalisableRange<float> (-24.0f, 24.0f), 0, false);
    freq->setPitchQuant (MusicalScales::semis);
    freq->setDefaultValue (0.0f, false);

    auto* move = params.add (new MidiParam ("Grain Move", juce::NormalisableRange<float> (0.0f, 1.0f)));
    move->setName ("Move");
    move->setUnits ("%");
    move->setRange (-4.0f, 4.0f);
    move->setQProps (Beat, juce::NormalisableRange<float> (-4.0f, 4.0f, 0.0f, 0.25f, true), 0, true);
    move->setBeatQuant (BeatQuantizations::common);
    move->setParamValue (0.0f);
    move->setDefaultValue (0.0f, false);

    for (auto [name, label] : {std::pair{"Grain Position", "Position"}, std::pair{"Fade Length", "Fade"}})
    {
        auto* p = params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        p->setName (label);
        p->setUnits ("%");
        p->setRange (0.0f, 100.0f);
        p->setParamValue (0.0f);
    }

    params.add (new MidiParam ("Thru", thruNode.volume));
    params.add (new MidiParam ("Stutters", stutterNode.volume));

    gateLevel.setCurrentAndTarget (1.0f);
    ratio.setCurrentAndTarget (1.0f);
    dynamicsGain.setCurrentAndTarget (1.0f);
    speeds.ensureStorageAllocated (1000);

    initParams();
}

StutterProcessor::~StutterProcessor() = default;

//==================================================================================================
void StutterProcessor::setGate (bool on) noexcept
{
    gate.store (on);
    if (on)
        gateReopenRequest.store (true);
}

bool StutterProcessor::isTriggered() const
{
    return params[enabledIndex]->getParamValue() != 0.0f;
}

float StutterProcessor::lengthInSamples (int index) const
{
    const auto* p = params[index];
    const float v = p->getParamValue();
    switch (p->getParam()->getQuantizeType())
    {
        case Beat: return v * (float) ringLength.load (std::memory_order_relaxed);
        case UnQ: return v * (float) blockRate / 1000.0f;
        case Pitch:
        default: return v;
    }
}

float StutterProcessor::getRelGrainLength() const { return lengthInSamples (grainLengthIndex); }
float StutterProcessor::getAbsGrainLength() const { return getRelGrainLength() * ratio.target; }
float StutterProcessor::getWinLength() const { return lengthInSamples (grainWindowIndex); }

float StutterProcessor::speedFromParameter() const
{
    const auto* p = params[grainFreqIndex];
    const float v = p->getParamValue();
    // Semitones while pitch-quantised, otherwise a percentage of the normal speed.
    const float speed = p->getParam()->getQuantizeType() == Pitch ? std::exp2 (v / 12.0f) : v / 100.0f;
    return std::isfinite (speed) ? juce::jlimit (minSpeed, maxSpeed, speed) : 1.0f;
}

double StutterProcessor::measurePosition (const juce::AudioPlayHead::PositionInfo& position)
{
    if (const auto bpm = position.getBpm(); bpm && *bpm == 0.0)
        return 0.0;
    const auto timeSignature = position.getTimeSignature();
    const int beats = timeSignature ? juce::jlimit (2, 20, timeSignature->numerator) : 2;
    const double q = position.getPpqPosition().orFallback (0.0);
    if (! std::isfinite (q))
        return 0.0;
    const double p = juce::jlimit (0.0, 1.0, std::fmod (q, (double) beats) / beats);
    return p >= 1.0 ? 0.0 : p;
}

//==================================================================================================
void StutterProcessor::prepareToPlay_internal (double newRate, int maxBlock)
{
    blockRate = newRate;
    resampler.prepareToPlay ((int) newRate);
    skipFader.setFadeLength ((int) (newRate / 20.0));

    const auto position = MeasureClock::read (getPlayHead(), getInstancePlayHead());
    storage.reserve (juce::jmax (MeasureClock::lengthInSamples (position, newRate),
                                 MeasureClock::preparedLength (newRate))
                     + 2);
    {
        // A new start (a host's reset, an export, a new rate) begins with nothing recorded: the grain of
        // what played before must not sound again over the new start.
        const juce::ScopedLock sl (storage.lock);
        storage.clearRange (0, storage.getCapacity());
        measureLength = 0;
        ringLength.store (0);
        grainLength.store (0);
        recorded = 0;
        nextWrite = -1;
        readPosition = 0.0;
        grainAwaitsRecording = false;
        rebuildRequested = false;
        fadeAtNextRepeat = false;
        storage.makeView (grainBuffer, grainChannel, 0);
    }

    // The grain source holds what one block reads at the fastest speed.
    grainSourceCapacity = (int) std::ceil (maxSpeed * maxBlock) + 4;
    grainSource.setSize (2, grainSourceCapacity);
    clearTouchingEveryPage (grainSource);
    stutterBlock.setSize (2, maxBlock);
    stutterBlock.clear();
    speeds.ensureStorageAllocated (juce::jmax (maxBlock, (int) std::ceil (newRate)));

    ratio.setLength ((int) std::floor (newRate * 0.01));
    gateLevel.setLength ((int) std::floor (newRate * 0.01));
    dynamicsGain.setLength ((int) std::floor (newRate * 0.05));
    for (auto* r : {&ratio, &gateLevel, &dynamicsGain})
        r->setCurrentAndTarget (r->target);

    // Both paths start at their levels: the slot that loads the effect brings it in from the dry signal.
    for (auto* node : {&thruNode, &stutterNode})
    {
        node->prepare (newRate);
        node->settleAtTargets();
    }
}

void StutterProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    // The measure length is followed at the next block, where the storage is in hand.
    InternalPlugin::setPlayHead (newPlayHead);
}

void StutterProcessor::parameterValueChanged (int index, float value)
{
    // A press of the live switch that leaves its value as it was reaches only this callback; every
    // change of a value is also found by the next block (takeRequests).
    if (index == enabledIndex && liveParam.getParamValue() == 1.0f)
        liveRequest.store (value >= 0.5f ? 1 : 2);
}

void StutterProcessor::loadScene (juce::ValueTree)
{
    auto* move = params[grainMoveIndex];
    const auto maxRange = move->getMaxRange();
    move->setRange (maxRange.start, maxRange.end);
}

//==================================================================================================
void StutterProcessor::takeRequests()
{
    const float enabled = params[enabledIndex]->getValue();
    if (enabled != enabledSeen)
    {
        enabledSeen = enabled;
        if (liveParam.getParamValue() == 1.0f)
            liveRequest.store (enabled >= 0.5f ? 1 : 2);
    }

    // "Fade Length" and "Grain Position" are read with the block's modulation: a chain slot's modulators move
    // them there, not in the stored values.
    auto* fade = params[fadeLengthIndex];
    if (const float stored = fade->getValue(); stored != fadeStoredSeen)
    {
        // The user or the host: the grain is cut again at once.
        fadeStoredSeen = stored;
        fadeSeen = fade->getParamValueProp();
        rebuildRequested = true;
    }
    else if (const float modulated = fade->getParamValueProp(); modulated != fadeSeen)
    {
        // A modulator, which may move it every block: the new fades come with the next repeat, so that
        // the grain plays through instead of starting again at each block.
        fadeSeen = modulated;
        fadeAtNextRepeat = true;
    }

    if (gateReopenRequest.exchange (false))
        gateLevel.setTarget (1.0f);

    const int live = liveRequest.exchange (0);
    if (live == 1)
        startGrain (-1);
    else if (live == 2)
        gateLevel.setTarget (1.0f);
    if (live != 0)
        readPosition = 0.0;

    // A new "Grain Position" starts a grain there, whoever (or whatever modulator) set it.
    if (const float position = params[grainPositionIndex]->getParamValueProp(); position != positionSeen)
    {
        positionSeen = position;
        const int m = measureLength;
        if (m > 0 && std::isfinite (position))
            startGrain ((int) ((double) juce::jlimit (0.0f, 1.0f, position) * m) % m);
    }
}

bool StutterProcessor::isRecorded (int from, int length) const noexcept
{
    const int m = measureLength;
    if (m <= 0 || recorded >= m)
        return m > 0;
    const int offset = ((from - recordedFrom) % m + m) % m;
    return (long long) offset + length <= recorded;
}

void StutterProcessor::trackRecording (int w, int n, int m)
{
    // A block that goes on where the last one ended extends the recorded stretch; any other (a
    // stopped transport, a jump) starts it again, unless the whole ring has been recorded already.
    // The position comes from the host's beats, so a block may start a sample off the last one's end.
    const int gap = nextWrite >= 0 ? std::abs ((w - nextWrite + m + m / 2) % m - m / 2) : m;
    if (recorded > 0 && gap <= 2)
        recorded = (int) juce::jmin ((long long) m, (long long) recorded + n);
    else if (recorded < m)
    {
        recordedFrom = w;
        recorded = juce::jmin (m, n);
    }
    nextWrite = (int) (((long long) w + n) % m);

    // A grain cut while its stretch held nothing yet (the first block after the transport starts
    // cuts one) is cut again once the stretch is recorded: a stutter switched on is heard.
    if (grainAwaitsRecording && isRecorded (start, grainLength.load (std::memory_order_relaxed)))
        rebuildRequested = true;
}

void StutterProcessor::processBlock_internal (juce::AudioBuffer<float>& block, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = block.getNumSamples();
    if (n <= 0)
        return;

    const auto position = MeasureClock::read (getPlayHead(), getInstancePlayHead());
    const int m = MeasureClock::lengthInSamples (position, blockRate);

    // The recording is a measure. Storage too small for it grows on the message thread; until then
    // (and while it is swapped) only the thru path plays.
    const juce::ScopedTryLock storageLock (storage.lock);
    if (! storageLock.isLocked() || m < 2 || ! storage.fits (m + 2))
    {
        thruNode.processAudio (block);
        return;
    }

    if (m != measureLength)
    {
        // Kept across a change of tempo or metre; only the part not recorded yet is silenced.
        if (m > measureLength)
            storage.clearRange (measureLength, m + 2);
        measureLength = m;
        start %= m;
        ringLength.store (m);
        recorded = 0;
        nextWrite = -1;
    }
    storage.makeView (ring, ringChannel, m);
    storage.makeView (snapshot, snapshotChannel, m);
    storage.makeView (grainBuffer, grainChannel, grainLength.load (std::memory_order_relaxed));

    ratio.setTarget (speedFromParameter());
    takeRequests();

    // Grain check.
    const int wantedLength = juce::jmin (m, (int) std::ceil (getRelGrainLength() * ratio.target) + 1);
    if (wantedLength != grainBuffer.getNumSamples() || rebuildRequested)
        rebuildGrain (true);

    // Input level, before anything touches the block; only matching the dynamics reads it.
    const int channels = block.getNumChannels();
    const bool matchesDynamics = dynamics.load (std::memory_order_relaxed);
    float inputLevel = 0.0f;
    if (matchesDynamics)
    {
        inputLevel = rmsOf (block, 0, n);
        if (n > 1)
            inputLevel = 0.5f * inputLevel + 0.5f * rmsOf (block, 1, n);
    }

    // Recording at the block's place in the measure.
    const int w = (int) (measurePosition (position) * m) % m;
    RingCopy::write (ring, block, 0, w, n);
    write = (int) (((long long) w + n) % m);
    trackRecording (w, n, m);

    // A half of the measure completed in this block: keep a copy of it.
    const int h = m / 2;
    if (h > 0 && write % h < n)
    {
        const int offset = write < n ? h : 0;
        for (int ch = 0; ch < 2; ++ch)
            snapshot.copyFrom (ch, offset, ring, ch, offset, h);
    }

    thruNode.processAudio (block);

    stutterBlock.setSize (2, n, false, false, true);
    if (isTriggered() && grainBuffer.getNumSamples() > 0)
    {
        const double f = readPosition - std::floor (readPosition);
        speeds.resize (n);
        double sum = 0.0;
        if (! ratio.isSmoothing())
        {
            // A resting ramp gives its target at every step. Their sum in a double is exact at every step (a float
            // times a count below 2^29 fits its mantissa), so it is the product.
            const float v = ratio.skip (1);
            std::fill (speeds.begin(), speeds.begin() + n, v);
            sum = (double) v * (double) n;
        }
        else
            for (int i = 0; i < n; ++i)
            {
                const float v = ratio.skip (1);
                speeds.setUnchecked (i, v);
                sum += v;
            }
        const int need = juce::jmin (grainSourceCapacity, (int) std::ceil (f + sum) + 1);
        fillGrainSource (need);

        stutterBlock.clear();
        resampler.resample_Using_Freq_Array (&grainSource, stutterBlock, speeds, (float) f, (float) (f + sum));
        const int length = grainBuffer.getNumSamples();
        readPosition = length > 0 ? std::fmod (readPosition + sum, (double) length) : 0.0;
    }
    else
    {
        stutterBlock.clear();
        ratio.skip (n);
    }

    skipFader.processFades (stutterBlock);

    if (matchesDynamics)
        matchDynamics (inputLevel, n);

    stutterNode.processAudio (stutterBlock);

    for (int ch = 0; ch < juce::jmin (2, channels); ++ch)
    {
        if (block.hasBeenCleared())
            block.copyFrom (ch, 0, stutterBlock, ch, 0, n);
        else
            block.addFrom (ch, 0, stutterBlock, ch, 0, n);
    }

    gateLevel.skip (n);
    writePosition.store (write, std::memory_order_relaxed);
    grainStart.store (start, std::memory_order_relaxed);
    readPositionShown.store ((float) readPosition, std::memory_order_relaxed);
}

void StutterProcessor::fillGrainSource (int need)
{
    grainSource.setSize (2, need, false, false, true);
    int r = (int) std::fmod (readPosition, (double) juce::jmax (1, grainBuffer.getNumSamples()));
    for (int filled = 0; filled < need;)
    {
        const int length = grainBuffer.getNumSamples();
        if (length <= 0)
        {
            grainSource.clear (filled, need - filled);
            break;
        }
        r = juce::jlimit (0, length - 1, r);
        const int run = juce::jmin (length - r, need - filled);
        for (int ch = 0; ch < 2; ++ch)
            grainSource.copyFrom (ch, filled, grainBuffer, ch, r, run);
        filled += run;
        r += run;
        if (r >= length)
        {
            triggerGrainMove();
            r = 0;
        }
    }
}

void StutterProcessor::matchDynamics (float inputLevel, int n)
{
    if (stutterBlock.hasBeenCleared())
        return;
    const float level = 0.5f * rmsOf (stutterBlock, 0, n) + 0.5f * rmsOf (stutterBlock, 1, n);
    float g = 1.0f;
    if (level > 0.0f)
        g = inputLevel / level;
    else if (inputLevel > 0.0f)
        g = 8.0f;
    dynamicsGain.setTarget (juce::jlimit (0.125f, 8.0f, std::isfinite (g) ? g : 8.0f));
    const float from = dynamicsGain.current;
    const float to = dynamicsGain.skip (n);
    for (int ch = 0; ch < 2; ++ch)
        stutterBlock.applyGainRamp (ch, 0, n, from, to);
}

//==================================================================================================
void StutterProcessor::rebuildGrain (bool withFade)
{
    rebuildRequested = false;
    fadeAtNextRepeat = false;
    if (! isTriggered() || measureLength <= 0)
        return;

    if (withFade && readPosition != 0.0)
    {
        skipFader.addFade (readPosition, grainBuffer, 1.0f, speeds.isEmpty() ? 0.0f : speeds.getLast(), 0);
        readPosition = 0.0;
    }

    // A grain longer than the ring (a long grain read fast) is cut to the ring.
    const int length = juce::jmin (measureLength, (int) std::ceil (getRelGrainLength() * ratio.target) + 1);
    if (length <= 0)
        return;

    int h = juce::jmax ((int) (blockRate / 1000.0), (int) (length * 0.5f * params[fadeLengthIndex]->getParamValueProp()));
    h = juce::jmin (h, length / 2);

    start = ((start % measureLength) + measureLength) % measureLength;
    const bool overlapsHead = start <= write && write <= (int) ((float) length + (float) start);
    storage.makeView (grainBuffer, grainChannel, length);
    grainLength.store (length, std::memory_order_relaxed);
    // A grain as long as the ring wraps once; longer ones were cut to the ring above.
    RingCopy::read (grainBuffer, 0, overlapsHead ? snapshot : ring, start, length);
    grainAwaitsRecording = ! isRecorded (start, length);

    if (h >= 1)
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* data = grainBuffer.getWritePointer (ch);
            for (int i = 0; i < h; ++i)
            {
                data[i] *= (float) i / (float) h;
                data[length - 1 - i] *= (float) (i + 1) / (float) h;
            }
        }
}

void StutterProcessor::startGrain (int position)
{
    const int m = measureLength;
    const float grain = getRelGrainLength();
    if (m <= 0 || grain <= (float) (m / 256))
        return;

    const float windowLength = getWinLength();
    if (position == -1)
        position = write;
    if (start <= position && position <= start + (int) (grain * ratio.target))
        return;

    int s = 0;
    if (windowLength >= 1.0f)
    {
        const int w = (int) windowLength;
        s = (position / w) * w;
        if ((float) (position - s) / windowLength > 0.8f)
            s = (int) (windowLength + (float) s) % m;
    }

    start = s;
    // The control shows the start snapped to the window grid; while a modulator moves it, the value the user
    // set stays as it is (it is what the modulation swings about).
    auto* knob = params[grainPositionIndex];
    if (std::abs (knob->getParamValueProp() - knob->getValue()) <= 1.0e-6f)
    {
        knob->updateValue ((float) s / (float) m, false, 0.0);
        positionSeen = knob->getParamValueProp(); // the snapped start is no new request
    }
    rebuildRequested = true;
    if (gate.load (std::memory_order_relaxed))
        gateLevel.setTarget (0.0f);
}

void StutterProcessor::triggerGrainMove()
{
    auto* move = params[grainMoveIndex];
    const float amount = move->getParamValue();
    if (amount == 0.0f)
    {
        if (fadeAtNextRepeat)
            rebuildGrain (false); // the same stretch with the fades a modulator asked for
        return;
    }

    const int m = measureLength;
    if (move->getParam()->getQuantizeType() == Beat && m > 0)
    {
        // The grain's length in measures, whichever units "Grain Length" shows.
        const double grainMeasures = (double) getRelGrainLength() / m;
        const long long moved = (long long) ((double) start + amount * grainMeasures * m);
        start = (int) (((moved % m) + m) % m);
    }
    rebuildGrain (true);
}

juce::Component* StutterProcessor::createNativeUI()
{
    return new StutterUI (this);
}
