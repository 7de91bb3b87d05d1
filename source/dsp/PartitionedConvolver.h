#pragma once

#include <memory>
#include <vector>

/** Convolves up to two channels with one impulse response, with a fixed latency of `latency` samples (a power
    of two of at least 64): y[n] = sum over k of h[k] x[n - latency - k].

    The response is cut into partitions of growing size: a head of partitions as long as the latency, then
    levels of longer partitions (each at least twice the length of the one before), so that a long response
    costs a few long transforms in place of a great many short ones. The two channels are transformed together
    as one complex signal (left as real, right as imaginary parts; the response is real, so each comes back on
    its own side). Each partition's spectrum is kept in separate real and imaginary arrays, as are the spectra
    of the input windows (the frequency-domain delay line), in the bit-reversed order the forward transform
    leaves them in and the inverse takes, so that the multiply-adds run eight bins a step and no pass reorders
    anything. A partition's spectrum, the transform of a real response, is kept by halves: the other half is its
    conjugate, read from the same values.

    A level whose partitions are m times the latency gets a new block of input every m ticks (a tick is one
    latency's worth of input) and has until m ticks later to deliver its part of the output: its transform,
    its multiply-adds and its inverse transform are cut into m nearly equal shares, one per tick, so that no
    tick does a whole long transform at once.

    `prepare` builds everything (it allocates; never on the audio thread); `process` and `reset` neither
    allocate nor lock, and `process` takes blocks of any length. */
class PartitionedConvolver
{
public:
    PartitionedConvolver();
    ~PartitionedConvolver();
    PartitionedConvolver (const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator= (const PartitionedConvolver&) = delete;

    struct LevelShape
    {
        int ratio = 1, count = 0;
    };

    /** Builds the engine for a response of `length` samples (at least one) and a latency (a power of two, at
        least 64), with the cheapest layout of partitions or the one given (as chooseShape gives it).
        Allocates. */
    void prepare (const float* impulse, int length, int latency, std::vector<LevelShape> shape = {});

    /** Silences the history: the next block starts as if the input had been silent before. */
    void reset() noexcept;

    /** Convolves n samples of each of numChannels (1 or 2) channels; input and output may be the same arrays. */
    void process (const float* const* input, float* const* output, int numChannels, int n) noexcept;

    int getLatency() const noexcept { return latency; }
    int getResponseLength() const noexcept { return responseLength; }

    /** The work the last tick did, in the units the shares are measured in (for tests: no tick may carry much
        more than its share). */
    long long getUnitsOfLastTick() const noexcept { return unitsLastTick; }

    /** The partition sizes, as multiples of the latency, and how many of each (for tests and benchmarks). */
    std::vector<LevelShape> getShape() const;

    /** The cheapest layout for a response of `length` samples at a latency: each level's partition size as a
        multiple of the latency (the first is 1) and its count. Every level k after the first starts no sooner
        than 2 P_k - 2 latency into the response, which leaves it the ticks its shares need. */
    static std::vector<LevelShape> chooseShape (int length, int latency);

    /** The multiply-add of the delay line, exposed for the width tests: acc += h x (acc = h x when `assign` is
        set) over whole split-complex spectra acc and x of N bins in bit-reversed order, for the packed bins
        [from, to) of a response spectrum h kept by halves (N / 2 + 1 of them: each read for a bin and its
        conjugate partner). Runs as wide as allowedSimdLevel() permits, with the same result at every width. */
    static void multiplyAddMirrored (float* accRe, float* accIm, const float* hRe, const float* hIm, const float* xRe,
                                     const float* xIm, int from, int to, bool assign) noexcept;

    /** The engine's complex transform of n points (a power of two, at least 8) in place, in natural order both
        ways (for the tests: against a plain DFT, at every width). The inverse is unscaled. */
    static void transformForTest (int n, float* re, float* im, bool inverse);

    struct Level;
    struct Fft;

private:
    void tick() noexcept;

    int latency = 0, responseLength = 0;
    int inputMask = 0;
    long long now = 0; // samples taken since the last reset, at the start of the current tick's gathering
    int position = 0;  // samples gathered in the current tick
    long long unitsLastTick = 0;
    std::vector<float> inputRing[2];
    std::vector<float> outputBlock[2];
    std::vector<std::unique_ptr<Level>> levels;
};
