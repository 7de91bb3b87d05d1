#pragma once

#include <complex>
#include <vector>

/** A forward and inverse transform of real signals of one power-of-two length N, for frame-by-frame work
    on the audio thread: N real samples to the N/2 + 1 bins of non-negative frequency and back.

    It packs the even and odd samples into one complex signal of N/2 points and untangles the halves
    afterwards, so each transform costs one complex transform of half the length. Tables and work space
    are made by setSize (which allocates); the transforms themselves never allocate or lock.

    Conventions as juce::dsp::FFT's real-only transforms: the forward transform is unscaled, the inverse
    scaled by 1/N, so inverse (forward (x)) gives x back. */
class RealFFT
{
public:
    using Complex = std::complex<float>;

    /** Prepares for signals of n samples (a power of two, at least 4). */
    void setSize (int n);
    int getSize() const noexcept { return size; }

    /** For each of `points` (a power of two) indices, the index with its bits in reverse order. */
    static std::vector<int> bitReversedOrder (int points);

    /** The spectrum of size samples of input: bins 0 to size / 2 (size / 2 + 1 values) of output. */
    void forward (const float* input, Complex* output) noexcept;

    /** size samples from bins 0 to size / 2 of a spectrum (the rest follow by symmetry; the imaginary parts
        of bins 0 and size / 2 are ignored). */
    void inverse (const Complex* input, float* output) noexcept;

private:
    void transform (bool inverseDirection) noexcept;

    int size = 0, half = 0;
    std::vector<int> reversed;        // bit-reversed index of each of the half-size points
    std::vector<float> stageCos, stageSin; // each stage's twiddles, one after the other
    std::vector<Complex> untangle;    // e^(-2πi k / size) for k up to half
    std::vector<float> re, im;
};
