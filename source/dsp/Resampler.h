#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

/** Reads a table of samples at a speed other than 1 with linear interpolation and anti-aliasing.

    Speed means source samples per output sample; its sign gives the reading direction. Above a speed of
    1.0001 the source is low-passed before interpolation, otherwise the output after it.

    Not thread-safe: each instance is used by one thread at a time. The per-sample paths (`resample`,
    `resampleConstantRate`) never allocate; `resampleBuffer` and `refreshCoefficients` may.
*/
class SimpleResampler
{
public:
    SimpleResampler();
    ~SimpleResampler();

    /** Redesigns the filters for a speed magnitude, unless it moved by less than 5 % since the last design. */
    void refreshCoefficients (float speed);

    /** Clears the interpolation memory and the filter history to a value (callers use 0). */
    void reset (float value);

    /** Writes one sample per speed into destination, reading source from position start; returns the sum of
        the speeds (how far the read position moved). With wrap the position wraps at the table's end,
        otherwise reads outside the table clamp to its first or last sample. */
    double resample (float* destination, const float* source, int sourceLength, float start,
                     const juce::Array<float>& speeds, bool wrap);

    /** The same as `resample` for count samples at one speed; returns count × speed. */
    double resampleConstantRate (float* destination, const float* source, int sourceLength, float start, int count,
                                 float speed, bool wrap);

    /** Feeds source samples through the smoothing filters up to the index target. */
    void preFilterUntil (int target, const float* source, int sourceLength, bool forward, bool wrap);

    /** Feeds one sample through the smoothing filters. */
    void filterSample (float x);

    /** Shrinks or stretches one period of a periodic table (source) into the whole destination, whose length
        is kept; returns the destination's length, or 0 for an empty source (destination unchanged). */
    double resampleBuffer (juce::Array<float>& destination, const juce::Array<float>& source);

    double currentRatio = 0.0;
    int filteredPosition = 0;
    juce::Array<float> workBuffer, outputBuffer;
    bool preFilterEnabled = true;
    int previousIndex = 0;
    float previousValue = 0.0f;
    int nextIndex = 0;
    float nextValue = 0.0f;

    juce::ReferenceCountedArray<juce::dsp::IIR::Coefficients<float>> filterDesign;
    juce::OwnedArray<juce::dsp::IIR::Filter<float>> sectionFilters;
    juce::OwnedArray<juce::dsp::StateVariableTPTFilter<float>> smoothingFilters;

private:
    static constexpr double nominalRate = 48000.0;
    static constexpr double fastThreshold = 1.0001;

    /** Applies the 5 % hysteresis and retunes the smoothing filters; never allocates. The section design,
        which allocates, is only marked stale: `resampleBuffer` (off the audio thread) rebuilds it. */
    bool retarget (double speed);
    void designSections();
    static float cutoffFor (double speed);

    float smooth (float x);
    float readSample (int index, int& storedIndex, float& storedValue, const float* source);
    double run (float* destination, const float* source, int sourceLength, double position, int count,
                const float* speeds, float constantSpeed, bool wrap);

    bool sectionsStale = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleResampler)
};
