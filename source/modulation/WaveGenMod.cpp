#include "modulation/WaveGenMod.h"

#include "modulation_ui/WaveGenModUI.h"

#include "dsp/CpuFeatures.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;

/** Shortest cycle the rate in measures may ask for: 1/256 of a measure. */
constexpr float shortestMeasures = 0.00390625f;

const juce::String& degreesUnits()
{
    static const juce::String units (juce::CharPointer_UTF8 ("\xc2\xb0"));
    return units;
}
} // namespace

WaveGenMod::WaveGenMod()
    : generator (new WaveGenerator())
    , freqParam ("Freq", juce::NormalisableRange<float> (0.0f, 1.0f))
    , ampParam ("Amp", juce::NormalisableRange<float> (0.0f, 1.0f))
    , offsetParam ("Offset", juce::NormalisableRange<float> (0.0f, 1.0f))
    , phaseParam ("Phase", juce::NormalisableRange<float> (0.0f, 1.0f))
    , skewParam ("Skew", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    type = LFO;

    freqParam.setUnits ("Hz");
    freqParam.setRange (0.1f, 10.0f);
    freqParam.setSkewFactor (0.5);
    freqParam.setParamValue (1.0f);
    freqParam.setDefaultValue (0.5f, true);
    // This skew puts half a measure at the middle of the control.
    freqParam.setQProps (QuantizeType::Beat,
                         juce::NormalisableRange<float> (0.015625f, 2.0f, 0.0f, 0.4915240705013275f), 0, true);

    ampParam.setUnits ("%");
    ampParam.setRange (0.0f, 100.0f);
    ampParam.setMaxRange (0.0f, 100.0f);
    ampParam.setParamValue (50.0f);
    ampParam.setDefaultValue (50.0f, false);

    phaseParam.setValue (0.0f);
    phaseParam.setUnits (degreesUnits());
    phaseParam.setRange (-180.0f, 180.0f);
    phaseParam.setMaxRange (-180.0f, 180.0f);
    phaseParam.setParamValue (0.0f);
    phaseParam.setDefaultValue (0.0f, false);

    skewParam.setUnits ("%");
    skewParam.setRange (-100.0f, 100.0f);
    skewParam.setMaxRange (-100.0f, 100.0f);
    skewParam.setParamValue (0.0f);
    skewParam.setDefaultValue (0.0f, false);

    generator->bandLimited = false;
    generator->triggerRefresh();

    // Broadcasters take listeners on the message thread only; the modulator may be built elsewhere.
    juce::WeakReference<WaveGenMod> weakThis (this);
    juce::MessageManager::callAsync (
        [weakThis]
        {
            if (auto* mod = weakThis.get())
            {
                mod->freqParam.addChangeListener (mod);
                mod->ampParam.addChangeListener (mod);
                mod->skewParam.addChangeListener (mod);
                mod->phaseParam.addChangeListener (mod);
                // Changes made before the listeners were in place sent their messages to nobody.
                for (auto* p : {&mod->freqParam, &mod->ampParam, &mod->skewParam, &mod->phaseParam})
                    mod->changeListenerCallback (p);
            }
        });

    makeOwnCurrentState();
}

WaveGenMod::~WaveGenMod()
{
    masterReference.clear();
}

bool WaveGenMod::isRateInMeasures() const noexcept
{
    // Beat quantisation is what puts "Freq" in measures; reading the flag rather than the units text keeps
    // strings off the audio thread.
    auto* value = freqParam.getParam();
    return value != nullptr && value->isQuantizingBeat();
}

float WaveGenMod::getRateHz() const noexcept
{
    const float freq = freqParam.getParamValue();
    if (!isRateInMeasures())
        return freq;

    if (freq < shortestMeasures)
        return 1.0f / 256.0f;

    return (float) (1.0 / getSecondsPerMeasure() / (double) freq);
}

void WaveGenMod::calculateAngleDelta()
{
    if (getInstanceSampleRate() == 0.0)
        return;
    keepFreeRateInHertz();
    publishAngleDelta();
}

void WaveGenMod::keepFreeRateInHertz()
{
    if (!isRateInMeasures() && freqParam.getUnits() != "Hz")
        freqParam.setUnits ("Hz");
}

