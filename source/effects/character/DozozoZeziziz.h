#pragma once

#include "effects/character/MeasureStorage.h"
#include "effects/character/ProbabilitySequencer.h"
#include "host/InternalPlugin.h"
#include "modulation/ADSRMod.h"
#include "synth/AutoFilter.h"

/**
    "Dozozo Zeziziz" (type 11): records its input into a ring two measures long while the host
    plays, and on each sixteenth whose step draw fires, loops a "Length" stretch of the recording
    "Repeats" times, each pass "Decay" dB quieter, maybe reversed, maybe pitched, the speed gliding
    back to normal by "Pitch Ramp". The glitch runs through a band-pass filter swept by the
    processor's LFO, an envelope and a wet gain-and-pan stage, and is added to the dry stage.

    Threads: all processing on the audio thread. The recording's storage grows on the message
    thread only (MeasureStorage); the loop bounds, read position and recording length are
    published as atomics for the editor.
*/
class GlitchProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 11;

    enum ParamIndex
    {
        enabledIndex = 0,
        dryIndex,
        wetIndex,
        lengthIndex,
        repeatsIndex,
        decayIndex,
        panIndex,
        reverseChanceIndex,
        pitchChanceIndex,
        pitchShiftIndex,
        pitchRampIndex,
        filterFirstIndex,
        filterFreqIndex = filterFirstIndex + AutoFilterProcessor::freqIndex,
        adsrAttackIndex = filterFirstIndex + 9,
        adsrDecayIndex,
        adsrSustainIndex,
        adsrReleaseIndex,
        numParams
    };

    GlitchProcessor();
    ~GlitchProcessor() override;

    const juce::String getName() const override { return "Dozozo Zeziziz"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    juce::Component* createNativeUI() override;
    double getTailLengthSeconds() const override;

    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** Starts a glitch when the recording head has entered a new sixteenth and its draw fires. */
    void checkBoundaryTrigger();
    /** Where the read head is within a measure, 0..1 (for the editor). */
    float getPlayPosPercent() const;

    /** Samples the recording holds now (two measures once a block has run). */
    int getRecordLength() const noexcept { return recordLength.load (std::memory_order_acquire); }

    int loopStart = 0;
    int loopEnd = 0;
    int repeatCount = 0;
    AutoFilterProcessor filter;
    ADSRMod envelope;
    juce::Random glitchRandom;
    AudioNode dryNode{""};
    ProbabilitySequencer sequencer;
    juce::AudioBuffer<float> wetBuffer{2, 512};
    int writeIndex = 0;
    /** The recording's storage (two channels); `recordBuffer` is the view of its current length. */
    MeasureStorage recordStorage{2};
    juce::AudioBuffer<float> recordBuffer;
    AudioNode wetNode{""};
    double readPosition = 0.0;
    int lastStep = 0;
    float rate = 1.0f;
    float targetRate = 1.0f;
    float decayGain = 1.0f;

    // What the editor reads, as the last block left it.
    std::atomic<int> recordLength{0}, shownLoopStart{0}, shownLoopEnd{0}, shownMeasureLength{0};
    std::atomic<float> shownReadPosition{0.0f};

private:
    void applyParameterShapes();
    void renderGlitch (int numSamples, int measureLength);

    int measureLength = 0;
    double blockRate = 44100.0;
    juce::MidiBuffer filterMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlitchProcessor)
};
