/*
 * Filters a block through parallel low-passes, one per edge between neighbouring bands, and mixes
 * their outputs into the scaled input. Gains are read from the parameters at every block and
 * become crossover weights; a flat setting skips the filters, otherwise the widest kernel the
 * processor allows runs them. A moved "Q" travels from parameterValueChanged through the poster to
 * rebuildAllBands, and takeNewDesign picks the result up at the start of a block. Buffers are
 * sized once in the constructor from the padded crossover count, and all the kernels share the
 * same interleaved filter states.
 */
#include "effects/dynamics_eq/GraphicEQ.h"
#include "dsp/CpuFeatures.h"

#include "effects/dynamics_eq/GraphicEQUI.h"

#include "dsp/FilterBand.h"
#include "effects/modulation_time/TimeEffectCommon.h"
#include "shared/globals.h"
#include "synth/OwnersAnalyser.h"

#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
 #include <immintrin.h>
 // The wide path is compiled through a per-function target attribute, so the build needs no global
 // AVX switch; processStereo decides at run time whether it may be called.
 #define QUINTARA_GRAPHIC_EQ_WIDE 1
#else
 #define QUINTARA_GRAPHIC_EQ_WIDE 0
#endif

namespace
{
constexpr int lowPassType = 1;
constexpr float minQ = 0.01f, maxQ = 20.0f;

float linearGainOf (float db) noexcept
{
    // 0 dB gives 1 and 20 dB gives 10. The bottom of the range, -100 dB, gives exactly 0 instead
    // of 0.00001, so a band can be muted completely.
    return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f;
}
} // namespace

//==================================================================================================
float GraphicEQProcessor::crossoverFrequency (int c, int n)
{
    return convertSpectrumFullRange_Mel (20.0f, 20000.0f, (float) c / (float) juce::jmax (1, n));
}

// The crossover count is rounded up to whole lanes: 31 bands have 30 crossovers, padded to (30 +
// 3) / 4 * 4 = 32. A single band has no crossovers and needs no padding.
GraphicEQProcessor::GraphicEQProcessor (int requestedBands)
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    , numBands (juce::jlimit (1, maxBands, requestedBands))
    , numCrossovers (numBands - 1)
    , paddedCrossovers ((numBands - 1 + lanes - 1) / lanes * lanes)
{
    pluginType = typeNumber;
    analyser.loadsDefaultPreset = false;
    becomeOwnersAnalyser (analyser);

    // The order in which parameters are added here has to match mixIndex, qIndex and
    // firstBandIndex, because the rest of the class finds them by position.
    auto* mix = params.add (shareParam (mixParam));
    mix->setDefaultValue (1.0f, true);
    mix->setValue (1.0f);

    auto* q = params.add (new MidiParam ("Q", juce::NormalisableRange<float> (0.1f, 20.0f)));
    q->setSkewFactorFromMidPoint (0.7071068);
    q->setDefaultValue (0.7071068f, false);
    q->setParamValue (0.7071068f);

    for (int k = 0; k < numBands; ++k)
    {
        // Band k takes its label from crossover k + 1, its upper edge, cut to whole hertz; for the
        // last band that is the top of the range.
        const auto edge = juce::String ((int) crossoverFrequency (k + 1, numBands));
        auto* band = params.add (new MidiParam (juce::String (k) + "Band " + edge,
                                                juce::NormalisableRange<float> (-100.0f, 20.0f)));
        // Named after the frequency the band centres on, in its unit: the value it moves is that band's gain.
        band->setName (edge + " Hz");
        band->setUnits ("dB");
        band->setSkewFactorFromMidPoint (0.0);
        band->setDefaultValue (0.0f, false);
        band->setParamValue (0.0f);
        bands.add (new EQBand());
    }

    // Every slot of the hand-over is sized here, so that designing and taking a set never allocates.
    Design empty;
    // Zeros matter beyond the real crossovers: rebuildAllBands writes just the first numCrossovers
    // entries, so the padding filters stay silent in every set.
    for (auto* v : {&empty.b0, &empty.b1, &empty.b2, &empty.a1, &empty.a2})
        v->assign ((size_t) paddedCrossovers, 0.0);
    designs.reset (empty);
    // The set is still marked invalid, but the pointer is never null, so the kernels can test its
    // valid flag without a null check.
    current = &designs.read();

    state1.assign ((size_t) (2 * paddedCrossovers), 0.0);
    state2.assign ((size_t) (2 * paddedCrossovers), 0.0);
    weights.assign ((size_t) paddedCrossovers, 0.0);
    weightSteps.assign ((size_t) paddedCrossovers, 0.0);
    // Seven rows of two values per padded crossover: with 32 of them, a row is 64 long and the
    // table holds 448.
    pairedCoefficients.assign ((size_t) (7 * 2 * paddedCrossovers), 0.0);

    initParams();
}

