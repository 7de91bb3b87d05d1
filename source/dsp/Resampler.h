#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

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

    /** The highest frequency the source holds, in cycles per source sample (0.5: anything up to its Nyquist
        frequency). Where all of it lies far below the smoothing filters' cutoff at the present speed, they
        would change nothing audible (under 0.05 dB), so they are not run; a user that knows its table's
        bandwidth sets it before reading. */
    float sourceBandwidth = 0.5f;

    /** Identifies the source's content, together with its address and length, for the periodic cache below;
        a user whose table can change in place at the same address changes it with the content. */
    juce::uint32 sourceSerial = 0;

    /** Makes room for a cache of tables up to maxLength samples (not on the audio thread). With it, a forward
        read at one speed round a table (wrap) that needs the smoothing filters takes the filtered samples from
        a copy of the whole table run through them to their steady state, instead of filtering every sample it
        passes: the same values once the filters have settled. The copy is made again when the design or the
        table changes. */
    void reservePeriodicCache (int maxLength);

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
    /** The two smoothing stages as designed (type, rate, cutoff). The per-sample work runs on `stages`: the
        same filters, inline and rearranged for speed (the library's per-sample call is not inlinable). */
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
    /** Brings the periodic cache up to date for a table; false when the table does not fit it. */
    bool refreshPeriodicCache (const float* source, int n);
    double readForwardUnfiltered (float* destination, const float* source, int n, double p, int count, float speed,
                                  float fade) noexcept;
    double run (float* destination, const float* source, int sourceLength, double position, int count,
                const float* speeds, float constantSpeed, bool wrap);

    /** One second-order low-pass stage: juce::dsp::StateVariableTPTFilter's filter (same states, same
        coefficients), its update written out as a state-space step. Each new state then depends on the old
        ones through one multiply and two adds instead of seven dependent operations, which is what bounds a
        fast read; the results differ from the library's by rounding only. */
    struct LowpassStage
    {
        // New s1, new s2 and the output, each from the input and the old states.
        float s1x = 0.0f, s11 = 1.0f, s12 = 0.0f;
        float s2x = 0.0f, s21 = 0.0f, s22 = 1.0f;
        float yx = 0.0f, y1 = 0.0f, y2 = 1.0f;
        float s1 = 0.0f, s2 = 0.0f;

        void setCutoff (float cutoff, double sampleRate) noexcept;
        void reset (float value) noexcept { s1 = s2 = value; }
        float process (float x) noexcept { return process (x, s1, s2); }
        /** One step on states held elsewhere (locals of a loop). */
        float process (float x, float& state1, float& state2) const noexcept
        {
            const float y = yx * x + (y1 * state1 + y2 * state2);
            const float next1 = s1x * x + (s11 * state1 + s12 * state2);
            const float next2 = s2x * x + (s21 * state1 + s22 * state2);
            state1 = next1;
            state2 = next2;
            return y;
        }
    };

    /** Whether the source's content reaches far enough towards the cutoff of the present design to need
        the smoothing filters. */
    bool sourceNeedsFiltering() const noexcept;

    LowpassStage stages[2];
    bool sectionsStale = true;

    std::vector<float> periodicCache;
    const float* cachedSource = nullptr;
    int cachedLength = 0;
    juce::uint32 cachedSerial = 0;
    double cachedRatio = -1.0;
    /** Whether the last read came from the cache: the filters' own state is then stale. */
    bool readFromCache = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleResampler)
};