void WaveGenMod::publishAngleDelta()
{
    const double sampleRate = getInstanceSampleRate();
    if (sampleRate == 0.0)
        return;
    generator->setCurrentFreq (getRateHz() / (float) sampleRate * twoPi);
}

namespace
{
/** The phase j samples after phi, in [0, 2 pi). Each sample's phase is worked out from the block's start in
    double precision rather than by adding the increment sample after sample in float: that sum rounds at
    every step, always the same way at a given rate, and detuned a slow LFO by up to a tenth of a percent.
    Without a chain from sample to sample, the block's angles are independent and its last phase costs
    the same as its first. */
inline float phaseAfter (double phi, double inc, int j) noexcept
{
    constexpr double cycle = (double) twoPi, perCycle = 1.0 / (double) twoPi;
    const double t = phi + (double) j * inc;
    const double q = t * perCycle;
    auto whole = (long long) q;
    whole -= q < (double) whole ? 1 : 0; // floor, for the negative rates too
    const auto wrapped = (float) (t - (double) whole * cycle);
    return wrapped >= twoPi ? wrapped - twoPi : (wrapped < 0.0f ? wrapped + twoPi : wrapped);
}

inline float readAngle (float phi, float shift) noexcept
{
    const float a = shift + phi;
    return a >= twoPi ? a - twoPi : (a < 0.0f ? a + twoPi : a);
}

/** Writes the block's read angles and returns the phase after it. */
float layOutAngles (float* out, int count, float phi, float inc, float shift) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // Four angles at a time, with the operations of phaseAfter and readAngle (the wraps as masks): the same
    // values. The block's phases stay far inside the range of 32-bit cycle counts.
    if (processorHasSse2())
    {
        const __m128d starts = _mm_set1_pd ((double) phi), steps = _mm_set1_pd ((double) inc);
        const __m128d cycles = _mm_set1_pd ((double) twoPi), perCycle = _mm_set1_pd (1.0 / (double) twoPi);
        const __m128d onesD = _mm_set1_pd (1.0), fours = _mm_set1_pd (4.0);
        const __m128 cycle = _mm_set1_ps (twoPi), zero = _mm_setzero_ps(), shifts = _mm_set1_ps (shift);
        auto phasesOf = [&] (__m128d j)
        {
            const __m128d t = _mm_add_pd (starts, _mm_mul_pd (j, steps));
            const __m128d q = _mm_mul_pd (t, perCycle);
            __m128d whole = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (q));
            whole = _mm_sub_pd (whole, _mm_and_pd (_mm_cmplt_pd (q, whole), onesD));
            return _mm_cvtpd_ps (_mm_sub_pd (t, _mm_mul_pd (whole, cycles)));
        };
        auto wrap = [&] (__m128 a)
        {
            const __m128 over = _mm_and_ps (_mm_cmpge_ps (a, cycle), cycle);
            const __m128 under = _mm_and_ps (_mm_cmplt_ps (a, zero), cycle);
            return _mm_add_ps (_mm_sub_ps (a, over), under);
        };
        __m128d j01 = _mm_setr_pd (0.0, 1.0), j23 = _mm_setr_pd (2.0, 3.0);
        for (; i + 4 <= count; i += 4)
        {
            const __m128 phases = wrap (_mm_movelh_ps (phasesOf (j01), phasesOf (j23)));
            _mm_storeu_ps (out + i, wrap (_mm_add_ps (shifts, phases)));
            j01 = _mm_add_pd (j01, fours);
            j23 = _mm_add_pd (j23, fours);
        }
    }
#endif
    for (; i < count; ++i)
        out[i] = readAngle (phaseAfter (phi, inc, i), shift);
    return phaseAfter (phi, inc, count);
}

/** The table's value at a position in samples (at most one length past its end), read linearly. */
inline float readTable (const float* table, int length, float position) noexcept
{
    int index = (int) position;
    const float fraction = position - (float) index;
    index = index >= length ? index - length : index;
    const int next = index + 1 >= length ? 0 : index + 1;
    return table[index] + fraction * (table[next] - table[index]);
}

} // namespace

bool WaveGenMod::isReadyToRun() const
{
    return generator->renderer.isReady();
}

