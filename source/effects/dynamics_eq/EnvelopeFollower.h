#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

#include "dsp/LockFreeQueue.h"
#include "host/InternalPlugin.h"
#include "modulation/ADSRMod.h"

/**
    The envelope follower (internal effect type 1, "Envelope Follower"): every block it measures the input level
    and drives an ADSR envelope with it, started when the level rises above "Threshold" and released when it
    falls below. The audio passes unchanged; what the effect adds is the envelope and its controls, which are
    second handles on the envelope's own parameters.

    Threads: the audio thread alone drives the envelope; levels and envelope values are atomics the editor reads.
*/
class EnvFollowerProcessor : public InternalPlugin
{
public:
    static constexpr int internalType = 1;

    enum ParamIndex
    {
        modeIndex = 0,
        thresholdIndex,
        attackIndex,
        decayIndex,
        sustainIndex,
        releaseIndex,
        attackSlopeIndex,
        releaseSlopeIndex,
        numParameters
    };

    EnvFollowerProcessor();
    ~EnvFollowerProcessor() override;

    const juce::String getName() const override { return "Envelope Follower"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }

    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void parameterValueChanged (int index, float value) override;
    juce::Component* createNativeUI() override;
    /** The envelope view; owned by the caller. */
    juce::Component* getGraph();
    void loadScene (juce::ValueTree) override {}
    void saveScene (juce::ValueTree) override {}

    /** RMS of channels 0 and 1 of the last block. */
    std::atomic<float> levels[2]{{0.0f}, {0.0f}};
    /** The envelope after the last block, and after the block before it (0 to 1). */
    std::atomic<float> envelopeValue{0.0f}, previousEnvelopeValue{0.0f};
    LockFreeQueue::Ptr levelHistory, envelopeHistory;
    ADSRMod envelope;

private:
    /** Re-reads the envelope's stages on the message thread after a change that came from elsewhere. */
    struct EnvelopeRefresher : public juce::AsyncUpdater
    {
        explicit EnvelopeRefresher (ADSRMod& e)
            : envelope (e)
        {
        }
        void handleAsyncUpdate() override { envelope.refreshAllParams(); }
        ADSRMod& envelope;
    };

    EnvelopeRefresher envelopeRefresher{envelope};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerProcessor)
};
