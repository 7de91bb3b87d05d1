#include "synth/AddSynthVoice.h"

#include "synth/QuintaraSynthAP.h"

#include "dsp/CpuFeatures.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
/** Widest pitch offset the voice plays (semitones either way): keeps the read rates finite. */
constexpr float maxPitchOffset = 120.0f;
/** Partials a copy reads above half the rate fold back no lower than this (see buildVoiceBlock). */
constexpr double foldFloorHz = 20000.0;
/** The amplitude envelope counts as faded below this level. */
constexpr float envelopeEndLevel = 0.001f;

float semitonesToRatio (double semitones)
{
    return (float) std::pow (2.0, semitones / 12.0);
}

double ratioToSemitones (double ratio)
{
    return 12.0 * std::log2 (ratio);
}

/** The value at the end of a pass of n samples: the state's output at index n - 1 (its last value when the
    output is shorter); 0 when it has no output. */
float endValueOf (const AutoMod::ModState& state, int n)
{
    const int size = state.output.size();
    if (size == 0)
        return 0.0f;
    return state.output.getUnchecked (juce::jlimit (0, size - 1, n - 1));
}

/** The sum of term (sample) over the samples, in double, in four interleaved partial sums: one running sum
    is a chain of dependent adds. */
template <typename Term>
double sumOf (const float* data, int n, Term term)
{
    double partial[4]{};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            partial[k] += term (data[i + k]);
    for (; i < n; ++i)
        partial[0] += term (data[i]);
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

/** The states of one modulation pass, read directly from the voice's table (which nothing changes while it is read). */
struct HeldStates
{
    HeldStates (const juce::Array<AddSynthVoice::StatePtr>& states, int slotsInPass) noexcept
        : slots (states.begin())
        , fetched (juce::jlimit (0, states.size(), slotsInPass))
    {
    }

    /** The state of slot k, or nullptr when there is none. */
    AutoMod::ModState* at (int k) const noexcept { return k >= 0 && k < fetched ? slots[k].get() : nullptr; }

    const AddSynthVoice::StatePtr* slots;
    const int fetched;
};

#if defined(__SSE2__)
/** Skips stretches of 32 values that all equal `value`; returns where the first that does not begins (or where
    fewer than 32 are left). */
__attribute__ ((target ("avx"))) int skipEqualThirtyTwos (const float* data, int i, int limit, float value) noexcept
{
    const __m256 wanted = _mm256_set1_ps (value);
    for (; limit - i >= 32; i += 32)
    {
        const __m256 differs = _mm256_or_ps (_mm256_or_ps (_mm256_cmp_ps (_mm256_loadu_ps (data + i), wanted, _CMP_NEQ_UQ),
                                                           _mm256_cmp_ps (_mm256_loadu_ps (data + i + 8), wanted, _CMP_NEQ_UQ)),
                                             _mm256_or_ps (_mm256_cmp_ps (_mm256_loadu_ps (data + i + 16), wanted, _CMP_NEQ_UQ),
                                                           _mm256_cmp_ps (_mm256_loadu_ps (data + i + 24), wanted, _CMP_NEQ_UQ)));
        if (_mm256_movemask_ps (differs) != 0)
            break;
    }
    return i;
}
#endif

/** The first index from `from` up to `limit` whose value is not `value` (limit when there is none). Through a
    sustain a whole block holds one value: 32 values are compared at a time, then four, then one. */
int endOfRun (const float* data, int from, int limit, float value) noexcept
{
    int i = from;
#if defined(__SSE2__)
    if (processorHasAvx())
        i = skipEqualThirtyTwos (data, i, limit, value);
    if (processorHasSse2())
    {
        const __m128 wanted = _mm_set1_ps (value);
        for (; limit - i >= 4; i += 4)
            if (_mm_movemask_ps (_mm_cmpneq_ps (_mm_loadu_ps (data + i), wanted)) != 0)
                break;
    }
#endif
    while (i < limit && data[i] == value)
        ++i;
    return i;
}

#if defined(__SSE2__)
__attribute__ ((target ("avx"))) int addIntoEightAtATime (float* destination, const float* source, int n) noexcept
{
    int i = 0;
    for (; n - i >= 16; i += 16)
    {
        _mm256_storeu_ps (destination + i, _mm256_add_ps (_mm256_loadu_ps (destination + i), _mm256_loadu_ps (source + i)));
        _mm256_storeu_ps (destination + i + 8, _mm256_add_ps (_mm256_loadu_ps (destination + i + 8), _mm256_loadu_ps (source + i + 8)));
    }
    return i;
}
#endif

/** destination[i] += source[i]: the sum juce's add makes, in registers of eight where the processor has them. */
void addInto (float* destination, const float* source, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    if (processorHasAvx())
        i = addIntoEightAtATime (destination, source, n);
#endif
    if (i < n)
        juce::FloatVectorOperations::add (destination + i, source + i, n - i);
}

/** Steady reads of tables whose length is a power of two, with linear interpolation between neighbours. The read
    position runs in unsigned fixed point with 32 bits below the table sample, advancing by a rounded step: the
    table's length divides 2^64 in these units, so the position wraps with the integer's own overflow and the
    index with a mask, with no wrap checks from sample to sample. Each read takes the integer part as index, the
    top 24 bits of the fraction (all a float holds) as its weight; the plain, four- and eight-wide loops do the
    same float operations on the same values, so that every width gives the same samples.

    Up to `Tables` tables of one length are read at the same positions (oscillators of one pitch and phase with
    shapes of their own): the positions and weights are worked out once, and each sample adds the tables' values
    at their gains, in table order, into the channels. */
template <size_t Tables>
struct FixedRead
{
    static constexpr int fractionBits = 32;
    static constexpr double one = 4294967296.0; // 2^fractionBits
    static constexpr float weightScale = 1.0f / 16777216.0f; // 2^-24

    const float* t[Tables];
    float leftGain[Tables], rightGain[Tables];
    std::uint32_t mask; // length - 1
    std::uint64_t position, step;
    /** The blend: each sample is (what the channel held, or 0 when overwriting) + the sum, times gain. A gain of
        1 leaves the sum as it is. */
    bool overwrite;
    float gain;

    static float weightOf (std::uint32_t fraction) noexcept { return (float) (std::int32_t) (fraction >> 8) * weightScale; }

    /** Samples k to end - 1 one by one. */
    void plain (int k, int end, float* left, float* right) const noexcept
    {
        std::uint64_t at = position + (std::uint64_t) k * step;
        for (; k < end; ++k, at += step)
        {
            const auto index = (std::uint32_t) (at >> fractionBits) & mask;
            const auto next = (index + 1) & mask;
            const float weight = weightOf ((std::uint32_t) at);
            float sumLeft = 0.0f, sumRight = 0.0f;
            for (size_t m = 0; m < Tables; ++m)
            {
                const float a = t[m][index];
                const float v = a + weight * (t[m][next] - a);
                sumLeft = m == 0 ? leftGain[m] * v : sumLeft + leftGain[m] * v;
                sumRight = m == 0 ? rightGain[m] * v : sumRight + rightGain[m] * v;
            }
            left[k] = ((overwrite ? 0.0f : left[k]) + sumLeft) * gain;
            if (right != nullptr)
                right[k] = ((overwrite ? 0.0f : right[k]) + sumRight) * gain;
        }
    }
};

#if defined(__SSE2__)
/** Four samples at a time from k while four fit before end; returns the index after the last one read. */
template <size_t Tables>
int readFixedFour (const FixedRead<Tables>& r, int k, int end, float* left, float* right) noexcept
{
    const std::uint64_t at = r.position + (std::uint64_t) k * r.step;
    __m128i p01 = _mm_set_epi64x ((long long) (at + r.step), (long long) at);
    __m128i p23 = _mm_set_epi64x ((long long) (at + 3 * r.step), (long long) (at + 2 * r.step));
    const __m128i advance = _mm_set1_epi64x ((long long) (4 * r.step));
    const __m128 weightScale = _mm_set1_ps (FixedRead<Tables>::weightScale);
    // What the channels held passes through (all bits set) or becomes 0 (overwriting); the gain scales the sum.
    const __m128 keep = _mm_castsi128_ps (_mm_set1_epi32 (r.overwrite ? 0 : -1));
    const __m128 gain = _mm_set1_ps (r.gain);
    alignas (16) std::uint32_t whole[4];
    for (; end - k >= 4; k += 4)
    {
        // The low halves of the four positions (fractions) and the high ones (indices), in sample order.
        const __m128i fractions = _mm_castps_si128 (_mm_shuffle_ps (_mm_castsi128_ps (p01), _mm_castsi128_ps (p23), _MM_SHUFFLE (2, 0, 2, 0)));
        const __m128i indices = _mm_castps_si128 (_mm_shuffle_ps (_mm_castsi128_ps (p01), _mm_castsi128_ps (p23), _MM_SHUFFLE (3, 1, 3, 1)));
        _mm_store_si128 (reinterpret_cast<__m128i*> (whole), indices);
        const __m128 weight = _mm_mul_ps (_mm_cvtepi32_ps (_mm_srli_epi32 (fractions, 8)), weightScale);
        p01 = _mm_add_epi64 (p01, advance);
        p23 = _mm_add_epi64 (p23, advance);
        std::uint32_t i[4], j[4];
        for (int m = 0; m < 4; ++m)
        {
            i[m] = whole[m] & r.mask;
            j[m] = (i[m] + 1) & r.mask;
        }
        __m128 sumLeft = _mm_setzero_ps(), sumRight = _mm_setzero_ps();
        for (size_t m = 0; m < Tables; ++m)
        {
            const float* t = r.t[m];
            const __m128 a = _mm_setr_ps (t[i[0]], t[i[1]], t[i[2]], t[i[3]]);
            const __m128 b = _mm_setr_ps (t[j[0]], t[j[1]], t[j[2]], t[j[3]]);
            const __m128 v = _mm_add_ps (a, _mm_mul_ps (weight, _mm_sub_ps (b, a)));
            const __m128 l = _mm_mul_ps (_mm_set1_ps (r.leftGain[m]), v), rr = _mm_mul_ps (_mm_set1_ps (r.rightGain[m]), v);
            sumLeft = m == 0 ? l : _mm_add_ps (sumLeft, l);
            sumRight = m == 0 ? rr : _mm_add_ps (sumRight, rr);
        }
        _mm_storeu_ps (left + k, _mm_mul_ps (_mm_add_ps (_mm_and_ps (_mm_loadu_ps (left + k), keep), sumLeft), gain));
        if (right != nullptr)
            _mm_storeu_ps (right + k, _mm_mul_ps (_mm_add_ps (_mm_and_ps (_mm_loadu_ps (right + k), keep), sumRight), gain));
    }
    return k;
}

/** The same eight samples at a time. Where no read stands at the table's last sample (whose neighbour is the first),
    each read's two neighbours come in one 8-byte load, two reads to a register; otherwise they are gathered. */
template <size_t Tables>
__attribute__ ((target ("avx2"))) int readFixedEight (const FixedRead<Tables>& r, int k, int end, float* left, float* right) noexcept
{
    const std::uint64_t at = r.position + (std::uint64_t) k * r.step;
    const std::uint64_t s = r.step;
    // Samples 0, 1, 4, 5 in one register and 2, 3, 6, 7 in the other: the shuffles of each 128-bit half then put
    // the eight halves in sample order.
    __m256i pA = _mm256_setr_epi64x ((long long) at, (long long) (at + s), (long long) (at + 4 * s), (long long) (at + 5 * s));
    __m256i pB = _mm256_setr_epi64x ((long long) (at + 2 * s), (long long) (at + 3 * s), (long long) (at + 6 * s), (long long) (at + 7 * s));
    const __m256i advance = _mm256_set1_epi64x ((long long) (8 * s));
    const __m256i mask = _mm256_set1_epi32 ((int) r.mask);
    const __m256i oneIndex = _mm256_set1_epi32 (1);
    const __m256 weightScale = _mm256_set1_ps (FixedRead<Tables>::weightScale);
    const __m256 keep = _mm256_castsi256_ps (_mm256_set1_epi32 (r.overwrite ? 0 : -1));
    const __m256 gain = _mm256_set1_ps (r.gain);
    // Kept in registers: the stores to the channels would otherwise have the tables' addresses read again.
    const float* tables[Tables];
    __m256 leftGains[Tables], rightGains[Tables];
    for (size_t m = 0; m < Tables; ++m)
    {
        tables[m] = r.t[m];
        leftGains[m] = _mm256_set1_ps (r.leftGain[m]);
        rightGains[m] = _mm256_set1_ps (r.rightGain[m]);
    }
    for (; end - k >= 8; k += 8)
    {
        const __m256 a64 = _mm256_castsi256_ps (pA), b64 = _mm256_castsi256_ps (pB);
        const __m256i fractions = _mm256_castps_si256 (_mm256_shuffle_ps (a64, b64, _MM_SHUFFLE (2, 0, 2, 0)));
        const __m256i whole = _mm256_castps_si256 (_mm256_shuffle_ps (a64, b64, _MM_SHUFFLE (3, 1, 3, 1)));
        const __m256i i = _mm256_and_si256 (whole, mask);
        const __m256 weight = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_srli_epi32 (fractions, 8)), weightScale);
        pA = _mm256_add_epi64 (pA, advance);
        pB = _mm256_add_epi64 (pB, advance);
        __m256 a[Tables], b[Tables];
        if (_mm256_movemask_ps (_mm256_castsi256_ps (_mm256_cmpeq_epi32 (i, mask))) == 0)
        {
            alignas (32) std::uint32_t index[8];
            _mm256_store_si256 (reinterpret_cast<__m256i*> (index), i);
#pragma GCC unroll 4
            for (size_t m = 0; m < Tables; ++m)
            {
                const float* t = tables[m];
                // The neighbours of reads x and y: (a_x, b_x, a_y, b_y).
                auto two = [t] (std::uint32_t x, std::uint32_t y) noexcept
                {
                    const __m128 low = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (t + x)));
                    return _mm_loadh_pi (low, reinterpret_cast<const __m64*> (t + y));
                };
                const __m256 first = _mm256_set_m128 (two (index[4], index[5]), two (index[0], index[1]));
                const __m256 second = _mm256_set_m128 (two (index[6], index[7]), two (index[2], index[3]));
                a[m] = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
                b[m] = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1));
            }
        }
        else
        {
            const __m256i j = _mm256_and_si256 (_mm256_add_epi32 (i, oneIndex), mask);
            for (size_t m = 0; m < Tables; ++m)
            {
                a[m] = _mm256_i32gather_ps (tables[m], i, 4);
                b[m] = _mm256_i32gather_ps (tables[m], j, 4);
            }
        }
        __m256 sumLeft = _mm256_setzero_ps(), sumRight = _mm256_setzero_ps();
