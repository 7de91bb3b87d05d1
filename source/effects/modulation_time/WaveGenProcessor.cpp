#include "effects/modulation_time/WaveGenProcessor.h"

#include "ui/WaveGeneratorUI.h"

#include "dsp/CpuFeatures.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;
constexpr float halfPi = 1.5707964f;

/** A tempo-synced cycle shorter than this many measures runs at 1/256 Hz. */
constexpr float shortestMeasures = 0.00390625f;

/** Glide time of the rate, the phase offset and the amplitude. */
constexpr double rampSeconds = 0.05;

const juce::String& degreesUnits()
{
    static const juce::String units (juce::CharPointer_UTF8 ("\xc2\xb0"));
    return units;
}

/** An angle brought into 0 to 2π; the angles here stay within a few turns, so this rarely needs fmod. */
inline float wrapAngle (float a) noexcept
{
    if (a >= twoPi)
    {
        a -= twoPi;
        if (a >= twoPi)
            a = std::fmod (a, twoPi);
    }
    else if (a < 0.0f)
    {
        a += twoPi;
        if (a < 0.0f)
            a = std::fmod (a, twoPi) + twoPi;
    }
    return a;
}

/** One value of a table read with linear interpolation at an angle of 0 to 2π (toIndex: entries per radian). */
inline float readTable (const float* values, int size, float toIndex, float a) noexcept
{
    const float at = a * toIndex;
    int i = (int) at;
    const float fraction = at - (float) i;
    if (i >= size)
        i -= size;
    const int next = i + 1 < size ? i + 1 : 0;
    return values[i] + fraction * (values[next] - values[i]);
}

/** Replaces each angle in left (0 to 2π) by the table's value there times gainLeft, and writes the value a quarter
    turn on (or the same value, not stereo) times gainRight to right; from sample `from` on. */
void readAngles (const float* values, int size, float toIndex, float* left, float* right, int from, int n, bool stereo,
                 float gainLeft, float gainRight) noexcept
{
    for (int i = from; i < n; ++i)
    {
        const float theta = left[i];
        const float value = readTable (values, size, toIndex, theta);
        left[i] = value * gainLeft;
        right[i] = (stereo ? readTable (values, size, toIndex, wrapAngle (theta + halfPi)) : value) * gainRight;
    }
}

#if defined(__x86_64__) || defined(__i386__)
/** readTable for eight angles at once: the same operations in the same order in every lane. */
__attribute__ ((target ("avx2"))) inline __m256 readTableEight (const float* values, __m256i size, __m256 toIndex, __m256 a) noexcept
{
    const __m256 at = _mm256_mul_ps (a, toIndex);
    __m256i i = _mm256_cvttps_epi32 (at);
    const __m256 fraction = _mm256_sub_ps (at, _mm256_cvtepi32_ps (i));
    const __m256i one = _mm256_set1_epi32 (1);
    // i >= size: i - size.
    i = _mm256_sub_epi32 (i, _mm256_and_si256 (_mm256_cmpgt_epi32 (i, _mm256_sub_epi32 (size, one)), size));
    __m256i next = _mm256_add_epi32 (i, one);
    next = _mm256_andnot_si256 (_mm256_cmpgt_epi32 (next, _mm256_sub_epi32 (size, one)), next);
    const __m256 here = _mm256_i32gather_ps (values, i, 4);
    const __m256 there = _mm256_i32gather_ps (values, next, 4);
    return _mm256_add_ps (here, _mm256_mul_ps (fraction, _mm256_sub_ps (there, here)));
}

