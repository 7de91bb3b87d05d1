#pragma once

#include "dsp/LockFreeQueue.h"
#include "effects/modulation_time/ModulatedDelayLine.h"
#include "effects/modulation_time/WaveGenProcessor.h"

/** The flanger (type 8, "Flanger"): the input read back 2000 samples plus an LFO-swept distance (0 to
    "Depth") later, widened or narrowed by a mid/side "Spread", fed back into the input after one
    sixteenth of a measure by "Feedback", and mixed half and half with the input. Every tenth wet sample
    goes to two scope queues for the editor's goniometer. "Mix" is the framework's dry/wet. */
class FlangerProcessor : public InternalPlugin, public ModulatedDelayLine
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 8;
    /** The fixed part of the distance between the heads, in samples. */
    static constexpr float baseDelaySamples = 2000.0f;
    /** The longest measure the feedback line follows, in seconds (a slower tempo gets this). */
    static constexpr double longestMeasureSeconds = 10.0;

    enum ParamIndex
    {
        mixIndex = 0,
        depthIndex,
        feedbackIndexParam,
        freqIndex,
        warpIndex,
        phaseIndex,
        toneIndex,
        spreadIndex
    };

    FlangerProcessor();
    ~FlangerProcessor() override;

    const juce::String getName() const override { return "Flanger"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** One measure in samples at the processor's rate and the shared play head's tempo and meter, at
        most longestMeasureSeconds long. */
    int getMeasureLengthSamples() const noexcept;
    /** The feedback period: the length of the feedback line in use. */
    int getFeedbackLength() const noexcept { return feedbackLength; }

    float lastFeedbackGain = 0.0f;
    int feedbackIndex = 0;
    juce::AudioBuffer<float> feedbackBuffer;
    LockFreeQueue::Ptr scopeQueueLeft, scopeQueueRight;
    int scopePhase = 0;
    WaveGenProcessor lfo;

private:
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void setFeedbackRange();

    /** The feedback line's length in use; the buffer holds room for the longest measure. */
    int feedbackLength = 512;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerProcessor)
};
