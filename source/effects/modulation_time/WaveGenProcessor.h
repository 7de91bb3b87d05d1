#pragma once

#include "dsp/WaveGenerator.h"
#include "host/InternalPlugin.h"
#include "shared/MessageThreadPoller.h"

#include <array>
#include <atomic>

class WaveGeneratorGraph;

/** The low-frequency oscillator that the time and modulation effects are built on (type 9, "LFO").

    It renders one wave-table oscillator as a two-channel control signal at the audio rate, one value
    per sample: channel 0 the wave at the running phase plus "Phase", channel 1 the same or, with the
    oscillator's stereo flag, a quarter cycle ahead; both scaled by "Amp". The rate is "Freq" in hertz
    or, tempo-synced, one cycle per "Freq" measures at the shared play head's tempo. It is never in the
    effect factory: other processors own one, run it once per block and read its output.

    Threads: the audio thread alone runs the phase and the ramps (rate, phase offset, channel gains).
    Parameter changes reach the oscillator's shape settings (skew, tone, overtone depth, pitch offset)
    on the message thread through change messages; those settings are atomics that the oscillator's
    renderer thread reads. What the audio thread needs of the parameters' units is kept in atomics
    that only non-audio threads refresh, so no string is touched while audio runs. */

class WaveGenProcessor : public InternalPlugin, private MessageThreadPoller::Client
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 9;

    enum ParamIndex
    {
        freqIndex = 0,
        ampIndex,
        warpIndex,
        phaseIndex,
        toneIndex,
        toneDepthIndex,
        pitchOffsetIndex,
        numParams
    };

    /** How "Freq" is read, by its units. */
    enum class RateUnits : int
    {
        measures = 0, // one cycle per value measures
        hertz,
        semitones, // a note number
        seconds,
        milliseconds,
        other
    };

    WaveGenProcessor();
    ~WaveGenProcessor() override;

    const juce::String getName() const override { return "LFO"; }
    void releaseResources() override {}
    /** It has no window of its own: the effects that hold it show its wave. */
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override { return nullptr; }
    /** A new graph of the wave, owned by the caller, that shares the oscillator; its handles drag "Freq"
        across and "Amp" upwards. */
    WaveGeneratorGraph* getGraph();
    /** A new graph, owned by the caller, of an oscillator's wave (null draws nothing); its handles are the
        caller's to link. The one place the time and modulation editors get their waveform graphs from. */
    static WaveGeneratorGraph* createWaveGraph (WaveGenerator::Ptr oscillator);
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Renders numSamples values into outputBuffer (audio thread). */
    void buildWaveform (int numSamples);
    /** Moves the phase increment toward the rate "Freq" asks for at the present tempo (audio thread). */
    void calculateAngleDelta();
    /** Puts the phase where the position lies in its measure, when tempo-synced and playing. */
    void syncToPlayCurrentPosition (juce::AudioPlayHead::PositionInfo position);
    /** Advances the phase by numSamples at the oscillator's base rate and returns the wave there. */
    float getValueAfter (int numSamples);
    /** Switches the oscillator's minBLEP band limiting and rebuilds its tables. */
    void setBWLimited (bool shouldBeLimited);

    /** For an owner: renders the next numSamples (at most the block size it was prepared with) and returns
        outputBuffer, which then holds exactly those values. */
    juce::AudioBuffer<float>& runBlock (int numSamples, juce::MidiBuffer& midi);

    /** The amplitude "Amp" asks for, 0 to 1 (the target of the channel gain ramps). */
    float getAmplitudeTarget() const noexcept;

    /** The rate "Freq" asks for, in hertz, at the shared play head's tempo (before clamping). */
    float getRateHz() const noexcept;

    /** Re-reads what the audio thread needs to know of the parameters' units (not the audio thread). */
    void refreshUnits();

    /** For owners that use the wave at full scale: "Amp" becomes a plain factor of 0 to 1, held at 1. */
    void holdAtFullAmplitude();

    /** Applies every parameter to the oscillator's settings, as their change messages would. */
    void applyParametersToOscillator();

    MidiParam& parameter (ParamIndex i) const { return *params.getUnchecked ((int) i); }
    /** The oscillator plays the shape its parameters ask for now: a shape moved without a change message (host
        automation) reaches it through the message thread after a block, and its tables render on their thread. */
    bool isShapeCurrent() const noexcept;
    float getCurrentAngle() const noexcept { return currentAngle; }

    WaveGenerator::Ptr waveGenerator;
    juce::AudioBuffer<float> outputBuffer;
    float currentAngle = 0.0f;
    float lastTempo = 0.0f;
    bool wasPlaying = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> angleDeltaRamp, phaseOffsetRamp;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, 2> channelGainRamps;

private:
    /** Applies the shape parameters when the audio thread found they moved without a change message (a
        host's automation sends none): the tables are rebuilt on the message thread. */
    void pollFromMessageThread() override;
    bool isPolledOnlyWhenWoken() const override { return true; }

    void applyParameter (int index);
    /** Audio thread: asks for the shape to be applied when a shape parameter differs from what was. */
    void checkShapeParameters() noexcept;

    /** The values of "Warp", "Tone", "Tone Depth" and "Pitch Offset" last applied to the oscillator. */
    std::array<std::atomic<float>, 4> appliedShape;
    /** Set by the audio thread when a shape parameter moved; taken by the message thread's poll. */
    std::atomic<bool> shapeChangePending{false};
    juce::SharedResourcePointer<MessageThreadPoller> poller;

    int outputCapacity = 0;

    // Refreshed off the audio thread from the units texts and ranges.
    std::atomic<int> freqUnits{(int) RateUnits::hertz};
    std::atomic<float> freqRangeStart{0.1f}, freqRangeEnd{10.0f};
    std::atomic<bool> ampInDecibels{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenProcessor)
};