#pragma GCC unroll 4
        for (size_t m = 0; m < Tables; ++m)
        {
            const __m256 v = _mm256_add_ps (a[m], _mm256_mul_ps (weight, _mm256_sub_ps (b[m], a[m])));
            const __m256 l = _mm256_mul_ps (leftGains[m], v);
            sumLeft = m == 0 ? l : _mm256_add_ps (sumLeft, l);
            if (right != nullptr)
            {
                const __m256 rr = _mm256_mul_ps (rightGains[m], v);
                sumRight = m == 0 ? rr : _mm256_add_ps (sumRight, rr);
            }
        }
        _mm256_storeu_ps (left + k, _mm256_mul_ps (_mm256_add_ps (_mm256_and_ps (_mm256_loadu_ps (left + k), keep), sumLeft), gain));
        if (right != nullptr)
            _mm256_storeu_ps (right + k, _mm256_mul_ps (_mm256_add_ps (_mm256_and_ps (_mm256_loadu_ps (right + k), keep), sumRight), gain));
    }
    return k;
}
#endif

/** Reads n samples of up to Tables tables of one power-of-two length at the same steady positions; returns the
    position after the last sample. */
template <size_t Tables>
double readFixed (const float* const* tables, const float* leftGains, const float* rightGains, int length,
                  double position, double step, int n, float* left, float* right, AddSynthVoice::Blend blend) noexcept
{
    // A whole number of cycles per step reads as its remainder; the fixed point wraps by itself.
    step = std::fmod (step, (double) length);
    if (! std::isfinite (step))
        step = 0.0;
    FixedRead<Tables> read{};
    for (size_t m = 0; m < Tables; ++m)
    {
        read.t[m] = tables[m];
        read.leftGain[m] = leftGains[m];
        read.rightGain[m] = rightGains[m];
    }
    read.mask = (std::uint32_t) (length - 1);
    read.position = (std::uint64_t) (std::int64_t) std::llround (position * FixedRead<Tables>::one);
    read.step = (std::uint64_t) (std::int64_t) std::llround (step * FixedRead<Tables>::one);
    read.overwrite = blend.overwrite;
    read.gain = blend.gain;
    int k = 0;
#if defined(__SSE2__)
    if (processorHasAvx2())
        k = readFixedEight (read, k, n, left, right);
    if (processorHasSse2())
        k = readFixedFour (read, k, n, left, right);
#endif
    read.plain (k, n, left, right);
    const std::uint64_t endPosition = read.position + (std::uint64_t) n * read.step;
    return (double) (endPosition & (((std::uint64_t) length << FixedRead<Tables>::fractionBits) - 1)) / FixedRead<Tables>::one;
}

double rmsOf (const float* data, int n)
{
    return std::sqrt (sumOf (data, n, [] (float x) { return (double) x * (double) x; }) / n);
}

/** What each oscillator parameter sets, from the parameter's plain value: one law for the
    oscillator the voice plays and for the scene it saves. */
float oscVolumeFor (float dB)
{
    return dB > -80.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

float phaseRadiansFor (float degrees)
{
    return (float) ((double) degrees * pi / 180.0);
}

/** The synced tone's ratio, a tone in semitones above the master pitch's ratio. */
float syncRatioFor (float masterPitchOffset, float tone)
{
    return semitonesToRatio (ratioToSemitones (masterPitchOffset) + tone);
}

/** A parameter's plain value at its own position, without any modulation. */
float unmodulatedValue (const MidiParam& p)
{
    auto* value = p.getParam();
    if (value == nullptr)
        return 0.0f;
    // The audio thread asks: the mapping as last published, never the ranges a restore may be changing.
    const float n = juce::jlimit (0.0f, 1.0f, value->normalisedValue.load());
    return value->readMapping ([n] (const ParameterValueObject::Mapping& map)
                               { return map.quantize (map.widest.snapToLegalValue (map.widest.convertFrom0to1 (n))); });
}
} // namespace

//==================================================================================================
AddSynthVoice::AddSynthVoice (bool askForTablesNow)
{
    table.handOver ([] (ModTable&) {});

    // Each oscillator gets every setting its tables are built from (wave type, band limiting, the overtones, tone
    // and skew its parameters give, table length) before it asks for its tables, so that it asks once, for the
    // tables it keeps, which another instance of the process mostly holds already: asked after every step (or
    // before the synthesizer linked the parameters), each voice started renders of tables it dropped at once.
    const int waveTypes[numOscillators] = {waveSquare, waveSine, waveSine};
    for (int o = 0; o < numOscillators; ++o)
    {
        oscillators[o] = new WaveGenerator();
        oscillators[o]->waveType = waveTypes[o];
        oscillators[o]->bandLimited = true;
    }

    std::fill (std::begin (appliedPositions), std::end (appliedPositions), std::numeric_limits<float>::quiet_NaN());
    std::fill (std::begin (appliedValues), std::end (appliedValues), std::numeric_limits<float>::quiet_NaN());
    std::fill (std::begin (unmodulatedAt), std::end (unmodulatedAt), std::numeric_limits<float>::quiet_NaN());
    createParameters();
    listenToParameters();

    if (askForTablesNow)
        takeParametersAndAskForTables();
    addParamGroup (envelopeFirstIndex, envelopeLastIndex, "Envelope");

    // The filter runs inside the voice only: on, its sweep ready, no preset of its own (it was built without
    // analysis).
    filter.enabledParam.setParamValue (1.0f);
    {
        const juce::ScopedLock sl (filter.modulators.getLock());
        if (auto* first = filter.modulators.getFirst().get())
            first->enabled = true;
    }
    filter.loadsDefaultPreset = false;

    // Nobody displays a voice's levels (the voice measures its own for the note's end), and per-sample
    // metering of the nodes a voice runs would cost more than the rest of the gain stages. (The filter has no
    // analyser: it shows no spectrum.)
    for (auto* node : {&outputNode, &filter.inNode, &filter.outNode})
        node->setMetering (false);
}

