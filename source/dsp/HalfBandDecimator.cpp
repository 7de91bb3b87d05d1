#include "dsp/HalfBandDecimator.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{
#if defined(__SSE2__)
/** Outputs from i on, eight at a time in each of Groups neighbouring runs of eight while they fit: the four-wide
    loop's operations in eight lanes. Each run adds its taps in one chain of dependent sums, so two runs side by
    side keep the adder busy while each waits for its last sum (a fifth faster; four gain nothing more). now points
    at the even sample of output i; returns the index after the last output written. */
template <int Groups>
__attribute__ ((target ("avx"))) int eightAtATime (const float* now, const float* odd, const float* fir, int length,
                                                 int half, int i, int numSamples, float* out) noexcept
{
    for (; i + 8 * Groups <= numSamples; i += 8 * Groups, now += 8 * Groups)
    {
        __m256 sum[(size_t) Groups];
        for (int g = 0; g < Groups; ++g)
            sum[g] = _mm256_setzero_ps();
        // Tap k (even) reads the sample (length - 1 - k) / 2 before and the one k / 2 before: from one tap to the
        // next the older moves one sample on and the newer one back.
        const float* older = now - (length - 1) / 2;
        const float* newer = now;
        for (int k = 0; k < half; k += 2, ++older, --newer)
        {
            const __m256 tap = _mm256_set1_ps (fir[k]);
            for (int g = 0; g < Groups; ++g)
                sum[g] = _mm256_add_ps (sum[g], _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (older + 8 * g),
                                                                              _mm256_loadu_ps (newer + 8 * g)),
                                                               tap));
        }
        const __m256 centre = _mm256_set1_ps (fir[half]);
        for (int g = 0; g < Groups; ++g)
            _mm256_storeu_ps (out + i + 8 * g, _mm256_add_ps (sum[g], _mm256_mul_ps (_mm256_loadu_ps (odd + i + 8 * g), centre)));
    }
    return i;
}
#endif
} // namespace

juce::dsp::FIR::Coefficients<float>::Ptr HalfBandDecimator::designFilter()
{
    // What juce's oversampler asks for on the way down of its first stage at maximum quality.
    return juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (0.12f * 0.5f, -75.0f);
}

void HalfBandDecimator::prepare (int numChannels, int maxOutputSamples)
{
    prepared = false;
    // The design is the same every time and costs milliseconds: it is made once per process.
    static const std::vector<float> designed = []
    {
        auto design = designFilter();
        const auto* raw = design != nullptr ? design->getRawCoefficients() : nullptr;
        return raw != nullptr ? std::vector<float> (raw, raw + design->getFilterOrder() + 1) : std::vector<float>();
    }();
    length = (int) designed.size();
    // The taps are read in pairs around the centre: that needs an odd length (as every half-band
    // design has).
    if (numChannels < 1 || maxOutputSamples < 1 || length < 3 || length % 2 == 0)
        return;
    taps = designed;
    half = length / 2;
    quarter = half / 2;
    evenHistory = (length - 1) / 2;
    oddDelay = quarter + 1;
    maxSamples = maxOutputSamples;
    evens.assign ((size_t) numChannels, std::vector<float> ((size_t) (evenHistory + maxSamples), 0.0f));
    odds.assign ((size_t) numChannels, std::vector<float> ((size_t) (oddDelay + maxSamples), 0.0f));
    prepared = true;
}

void HalfBandDecimator::reset() noexcept
{
    for (auto* lines : {&evens, &odds})
        for (auto& line : *lines)
            std::fill (line.begin(), line.end(), 0.0f);
}

void HalfBandDecimator::process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept
{
    if (! prepared)
        return;
    numChannels = std::min (numChannels, (int) evens.size());
    numSamples = std::min (numSamples, maxSamples);
    const float* fir = taps.data();
    [[maybe_unused]] const bool wide = processorHasSse2();
    [[maybe_unused]] const bool wider = processorHasAvx();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* e = evens[(size_t) ch].data();
        float* o = odds[(size_t) ch].data();
        const float* in = input[ch];
        float* out = output[ch];

        // The even samples go through the paired taps, the odd ones only through the centre tap.
        for (int i = 0; i < numSamples; ++i)
        {
            e[evenHistory + i] = in[2 * i];
            o[oddDelay + i] = in[2 * i + 1];
        }

        // Output i reads, for each even tap k, the even sample (length - 1 - k) / 2 before it and the one k / 2
        // before it; and the odd sample oddDelay before it. Sums in juce's order: taps rising, centre last.
        int i = 0;
#if defined(__SSE2__)
        if (wider)
        {
            i = eightAtATime<2> (e + evenHistory, o, fir, length, half, i, numSamples, out);
            i = eightAtATime<1> (e + evenHistory + i, o, fir, length, half, i, numSamples, out);
        }
        for (; wide && i + 4 <= numSamples; i += 4)
        {
            const float* now = e + evenHistory + i;
            __m128 sum = _mm_setzero_ps();
            const float* older = now - (length - 1) / 2;
            const float* newer = now;
            for (int k = 0; k < half; k += 2, ++older, --newer)
                sum = _mm_add_ps (sum, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (older), _mm_loadu_ps (newer)), _mm_set1_ps (fir[k])));
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_loadu_ps (o + i), _mm_set1_ps (fir[half])));
            _mm_storeu_ps (out + i, sum);
        }
#endif
        for (; i < numSamples; ++i)
        {
            const float* now = e + evenHistory + i;
            float sum = 0.0f;
            for (int k = 0; k < half; k += 2)
                sum += (now[-(length - 1 - k) / 2] + now[-k / 2]) * fir[k];
            sum += o[i] * fir[half];
            out[i] = sum;
        }

        // The history for the next block: the last samples of this one.
        std::memmove (e, e + numSamples, sizeof (float) * (size_t) evenHistory);
        std::memmove (o, o + numSamples, sizeof (float) * (size_t) oddDelay);
    }
}
