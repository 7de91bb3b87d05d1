#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Removes the aliasing of jumps in a rendered waveform with minimum-phase band-limited steps (minBLEP).

    The band-limited step is computed once per process as a residual table that runs from 1 down to 0; each
    generator keeps a copy stretched to its band limit. Callers queue jumps (position and size) and
    `processBlock` adds the scaled residual into the samples from each jump on, until it has died out.
*/
class MinBlepGenerator
{
public:
    /** One queued jump. */
    struct BlepOffset
    {
        /** Position relative to the next sample to be processed, negated: -j is j samples later. */
        float offset = 0.0f;
        /** overSampling × limitingFreq when queued by `addBlep`; carried only. */
        float freqMultiple = 1.0f;
        /** The value before the jump minus the value after it. */
        float magnitude = 0.0f;
        /** Carried unchanged. */
        float depthLimit = 0.0f;
    };

    MinBlepGenerator();
    ~MinBlepGenerator();

    /** Builds the shared residual table once per process (safe to call from any thread). */
    void buildBlep();

    /** Sets the band limit (clamped to 0.001..1) and rebuilds the stretched residual; allocates. */
    void setLimitingFreq (float f);
    void filterBlep();

    /** Queues a jump, unless 11 are queued already (then it is dropped). */
    void addBlep (BlepOffset step);
    /** Appends all given jumps unchanged, without the limit. */
    void addBlepArray (const juce::Array<BlepOffset>& steps);
    juce::Array<BlepOffset> getNextBleps();
    void clear();
    bool isClear() const;
    int getNumQueued() const;

    /** Adds the queued jumps' residuals into count samples (never replaces them). */
    void processBlock (float* samples, int count);
    void process_currentBleps (float* samples, int count);

    juce::Array<float> getMinBlepArray() const;
    juce::Array<float> getMinBlepDerivArray() const;

    static void RealCepstrum (int n, float* signal, float* cepstrum);
    static void MinimumPhase (int n, float* cepstrum, float* result);

    float overSampling = 8.0f;
    int zeroCrossings = 10;
    float limitingFreq = 0.5f;
    juce::Array<BlepOffset, juce::CriticalSection> currentBleps;
    juce::AudioBuffer<float> filteredBlep;

    static juce::Array<float> minBlepArray;
    static juce::Array<float> minBlepDerivArray;

    static constexpr int maxQueued = 11;

private:
    int expectedFilteredLength() const;

    JUCE_LEAK_DETECTOR (MinBlepGenerator)
};