/** readAngles, eight samples at a time; returns where the plain loop takes over. */
__attribute__ ((target ("avx2"))) int readAnglesEight (const float* values, int size, float toIndex, float* left, float* right,
                                                     int n, bool stereo, float gainLeft, float gainRight) noexcept
{
    const __m256i sizes = _mm256_set1_epi32 (size);
    const __m256 toIndexes = _mm256_set1_ps (toIndex), gainsLeft = _mm256_set1_ps (gainLeft),
                 gainsRight = _mm256_set1_ps (gainRight), quarter = _mm256_set1_ps (halfPi), turn = _mm256_set1_ps (twoPi);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 theta = _mm256_loadu_ps (left + i);
        const __m256 value = readTableEight (values, sizes, toIndexes, theta);
        _mm256_storeu_ps (left + i, _mm256_mul_ps (value, gainsLeft));
        __m256 other = value;
        if (stereo)
        {
            // An angle below 2π plus a quarter turn is wrapped by one subtraction at most (wrapAngle).
            const __m256 ahead = _mm256_add_ps (theta, quarter);
            const __m256 wrapped = _mm256_blendv_ps (ahead, _mm256_sub_ps (ahead, turn), _mm256_cmp_ps (ahead, turn, _CMP_GE_OQ));
            other = readTableEight (values, sizes, toIndexes, wrapped);
        }
        _mm256_storeu_ps (right + i, _mm256_mul_ps (other, gainsRight));
    }
    return i;
}
#endif

float tempoOf (const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    const double bpm = position.getBpm().orFallback (0.0);
    return bpm > 0.0 && std::isfinite (bpm) ? (float) bpm : 120.0f;
}

/** Seconds of one beat times beats per measure, as 60 × B; 240 (four beats) without a numerator. */
float measureBeatSeconds (const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    const auto signature = position.getTimeSignature();
    const int beats = signature.hasValue() ? signature->numerator : 4;
    return beats == 0 ? 240.0f : (float) beats * 60.0f;
}
} // namespace

//==================================================================================================
WaveGenProcessor::WaveGenProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    waveGenerator = new WaveGenerator();
    enabledParam.setParamValue (1.0f);
    loadsDefaultPreset = false;

    outputBuffer.setSize (2, 1024);
    outputBuffer.clear();
    outputCapacity = 1024;

    auto add = [this] (const char* id, const juce::String& units, float start, float end, float initial,
                       float defaultPlain, double skew, bool wholeNumbers)
    {
        auto* p = new MidiParam (id, juce::NormalisableRange<float> (0.0f, 1.0f));
        params.add (p);
        if (units.isNotEmpty())
            p->setUnits (units);
        p->setMaxRange (start, end);
        p->setRange (start, end);
        if (skew != 1.0)
            p->setSkewFactor (skew);
        if (wholeNumbers)
            p->getParam()->integerSteps = true;
        p->setParamValue (initial);
        // Defaults are given as plain values: the value object keeps a proportion of the range.
        p->setDefaultValue (defaultPlain, false);
        return p;
    };

    auto* freq = add ("Freq", "Hz", 0.1f, 10.0f, 1.0f, 2.575f, 0.5, false);
    // Half way along the control is a quarter of a measure.
    freq->setQProps (QuantizeType::Beat, juce::NormalisableRange<float> (0.015625f, 2.0f, 0.0f, 0.32448634f), 0, true);
    add ("Amp", "%", 0.0f, 100.0f, 100.0f, 90.0f, 1.0, false);
    add ("Warp", "%", -100.0f, 100.0f, 0.0f, 0.0f, 1.0, false)->setName ("Skew");
    add ("Phase", degreesUnits(), -180.0f, 180.0f, 0.0f, 0.0f, 1.0, true);
    add ("Tone", {}, 0.0f, 24.0f, 0.0f, 0.0f, 1.0, true);
    add ("Tone Depth", {}, 4.0f, 128.0f, 4.0f, 35.0f, 0.5, true);
    add ("Pitch Offset", "semis", -24.0f, 24.0f, 0.0f, 0.0f, 1.0, true);

    for (auto* p : params)
        p->addChangeListener (this);

    waveGenerator->waveType = waveSine;
    waveGenerator->triggerRefresh();

    initParams();

    lastTempo = 0.0f;
    currentAngle = 0.0f;
    for (auto* ramp : {&angleDeltaRamp, &phaseOffsetRamp, &channelGainRamps[0], &channelGainRamps[1]})
    {
        ramp->reset (0);
        ramp->setCurrentAndTargetValue (0.0f);
    }

    // The parameters were set before anything listened to them: the oscillator takes their values now,
    // so that what the controls show is what it plays.
    applyParametersToOscillator();
    refreshUnits();
    poller->add (this);
}

