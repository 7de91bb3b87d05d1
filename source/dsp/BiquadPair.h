#pragma once

#include <juce_dsp/juce_dsp.h>

/** One biquad (b0, b1, b2, a1, a2, a0 divided out) over two channels in one transposed-direct-form-II
    loop. The state updates are regrouped so that the chain from sample to sample is one multiplication and
    one addition (l1' = (k1 x + l2) - a1 l1, with k1 = b1 - a1 b0 and k2 = b2 - a2 b0 worked out once per
    call) instead of four dependent operations through the output; the two channels run side by side.
    The output agrees with the plain form to double-precision rounding. `left` and `right` hold each
    channel's two state values. With snapStates they are flushed to zero below 1e-8 at the end, as juce's
    block processing does (its per-sample processing does not). */
template <typename In, typename Out>
inline void runBiquadPair (const In* inL, const In* inR, Out* outL, Out* outR, int length, const double* c,
                           double* left, double* right, bool snapStates) noexcept
{
    const double b0 = c[0], a1 = c[3], a2 = c[4];
    const double k1 = c[1] - a1 * b0, k2 = c[2] - a2 * b0;
    double l1 = left[0], l2 = left[1];
    double r1 = right[0], r2 = right[1];
    for (int i = 0; i < length; ++i)
    {
        const double xL = (double) inL[i], xR = (double) inR[i];
        outL[i] = (Out) (xL * b0 + l1);
        outR[i] = (Out) (xR * b0 + r1);
        const double nextL1 = (xL * k1 + l2) - l1 * a1;
        const double nextR1 = (xR * k1 + r2) - r1 * a1;
        l2 = xL * k2 - l1 * a2;
        r2 = xR * k2 - r1 * a2;
        l1 = nextL1;
        r1 = nextR1;
    }
    if (snapStates)
        for (auto* v : {&l1, &l2, &r1, &r2})
            juce::dsp::util::snapToZero (*v);
    left[0] = l1;
    left[1] = l2;
    right[0] = r1;
    right[1] = r2;
}