GraphicEQProcessor::~GraphicEQProcessor()
{
    rebuildPoster.cancelPendingUpdate();
}

juce::Component* GraphicEQProcessor::createNativeUI()
{
    return new GraphicEQUI (this);
}

void GraphicEQProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

void GraphicEQProcessor::setGain (int band, float gainDb)
{
    if (band < 0 || band >= numBands)
        return;
    if (auto* p = params[firstBandIndex + band])
        p->setParamValue (gainDb);
}

//==================================================================================================
void GraphicEQProcessor::rebuildAllBands()
{
    const int rate = storedRate.load();
    // Before the first prepare there is no rate to design for. A change of "Q" made by then is not
    // lost, as preparing designs from the current value.
    if (rate <= 0)
        return;

    auto* qParam = params[qIndex];
    const double q = juce::jlimit (minQ, maxQ, qParam != nullptr ? qParam->getParamValue() : 0.7071068f);

    designs.write (
        [&] (Design& d)
        {
            for (int c = 1; c <= numCrossovers; ++c)
            {
                const auto lp = FilterBand::designCoefficients (lowPassType, (double) rate,
                                                                (double) crossoverFrequency (c, numBands), q, 1.0);
                // Crossovers count from 1 but are stored from 0, so entry i is the edge between
                // bands i and i + 1, the same index the weights use.
                const auto i = (size_t) (c - 1);
                d.b0[i] = lp[0];
                d.b1[i] = lp[1];
                d.b2[i] = lp[2];
                d.a1[i] = lp[3];
                d.a2[i] = lp[4];
            }
            // At 48000 Hz the ramp is 480 samples long.
            d.rampLength = (int) std::floor (rate * rampSeconds);
            d.valid = true;
        });
}

void GraphicEQProcessor::RebuildPoster::handleAsyncUpdate()
{
    // The flag is cleared before the design starts. A "Q" that moves during the work raises it
    // again and posts another rebuild; clearing it afterwards would swallow that change.
    if (owner.rebuildPending.exchange (false))
        owner.rebuildAllBands();
}

void GraphicEQProcessor::parameterValueChanged (int parameterIndex, float)
{
    // Any thread, the audio thread included: raise the flag, wake the message thread once.
    auto* q = params[qIndex];
    // Band gains need no action here, since the audio thread reads them afresh for every block.
    if (q == nullptr || parameterIndex != q->getParameterIndex())
        return;
    // Only the caller that finds the flag down posts a message, so a fast sweep of "Q" does not
    // queue one per step.
    if (! rebuildPending.exchange (true))
        rebuildPoster.triggerAsyncUpdate();
}

void GraphicEQProcessor::prepareToPlay_internal (double newRate, int block)
{
    setPlayConfigDetails (2, 2, newRate, block);
    // The rate has to be stored before rebuildAllBands, which reads it. Taking the design right
    // away means the first block already has valid coefficients and settled gains.
    storedRate = (int) newRate;
    std::fill (state1.begin(), state1.end(), 0.0);
    std::fill (state2.begin(), state2.end(), 0.0);
    crossoversAtRest = false;
    rebuildAllBands();
    takeNewDesign();
    analyser.prepareToPlay (newRate, block);
}

void GraphicEQProcessor::takeNewDesign()
{
    if (! designs.hasNewValue())
        return;
    current = &designs.read();
    if (! current->valid)
        return;

    // A new design also ends the gain ramps: every band jumps to its gain.
    for (int k = 0; k < numBands; ++k)
    {
        auto& g = bands.getUnchecked (k)->gain;
        g.stepsToTarget = current->rampLength;
        auto* p = params[firstBandIndex + k];
        g.setCurrentAndTarget (linearGainOf (p != nullptr ? p->getParamValue() : 0.0f));
    }
}

