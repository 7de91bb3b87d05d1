#pragma once

#include <juce_dsp/juce_dsp.h>

/** One biquad (b0, b1, b2, a1, a2, a0 divided out) over two channels in one transposed-direct-form-II
    loop, with the arithmetic of juce's biquad: each channel's recursion is a chain from sample to sample,
    and run side by side the processor overlaps the two. `left` and `right` hold each channel's two state
    values. With snapStates they are flushed to zero below 1e-8 at the end, as juce's block processing does
    (its per-sample processing does not). */
template <typename In, typename Out>
inline void runBiquadPair (const In* inL, const In* inR, Out* outL, Out* outR, int length, const double* c,
                           double* left, double* right, bool snapStates) noexcept
{
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    double l1 = left[0], l2 = left[1];
    double r1 = right[0], r2 = right[1];
    for (int i = 0; i < length; ++i)
    {
        const double inL_ = (double) inL[i], inR_ = (double) inR[i];
        const double oL = (inL_ * b0) + l1;
        const double oR = (inR_ * b0) + r1;
        outL[i] = (Out) oL;
        outR[i] = (Out) oR;
        l1 = (inL_ * b1) - (oL * a1) + l2;
        r1 = (inR_ * b1) - (oR * a1) + r2;
        l2 = (inL_ * b2) - (oL * a2);
        r2 = (inR_ * b2) - (oR * a2);
    }
    if (snapStates)
        for (auto* v : {&l1, &l2, &r1, &r2})
            juce::dsp::util::snapToZero (*v);
    left[0] = l1;
    left[1] = l2;
    right[0] = r1;
    right[1] = r2;
}