void WaveGenMod::processAutomation (AutoMod::ModState* state)
{
    if (!shouldRun() || state == nullptr)
        return;

    const float sync = syncParam.getValue();
    const float sr = (float) getInstanceSampleRate();
    if (sr <= 0.0f)
        return;

    const int numSamples = juce::jmax (0, state->numSamples);
    const int writable = state->prepareOutput();
    float* out = state->output.getRawDataPointer();

    const float f = getRateHz();
    const float range = rangeParam.getParamValueProp();
    const float amp = ampParam.getParamValue();
    const float deg = phaseParam.getParamValue();
    const float offset = range == 0.0f ? 1.0f : 0.0f;

    float phi = state->phase;
    if (sync != 0.0f)
    {
        const juce::Optional<juce::AudioPlayHead::PositionInfo> position = getPlayPosition();
        const auto ppq = position.hasValue() ? position->getPpqPosition() : juce::Optional<double>();
        const double q = ppq.hasValue() ? *ppq : 0.0;
        const double beatsPerCycle = f > 0.0f ? (getSharedTempo() / 60.0) / (double) f : 1.0;
        phi = (float) (std::fmod (q / beatsPerCycle, 1.0) * (double) twoPi);
    }

    const float inc = f / sr * twoPi;
    const float shift = deg / 180.0f * pi;
    const float gain = amp / 100.0f;
    auto& gen = *generator;
    // One table set and one skew for the whole block.
    const WaveGenerator::TableReader tables (gen);
    // The warp is applied as the table is read: it follows its parameter block by block.
    const float skewNow = skewFromParam();
    gen.skew.store (skewNow);

    // Every voice runs this per sample: angles are kept in range by a subtraction (they move by less than a
    // cycle), the table is read directly, and the warp costs nothing at 0.
    const auto& wave = tables->currentWave;
    const int length = wave.size();
    const float* table = wave.begin();
    const float toIndex = (float) length / twoPi;
    const bool steps = std::isfinite (inc) && std::isfinite (shift) && std::abs (inc) < twoPi && std::abs (shift) <= twoPi
                       && std::isfinite (phi) && phi >= 0.0f && phi < twoPi;
    const int count = juce::jmin (numSamples, writable);
    if (length > 0 && steps)
    {
        // A displayed state is read for its last value too: the editors show nothing else.
        if (state->lastValueOnly && count > 0)
        {
            // Only the block's last value is read: the same value and phase as when every value is written.
            float a = readAngle (phaseAfter (phi, inc, count - 1), shift);
            if (skewNow != 0.0f)
                a = WaveGenerator::WaveRenderer::skewAngle (a, skewNow);
            out[count - 1] = gain * ((offset + readTable (table, length, a * toIndex)) * 0.5f);
            phi = phaseAfter (phi, inc, count);
        }
        else
        {
            // Two passes over the block: the angles first, then the table reads, four at a time.
            phi = layOutAngles (out, count, phi, inc, shift);

            if (skewNow != 0.0f)
                for (int i = 0; i < count; ++i)
                    out[i] = WaveGenerator::WaveRenderer::skewAngle (out[i], skewNow);

            int i = 0;
#if defined(__SSE2__)
            // Four reads at a time, with the same operations per value as the plain loop below.
            if (processorHasSse2())
            {
                const __m128 scaleToIndex = _mm_set1_ps (toIndex);
                const __m128 gains = _mm_set1_ps (gain), offsets = _mm_set1_ps (offset), halves = _mm_set1_ps (0.5f);
                const __m128i lengths = _mm_set1_epi32 (length), lastIndex = _mm_set1_epi32 (length - 1),
                              ones = _mm_set1_epi32 (1);
                alignas (16) int indices[4], nexts[4];
                for (; i + 4 <= count; i += 4)
                {
                    const __m128 position = _mm_mul_ps (_mm_loadu_ps (out + i), scaleToIndex);
                    __m128i index = _mm_cvttps_epi32 (position);
                    const __m128 fraction = _mm_sub_ps (position, _mm_cvtepi32_ps (index));
                    index = _mm_sub_epi32 (index, _mm_and_si128 (_mm_cmpgt_epi32 (index, lastIndex), lengths));
                    __m128i next = _mm_add_epi32 (index, ones);
                    next = _mm_andnot_si128 (_mm_cmpgt_epi32 (next, lastIndex), next);
                    _mm_store_si128 (reinterpret_cast<__m128i*> (indices), index);
                    _mm_store_si128 (reinterpret_cast<__m128i*> (nexts), next);
                    const __m128 a = _mm_setr_ps (table[indices[0]], table[indices[1]], table[indices[2]], table[indices[3]]);
                    const __m128 b = _mm_setr_ps (table[nexts[0]], table[nexts[1]], table[nexts[2]], table[nexts[3]]);
                    const __m128 w = _mm_add_ps (a, _mm_mul_ps (fraction, _mm_sub_ps (b, a)));
                    _mm_storeu_ps (out + i, _mm_mul_ps (gains, _mm_mul_ps (_mm_add_ps (offsets, w), halves)));
                }
            }
#endif
            for (; i < count; ++i)
                out[i] = gain * ((offset + readTable (table, length, out[i] * toIndex)) * 0.5f);
        }
        if (count < numSamples)
            phi = phaseAfter (phi, inc, numSamples - count);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float a = std::fmod (shift + phi + twoPi, twoPi);
            const float w = WaveGenerator::getValueAt (tables, WaveGenerator::WaveRenderer::skewAngle (a, skewNow));
            out[juce::jmin (i, writable - 1)] = gain * ((offset + w) * 0.5f);
            phi = std::fmod (inc + phi, twoPi);
        }
    }

    state->phase = phi;
    state->sampleCount += numSamples;

    updateQueue (state);

    if (state->displayed)
        gen.setCurrentAngle (phi);
}