//==================================================================================================
void GraphicEQProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Done once, ahead of everything else, so that a whole block runs on one coefficient set and
    // the kernels can hold on to its pointers.
    takeNewDesign();

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n <= 0 || channels <= 0)
        return;

    // Each band's gain over the block, then the weight of every crossover: g_{c-1} - g_c.
    float previousStart = 0.0f, previousEnd = 0.0f;
    bool ramping = false;
    for (int k = 0; k < numBands; ++k)
    {
        auto& g = bands.getUnchecked (k)->gain;
        auto* p = params[firstBandIndex + k];
        g.setTarget (linearGainOf (p != nullptr ? p->getParamValue() : 0.0f));
        const float start = g.current;
        const float end = g.skip (n);
        ramping = ramping || start != end;

        if (k > 0)
        {
            // Three bands with gains 1, 2 and 1 give weights -1 and 1 and a top gain of 1, so the
            // output is x - LP_1 + LP_2: the middle band is doubled and the others are unchanged.
            const auto i = (size_t) (k - 1);
            weights[i] = (double) previousStart - (double) start;
            // The end value belongs to the first sample of the next block, which avoids a repeated
            // step at the seam: going from 0 to -1 over 4 samples uses 0, -0.25, -0.5 and -0.75.
            weightSteps[i] = ((double) previousEnd - (double) end - weights[i]) / (double) n;
        }
        previousStart = start;
        previousEnd = end;
    }
    // After the loop these hold the last band's gains, which scale the unfiltered input in every
    // kernel.
    lastGainStart = previousStart;
    lastGainEnd = previousEnd;

    // A flat equaliser is its one gain: each crossover's weight is 0, so running it would add nothing.
    bool flat = ! ramping;
    // Comparing with exactly 0 works because equal band values convert to identical gains. Bands
    // that ramp together also have zero weights, but are kept off this path because it applies one
    // constant gain.
    for (int k = 0; flat && k < numCrossovers; ++k)
        flat = weights[(size_t) k] == 0.0;
    if (flat)
    {
        // The filter states are not advanced on this path and go stale; the flag makes the next
        // uneven block clear them before use.
        crossoversAtRest = true;
        const float gain = lastGainStart;
        for (int c = 0; c < channels; ++c)
        {
            float* x = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] = (float) ((double) gain * (double) x[i]);
        }
        analyseOwnersBlock (analyser, buffer, midi);
        return;
    }
    // A band moves away from the others: its crossovers start from rest, with weights that ramp up from 0.
    if (crossoversAtRest)
    {
        std::fill (state1.begin(), state1.end(), 0.0);
        std::fill (state2.begin(), state2.end(), 0.0);
        crossoversAtRest = false;
    }

    if (channels == 2)
        processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), n, ramping);
    else
        processChannel (buffer.getWritePointer (0), 0, n, ramping);

    // Runs after the filters, so the analyser sees the equalised signal; the flat path makes the
    // same call before it returns.
    analyseOwnersBlock (analyser, buffer, midi);
}