WaveGenProcessor::~WaveGenProcessor()
{
    poller->remove (this);
    for (auto* p : params)
        p->removeChangeListener (this);
}

//==================================================================================================
void WaveGenProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
}

void WaveGenProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    if (outputBuffer.getNumChannels() != 2 || outputBuffer.getNumSamples() != maxBlock || outputCapacity != maxBlock)
    {
        outputBuffer.setSize (2, maxBlock);
        outputBuffer.clear();
        outputCapacity = maxBlock;
    }
    setPlayConfigDetails (2, 2, rate, maxBlock);
    waveGenerator->prepareToPlay ((float) rate);
    refreshUnits();

    // Starts at the rate asked for, not gliding up from standstill.
    calculateAngleDelta();
    const int rampLength = (int) std::floor (rate * rampSeconds);
    for (auto* ramp : {&angleDeltaRamp, &phaseOffsetRamp, &channelGainRamps[0], &channelGainRamps[1]})
        ramp->reset (rampLength);

    // An owner played at once after its prepare (a bounce, an effect put in a slot on a busy machine) would
    // otherwise sweep nothing in its first blocks.
    WaveGenerator::waitForTables ([this] { return waveGenerator->renderer.isReady(); });
}

//==================================================================================================
void WaveGenProcessor::refreshUnits()
{
    auto& freq = parameter (freqIndex);
    const auto units = freq.getUnits();
    auto kind = RateUnits::other;
    if (units == "meas")
        kind = RateUnits::measures;
    else if (units == "Hz")
        kind = RateUnits::hertz;
    else if (units == "semis")
        kind = RateUnits::semitones;
    else if (units == "sec")
        kind = RateUnits::seconds;
    else if (units == "ms")
        kind = RateUnits::milliseconds;

    if (kind == RateUnits::other)
    {
        // A rate in units it cannot read becomes two cycles per measure, in measures.
        freq.setUnits ("meas");
        freq.updateValue (0.5f, false, 0.0);
        kind = RateUnits::measures;
    }

    const auto& range = freq.getCurrentRange();
    freqRangeStart = range.start;
    freqRangeEnd = range.end;
    freqUnits = (int) kind;
    ampInDecibels = parameter (ampIndex).getUnits() == "dB";
}

float WaveGenProcessor::getRateHz() const noexcept
{
    const auto position = *getInstancePlayHead().getPosition();
    const float tempo = tempoOf (position);
    const float beatSeconds = measureBeatSeconds (position);

    const auto& freq = parameter (freqIndex);
    const float v = freq.getParamValue();
    const auto* value = freq.getParam();
    const auto kind = value != nullptr && value->isQuantizingBeat() ? RateUnits::measures : (RateUnits) freqUnits.load();

    switch (kind)
    {
        case RateUnits::measures:
            return v < shortestMeasures ? 1.0f / 256.0f : tempo / beatSeconds / v;
        case RateUnits::hertz:
            return v;
        case RateUnits::semitones:
        {
            int note = (int) v;
            if (!(freqRangeStart.load() > 0.0f) && freqRangeEnd.load() <= 24.0f)
                note = (int) (v + 60.0f); // an offset from middle C
            return (float) juce::MidiMessage::getMidiNoteInHertz (note, 440.0);
        }
        case RateUnits::seconds:
            return v;
        case RateUnits::milliseconds:
            return v / 1000.0f;
        case RateUnits::other:
        default:
            return 2.0f * tempo / beatSeconds;
    }
}

float WaveGenProcessor::getAmplitudeTarget() const noexcept
{
    const auto& amp = parameter (ampIndex);
    const float v = amp.getParamValue();
    float a;
    if (ampInDecibels.load())
    {
        a = v > -100.0f ? std::pow (10.0f, 0.05f * v) : 0.0f;
    }
    else
    {
        // The value's place in its range (100 % gives 1), modulation included; the range as last published, which
        // a restore on another thread may be replacing while a block runs.
        a = amp.getParam()->readMapping (
            [v] (const ParameterValueObject::Mapping& map)
            {
                const float span = map.widest.end - map.widest.start;
                return span != 0.0f ? (v - map.widest.start) / span : 0.0f;
            });
    }
    return std::isfinite (a) ? juce::jlimit (0.0f, 1.0f, a) : 0.0f;
}