AddSynthVoice::~AddSynthVoice()
{
    for (auto* p : params)
        p->removeChangeListener (this);

    // The states stay registered with their modulators, which keep them alive as long as they need them.
    midiModStates.clear();
    modStates.clear();
    masterReference.clear();
}

void AddSynthVoice::createParameters()
{
    // A voice that a synthesizer builds holds the synthesizer's value of each of its parameters (the one after
    // it in the synthesizer's list), as the synthesizer's linking leaves it: its handles take those values at
    // once, with their names. A value, range and default of the voice's own would be made only to be dropped
    // (twelve voices of fifty-one). Null when the voice has no synthesizer or it has no such parameter.
    auto* master = getMaster();
    auto linked = [this, master] (const juce::String& id) -> MidiParam*
    {
        auto* own = master != nullptr ? master->getControlParameter (params.size() + 1) : nullptr;
        if (own == nullptr)
            return nullptr;
        auto* p = params.add (new MidiParam (id, own->param));
        p->name = own->name;
        p->displayPrefix = own->displayPrefix;
        return p;
    };
    // The parameters below return null where the handle is linked: their range and values are the synthesizer's.
    auto add = [this, &linked] (const juce::String& name) -> MidiParam*
    {
        if (linked (name) != nullptr)
            return nullptr;
        return params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
    };
    auto share = [this, &linked] (MidiParam& other)
    {
        auto name = other.getName (100);
        if (auto* p = linked (name.isEmpty() ? juce::String ("invalid") : name))
        {
            p->saveMode = other.saveMode;
            return;
        }
        params.add (new MidiParam (name.isEmpty() ? juce::String ("invalid") : name, other));
    };
    auto ranged = [&add] (const juce::String& name, float start, float end, const char* units) -> MidiParam*
    {
        auto* p = add (name);
        if (p == nullptr)
            return nullptr;
        p->setRange (start, end);
        p->setUnits (juce::String (juce::CharPointer_UTF8 (units))); // "°" is UTF-8
        return p;
    };

    add ("Voice Gain");
    share (outputNode.pan);
    for (auto* name : {"Attack", "Decay", "Sustain", "Release", "Attack Slope", "Decay Slope", "Release Slope"})
        add (name);
    for (int i = AutoFilterProcessor::freqIndex; i <= AutoFilterProcessor::gainIndex; ++i)
        share (*filter.getControlParameter (i));
    for (auto* name : {"Filter LFO Freq", "Filter LFO Amp", "Filter LFO Warp", "Filter LFO Phase", "Filter Env Attack",
                       "Filter Env Decay", "Filter Env Sustain", "Filter Env Release", "Filter Env Str",
                       "Filter Attack Slope", "Filter Decay Slope", "Filter Release Slope", "Detune Amount",
                       "Detune Decay"})
        add (name);

    // The oscillator rows, three parameters each. A skew of 0 leaves the range linear; a midpoint skew applies to
    // oscillator 1 only (2 and 3 take the skew factor).
    struct OscRow
    {
        const char* names[numOscillators];
        float start, end;
        const char* units;
        double skew, midpoint;
        float defaultProportion;
        bool hasInitial;
        bool quantisedToSemitones;
    };
    const OscRow rows[] = {
        {{"OSC1 Volume", "OSC2 Volume", "OSC3 Volume"}, -100.0f, 0.0f, "dB", 5.0, 0.0, 1.0f, true, false},
        {{"OSC1 Pan", "OSC2  Pan", "OSC3 Pan"}, -100.0f, 100.0f, "%", 0.0, 0.0, 0.5f, true, false},
        {{"OSC1 Pitch", "OSC2  Pitch", "OSC3 Pitch"}, -36.0f, 36.0f, "", 0.0, 0.0, 0.5f, true, false},
        {{"OSC1 Tone", "OSC2  Tone", "OSC3 Tone"}, 0.0f, 24.0f, "", 0.0, 0.0, 0.0f, true, true},
        {{"OSC1 Skew", "OSC2  Skew", "OSC3 Skew"}, -100.0f, 100.0f, "%", 0.0, 0.0, 0.5f, true, false},
        {{"OSC1 Phase", "OSC2 Phase", "OSC3 Phase"}, -180.0f, 180.0f, "\xc2\xb0", 0.0, 0.0, 0.5f, true, false},
        {{"OSC1 Overtones", "OSC2 Overtones", "OSC3 Overtones"}, 4.0f, 128.0f, "", 0.5, 32.0, 0.5f, false, false}};
    for (const auto& row : rows)
        for (int o = 0; o < numOscillators; ++o)
        {
            auto* p = ranged (row.names[o], row.start, row.end, row.units);
            if (p == nullptr)
                continue;
            if (row.midpoint != 0.0 && o == 0)
                p->setSkewFactorFromMidPoint (row.midpoint);
            else if (row.skew != 0.0)
                p->setSkewFactor (row.skew);
            if (row.quantisedToSemitones)
            {
                p->setQProps (Pitch, juce::NormalisableRange<float> (row.start, row.end), 0, false);
                p->setPitchQuant (4095);
            }
            p->setDefaultValue (row.defaultProportion, true);
            if (row.hasInitial)
                p->setParamValue (0.0f);
        }

    struct Unison
    {
        const char* id;
        const char* shownAs;
        float start, end;
        const char* units;
        float defaultValue, initial;
    };
    for (const auto& u : {Unison{"Unison Depth", "Voices", 1.0f, 9.0f, "", 3.0f, 1.0f},
                          Unison{"Unison Detune", "Detune", 0.0f, 100.0f, "cents", 10.0f, 10.0f},
                          Unison{"Unison Spread", "Spread", 0.0f, 100.0f, "%", 100.0f, 100.0f},
                          Unison{"Unison Curve", "Curve", 0.0f, 100.0f, "", 0.0f, 0.0f}})
    {
        auto* p = ranged (u.id, u.start, u.end, u.units);
        if (p == nullptr)
            continue;
        p->setName (u.shownAs);
        if (params.size() - 1 == unisonDetuneIndex)
            p->setSkewFactorFromMidPoint (15.0);
        p->setDefaultValue (u.defaultValue, false);
        p->setParamValue (u.initial);
    }
    jassert (params.size() == numVoiceParams);
}

void AddSynthVoice::listenToParameters()
{
    // Broadcasters take listeners on the message thread only; a voice may be built on the load thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        for (auto* p : params)
            p->addChangeListener (this);
        return;
    }
    juce::WeakReference<AddSynthVoice, juce::ReferenceCountedObject> weakThis (this);
    juce::MessageManager::callAsync (
        [weakThis]
        {
            if (auto* voice = weakThis.get())
                for (auto* p : voice->params)
                    p->addChangeListener (voice);
        });
}

//==================================================================================================
void AddSynthVoice::setCurrentSampleRate (double newRate)
{
    juce::MPESynthesiserVoice::setCurrentSampleRate (newRate);
    for (auto& osc : oscillators)
        osc->prepareToPlay ((float) newRate);
    // The voice hands its filter no MIDI (an empty buffer), so none of the filter's MIDI buffers ever holds an
    // event: twelve voices reserved six 32 KB buffers each for nothing.
    filter.setBlockMidiRoom (0);
    filter.prepareToPlay (newRate, 512);
    // The unmetered nodes give back their meters' rings.
    for (auto* node : {&outputNode, &filter.inNode, &filter.outNode})
        node->prepare (newRate);
    // A voice's first note starts at its own level: its gain stages do not fade in from silence.
    for (auto* node : {&outputNode, &filter.inNode, &filter.outNode})
        node->settleAtTargets();
    setMaximumBlockSize (juce::jmax (maxBlockSize, defaultBlockSize));
}

void AddSynthVoice::setMaximumBlockSize (int n)
{
    n = juce::jlimit (1, maxPieceSize, n);
    maxBlockSize = juce::jmax (maxBlockSize, n);
    auto fit = [this] (juce::AudioBuffer<float>& buffer, int channels)
    {
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != maxBlockSize)
            buffer.setSize (channels, maxBlockSize);
    };
    fit (voiceBuffer, 2);
    fit (pitchMultipliers, numOscillators);
}

//==================================================================================================
void AddSynthVoice::setMidiLevel (int source, float level) noexcept
{
    const TableRead read (table);
    if (read.get() != nullptr && juce::isPositiveAndBelow (source, read->midi.states.size()))
        read->midi.states.getUnchecked (source)->inputLevel = level;
}

