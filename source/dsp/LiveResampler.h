#pragma once

#include "dsp/RIAA.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

/**
    Reads audio at a speed other than 1: stretches a whole block onto another, reads a circular delay line at a
    moving fractional position, or plays a source at a speed that changes from sample to sample.

    A first-order anti-alias low-pass per channel follows the speed ratio: above a ratio of 1.0001 (the source read
    faster than the output is written) it filters the source, otherwise the output. Its coefficients are rewritten
    in place, so the per-sample modes never allocate however often the speed changes. It also carries the RIAA
    recording and playback curves.

    One thread at a time: the owner's audio thread for the per-sample modes, its prepare step for `prepareToPlay`.
    The block modes stop early when they run on a `juce::Thread` that is asked to exit.
*/
class LiveResampler
{
public:
    LiveResampler();
    ~LiveResampler();

    /** Designs the RIAA curves for a new rate, then returns the anti-alias filter to a ratio of 1 and clears all
        filter state. A rate of 0 only resets the read fraction. */
    void prepareToPlay (int rate);

    /** Tunes the anti-alias low-pass to the Nyquist frequency of the slower of the two streams. */
    void refreshCoefficients (float newRatio);

    /** Clears the read fraction, the interpolation history and every filter's state; designs stay. */
    void resetFilters();

    /** Fills the whole output from the whole input by linear interpolation. The input may be filtered in place. */
    void resampleBufferNewPlaySpeed (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** Fills the whole stereo output from the stereo input with 5-point Lagrange interpolation. */
    void resampleUsingLagrange (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** Fills the whole stereo output from the stereo input with windowed-sinc interpolation. */
    void resampleUsingWindowedSinc (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** Writes count samples of each destination channel, reading the circular source from startPosition on with
        one position step per output sample. A step above 64 samples counts as a jump: the output drops to silence
        and fades back in over 1000 samples, and the sample index is listed in `jumpPositions`. */
    void resampleFromCircularBuffer (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                                     const float* speeds, float startPosition, int count);

    /** Adds one sample per speed value into each destination channel, reading the source from startPosition on;
        returns the read position reached. The filter state runs on, so the next call continues from there. */
    float resample_Using_Freq_Array (const juce::AudioBuffer<float>* source, juce::AudioBuffer<float>& destination,
                                     const juce::Array<float>& speeds, float startPosition, float unused = 0.0f);

    /** The RIAA recording curve (bass down, treble up) over channels 0 and 1 from startSample, when enabled. */
    void apply_RIAA_Recording (juce::AudioBuffer<float>& buffer, int startSample);

    /** The RIAA playback curve, the mirror image of the recording curve, when enabled. */
    void apply_RIAA_Playback (juce::AudioBuffer<float>& buffer, int startSample);

    float ratio = 1.0f;
    float sampleRate = 0.0f;
    float fraction = 0.0f;
    float fadeGain = 0.0f;
    juce::Array<float> jumpPositions;
    bool antiAliasEnabled = true;
    std::array<std::array<float, 2>, 2> history{}; // per channel: { previous, current }
    bool riaaEnabled = false;

    /** A first-order section of the shared anti-alias design: the arithmetic of juce::dsp::IIR::Filter for one
        pole (its sample step and its block pass, which settles a vanishing state to zero at the end), inline, so
        that a source read four times faster than the output is filtered without a call per sample. */
    struct FirstOrder
    {
        juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
        float state = 0.0f;

        void reset() noexcept { state = 0.0f; }
        float processSample (float x) noexcept
        {
            const float* c = coefficients->coefficients.begin();
            const float y = (c[0] * x) + state;
            state = (c[1] * x) - (c[2] * y);
            return y;
        }
        void process (float* data, int n) noexcept;
    };

    /** The anti-alias filter run ahead over a stretch of the source, both channels: the speed-array mode reads
        from it instead of stepping the filter sample by sample as it reads. */
    struct FilteredRun
    {
        static constexpr int capacity = 256;
        /** y[c][j]: the filter's output for source sample first + j; state[c][j]: its state before that
            sample (state[c][count]: after the run). */
        alignas (32) float y[2][capacity];
        alignas (32) float state[2][capacity + 1];
        long long first = 0;
        int count = 0;
    };

    /** Runs the first-order section y = b0 x + s, s' = b1 x - a y over count samples of both channels' inputs from
        the states given, writing every output and every state into run (count at most its capacity). The plain
        loop steps sample by sample as the speed-array mode's sample loop does; the SSE2 loop takes four samples of
        a channel a step and the AVX2 loop four samples of both channels in one register, the outputs by a scan
        over the step and the state from step to step multiplied out, so that the chain of dependent operations
        is two per four samples instead of two per sample. They agree with the plain loop to float rounding; which one runs follows `allowedSimdLevel`. */
    static void runFilterAhead (const float* const* inputs, int count, float b0, float b1, float a,
                                const float* startStates, FilteredRun& run) noexcept;

    juce::ReferenceCountedArray<juce::dsp::IIR::Coefficients<float>> antiAliasDesign;
    std::array<FirstOrder, 2> antiAliasFilters;
    /** Per channel: the anti-alias design passes samples unchanged and the filter's state is zero, so running it
        would change nothing (the usual case of a grain played at its own speed). */
    std::array<bool, 2> antiAliasIsIdentity{true, true};
    FilteredRun filteredRun;
    RiaaShelves riaaLowShelves{RiaaShelves::Side::low};
    RiaaShelves riaaHighShelves{RiaaShelves::Side::high};

    static constexpr float fastThreshold = 1.0001f;
    static constexpr float jumpThreshold = 64.0f;
    static constexpr float fadeInStep = 0.001f;
    /** Speeds of the speed-array mode are limited to this many source samples per output sample. */
    static constexpr float maxSpeed = 1.0e6f;
    /** Jumps listed per circular-buffer call; more in one block could not be faded separately anyway. */
    static constexpr int maxJumpPositions = 1024;

private:
    void antiAliasPass (juce::AudioBuffer<float>& buffer);
    bool designPassesUnchanged() const noexcept;
    /** The whole call at speed 1 from a whole position, when that reads the source sample for sample; false when
        it does not apply (nothing is written then). */
    bool copyAtUnitSpeed (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                          const juce::Array<float>& speeds, int count, double& position);
    template <typename Interpolator>
    void resampleWithInterpolator (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int chunk,
                                   bool readFromOutputPosition);

    JUCE_DECLARE_NON_COPYABLE (LiveResampler)
};
