/*
 * Checks the real-input transform in three ways: against JUCE's own FFT, against itself at each
 * SIMD level, and on a tone whose spectrum can be worked out by hand. In each test setSize comes
 * first, then forward turns n samples into n / 2 + 1 complex bins. The first two tests pass those
 * bins on to inverse, which has to return the signal at its original level without further scaling
 * by the caller. The signals come from seeded generators or a formula, so a failure repeats on the
 * next run.
 */
#include <gtest/gtest.h>

#include "dsp/RealFFT.h"
#include "support/SimdLevels.h"

#include <juce_dsp/juce_dsp.h>

TEST (RealFFT, MatchesTheFrameworksRealTransformAndInvertsItself)
{
    for (const int order : {2, 3, 9, 10, 13})
    {
        const int n = 1 << order;
        RealFFT transform;
        transform.setSize (n);
        ASSERT_EQ (transform.getSize(), n);

        juce::Random random (order);
        // The reference holds 2 * n floats because JUCE's transform works in place: n real samples
        // go in, interleaved real and imaginary parts come out. That is why bin k is read back
        // from 2 * k and 2 * k + 1.
        std::vector<float> signal ((size_t) n), reference ((size_t) (2 * n), 0.0f), back ((size_t) n);
        for (int i = 0; i < n; ++i)
            signal[(size_t) i] = reference[(size_t) i] = 2.0f * random.nextFloat() - 1.0f;

        std::vector<RealFFT::Complex> spectrum ((size_t) (n / 2 + 1));
        transform.forward (signal.data(), spectrum.data());
        juce::dsp::FFT (order).performRealOnlyForwardTransform (reference.data(), true);

        // Neither forward transform divides by n, so bin values and their rounding errors grow
        // with the size. The tolerance grows too: 1.6e-5 at n = 8, about 0.016 at n = 8192.
        const float tolerance = 2.0e-6f * (float) n;
        for (int k = 0; k <= n / 2; ++k)
        {
            ASSERT_NEAR (spectrum[(size_t) k].real(), reference[(size_t) (2 * k)], tolerance) << n << " " << k;
            ASSERT_NEAR (spectrum[(size_t) k].imag(), reference[(size_t) (2 * k + 1)], tolerance) << n << " " << k;
        }

        transform.inverse (spectrum.data(), back.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (back[(size_t) i], signal[(size_t) i], 1.0e-5f) << n << " " << i;
    }
}

TEST (RealFFT, EveryWidthGivesThePlainLoopsValuesToTheBit)
{
    // The butterflies run four at a time where the processor allows it, with the operations of the plain loop
    // in the same order: the same spectrum and the same signal back, however wide. Sizes whose stages are
    // narrower than a step, a step and several steps wide.
    using namespace quintara::test;
    for (const int order : {3, 5, 11})
    {
        const int n = 1 << order;
        juce::Random random (order + 20);
        std::vector<float> signal ((size_t) n);
        for (auto& x : signal)
            x = 2.0f * random.nextFloat() - 1.0f;

        auto transformAt = [&] (SimdLevel level)
        {
            // Declared before the transform, the limit is in place for setSize, forward and
            // inverse alike and is destroyed after the transform. Moving it below setSize would
            // leave the set-up outside the limit.
            ScopedSimdLimit limit (level);
            RealFFT transform;
            transform.setSize (n);
            std::vector<RealFFT::Complex> spectrum ((size_t) (n / 2 + 1));
            std::vector<float> back ((size_t) n);
            transform.forward (signal.data(), spectrum.data());
            transform.inverse (spectrum.data(), back.data());
            return std::make_pair (spectrum, back);
        };
        const auto plain = transformAt (SimdLevel::scalar);
        for (const auto level : everySimdLevel)
        {
            const auto [spectrum, back] = transformAt (level);
            // Exact equality is intended here. A tolerance would hide a wide path that adds or
            // multiplies in another order.
            for (int k = 0; k <= n / 2; ++k)
                ASSERT_EQ (spectrum[(size_t) k], plain.first[(size_t) k]) << nameOf (level) << " " << n << " bin " << k;
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (back[(size_t) i], plain.second[(size_t) i]) << nameOf (level) << " " << n << " sample " << i;
        }
    }
}

TEST (RealFFT, ASingleToneLandsInItsBin)
{
    RealFFT transform;
    transform.setSize (64);
    std::vector<float> tone (64);
    for (int i = 0; i < 64; ++i)
        tone[(size_t) i] = std::cos (juce::MathConstants<float>::twoPi * 5.0f * (float) i / 64.0f);
    std::vector<RealFFT::Complex> spectrum (33);
    transform.forward (tone.data(), spectrum.data());
    // Five whole periods fit into 64 samples, so the tone falls exactly on bin 5 and does not leak
    // into the others. A unit cosine sums to n / 2 there, hence 32.
    for (int k = 0; k <= 32; ++k)
        EXPECT_NEAR (std::abs (spectrum[(size_t) k]), k == 5 ? 32.0f : 0.0f, 1.0e-4f) << k;
}