void WaveGenProcessor::calculateAngleDelta()
{
    const double rate = getSampleRate();
    if (!(rate > 0.0))
        return;

    const float f = getRateHz();
    if (std::isnan (f))
        return;

    const float delta = (float) ((double) juce::jlimit (0.001f, 20000.0f, f) / rate * (double) twoPi);
    angleDeltaRamp.setTargetValue (delta);
    waveGenerator->setCurrentFreq (delta);
}

void WaveGenProcessor::syncToPlayCurrentPosition (juce::AudioPlayHead::PositionInfo position)
{
    if (!position.getIsPlaying())
        return;
    const auto* value = parameter (freqIndex).getParam();
    const bool inMeasures = (value != nullptr && value->isQuantizingBeat()) || freqUnits.load() == (int) RateUnits::measures;
    if (!inMeasures)
        return;

    const auto bpm = position.getBpm();
    const auto signature = position.getTimeSignature();
    const double tempo = bpm.hasValue() ? *bpm : 120.0;

    double p = 0.0;
    if (!(bpm.hasValue() && *bpm == 0.0))
    {
        const int beats = signature.hasValue() ? juce::jlimit (2, 20, signature->numerator) : 2;
        const double quarters = position.getPpqPosition().orFallback (0.0);
        p = std::fmod (quarters, (double) beats) / beats;
        if (!(p > 0.0))
            p = 0.0;
        else if (p >= 1.0)
            p = 0.0;
    }

    const double numerator = signature.hasValue() ? (double) signature->numerator : 0.0;
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    const double samplesPerMeasure = tempo > 0.0 && std::isfinite (tempo) ? numerator * 60.0 * rate / tempo : 0.0;

    // The phase is where the position lies in the cycle; "Phase" is added once, when the wave is read.
    const double angle = (double) waveGenerator->syncAngleChange * p * samplesPerMeasure;
    currentAngle = std::isfinite (angle) ? wrapAngle ((float) std::fmod (angle, (double) twoPi)) : 0.0f;
}

float WaveGenProcessor::getValueAfter (int numSamples)
{
    const auto position = *getInstancePlayHead().getPosition();
    const float tempo = tempoOf (position);
    if (tempo != lastTempo)
    {
        calculateAngleDelta();
        lastTempo = tempo;
    }
    const double angle = std::fmod ((double) waveGenerator->baseAngleChange * numSamples + currentAngle, (double) twoPi);
    currentAngle = std::isfinite (angle) ? wrapAngle ((float) angle) : 0.0f;
    return waveGenerator->getValueAt (currentAngle);
}

void WaveGenProcessor::holdAtFullAmplitude()
{
    auto& amp = parameter (ampIndex);
    amp.setMaxRange (0.0f, 1.0f);
    amp.setRange (0.0f, 1.0f);
    amp.setUnits ("");
    amp.setParamValue (1.0f);
    refreshUnits();
}

void WaveGenProcessor::setBWLimited (bool shouldBeLimited)
{
    waveGenerator->bandLimited = shouldBeLimited;
    waveGenerator->triggerRefresh();
}