// The plain version of the kernels, for one channel. The channel must be 0 or 1, as it is the
// offset into the interleaved states: crossover k of the right channel sits at 2 * k + 1.
void GraphicEQProcessor::processChannel (float* samples, int channel, int n, bool ramping)
{
    const double gainStep = ((double) lastGainEnd - (double) lastGainStart) / (double) n;
    const double gainStart = lastGainStart;

    // With a single band, or before any valid design, what remains is the top band's gain, ramped
    // across the block.
    if (numCrossovers == 0 || ! current->valid)
    {
        for (int i = 0; i < n; ++i)
            samples[i] = (float) ((double) samples[i] * (gainStart + gainStep * i));
        return;
    }

    const double* b0 = current->b0.data();
    const double* b1 = current->b1.data();
    const double* b2 = current->b2.data();
    const double* a1 = current->a1.data();
    const double* a2 = current->a2.data();
    double* s1 = state1.data() + channel; // interleaved by channel
    double* s2 = state2.data() + channel;
    const double* w = weights.data();
    const double* dw = weightSteps.data();

    for (int i = 0; i < n; ++i)
    {
        const double x = samples[i];
        const double t = ramping ? (double) i : 0.0;
        double acc = 0.0;
        for (int k = 0; k < numCrossovers; ++k)
        {
            // A transposed direct form II step, whose order matters: y needs the old s1, and the
            // new s1 needs the old s2, so each state is read before it is overwritten.
            const double y = b0[k] * x + s1[2 * k];
            s1[2 * k] = b1[k] * x - a1[k] * y + s2[2 * k];
            s2[2 * k] = b2[k] * x - a2[k] * y;
            acc += (w[k] + t * dw[k]) * y;
        }
        // Uses the x saved at the top of the loop, because every low-pass and the direct path work
        // on the same unfiltered sample.
        samples[i] = (float) ((gainStart + gainStep * i) * x + acc);
    }
}

#if defined(__SSE2__)
// Whether gains ramp is a template argument, so steady blocks carry no ramp arithmetic in the
// inner loop.
template <bool ramping>
void GraphicEQProcessor::runStereo (float* left, float* right, int n)
{
    // Both channels side by side in one register: every crossover runs the same coefficients on (L, R).
    const double* b0 = current->b0.data();
    const double* b1 = current->b1.data();
    const double* b2 = current->b2.data();
    const double* a1 = current->a1.data();
    const double* a2 = current->a2.data();
    double* s1 = state1.data();
    double* s2 = state2.data();
    const double* w = weights.data();
    const double* dw = weightSteps.data();
    const double gainStep = ((double) lastGainEnd - (double) lastGainStart) / (double) n;

    for (int i = 0; i < n; ++i)
    {
        // The intrinsic takes the high lane first, so left ends up in the low lane, matching the
        // L, R order of the states.
        const __m128d x = _mm_set_pd ((double) right[i], (double) left[i]);
        const __m128d t = _mm_set1_pd ((double) i);
        __m128d acc = _mm_setzero_pd();
        for (int k = 0; k < numCrossovers; ++k)
        {
            const __m128d y = _mm_add_pd (_mm_mul_pd (_mm_load1_pd (b0 + k), x), _mm_loadu_pd (s1 + 2 * k));
            _mm_storeu_pd (s1 + 2 * k, _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_load1_pd (b1 + k), x),
                                                               _mm_mul_pd (_mm_load1_pd (a1 + k), y)),
                                                   _mm_loadu_pd (s2 + 2 * k)));
            _mm_storeu_pd (s2 + 2 * k,
                           _mm_sub_pd (_mm_mul_pd (_mm_load1_pd (b2 + k), x), _mm_mul_pd (_mm_load1_pd (a2 + k), y)));
            __m128d weight = _mm_load1_pd (w + k);
            if constexpr (ramping)
                weight = _mm_add_pd (weight, _mm_mul_pd (t, _mm_load1_pd (dw + k)));
            acc = _mm_add_pd (acc, _mm_mul_pd (weight, y));
        }
        const __m128d gain = _mm_set1_pd ((double) lastGainStart + gainStep * i);
        alignas (16) double out[2];
        _mm_store_pd (out, _mm_add_pd (_mm_mul_pd (gain, x), acc));
        left[i] = (float) out[0];
        right[i] = (float) out[1];
    }
}
#endif