void AddSynthVoice::noteStarted()
{
    if (auto* master = getMaster())
        master->setLastVoiceTriggered (this);

    samplesRendered = 0;
    // Until the states are read, a new note counts as playing (its envelope starts with it).
    envelopePlaying = noteKeptAlive = true;
    const auto note = getCurrentlyPlayingNote();
    const auto frequency = (float) juce::MidiMessage::getMidiNoteInHertz (note.initialNote, 440.0);
    noteIncrement = currentSampleRate > 0.0 ? (float) (frequency / currentSampleRate) * twoPi : 0.0f;

    pitchBend = (float) currentBend();
    detuneEnvelope = paramValue (detuneAmountIndex) / 100.0f;

    for (auto& phase : unisonPhases)
        phase = phaseRandom.nextDouble();
    updateUnisonFactors();

    // The note starts at its full offset (a glide's start, a held bend, the detune envelope's peak); from
    // here the pitch multipliers follow the offset block by block.
    double offset = (double) portamentoSlide + (double) detuneEnvelope;
    if (std::isfinite (pitchBend))
        offset += pitchBend;
    const float startMultiplier = semitonesToRatio (juce::jlimit (-(double) maxPitchOffset, (double) maxPitchOffset, offset));
    for (int o = 0; o < numOscillators; ++o)
    {
        oscillators[o]->pitchGlide.setCurrentAndTargetValue (startMultiplier);
        oscillators[o]->setCurrentFreq (noteIncrement);
        for (int k = 0; k < maxUnison; ++k)
            unisonAngles[o][k] = unisonPhases[k];
    }

    const TableRead read (table);
    if (read.get() == nullptr)
        return;
    for (auto& state : read->main.states)
    {
        state->inputLevel = 1.0f;
        state->sampleCount = 0;
    }
    const float levels[] = {note.noteOnVelocity.asUnsignedFloat(), note.pressure.asUnsignedFloat(),
                            note.pitchbend.asUnsignedFloat(), note.timbre.asUnsignedFloat()};
    for (int i = 0; i < read->midi.states.size(); ++i)
    {
        auto& state = *read->midi.states.getUnchecked (i);
        state.sampleCount = 0;
        state.inputLevel = i < (int) std::size (levels) ? levels[i] : 0.0f;
    }
}

void AddSynthVoice::noteStopped (bool allowTailOff)
{
    {
        const TableRead read (table);
        setMidiLevel (releaseSource, getCurrentlyPlayingNote().noteOffVelocity.asUnsignedFloat());
        if (read.get() != nullptr)
            for (auto& state : read->main.states)
                state->inputLevel = 0.0f;
    }

    if (! allowTailOff)
        endNote(); // a voice stopped without a tail is free at once
}

void AddSynthVoice::endNote()
{
    portamentoSlide = 0.0f;
    {
        const TableRead read (table);
        clearActiveStates();
        if (read.get() != nullptr && amplitudeEnvelopeSlot < read->main.states.size())
            read->main.states.getUnchecked (amplitudeEnvelopeSlot)->playing = false;
    }
    clearCurrentNote();
}

void AddSynthVoice::clearActiveStates()
{
    // The states stay registered with their modulators (registering allocates, so it is done when the lists
    // change); a voice without a note only stops feeding the modulators' displays (displayedStates is left unknown,
    // so the next block that renders the voice sets the flags for its role again).
    const TableRead read (table);
    if (read.get() != nullptr)
        markStatesDisplayed (*read.get(), false);
    displayedStates.store (-1, std::memory_order_relaxed);
}

void AddSynthVoice::markStatesDisplayed (const ModTable& t, bool shown) noexcept
{
    for (auto* states : {&t.main.states, &t.midi.states})
        for (auto& state : *states)
            state->displayed = shown;
}

void AddSynthVoice::notePitchbendChanged()
{
    const auto note = getCurrentlyPlayingNote();
    pitchBend = (float) currentBend();
    setMidiLevel (pitchbendSource, note.pitchbend.asUnsignedFloat());
}

void AddSynthVoice::noteTimbreChanged()
{
    if (midiModulators != nullptr)
        setMidiLevel (timbreSource, getCurrentlyPlayingNote().timbre.asUnsignedFloat());
}

void AddSynthVoice::notePressureChanged()
{
    if (midiModulators != nullptr)
        setMidiLevel (pressureSource, getCurrentlyPlayingNote().pressure.asUnsignedFloat());
}

void AddSynthVoice::noteKeyStateChanged() {}

//==================================================================================================
void AddSynthVoice::resetPitch (float)
{
    for (auto& osc : oscillators)
        osc->resetPitch (0.0f);
}

void AddSynthVoice::setPortamentoSlide (float targetNote)
{
    // The note heard now without the oscillator's own pitch offset and without the bend, which the new
    // note carries by itself: the glide then starts exactly where the old note is.
    auto& osc = *oscillators[0];
    const float master = osc.masterPitchOffset.load();
    double frequency = osc.getCurrentBaseAngleChange() / twoPi * currentSampleRate;
    if (master > 0.0f)
        frequency /= master;

    double present = frequency > 0.0 && std::isfinite (frequency) ? 69.0 + ratioToSemitones (frequency / 440.0) : 0.0;
    if (present > 0.0 && std::isfinite (pitchBend))
        present -= pitchBend;
    present = juce::jlimit (0.0, 96.0, present);
    portamentoSlide = (float) (present - targetNote);
}

void AddSynthVoice::setPitchOffset (int oscillator, float semitones)
{
    if (! juce::isPositiveAndBelow (oscillator, numOscillators) || ! std::isfinite (semitones))
        return;
    storePitchOffset (oscillator, semitones);
    oscillators[oscillator]->triggerRefresh();
}

void AddSynthVoice::storePitchOffset (int oscillator, float semitones)
{
    auto& osc = *oscillators[oscillator];
    const double tone = getToneOffset (oscillator);
    osc.masterPitchOffset = semitonesToRatio (semitones);
    osc.syncPitchOffset = semitonesToRatio (tone + semitones);
}

void AddSynthVoice::setToneOffset (int oscillator, double semitones)
{
    if (! juce::isPositiveAndBelow (oscillator, numOscillators) || ! std::isfinite (semitones))
        return;
    auto& osc = *oscillators[oscillator];
    osc.syncPitchOffset = semitonesToRatio (ratioToSemitones (osc.masterPitchOffset.load()) + semitones);
    osc.triggerRefresh();
}

float AddSynthVoice::getToneOffset (int oscillator)
{
    if (! juce::isPositiveAndBelow (oscillator, numOscillators))
        return 0.0f;
    const auto& osc = *oscillators[oscillator];
    return (float) (ratioToSemitones (osc.syncPitchOffset.load()) - ratioToSemitones (osc.masterPitchOffset.load()));
}

void AddSynthVoice::setAntialiasing (bool shouldAntialias)
{
    antialiasing = shouldAntialias;
}

QuintaraSynthAP* AddSynthVoice::getMaster() const
{
    return dynamic_cast<QuintaraSynthAP*> (filter.masterPlugin.get());
}

// The thread that plays, or one that keeps the blocks out.
void AddSynthVoice::updateUnisonFactors()
{
    const int n = (int) paramValue (unisonDepthIndex);
    const float detune = paramValue (unisonDetuneIndex);
    const float spread = paramValue (unisonSpreadIndex);
    const float curve = paramValue (unisonCurveIndex);

    if (n < 2)
    {
        unisonPitchFactors[0] = 1.0f;
        unisonPans[0] = 0.0f;
        return;
    }

    const auto m = (float) (n / 2);
    const float e = curve / 10.0f;
    for (int k = 0; k < juce::jmin (n, maxUnison); ++k)
    {
        const int h = (k + 1) / 2;
        const float u = (float) (k % 2 == 0 ? h : -h) / m;
        const float v = e > 0.0f ? (u < 0.0f ? -1.0f : 1.0f) * std::pow (std::abs (u), e + 1.0f) : u;
        unisonPitchFactors[k] = (float) std::pow (2.0, (double) detune * v / 1200.0);
        unisonPans[k] = spread * u / 100.0f;
    }
}

void AddSynthVoice::readLinkedValues() noexcept
{
    const auto generation = MidiParam::getLinkGeneration();
    if (linkedValuesRead && generation == linkedGeneration)
        return;
    linkedGeneration = generation;
    linkedValuesRead = true;
    for (int i = 0; i < numVoiceParams; ++i)
    {
        auto* p = params[i];
        linkedValues[i] = p != nullptr ? p->getParam() : nullptr;
    }
    // Other value objects may carry other depths.
    routedCount = -1;
}

void AddSynthVoice::readRouting (int count) noexcept
{
    const auto generation = ParameterValueObject::getDepthGeneration();
    if (count == routedCount && generation == routedDepthGeneration)
        return;
    routedCount = count;
    routedDepthGeneration = generation;
    for (int i = 0; i < numVoiceParams; ++i)
    {
        auto* value = linkedValues[i];
        bool modulated = false;
        for (int j = 0, known = value != nullptr ? juce::jmin (count, value->getNumModScalars()) : 0; j < known && ! modulated; ++j)
            modulated = value->getModScalar (j) != 0.0f;
        routed[i] = modulated;
    }
}

float AddSynthVoice::paramValue (int index) const noexcept
{
    auto* p = params[index];
    return p != nullptr ? p->getParamValue() : 0.0f;
}

//==================================================================================================
void AddSynthVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (numSamples <= 0 || maxBlockSize <= 0)
        return;

    // The voice's filters decay into subnormal numbers after a note; they are flushed wherever it is called from.
    juce::ScopedNoDenormals noDenormals;

    // Longer calls than the buffers hold run in pieces, so nothing is ever resized upwards here.
    for (int done = 0; done < numSamples; done += maxBlockSize)
        renderPiece (output, startSample + done, juce::jmin (maxBlockSize, numSamples - done));
}

void AddSynthVoice::renderPiece (juce::AudioBuffer<float>& output, int startSample, int n)
{
    followParametersOnAudioThread();

    // Not cleared here: the block's first read writes over it, and a block that reads nothing is cleared.
    voiceBuffer.setSize (2, n, false, false, true);

    updateVoice (n);

    // Whether the amplitude envelope plays and whether any regular state keeps the note alive were read by the
    // modulation pass (answersRead); a block whose pass found the list busy keeps the last answers.

    // A centred block's right channel is the left one: the filter writes it, once, as it filters the left.
    bool rightUnwritten = false;
    if (envelopePlaying)
    {
        // A voice gain that holds for the whole block (all through a sustain) is applied by the last read as it
        // writes the samples, not in a pass of its own over them.
        const auto firstRun = voiceGainRun (0, n);
        const bool oneGain = firstRun.has_value() && firstRun->second >= n;
        const bool applied = buildVoiceBlock (n, oneGain ? &firstRun->first : nullptr);
        mixVoiceGain (n, applied);
        rightUnwritten = rightFollowsLeft;
        rightFollowsLeft = false;
    }
    else if (! voiceBuffer.hasBeenCleared())
    {
        voiceBuffer.clear();
    }

    // Whether the oscillators still sound (before the filter) only matters to a note nothing keeps alive.
    double left = 0.0, right = 0.0;
    if (! noteKeptAlive && ! voiceBuffer.hasBeenCleared())
    {
        left = rmsOf (voiceBuffer.getReadPointer (0), n);
        right = rightUnwritten ? left : rmsOf (voiceBuffer.getReadPointer (1), n);
    }

    noMidi.clear();
    filter.processVoiceBlock (voiceBuffer, noMidi, rightUnwritten);

    // A note is never ended on answers a busy array kept from an earlier block.
    if (answersRead && ! noteKeptAlive && isActive() && ! (left + right > 0.0))
    {
        clearCurrentNote();
        portamentoSlide = 0.0f;
        filter.reset();
    }

    outputNode.processAudio (voiceBuffer);

    // Into an output that holds sound already (every voice after the first), eight samples at a time.
    for (int ch = 0; ch < juce::jmin (2, output.getNumChannels()); ++ch)
        if (! voiceBuffer.hasBeenCleared())
        {
            if (output.hasBeenCleared())
                output.addFrom (ch, startSample, voiceBuffer, ch, 0, n);
            else
                addInto (output.getWritePointer (ch, startSample), voiceBuffer.getReadPointer (ch), n);
        }

    samplesRendered += n;
}