//==================================================================================================
void WaveGenProcessor::buildWaveform (int numSamples)
{
    if (numSamples <= 0)
        return;

    calculateAngleDelta();
    checkShapeParameters();

    const auto position = *getInstancePlayHead().getPosition();
    lastTempo = tempoOf (position);

    const bool playing = position.getIsPlaying();
    if (playing != wasPlaying)
    {
        if (playing)
            syncToPlayCurrentPosition (position);
        wasPlaying = playing;
    }

    if (numSamples > outputCapacity)
    {
        // Only a direct call can ask for more than was prepared; the block path never does.
        outputBuffer.setSize (2, numSamples, true, true);
        outputCapacity = numSamples;
    }
    else if (outputBuffer.getNumSamples() != numSamples || outputBuffer.getNumChannels() != 2)
    {
        // Every sample is written below, so nothing is kept: kept content would make a block longer than
        // the last one allocate (and free the memory a caller of runBlock still reads), whatever room
        // was prepared.
        outputBuffer.setSize (2, numSamples, false, false, true);
    }

    const float amplitude = getAmplitudeTarget();
    phaseOffsetRamp.setTargetValue (parameter (phaseIndex).getParamValue() * pi / 180.0f);
    channelGainRamps[0].setTargetValue (amplitude);
    channelGainRamps[1].setTargetValue (amplitude);

    const bool stereo = waveGenerator->stereo;
    float* left = outputBuffer.getWritePointer (0);
    float* right = outputBuffer.getWritePointer (1);
    float angle = std::isfinite (currentAngle) ? currentAngle : 0.0f;

    // One table set for the whole block, read with linear interpolation at an angle of 0 to 2π.
    const WaveGenerator::TableReader tables (*waveGenerator);
    const auto& table = tables->currentWave;
    const int size = table.size();
    const float* values = table.begin();
    const float toIndex = (float) size / twoPi;
    auto read = [values, size, toIndex] (float a) noexcept { return readTable (values, size, toIndex, a); };

    if (size == 0)
    {
        outputBuffer.clear();
    }
    else if (! angleDeltaRamp.isSmoothing() && ! phaseOffsetRamp.isSmoothing() && ! channelGainRamps[0].isSmoothing()
             && ! channelGainRamps[1].isSmoothing())
    {
        // Nothing gliding: the same step, offset and gains for every sample. The angles follow one another (kept in
        // the left channel for the moment); the table is then read at all of them, eight at a time where the
        // processor can gather.
        const float offset = phaseOffsetRamp.getCurrentValue();
        const float delta = angleDeltaRamp.getCurrentValue();
        const float gainLeft = channelGainRamps[0].getCurrentValue(), gainRight = channelGainRamps[1].getCurrentValue();
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = wrapAngle (offset + angle);
            angle = wrapAngle (delta + angle);
        }
        int done = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (allowedSimdLevel() >= SimdLevel::avx2)
            done = readAnglesEight (values, size, toIndex, left, right, numSamples, stereo, gainLeft, gainRight);
#endif
        readAngles (values, size, toIndex, left, right, done, numSamples, stereo, gainLeft, gainRight);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float theta = wrapAngle (phaseOffsetRamp.getNextValue() + angle);
            const float value = read (theta);
            left[i] = value * channelGainRamps[0].getNextValue();
            right[i] = (stereo ? read (wrapAngle (theta + halfPi)) : value) * channelGainRamps[1].getNextValue();
            angle = wrapAngle (angleDeltaRamp.getNextValue() + angle);
        }
    }

    currentAngle = std::isfinite (angle) ? angle : 0.0f;
    waveGenerator->setCurrentAngle (currentAngle);
}

void WaveGenProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int piece = juce::jmax (1, outputCapacity);
    for (int start = 0; start < n; start += piece)
    {
        const int length = juce::jmin (piece, n - start);
        buildWaveform (length);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, start, outputBuffer, c, 0, length);
    }
}

juce::AudioBuffer<float>& WaveGenProcessor::runBlock (int numSamples, juce::MidiBuffer&)
{
    // Rendered directly: the framework's pass around it would only add unity gain stages with meters that
    // nobody reads, at about as much cost again as the effect itself.
    juce::ScopedNoDenormals noDenormals;
    numSamples = juce::jlimit (0, outputCapacity, numSamples);
    buildWaveform (numSamples);
    if (numSamples == 0)
        outputBuffer.setSize (2, 0, false, false, true);
    return outputBuffer;
}

//==================================================================================================
void WaveGenProcessor::applyParameter (int index)
{
    switch (index)
    {
        case freqIndex:
        case ampIndex:
            refreshUnits();
            break;
        case phaseIndex:
            waveGenerator->setPhaseTarget (params[index]->getParamValue() * pi / 180.0f);
            break;
        case warpIndex:
        case toneIndex:
        case toneDepthIndex:
        case pitchOffsetIndex:
            // Skew, tone (a hard-synced overtone at "Tone" semitones above the pitch), overtone depth and
            // pitch offset all shape the tables: they are applied together.
            applyParametersToOscillator();
            break;
        default:
            break;
    }
}