// Message thread. The generator is this modulator's display and scene (the blocks read the parameters themselves):
// what is set here is published in its atomics, which a load on the host's thread and a save may set and read
// meanwhile; its smoothers are left alone.
void WaveGenMod::changeListenerCallback (juce::ChangeBroadcaster* b)
{
    if (b == &freqParam)
    {
        calculateAngleDelta();
    }
    else if (b == &ampParam)
    {
        generator->volume = volumeFromParam();
    }
    else if (b == &skewParam)
    {
        generator->skew = skewFromParam();
        generator->triggerRefresh();
    }
    else if (b == &phaseParam)
    {
        generator->publishPhaseTarget (phaseTargetFromParam());
    }
}

float WaveGenMod::volumeFromParam() const { return juce::jlimit (0.0f, 1.0f, ampParam.getParamValue() / 100.0f); }
float WaveGenMod::skewFromParam() const { return skewParam.getParamValue() / 100.0f; }
float WaveGenMod::phaseTargetFromParam() const { return phaseParam.getParamValue() / 180.0f * pi; }

// Any thread that saves: the parameters and the generator's atomics.
void WaveGenMod::saveScene (juce::ValueTree tree)
{
    for (auto* p : {&freqParam, &ampParam, &skewParam, &phaseParam, &offsetParam, &rangeParam, &syncParam})
        p->saveScene (tree);

    generator->saveScene (tree);

    // The generator takes these from change messages, which may not have arrived yet: save what the
    // parameters say, so that the same settings always give the same scene.
    tree.setProperty ("volume", (double) volumeFromParam(), nullptr);
    tree.setProperty ("skew", (double) skewFromParam(), nullptr);
    tree.setProperty ("phaseAngleTarget", (double) phaseTargetFromParam(), nullptr);
}

// The host's or message thread: writes the generator's atomics only, as a change message does.
void WaveGenMod::loadScene (juce::ValueTree tree)
{
    for (auto* p : {&freqParam, &ampParam, &offsetParam, &phaseParam, &skewParam, &rangeParam, &syncParam})
        p->loadScene (tree);

    const auto waveTree = tree.getChildWithName ("WaveGenProcessor");
    generator->loadScene (waveTree.isValid() ? waveTree : tree);

    // The parameters are what the user set; the generator follows them now rather than when the
    // change messages of this load arrive.
    generator->volume = volumeFromParam();
    if (generator->skew != skewFromParam())
    {
        generator->skew = skewFromParam();
        generator->triggerRefresh();
    }
    generator->publishPhaseTarget (phaseTargetFromParam());

    // The increments only: the units text belongs to the message thread, which the load's change message of "Freq"
    // reaches (calculateAngleDelta puts them back to hertz there when they need it).
    publishAngleDelta();
}

juce::Component* WaveGenMod::getEditor()
{
    return new WaveGenModUI (this);
}