std::optional<std::pair<float, int>> AddSynthVoice::voiceGainRun (int k, int n) const noexcept
{
    auto* gainParam = params[voiceGainIndex];
    auto* gainValue = gainParam->getParam();
    if (gainValue == nullptr)
        return std::nullopt;

    // The velocity was read by the MIDI modulators' pass (kept from the last one when it found the list busy).
    const float velocity = noteVelocity;
    // The envelope's modulation is added to where "Voice Gain" itself stands (its bottom by default).
    const float base = gainValue->normalisedValue.load();
    // The range's skew and the decibels cost three transcendental calls: they are only worked out again
    // when the input moves (it holds still through a sustain, and so does a whole block without modulation).
    const float* modulation = gainValue->modBuffer;
    const int stored = juce::jmin (n, ParameterValueObject::modBufferSize);
    // What was added reaches this far; the rest of the block is modulated by zero (samples past the buffer
    // read its last value, zero too unless the whole buffer was added to).
    const int live = juce::jmin (stored, gainValue->getNumModulatedSamples());

    // A run of equal modulation values has one input, and so one gain.
    float m = lastVoiceGainModulation;
    int end = n;
    if (modulationApplied && gainModulationSteady)
    {
        // The modulation held still through the block: one value, which the pass kept out of the buffer.
        m = steadyGainModulation;
    }
    else if (modulationApplied)
    {
        m = k < live ? modulation[k] : 0.0f;
        if (k < live && k < stored - 1)
        {
            end = endOfRun (modulation, k + 1, live, m);
            if (end == stored)
                end = n;
        }
    }
    const float x = base + velocity * m;
    const float position = std::isfinite (x) ? juce::jlimit (0.0f, 1.0f, x) : 0.0f;
    const float db = gainValue->readMapping ([position] (const ParameterValueObject::Mapping& map)
                                             { return map.widest.convertFrom0to1 (position); });
    const float gain = db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
    return std::make_pair (gain, end);
}

void AddSynthVoice::mixVoiceGain (int n, bool wholeBlockApplied)
{
    auto* gainValue = params[voiceGainIndex]->getParam();
    if (gainValue == nullptr || voiceBuffer.hasBeenCleared())
        return;

    // Each run of samples with one input is scaled in one go.
    if (! wholeBlockApplied)
    {
        float* left = voiceBuffer.getWritePointer (0);
        float* right = voiceBuffer.getWritePointer (1);
        for (int k = 0; k < n;)
        {
            const auto run = voiceGainRun (k, n);
            const int end = juce::jlimit (k + 1, n, run->second);
            juce::FloatVectorOperations::multiply (left + k, run->first, end - k);
            if (! rightFollowsLeft)
                juce::FloatVectorOperations::multiply (right + k, run->first, end - k);
            k = end;
        }
    }
    if (modulationApplied)
        lastVoiceGainModulation = gainModulationSteady ? steadyGainModulation : gainValue->getModulationAt (n - 1);
}

void AddSynthVoice::updateVoice (int n)
{
    auto* master = getMaster();
    const bool isLast = master != nullptr && master->isLastVoiceTriggered (this);
    // Set only when the role moves to or from this voice (or the states changed): a store to every flag of
    // every voice each block cost more than the voice's envelopes.
    if (displayedStates.load (std::memory_order_relaxed) != (isLast ? 1 : 0))
    {
        for (auto* p : params)
            p->acceptsModulation = isLast;
        const TableRead read (table);
        if (read.get() != nullptr)
        {
            markStatesDisplayed (*read.get(), isLast);
            displayedStates.store (isLast ? 1 : 0, std::memory_order_relaxed);
        }
    }

    // The voice's own rate (its synthesizer's): another instance of the process may run at another.
    const double rate = currentSampleRate > 0.0 ? currentSampleRate : 44100.0;
    const double dt = n / rate;

    // "Slide" is the glide's speed: its top (500) is the rate of 1000 the law was made for.
    if (master != nullptr)
    {
        const float speed = master->params[QuintaraSynthAP::slideIndex]->getParamValue();
        if (std::isfinite (speed) && speed > 0.0f)
            portamentoRate = 2.0f * speed;
    }

    // The slide shrinks by (1 - 0.6 x rate x dt) per block and never overshoots 0.
    const double step = (double) portamentoRate * dt * 0.6 * (double) portamentoSlide;
    if (portamentoSlide > 0.0f)
        portamentoSlide = (float) juce::jmax (0.0, (double) portamentoSlide - step);
    else if (portamentoSlide < 0.0f)
        portamentoSlide = (float) juce::jmin (0.0, (double) portamentoSlide - step);

    double offset = portamentoSlide;
    const auto bend = currentBend();
    if (! std::isnan (bend))
    {
        pitchBend = (float) bend;
        offset += bend;
    }

    if (detuneEnvelope != 0.0f)
    {
        // Linear from the amount to 0 within the decay time.
        const double decaySeconds = paramValue (detuneDecayIndex) / 1000.0;
        const double fall = decaySeconds > 0.0 ? std::abs (paramValue (detuneAmountIndex) / 100.0) * dt / decaySeconds
                                               : std::abs ((double) detuneEnvelope);
        if (detuneEnvelope > 0.0f)
            detuneEnvelope = (float) juce::jmax (0.0, (double) detuneEnvelope - fall);
        else
            detuneEnvelope = (float) juce::jmin (0.0, (double) detuneEnvelope + fall);
        offset += detuneEnvelope;
    }

    // The offset reaches the oscillators through their pitch multipliers, which glide to it sample by sample;
    // the multipliers over this block set the read increments of buildVoiceBlock.
    if (! std::isfinite (offset))
        offset = 0.0;
    const float target = semitonesToRatio (juce::jlimit (-(double) maxPitchOffset, (double) maxPitchOffset, offset));
    const int stored = juce::jmin (n, pitchMultipliers.getNumSamples());
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& osc = *oscillators[o];
        osc.pitchGlide.setTargetValue (target);
        float* multipliers = pitchMultipliers.getWritePointer (o);
        multipliersSteady[o] = ! osc.pitchGlide.isSmoothing();
        if (! multipliersSteady[o])
        {
            for (int k = 0; k < stored; ++k)
                multipliers[k] = osc.pitchGlide.getNextValue();
            osc.pitchGlide.skip (n - stored);
        }
        else if (stored > 0)
        {
            // At rest the glide gives its target for every sample: the readers take it from the first.
            multipliers[0] = osc.pitchGlide.getTargetValue();
        }
        osc.setCurrentFreq (noteIncrement);
    }

    processMods (n);
    processMidiMods (n);
}

