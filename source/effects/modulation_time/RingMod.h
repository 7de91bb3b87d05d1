#pragma once

#include "dsp/LockFreeQueue.h"
#include "effects/modulation_time/Chorus.h"
#include "effects/modulation_time/Flanger.h"
#include "effects/modulation_time/Stereoizer.h"
#include "effects/modulation_time/WaveGenProcessor.h"

/** The ring modulator (type 35, "RingMod"): the input times a tempo-synced, band-limited stereo sine carrier
    (out = 2 × in × carrier), optionally passed through a flanger and then a chorus; the carrier itself can be
    widened by a stereo widener before the multiplication. The members are whole processors run through
    the framework; a member whose "Enabled" is 0 is skipped and costs nothing. The twenty parameters are
    second handles on the values of the ring modulator's own and its members' parameters.

    Every sixteenth sample, the left carrier plus the left output goes to `scopeQueue` for the editor.

    In the scene the carrier keeps its whole state in its own child ("LFO"), and the flanger's and the
    chorus's LFO settings are kept in children of their own ("Flanger", "Chorus"); a scene that has only the
    one shared LFO child of older versions gives it to both. */
class RingModProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 35;
    static constexpr int scopeStep = 16;

    enum ParamIndex
    {
        enabledIndex = 0,
        mixIndex,
        freqIndex,
        warpIndex,
        phaseIndex,
        toneIndex,
        toneDepthIndex,
        flangerEnableIndex,
        flangerMixIndex,
        flangerFreqIndex,
        flangerFeedbackIndex,
        chorusEnableIndex,
        chorusMixIndex,
        chorusFreqIndex,
        chorusDepthIndex,
        stereoEnableIndex,
        stereoMixIndex,
        stereoWidthIndex,
        stereoMinIndex,
        stereoMaxIndex,
        numParams
    };

    RingModProcessor();
    ~RingModProcessor() override;

    const juce::String getName() const override { return "RingMod"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    bool isLoading() override;
    bool isRestoringItself() override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** Moves of "Stereo Min" and "Stereo Max" reach the widener as its own controls' would, so that it
        keeps its band in order whichever handle the host moved. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    MidiParam& parameter (int index) const { return *params.getUnchecked (index); }

    WaveGenProcessor carrier;
    /** Where in the next block the first sample for the scope lies, 0 to 15. */
    int scopePhase = 0;
    StereoizerProcessor stereoizer;
    FlangerProcessor flanger;
    ChorusProcessor chorus;
    juce::AudioBuffer<float> carrierBuffer;
    /** The ring-modulated signal (the framework's own work buffer is hidden by design: it is not used here). */
    juce::AudioBuffer<float> workBuffer;
    LockFreeQueue::Ptr scopeQueue;

private:
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    int blockCapacity = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RingModProcessor)
};