namespace
{
constexpr WaveGenProcessor::ParamIndex shapeParams[] = {WaveGenProcessor::warpIndex, WaveGenProcessor::toneIndex,
                                                        WaveGenProcessor::toneDepthIndex, WaveGenProcessor::pitchOffsetIndex};
}

bool WaveGenProcessor::isShapeCurrent() const noexcept
{
    if (shapeChangePending.load (std::memory_order_acquire))
        return false;
    for (size_t i = 0; i < appliedShape.size(); ++i)
        if (parameter (shapeParams[i]).getParamValue() != appliedShape[i].load (std::memory_order_relaxed))
            return false;
    return waveGenerator->renderer.isReady();
}

void WaveGenProcessor::checkShapeParameters() noexcept
{
    for (size_t i = 0; i < appliedShape.size(); ++i)
        if (parameter (shapeParams[i]).getParamValue() != appliedShape[i].load (std::memory_order_relaxed))
        {
            // Rebuilding the tables allocates and starts a thread: the message thread's poll does it.
            shapeChangePending.store (true, std::memory_order_release);
            poller->wake();
            return;
        }
}

void WaveGenProcessor::pollFromMessageThread()
{
    if (shapeChangePending.exchange (false, std::memory_order_acq_rel))
        applyParametersToOscillator();
}

void WaveGenProcessor::applyParametersToOscillator()
{
    auto& gen = *waveGenerator;
    for (size_t i = 0; i < appliedShape.size(); ++i)
        appliedShape[i].store (parameter (shapeParams[i]).getParamValue(), std::memory_order_relaxed);

    const float pitch = parameter (pitchOffsetIndex).getParamValue();
    const float tone = parameter (toneIndex).getParamValue();
    gen.skew = parameter (warpIndex).getParamValue() / 100.0f;
    gen.setPhaseTarget (parameter (phaseIndex).getParamValue() * pi / 180.0f);
    gen.hardSync = true;
    gen.masterPitchOffset = std::pow (2.0f, pitch / 12.0f);
    gen.syncPitchOffset = std::pow (2.0f, (pitch + tone) / 12.0f);
    gen.setBlepOvertoneDepth (parameter (toneDepthIndex).getParamValue());
}

void WaveGenProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);
    for (int i = 0; i < params.size(); ++i)
        if (source == params[i])
            applyParameter (i);
}

//==================================================================================================
void WaveGenProcessor::saveScene (juce::ValueTree tree)
{
    if (!tree.isValid())
        return;
    auto child = tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    waveGenerator->saveScene (child);

    // What the parameters make of the oscillator, whether or not their change messages have arrived yet:
    // the same settings always give the same scene.
    const float pitch = parameter (pitchOffsetIndex).getParamValue();
    child.setProperty ("masterPitchOffset", (double) std::pow (2.0f, pitch / 12.0f), nullptr);
    child.setProperty ("skew", (double) (parameter (warpIndex).getParamValue() / 100.0f), nullptr);
    child.setProperty ("blepOvertoneDepth", (double) parameter (toneDepthIndex).getParamValue(), nullptr);
    child.setProperty ("phaseAngleTarget", (double) (parameter (phaseIndex).getParamValue() * pi / 180.0f), nullptr);
    child.setProperty ("hardSync", true, nullptr);
    child.setProperty ("toneOffset", (double) parameter (toneIndex).getParamValue(), nullptr);
}

void WaveGenProcessor::loadScene (juce::ValueTree tree)
{
    if (!tree.isValid())
        return;
    // An absent child is created empty, so the oscillator takes its defaults for every setting.
    waveGenerator->loadScene (tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr));
    applyParametersToOscillator();
    refreshUnits();
    sendChangeMessage();
}

WaveGeneratorGraph* WaveGenProcessor::createWaveGraph (WaveGenerator::Ptr oscillator)
{
    return new WaveGeneratorGraph (std::move (oscillator));
}

WaveGeneratorGraph* WaveGenProcessor::getGraph()
{
    auto* graph = createWaveGraph (waveGenerator);
    graph->linkXY (&parameter (freqIndex), &parameter (ampIndex));
    return graph;
}