bool AddSynthVoice::buildVoiceBlock (int n, const float* voiceGain)
{
    const int copies = juce::jmin ((int) paramValue (unisonDepthIndex), maxUnison);
    // Samples past what the multipliers hold are not read: they stay cleared, and the reads add to the rest.
    const bool wholeBuffer = n >= voiceBuffer.getNumSamples() && pitchMultipliers.getNumSamples() >= voiceBuffer.getNumSamples();
    n = juce::jmin (n, voiceBuffer.getNumSamples(), pitchMultipliers.getNumSamples());
    if (copies < 1 || n < 1 || ! wholeBuffer)
    {
        if (! voiceBuffer.hasBeenCleared())
            voiceBuffer.clear();
        if (copies < 1 || n < 1)
            return false;
    }

    // The highest frequency a copy may read, in cycles per sample. Above half the rate a partial folds back
    // down to rate minus its frequency: kept above the audible band, it is removed by the decimator of the
    // oversampled synthesizer (or lies above hearing), and the read keeps more harmonics of high notes.
    const double renderRate = currentSampleRate > 0.0 ? currentSampleRate : 44100.0;
    const float highestRead = (float) juce::jmax (0.5, 1.0 - foldFloorHz / renderRate);
    const bool bandLimitedRead = antialiasing.load (std::memory_order_relaxed);

    const float copyGain = 1.0f / std::sqrt ((float) copies);
    // A copy's share of each channel: its place in the unison spread, moved by the oscillator's own "Pan".
    auto gainsOf = [this, copyGain] (const WaveGenerator& osc, int copy)
    {
        const float p = juce::jlimit (-1.0f, 1.0f, unisonPans[copy] + (osc.pan - 0.5f) * 2.0f);
        return std::make_pair (copyGain * (1.0f - p) * 0.5f * osc.volume, copyGain * (1.0f + p) * 0.5f * osc.volume);
    };
    // When every copy sits in the middle the two channels receive the same sums: the copies are added into
    // the left one and the right one takes a copy of it at the end.
    bool centred = true;
    for (int o = 0; o < numOscillators && centred; ++o)
        for (int i = 0; i < copies && centred; ++i)
        {
            const auto gains = gainsOf (*oscillators[o], i);
            centred = gains.first == gains.second;
        }

    float* left = voiceBuffer.getWritePointer (0);
    float* right = voiceBuffer.getWritePointer (1);

    // The reads are planned first and made after: copies that would read the same samples (the same table from the
    // same position at the same steps, as two oscillators of one shape and pitch do) are read once, with their
    // gains added. Each oscillator's tables stay held until the reads are done.
    struct Read
    {
        const juce::Array<float>* table;
        double start, scale;
        const float* multipliers;
        bool steady;
        float leftGain, rightGain;
        double end;
    };
    Read reads[numOscillators * maxUnison];
    int readOf[numOscillators][maxUnison];
    int planned = 0;
    std::optional<WaveGenerator::TableReader> held[numOscillators];
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& osc = *oscillators[o];
        const float* multipliers = pitchMultipliers.getReadPointer (o);
        // n equal multipliers sum exactly to n times one of them in double (a float has 24 bits, n far fewer
        // than 2^29), as the sample-by-sample sum gives.
        const bool steady = multipliersSteady[o];
        const double multiplierSum = steady ? (double) n * (double) multipliers[0]
                                            : sumOf (multipliers, n, [] (float x) { return (double) x; });
        const float highestMultiplier = steady ? multipliers[0] : juce::FloatVectorOperations::findMaximum (multipliers, n);

        const bool mute = osc.isMute();
        const auto& tables = *held[o].emplace (osc);
        const int fullLength = tables.currentWave.size();

        for (int i = 0; i < copies; ++i)
        {
            readOf[o][i] = -1;
            // Angle change per sample at multiplier 1: the oscillator's pitch (its tone lives in the table).
            const double baseIncrement = (double) osc.baseAngleChange * unisonPitchFactors[i];
            double& angle = unisonAngles[o][i];

            if (! mute && fullLength > 0 && std::isfinite (baseIncrement))
            {
                // The richest level of the table whose partials all stay below the read limit at the block's
                // highest pitch.
                const auto cycles = (float) (std::abs (baseIncrement) / (double) twoPi * (double) highestMultiplier);
                const auto& levelTable = bandLimitedRead ? tables.levelForFrequency (cycles, highestRead) : tables.currentWave;
                const int length = levelTable.size();

                double readAngle = std::fmod (angle + (double) phaseOffsets[o], (double) twoPi);
                if (readAngle < 0.0)
                    readAngle += (double) twoPi;
                const Read read{&levelTable, length * readAngle / (double) twoPi, length * baseIncrement / (double) twoPi,
                                multipliers, steady, gainsOf (osc, i).first, gainsOf (osc, i).second, 0.0};
                auto same = [&read, n] (const Read& r)
                {
                    return r.table == read.table && r.start == read.start && r.scale == read.scale && r.steady == read.steady
                        && (r.steady ? r.multipliers[0] == read.multipliers[0]
                                     : std::equal (r.multipliers, r.multipliers + n, read.multipliers));
                };
                int k = 0;
                while (k < planned && ! same (reads[k]))
                    ++k;
                if (k == planned)
                    reads[planned++] = read;
                else
                {
                    reads[k].leftGain += read.leftGain;
                    reads[k].rightGain += read.rightGain;
                }
                readOf[o][i] = k;
            }

            // Every copy moves on, heard or not, so the copies keep their phase relation.
            if (std::isfinite (baseIncrement))
                angle = std::fmod (angle + baseIncrement * multiplierSum, (double) twoPi);
            if (angle < 0.0 || ! std::isfinite (angle))
                angle = angle < 0.0 ? angle + (double) twoPi : 0.0;
        }
    }

    // Steady reads of two tables of one length from one position at one step (oscillators of one pitch and phase
    // with shapes of their own) are made in one pass: the positions are worked out once.
    struct Pass
    {
        int read, partner; // partner -1: a read alone
    };
    Pass passes[numOscillators * maxUnison];
    int numPasses = 0;
    bool done[numOscillators * maxUnison]{};
    for (int k = 0; k < planned; ++k)
    {
        const auto& read = reads[k];
        if (done[k])
            continue;
        const int length = read.table->size();
        int partner = k + 1;
        while (partner < planned
               && ! (! done[partner] && read.steady && reads[partner].steady && juce::isPowerOfTwo (length)
                     && reads[partner].table->size() == length && reads[partner].start == read.start
                     && reads[partner].scale == read.scale && reads[partner].multipliers[0] == read.multipliers[0]))
            ++partner;
        passes[numPasses++] = {k, partner < planned ? partner : -1};
        done[k] = true;
        if (partner < planned)
            done[partner] = true;
    }
    // The first pass writes over the buffer (unless part of it stays cleared), the last applies a whole block's gain.
    for (int p = 0; p < numPasses; ++p)
    {
        Blend blend;
        blend.overwrite = p == 0 && wholeBuffer;
        if (p == numPasses - 1 && voiceGain != nullptr)
            blend.gain = *voiceGain;
        auto& read = reads[passes[p].read];
        if (passes[p].partner >= 0)
        {
            auto& other = reads[passes[p].partner];
            const float leftGains[2] = {read.leftGain, other.leftGain}, rightGains[2] = {read.rightGain, other.rightGain};
            read.end = other.end = readCopyPair (*read.table, *other.table, read.start, read.scale * (double) read.multipliers[0],
                                                 n, leftGains, rightGains, left, centred ? nullptr : right, blend);
        }
        else
        {
            read.end = readCopy (*read.table, read.start, read.scale, read.multipliers, read.steady, n, read.leftGain,
                                 read.rightGain, left, centred ? nullptr : right, blend);
        }
    }
    for (int o = 0; o < numOscillators; ++o)
        for (int i = 0; i < copies; ++i)
            if (readOf[o][i] >= 0)
            {
                const int length = reads[readOf[o][i]].table->size();
                lastReadPositions[o][i] = length > 0 ? reads[readOf[o][i]].end / length : 0.0;
            }
    const bool written = planned > 0;

    // A centred block's right channel is the left one: written by the filter once the voice gain has scaled the left.
    rightFollowsLeft = written && centred;
    if (! written && ! voiceBuffer.hasBeenCleared())
        voiceBuffer.clear();
    return written && voiceGain != nullptr;
}

/** Clears what a read that reads nothing would have written over. */
static void clearOverwritten (AddSynthVoice::Blend blend, int n, float* left, float* right) noexcept
{
    if (! blend.overwrite || n <= 0)
        return;
    std::fill (left, left + n, 0.0f);
    if (right != nullptr)
        std::fill (right, right + n, 0.0f);
}

double AddSynthVoice::readCopy (const juce::Array<float>& table, double position, double scale, const float* multipliers,
                                bool steady, int n, float leftGain, float rightGain, float* left, float* right,
                                Blend blend) noexcept
{
    const int length = table.size();
    if (length <= 0 || n <= 0)
    {
        clearOverwritten (blend, n, left, right);
        return position;
    }
    const float* t = table.begin();
    const auto size = (double) length;
    if (! (position >= 0.0 && position < size))
        position = 0.0;

    // A step of a whole cycle or more reads the same positions as its remainder does.
    const double highest = std::abs (scale) * (steady ? (double) multipliers[0]
                                                      : (double) juce::FloatVectorOperations::findMaximum (multipliers, n));
    const bool reduce = ! (highest < size);

    auto readAt = [t, length] (double at) noexcept
    {
        const int index = (int) at;
        const int next = index + 1 == length ? 0 : index + 1;
        const float a = t[index];
        return a + (float) (at - (double) index) * (t[next] - a);
    };
    auto wrap = [size] (double at) noexcept
    {
        if (at >= size)
            at -= size;
        else if (at < 0.0)
            at += size;
        return at;
    };

    auto add = [blend] (float& sample, float value) noexcept { sample = ((blend.overwrite ? 0.0f : sample) + value) * blend.gain; };

    if (steady && juce::isPowerOfTwo (length))
        return readFixed<1> (&t, &leftGain, &rightGain, length, position, scale * (double) multipliers[0], n, left, right,
                             blend);
    else if (! reduce)
    {
        for (int k = 0; k < n; ++k)
        {
            const float v = readAt (position);
            add (left[k], leftGain * v);
            if (right != nullptr)
                add (right[k], rightGain * v);
            position = wrap (position + scale * (double) multipliers[steady ? 0 : k]);
        }
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            const float v = readAt (position);
            add (left[k], leftGain * v);
            if (right != nullptr)
                add (right[k], rightGain * v);
            position = std::fmod (position + scale * (double) multipliers[steady ? 0 : k], size);
            if (position < 0.0 || ! (position < size))
                position = position < 0.0 ? position + size : 0.0;
        }
    }
    return position;
}

double AddSynthVoice::readCopyPair (const juce::Array<float>& first, const juce::Array<float>& second, double position,
                                    double step, int n, const float* leftGains, const float* rightGains, float* left,
                                    float* right, Blend blend) noexcept
{
    const int length = first.size();
    if (n <= 0 || length != second.size() || ! juce::isPowerOfTwo (length))
    {
        clearOverwritten (blend, n, left, right);
        return position;
    }
    if (! (position >= 0.0 && position < (double) length))
        position = 0.0;
    const float* tables[2] = {first.begin(), second.begin()};
    return readFixed<2> (tables, leftGains, rightGains, length, position, step, n, left, right, blend);
}