#if QUINTARA_GRAPHIC_EQ_WIDE
// May only be called once AVX is known to be available; on a processor without it the instructions
// would fault.
template <bool ramping>
__attribute__ ((target ("avx"))) void GraphicEQProcessor::runStereoWide (float* left, float* right, int n)
{
    // The same filters as runStereo, with two crossovers' (L, R) pairs in one register: the coefficients are laid
    // out twice each, so that one load gives (c_k, c_k, c_k+1, c_k+1). Only the order in which the crossovers'
    // outputs are summed differs (two running sums), which moves a result by double rounding at most.
    const int count = 2 * paddedCrossovers;
    double* table = pairedCoefficients.data();
    const double* rows[7] = {current->b0.data(), current->b1.data(), current->b2.data(), current->a1.data(),
                             current->a2.data(), weights.data(), weightSteps.data()};
    // Refilled for every block, since the last two rows are that block's weights and steps. The
    // pointers below must follow the same row order: with a count of 64, the weights start at
    // entry 320.
    for (int j = 0; j < 7; ++j)
        for (int k = 0; k < paddedCrossovers; ++k)
            table[j * count + 2 * k] = table[j * count + 2 * k + 1] = rows[j][k];
    const double* b0 = table;
    const double* b1 = b0 + count;
    const double* b2 = b1 + count;
    const double* a1 = b2 + count;
    const double* a2 = a1 + count;
    const double* w = a2 + count;
    const double* dw = w + count;
    double* s1 = state1.data();
    double* s2 = state2.data();
    const double gainStep = ((double) lastGainEnd - (double) lastGainStart) / (double) n;

    for (int i = 0; i < n; ++i)
    {
        const __m256d x = _mm256_set_pd ((double) right[i], (double) left[i], (double) right[i], (double) left[i]);
        const __m256d t = _mm256_set1_pd ((double) i);
        __m256d sums[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
        // Here k counts doubles, not crossovers, so each step of 4 covers two crossovers. Padding
        // entries have zero coefficients, state and weight and add nothing.
        for (int k = 0; k < count; k += 4)
        {
            const __m256d y = _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (b0 + k), x), _mm256_loadu_pd (s1 + k));
            _mm256_storeu_pd (s1 + k, _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_loadu_pd (b1 + k), x),
                                                                    _mm256_mul_pd (_mm256_loadu_pd (a1 + k), y)),
                                                     _mm256_loadu_pd (s2 + k)));
            _mm256_storeu_pd (s2 + k, _mm256_sub_pd (_mm256_mul_pd (_mm256_loadu_pd (b2 + k), x),
                                                     _mm256_mul_pd (_mm256_loadu_pd (a2 + k), y)));
            __m256d weight = _mm256_loadu_pd (w + k);
            if constexpr (ramping)
                weight = _mm256_add_pd (weight, _mm256_mul_pd (t, _mm256_loadu_pd (dw + k)));
            // Alternates between the sums (k = 0, 4, 8 picks 0, 1, 0), so that an addition need
            // not wait for the one just before it.
            auto& sum = sums[(k >> 2) & 1];
            sum = _mm256_add_pd (sum, _mm256_mul_pd (weight, y));
        }
        const __m256d both = _mm256_add_pd (sums[0], sums[1]);
        // Folds the upper half onto the lower: (L0, R0, L1, R1) becomes (L0 + L1, R0 + R1).
        const __m128d acc = _mm_add_pd (_mm256_castpd256_pd128 (both), _mm256_extractf128_pd (both, 1));
        const __m128d gain = _mm_set1_pd ((double) lastGainStart + gainStep * i);
        alignas (16) double out[2];
        _mm_store_pd (out, _mm_add_pd (_mm_mul_pd (gain, _mm256_castpd256_pd128 (x)), acc));
        left[i] = (float) out[0];
        right[i] = (float) out[1];
    }
}
#endif

void GraphicEQProcessor::processStereo (float* left, float* right, int n, bool ramping)
{
    const auto level = allowedSimdLevel();
    juce::ignoreUnused (level);
#if QUINTARA_GRAPHIC_EQ_WIDE
    // The widest kernel is tried first. Neither vector kernel checks for missing crossovers or an
    // invalid design, so those cases have to fall through to processChannel, which handles them as
    // a plain gain.
    if (level >= SimdLevel::avx && numCrossovers > 0 && current->valid)
    {
        if (ramping)
            runStereoWide<true> (left, right, n);
        else
            runStereoWide<false> (left, right, n);
        return;
    }
#endif
#if defined(__SSE2__)
    if (level >= SimdLevel::sse2 && numCrossovers > 0 && current->valid)
    {
        if (ramping)
            runStereo<true> (left, right, n);
        else
            runStereo<false> (left, right, n);
        return;
    }
#endif
    // The channels can run one after the other because their states are separate and the weights
    // are only read.
    processChannel (left, 0, n, ramping);
    processChannel (right, 1, n, ramping);
}
