#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include "dsp/BiquadPair.h"

#include <array>
#include <atomic>

class MidiParam;

/**
    One band of a filter or equaliser: up to eight identical biquads per stereo channel, run in double precision,
    whose coefficients glide to a new design over 10 ms in pieces of 10 samples. Beside it runs an all-pass twin at
    the same frequency and Q, which gives a parallel signal the band's phase shift.

    Designs happen on the owner's message thread (or wherever it calls `rebuildFilterCascades`); the new
    coefficient targets reach the audio thread through a lock-free mailbox, so `process` takes no lock and never
    reads a half-written design. The coefficient ramps and filters belong to the audio thread.
*/
class FilterBand
{
public:
    FilterBand();
    ~FilterBand();

    static constexpr int maxStages = 8;
    static constexpr int numChannels = 2;
    static constexpr int numCoefficients = 5; // b0, b1, b2, a1, a2 (a0 normalised to 1)
    static constexpr int glidePiece = 10;
    static constexpr int workLength = 4096;

    using Coefficients = std::array<double, numCoefficients>;

    /** One biquad of one channel, in transposed direct form II: the arithmetic of juce::dsp::IIR::Filter, with
        its state kept here so that a stage runs both channels in one loop. The two channels of a stage share
        one coefficients object. */
    struct Filter
    {
        juce::dsp::IIR::Coefficients<double>::Ptr coefficients;
        double state[2]{};

        void reset() noexcept { state[0] = state[1] = 0.0; }
    };
    /** A coefficient's linear glide, with the arithmetic and behaviour of juce::SmoothedValue<double, Linear>
        (reset, targets, skip), and its step and countdown open: a glide then moves a stage's five coefficients
        over the pieces that all of them keep moving through without asking each ramp at every piece. */
    struct Ramp
    {
        double current = 0.0, target = 0.0, step = 0.0;
        int countdown = 0, stepsToTarget = 0;

        bool isSmoothing() const noexcept { return countdown > 0; }
        double getCurrentValue() const noexcept { return current; }
        double getTargetValue() const noexcept { return target; }
        void setCurrentAndTargetValue (double value) noexcept
        {
            target = current = value;
            countdown = 0;
        }
        void reset (int numSteps) noexcept
        {
            stepsToTarget = numSteps;
            setCurrentAndTargetValue (target);
        }
        void setTargetValue (double value) noexcept
        {
            if (value == target)
                return;
            if (stepsToTarget <= 0)
            {
                setCurrentAndTargetValue (value);
                return;
            }
            target = value;
            countdown = stepsToTarget;
            step = (target - current) / (double) countdown;
        }
        /** The value numSamples steps on (the target once the ramp ends within them). */
        double skip (int numSamples) noexcept
        {
            if (numSamples >= countdown)
            {
                setCurrentAndTargetValue (target);
                return target;
            }
            current += step * (double) numSamples;
            countdown -= numSamples;
            return current;
        }
    };
    using StageRamps = std::array<Ramp, numCoefficients>;

    /** Sets every coefficient ramp to last 10 ms at this rate; a ramp under way continues over the new length. */
    void reset (float sampleRate);

    /** Designs the band (frequency clamped to 20 Hz ... 20 kHz) and glides its coefficients to the design. */
    void rebuildFilterCascades (float sampleRate, float frequency, float q, float gain);

    /** Hands new coefficient targets for every stage (main band and all-pass twin) to the audio thread; for owners
        that design the coefficients themselves. Takes no lock and allocates nothing: callable from the audio thread. */
    void setCoefficientTargets (const Coefficients& main, const Coefficients& allPass);

    /** Takes over the targets handed over last, without a glide, and clears the filter states: for owners that
        prepare the band while no audio runs, so that processing starts at the design instead of gliding in from
        silence. */
    void jumpToTargets();

    /** Filters the buffer in place when `enabled` and `inUse` are both set. With rightFollowsLeft, the right
        channel is taken to hold the left one's samples without their having been written (a centred voice): the
        left is filtered for both where the two channels' states agree, and the right is written either way. */
    void process (juce::AudioBuffer<float>& buffer, bool rightFollowsLeft = false);

    /** Runs the buffer in place through the all-pass twin. */
    void process_phaseOnly (juce::AudioBuffer<float>& buffer);

    /** Limits the linked Q parameter to what the type and stage count keep stable and sensible. */
    void refreshRanges();

    /** True while the frequency, gain or Q value is still ramping. */
    bool paramHasChanged() const;

    /** The normalised coefficients a design of this type gives; empty (all zero) for a type without a design. */
    static Coefficients designCoefficients (int type, double sampleRate, double frequency, double q, double gain);

    juce::AudioBuffer<double> workBuffer;
    juce::CriticalSection bandLock;

    std::array<std::array<Filter, numChannels>, maxStages> filters, phaseFilters;
    std::array<StageRamps, maxStages> coefficientRamps, phaseCoefficientRamps;

    std::atomic<int> filterType{8};
    std::atomic<int> numStages{1};
    std::atomic<bool> enabled{false}, inUse{false};
    std::atomic<bool> leftEnabled{true}, rightEnabled{true};

    juce::WeakReference<MidiParam, juce::ReferenceCountedObject> frequencyParam, gainParam, qParam;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> frequencyValue, gainValue, qValue;

    bool responseDirty = true;
    juce::Array<double> magnitudes;
    juce::Path responsePath;
    juce::Colour colour{0xffffa500};

private:
    struct Mailbox
    {
        std::atomic<uint32_t> sequence{0};
        std::array<std::atomic<double>, 2 * numCoefficients> values{};
    };

    /** Reads the targets handed over last into collectedValues; the ramps take them stage by stage. */
    void collectTargets();
    /** Gives a stage of the main set (phase false) or of the all-pass twin the targets collected last, unless it
        has them: the stages a cascade does not run (seven of eight in a one-stage filter, and the whole twin of
        a filter that mixes no dry signal) take them when they run, which ends where setting them at once would. */
    void takeTargets (bool phase, int stage);
    void takeAllTargets();
    void runCascade (juce::AudioBuffer<float>& buffer, std::array<std::array<Filter, numChannels>, maxStages>& set,
                     std::array<StageRamps, maxStages>& ramps, bool rightFollowsLeft = false);
    /** Where a stage reads and writes each channel: the float buffer (for the first and the last stage of the
        cascade) or, when null, the double work buffer. */
    struct StageEnds
    {
        const float* input[numChannels]{};
        float* output[numChannels]{};
    };
    /** With alike set, both channels' input and states are the same: a settled stage then filters the left one
        alone and copies its output and states to the right one (a centred synth voice, a mono source). */
    void runStage (std::array<Filter, numChannels>& stage, StageRamps& ramps, int numSamples, bool filterLeft,
                   bool filterRight, const StageEnds& ends, bool alike);

    void publish (const Coefficients* main, const Coefficients& allPass);

    Mailbox mailbox;
    std::atomic_flag writing = ATOMIC_FLAG_INIT;
    Coefficients publishedMain{}; // the main targets last handed over; guarded by `writing`
    uint32_t collectedSequence = 0;
    std::array<double, 2 * numCoefficients> collectedValues{}; // main, then the twin
    std::array<std::array<uint32_t, maxStages>, 2> takenSequence{}; // of the main set and of the twin, per stage
    // The one-channel loop's constants for the coefficients it ran last (every stage of a settled band has the
    // same ones).
    biquad_pair_detail::EightStepLanes eightStepLanes;
};