//==================================================================================================
void AddSynthVoice::processMods (int n)
{
    modulationApplied = false;
    answersRead = false;
    gainModulationSteady = false;
    if (modulators == nullptr)
    {
        // No list, no states: nothing plays or keeps the note.
        envelopePlaying = noteKeptAlive = false;
        answersRead = true;
        return;
    }

    // The modulators of the voice's table with the states made for them, as they stood together at the last sync
    // (the live list may already name another modulator in a slot whose state is still the old one's). The pass
    // runs whatever the message thread holds: a note's first block carries its modulation.
    const TableRead read (table);
    if (read.get() == nullptr)
        return;
    const int count = read->main.mods.size();
    auto* const* mods = read->main.mods.begin();
    const HeldStates states (read->main.states, count);

    // Of all the parameters a voice modulates, only "Voice Gain" is read sample by sample (the others
    // once per block): a modulator that does not reach it has only its last value read.
    auto* gainValue = params[voiceGainIndex]->getParam();
    const int gainDepths = gainValue != nullptr ? gainValue->getNumModScalars() : 0;

    for (int i = 0; i < count; ++i)
    {
        auto* mod = mods[i];
        if (mod == nullptr || mod->type == AutoMod::MIDI)
            continue;
        auto* state = states.at (i);
        if (state == nullptr)
            continue; // made by allocateModStates, never here
        state->numSamples = n;
        state->lastValueOnly = ! (i < gainDepths && gainValue->getModScalar (i) != 0.0f);
        // The gain below takes a block that holds still (a sustain) as its one value.
        state->steadyAccepted = true;
        state->steady = false;
        mod->processAutomation (state);

        if (i == amplitudeEnvelopeSlot && state->envStage == 4 && state->playing
            && (state->output.isEmpty() || endValueOf (*state, n) < envelopeEndLevel))
        {
            clearActiveStates();
            clearCurrentNote();
            state->playing = false;
        }
    }

    // Whether the amplitude envelope plays, and whether any regular state keeps the note alive, read from the
    // states this pass holds (the same lock as the pass, not one more of the array's own).
    {
        auto* envelope = states.at (amplitudeEnvelopeSlot);
        envelopePlaying = envelope != nullptr && envelope->playing;
        noteKeptAlive = false;
        for (int i = 0, kept = juce::jmin (numStatesKeepingNote, count); i < kept && ! noteKeptAlive; ++i)
            if (auto* state = states.at (i))
                noteKeptAlive = state->playing;
        answersRead = true;
    }

    // The mod wheel opens the filter from where "Filter Freq" stands towards its top.
    float wheel = 0.0f;
    auto* master = getMaster();
    if (master != nullptr)
        wheel = juce::jlimit (0.0f, 1.0f, master->params[QuintaraSynthAP::modWheelIndex]->getParamValue());
    // The modulation colours are only drawn by an open editor (a voice of no synthesizer keeps them, as before).
    const bool coloured = master == nullptr || master->isDisplayed();

    readLinkedValues();
    readRouting (count);
    // A list change or a scene asks, from its own thread, for every parameter to be set again; the positions are
    // this thread's alone, so it forgets them here.
    if (unmodulatedStale.exchange (false, std::memory_order_acquire))
        std::fill (std::begin (unmodulatedAt), std::end (unmodulatedAt), std::numeric_limits<float>::quiet_NaN());
    const int numParams = juce::jmin (params.size(), (int) numVoiceParams);
    for (int index = 0; index < numParams; ++index)
    {
        auto* value = linkedValues[index];
        if (value == nullptr)
            continue;

        // Most parameters have no depth at all: their buffer, once cleared, and their value stay as they
        // are until their position moves (every voice has the same depths, so no other voice writes them).
        const bool modulated = routed[index] || (index == filterFreqIndex && wheel > 0.0f);
        const float stored = value->normalisedValue.load();
        if (! modulated)
        {
            if (unmodulatedAt[index] == stored)
                continue;
            auto* p = params.getUnchecked (index);
            value->clearModBuffer (n);
            value->setValue (p->getModulatedValueFor (stored - value->modValue.load()), false);
            unmodulatedAt[index] = stored;
            continue;
        }
        auto* p = params.getUnchecked (index);
        unmodulatedAt[index] = std::numeric_limits<float>::quiet_NaN();
        const bool readPerSample = index == voiceGainIndex;
        // The states "Voice Gain" reads sample by sample: when every one held still, the gain takes their sum as one
        // value for the block and its buffer stays cleared; otherwise a still one is written out in full first.
        auto readsGain = [&] (int j, AutoMod* mod, AutoMod::ModState* state)
        {
            return mod != nullptr && mod->enabled && mod->type != AutoMod::BLANK && state != nullptr
                   && state->output.size() >= n && value->getModScalar (j) != 0.0f;
        };
        bool steadyGain = readPerSample;
        if (readPerSample)
        {
            value->clearModBuffer (n);
            for (int j = 0; j < count && steadyGain; ++j)
                if (auto* state = states.at (j); readsGain (j, mods[j], state))
                    steadyGain = state->steady;
            if (! steadyGain)
                for (int j = 0; j < count; ++j)
                    if (auto* state = states.at (j); readsGain (j, mods[j], state) && state->steady)
                    {
                        juce::FloatVectorOperations::fill (state->output.getRawDataPointer(), endValueOf (*state, n), n);
                        state->steady = false;
                    }
        }

        float sum = 0.0f;
        float steadySum = 0.0f;
        bool steadyAdded = false;
        for (int j = 0; j < count; ++j)
        {
            auto* mod = mods[j];
            if (mod == nullptr || ! mod->enabled || mod->type == AutoMod::BLANK)
                continue;
            auto* state = states.at (j);
            const float d = value->getModScalar (j);
            if (readPerSample && d != 0.0f && state != nullptr && state->output.size() >= n)
            {
                // In the order and with the operations of the buffer's own sums.
                if (steadyGain)
                {
                    const float added = endValueOf (*state, n) * d;
                    steadySum = steadyAdded ? steadySum + added : added;
                    steadyAdded = true;
                }
                else
                    value->addToModBuffer (state->output.getRawDataPointer(), n, d);
            }
            const float y = state != nullptr ? endValueOf (*state, n) : 0.0f;
            if (d != 0.0f && coloured)
                p->modColour = p->modColour.interpolatedWith (mod->colour, juce::jlimit (0.0f, 1.0f, std::abs (d * y) * 0.4f));
            sum += d * y;
        }

        if (steadyGain)
        {
            gainModulationSteady = true;
            steadyGainModulation = steadySum;
        }

        if (index == filterFreqIndex && wheel > 0.0f)
            sum += wheel * (1.0f - juce::jlimit (0.0f, 1.0f, value->normalisedValue.load() + sum));

        if (p->acceptsModulation.load())
            p->setModValue (sum);

        // The parameter's own value pipeline (range, quantisation, steps) on the stored position plus this
        // voice's modulation; the pipeline adds the value's modulation total, which holds this sum or nothing.
        const float position = value->normalisedValue.load() + sum - value->modValue.load();
        value->setValue (p->getModulatedValueFor (position), false);
    }
    modulationApplied = true;
}

void AddSynthVoice::processMidiMods (int n)
{
    if (midiModulators == nullptr)
    {
        noteVelocity = 0.0f;
        return;
    }

    // The table's modulators with their own states, as in processMods.
    const TableRead read (table);
    if (read.get() == nullptr)
        return;
    auto* const* mods = read->midi.mods.begin();
    const int count = read->midi.mods.size();
    const HeldStates states (read->midi.states, count);
    for (int i = 0; i < count; ++i)
    {
        auto* mod = mods[i];
        auto* state = states.at (i);
        if (mod == nullptr || state == nullptr)
            continue;
        state->numSamples = n;
        // The voice reads these once per block (the velocity at the block's end).
        state->lastValueOnly = true;
        mod->processAutomation (state);
    }
    auto* velocity = states.at (velocitySource);
    noteVelocity = velocity != nullptr ? endValueOf (*velocity, n) : 0.0f;
}

//==================================================================================================
void AddSynthVoice::syncStatesWith (ModList* list, StateArray& states, bool fresh)
{
    // Only the syncs change the array, one at a time: it is read here without its lock. New states are made, and the
    // new array built, before the lock is taken for the swap.
    juce::ReferenceCountedArray<AutoMod> mods;
    if (list != nullptr)
    {
        mods.ensureStorageAllocated (ParameterValueObject::maxModSlots);
        const juce::ScopedLock sl (list->getLock());
        mods.addArray (*list);
    }
    const int wanted = mods.size();
    const int have = states.size();
    StateArray next;
    juce::Array<StatePtr> removed;
    next.ensureStorageAllocated (wanted);
    removed.ensureStorageAllocated (have);
    for (int i = 0; i < have; ++i)
    {
        auto state = states[i];
        if (! fresh && i < wanted)
            next.add (state);
        else
            removed.add (state);
    }
    while (next.size() < wanted)
        next.add (new AutoMod::ModState());

    juce::Array<StatePtr> current;
    current.addArray (next);
    states.swapWith (next);

    // State i belongs to modulator i (and only to it, even after the list was reordered). Registering takes the
    // modulators' own locks (and may allocate), so it is done holding no lock of the voice or the list.
    for (int j = 0; j < mods.size(); ++j)
        if (auto* mod = mods.getObjectPointerUnchecked (j))
        {
            for (int i = 0; i < current.size(); ++i)
            {
                if (i == j)
                    mod->addState (current.getUnchecked (i));
                else
                    mod->removeState (current.getUnchecked (i));
            }
            for (auto& state : removed)
                mod->removeState (state);
        }
}

void AddSynthVoice::publishTable()
{
    table.handOver (
        [&] (ModTable& next)
        {
            if (modulators != nullptr)
                next.main.copyOf (*modulators, modStates);
            if (midiModulators != nullptr)
                next.midi.copyOf (*midiModulators, midiModStates);
        });
}

void AddSynthVoice::allocateModStates()
{
    const juce::ScopedLock sync (syncLock);
    // Parameters may have been linked to other values meanwhile: the next pass sets every one again.
    unmodulatedStale.store (true, std::memory_order_release);
    syncStatesWith (modulators, modStates, false);
    syncStatesWith (midiModulators, midiModStates, false);
    publishTable();
    displayedStates.store (-1, std::memory_order_relaxed);
}

void AddSynthVoice::syncModulators (ModList* list)
{
    const juce::ScopedLock sync (syncLock);
    modulators = list;
    syncStatesWith (modulators, modStates, true);
    publishTable();
    table.visitLatest ([] (ModTable& t) { markStatesDisplayed (t, false); });
    displayedStates.store (-1, std::memory_order_relaxed);
}

void AddSynthVoice::syncMidiModulators (ModList* list)
{
    const juce::ScopedLock sync (syncLock);
    midiModulators = list;
    syncStatesWith (midiModulators, midiModStates, true);
    publishTable();
    table.visitLatest ([] (ModTable& t) { markStatesDisplayed (t, false); });
    displayedStates.store (-1, std::memory_order_relaxed);
}

