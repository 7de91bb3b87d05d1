#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "shared/ParameterReferencer.h"

/** The base of every processor of the system: a plug-in instance that owns its parameter array
    and registers it with the host in array order, so host parameter i is array handle i.

    This is the part of the base that parameters and MIDI learn rely on; block processing,
    modulators, oversampling, state and the effects chain build on it. */
class InternalPlugin : public juce::AudioPluginInstance,
                       public ObjectWithParamArray,
                       public juce::AudioProcessorParameter::Listener
{
public:
    /** Host type number of the host that needs deferred gestures (the host whose name starts with
        "Bitwig"). */
    static constexpr int deferredGestureHostType = juce::PluginHostType::BitwigStudio;

    InternalPlugin();
    ~InternalPlugin() override;

    /** Registers every handle of the array that is not yet a host parameter, in array order, and
        listens to it. A registered handle stays in the array but is deleted by the host's parameter
        list, so it must not be removed from the array afterwards. */
    void initParams();
    /** The master is the processor the host talks to; its parameters accept modulation. */
    void setAsMasterProcessor (bool shouldBeMaster);
    bool isMasterProcessor() const noexcept { return isMaster; }

    /** Called after the focused processor of the process changed; does nothing by default. */
    virtual void globalFocusChanged() {}

    /** Clears DawSupportsSyncAutomation inside hosts that need deferred gestures, then hands over
        to the subclass. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    virtual void prepareToPlay_internal (double, int) {}
    /** Applies the host rule for deferred gestures to a host type number. */
    static void updateSyncAutomationForHost (int hostType);

    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioPluginInstance::processBlock;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool) override {}

    const juce::String getName() const override { return "Internal Plugin"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    void fillInPluginDescription (juce::PluginDescription& d) const override;

private:
    bool isMaster = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