//==================================================================================================
// Message thread. The oscillators, the unison law and the phases belong to the thread that plays: a change message
// only tells the next block to apply the control again, and only when its value moved without its position (a new
// range): a move of the position is seen by the block itself, and a message that arrives after the block applied it
// changes nothing.
void AddSynthVoice::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    for (int i = oscVolumeIndex; i <= unisonCurveIndex && i < params.size(); ++i)
        if (auto* p = params.getUnchecked (i); static_cast<juce::ChangeBroadcaster*> (p) == source)
        {
            const float plain = unmodulatedValue (*p);
            if (! (plain == appliedValues[i].load (std::memory_order_relaxed)))
                appliedPositions[i].store (std::numeric_limits<float>::quiet_NaN());
            return;
        }
}

// Off the audio thread, with no block running (buildVoices and prepare hold the voice-edit lock).
void AddSynthVoice::followParameters()
{
    followParameters (false);
}

// Audio thread, before every block.
void AddSynthVoice::followParametersOnAudioThread()
{
    readLinkedValues();
    followParameters (true);
}

// The thread that plays, or one that excludes it: the only writer of what the oscillators play from the controls.
void AddSynthVoice::followParameters (bool readLinked)
{
    bool unisonMoved = false;
    for (int i = oscVolumeIndex; i <= unisonCurveIndex; ++i)
    {
        // The handle itself is only reached when its position moved.
        auto* value = readLinked ? linkedValues[i] : (params[i] != nullptr ? params[i]->getParam() : nullptr);
        if (value == nullptr)
            continue;
        const float position = value->normalisedValue.load();
        if (position == appliedPositions[i])
            continue;
        // The position is stored before the value is read: a change message that finds the value applied already
        // asks for nothing, one that comes between the two asks for this block's value again.
        appliedPositions[i] = position;
        auto* p = params[i];
        if (p == nullptr)
            continue;
        const float plain = unmodulatedValue (*p);
        appliedValues[i].store (plain, std::memory_order_relaxed);
        if (i >= unisonDepthIndex)
            unisonMoved = true;
        else
            applyParameter (i, plain, true);
    }
    if (unisonMoved)
        updateUnisonFactors();
}

void AddSynthVoice::takeParametersAndAskForTables()
{
    holdTableRequests = true;
    followParameters();
    holdTableRequests = false;
    for (int o = 0; o < numOscillators; ++o)
    {
        tablesWanted[o] = false;
        auto& osc = *oscillators[o];
        if (osc.renderer.resolution.load() != wavetableResolution)
            osc.renderer.setResolution (wavetableResolution); // asks for the tables itself
        else
            osc.triggerRefresh();
    }
}

bool AddSynthVoice::takeTableRequest (int oscillator) noexcept
{
    return juce::isPositiveAndBelow (oscillator, numOscillators) && tablesWanted[oscillator].exchange (false);
}

bool AddSynthVoice::hasTableRequest (int oscillator) const noexcept
{
    return juce::isPositiveAndBelow (oscillator, numOscillators) && tablesWanted[oscillator].load();
}

void AddSynthVoice::rebuildTables (int oscillator, bool deferred)
{
    if (holdTableRequests)
        return;
    // Starting a renderer takes locks and may start a thread: from the audio thread the synthesizer's
    // own thread does it.
    if (deferred)
        if (auto* master = getMaster())
        {
            tablesWanted[oscillator] = true;
            master->requestTableRebuild();
            return;
        }
    oscillators[oscillator]->triggerRefresh();
}

// The thread that plays, or one that keeps the blocks out.
void AddSynthVoice::applyParameter (int index, float v, bool deferTables)
{
    if (index >= unisonDepthIndex && index <= unisonCurveIndex)
    {
        updateUnisonFactors();
        return;
    }
    if (index < oscVolumeIndex || index >= unisonDepthIndex || ! std::isfinite (v))
        return;

    // Seven rows of three: volume, pan, pitch, tone, skew, phase, overtones of oscillators 1 to 3.
    const int o = (index - oscVolumeIndex) % numOscillators;
    auto& osc = *oscillators[o];
    auto* p = params.getUnchecked (index);
    switch (oscVolumeIndex + (index - oscVolumeIndex) / numOscillators * numOscillators)
    {
        case oscVolumeIndex:
            osc.volume = oscVolumeFor (v);
            break;
        case oscPanIndex:
            osc.pan = p->getParam()->readMapping ([v] (const ParameterValueObject::Mapping& map)
                                                  { return map.widest.convertTo0to1 (map.widest.snapToLegalValue (v)); });
            break;
        case oscPitchIndex:
        {
            // Tables are rebuilt only when what they are built from changed.
            const float syncBefore = osc.syncPitchOffset.load();
            storePitchOffset (o, v);
            if (osc.syncPitchOffset.load() != syncBefore)
                rebuildTables (o, deferTables);
            break;
        }
        case oscToneIndex:
        {
            const float sync = syncRatioFor (osc.masterPitchOffset.load(), v);
            if (sync != osc.syncPitchOffset.load())
            {
                osc.syncPitchOffset = sync;
                rebuildTables (o, deferTables);
            }
            break;
        }
        case oscSkewIndex:
            if (osc.skew.load() != v / 100.0f)
            {
                osc.skew = v / 100.0f;
                rebuildTables (o, deferTables);
            }
            break;
        case oscPhaseIndex:
            phaseOffsets[o] = phaseRadiansFor (v);
            osc.setPhaseTarget (phaseRadiansFor (v)); // this is the thread that plays, or the blocks are kept out
            break;
        case oscOvertonesIndex:
            if (osc.blepOvertoneDepth.load() != v)
            {
                osc.blepOvertoneDepth = v;
                rebuildTables (o, deferTables);
            }
            break;
        default:
            break;
    }
}

double AddSynthVoice::currentBend() const
{
    const auto note = getCurrentlyPlayingNote();
    // A voice without a note holds a default MPENote, whose total bend JUCE leaves uninitialised: such a
    // voice has no bend of its own.
    const bool hasNote = note.isValid();
    auto* master = getMaster();
    if (master == nullptr)
        return hasNote ? note.totalPitchbendInSemitones : 0.0;
    if (hasNote && std::isnan (note.totalPitchbendInSemitones))
        return note.totalPitchbendInSemitones;

    // The main wheel lives in "Pitch Bend" (the wheel's messages set it, and so can the host), so that
    // the wheel, automation and "Bend Amount" all reach notes that sound already.
    double bend = (double) master->params[QuintaraSynthAP::pitchBendIndex]->getParamValue()
                  * master->getMainBendRange();
    if (master->isMPEEnabled() && hasNote)
        bend += (double) note.pitchbend.asSignedFloat() * QuintaraSynthAP::mpeNoteBendRange;
    return bend;
}

// Any thread that saves, while blocks run: the controls, and what the oscillators publish in atomics.
void AddSynthVoice::saveScene (juce::ValueTree tree)
{
    filter.saveScene (tree);
    for (auto* p : params)
        p->saveScene (tree);
    for (int i = 0; i < numOscillators; ++i)
    {
        auto child = tree.getOrCreateChildWithName ("waveType" + juce::String (i), nullptr);
        oscillators[i]->saveScene (child);
        if (params.size() <= oscOvertonesIndex + i)
            continue;
        // A control a host or the user moved reaches the oscillator with the next block: until then the
        // oscillator holds what it had, and a state saved meanwhile (a base key that moved a tone, a value the
        // host set) would restore to another scene than the one that plays. Such a value is saved as its
        // control says; one the oscillator has taken is saved as the oscillator holds it, which also keeps
        // what was set on the oscillator itself.
        const auto plain = [this, i] (int first) { return unmodulatedValue (*params.getUnchecked (first + i)); };
        const auto pending = [this, i] (int first)
        {
            auto* value = params.getUnchecked (first + i)->getParam();
            return value != nullptr
                && ! (value->normalisedValue.load() == appliedPositions[first + i].load (std::memory_order_relaxed));
        };
        const float master = pending (oscPitchIndex) ? semitonesToRatio (plain (oscPitchIndex))
                                                     : oscillators[i]->masterPitchOffset.load();
        if (pending (oscVolumeIndex))
            child.setProperty ("volume", (double) oscVolumeFor (plain (oscVolumeIndex)), nullptr);
        if (pending (oscPanIndex))
            child.setProperty ("pan", (double) params.getUnchecked (oscPanIndex + i)->convertTo0to1 (plain (oscPanIndex)), nullptr);
        if (pending (oscPitchIndex))
            child.setProperty ("masterPitchOffset", (double) master, nullptr);
        if (pending (oscToneIndex))
            child.setProperty ("toneOffset", (double) WaveGenerator::toneOffsetBetween (master, syncRatioFor (master, plain (oscToneIndex))), nullptr);
        if (pending (oscSkewIndex))
            child.setProperty ("skew", (double) (plain (oscSkewIndex) / 100.0f), nullptr);
        if (pending (oscPhaseIndex))
            child.setProperty ("phaseAngleTarget", (double) phaseRadiansFor (plain (oscPhaseIndex)), nullptr);
        if (pending (oscOvertonesIndex))
            child.setProperty ("blepOvertoneDepth", (double) plain (oscOvertonesIndex), nullptr);
    }
}

// The host's or message thread, under the synthesizer's voice-edit lock: no block runs meanwhile.
void AddSynthVoice::loadScene (juce::ValueTree tree)
{
    filter.loadScene (tree);
    for (int i = 0; i < numOscillators; ++i)
        oscillators[i]->loadScene (tree.getOrCreateChildWithName ("waveType" + juce::String (i), nullptr));

    // A glide in progress stops where it is.
    for (auto& osc : oscillators)
        osc->pitchGlide.setTargetValue (osc->pitchGlide.getCurrentValue());

    // The parameters have the last word over what the scene gave the oscillators.
    std::fill (std::begin (appliedPositions), std::end (appliedPositions), std::numeric_limits<float>::quiet_NaN());
    unmodulatedStale.store (true, std::memory_order_release);
}
