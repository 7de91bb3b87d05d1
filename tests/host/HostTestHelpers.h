#pragma once

#include <gtest/gtest.h>

#include "host/InternalPlugin.h"
#include "support/MessagePump.h"
#include "support/RestoreWaits.h"

#include <cmath>
#include <functional>

namespace quintara::test
{
/** A small effect on the processor base: two parameters, and processing that scales the work
    buffer by "Drive" so that the dry and processed paths can be told apart. */
class TestProcessor : public InternalPlugin
{
public:
    explicit TestProcessor (bool instrument = false)
        : InternalPlugin (instrument ? BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true)
                                     : BusesProperties()
                                           .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                           .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        pluginType = 77;
        drive = new MidiParam ("Drive", juce::NormalisableRange<float> (0.0f, 1.0f));
        drive->setParamValue (0.5f);
        steps = new MidiParam ("Steps", juce::NormalisableRange<float> (0.0f, 1.0f));
        steps->setMaxRange (0.0f, 8.0f);
        steps->getParam()->integerSteps = true;
        steps->setParamValue (2.0f);
        params.add (drive);
        params.add (steps);
        initParams();
    }

    const juce::String getName() const override { return "Test Proc"; }

    void prepareToPlay_internal (double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
    }

    void processBlock_internal (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        ++internalBlocks;
        b.applyGain (drive->getParamValue());
        if (duringBlock)
            duringBlock(); // what another thread might do while a block runs
    }

    void loadScene (juce::ValueTree tree) override { loadedScenes += tree.isValid() ? 1 : 0; }

    MidiParam* drive = nullptr;
    MidiParam* steps = nullptr;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    std::atomic<int> internalBlocks{0};
    std::atomic<int> loadedScenes{0};
    std::function<void()> duringBlock;
};

inline void pump (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Waits until every requested restore of the processor has been applied. */
inline bool waitForRestore (InternalPlugin& p, int timeoutMs = 5000)
{
    return pumpUntil ([&p] { return ! p.isRestorePending() && ! p.getLoadSaveThread()->isThreadRunning(); }, timeoutMs);
}


/** Makes the processor a master (no job running, no default preset) and prepares it. */
inline void prepareAsMaster (InternalPlugin& p, double rate, int block, int oversampling = 1)
{
    p.oversamplingFactor = oversampling;
    p.setAsMasterProcessor (true);
    EXPECT_TRUE (waitForRestore (p));
    p.loadsDefaultPreset = false;
    p.prepareToPlay (rate, block);
}

/** True when every sample is finite and none is subnormal. */
inline bool isCleanAudio (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample (ch, i);
            if (! std::isfinite (x) || (x != 0.0f && std::fpclassify (x) == FP_SUBNORMAL))
                return false;
        }
    return true;
}

inline void fillSine (juce::AudioBuffer<float>& b, float amplitude = 0.5f, double phaseStart = 0.0)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, amplitude * (float) std::sin (0.05 * (phaseStart + i)));
}

inline juce::MemoryBlock stateOf (InternalPlugin& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}
/** Writes a preset file of the processor's current state into the user "Presets" folder. */
inline bool writePresetFile (InternalPlugin& p, const juce::String& name)
{
    const auto state = stateOf (p);
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", name, nullptr);
    preset.setProperty ("state", juce::String::toHexString (state.getData(), (int) state.getSize(), 0), nullptr);
    auto file = userPresetsFolder.getChildFile (p.getName() + "/Factory").getChildFile (name + ".fx");
    file.getParentDirectory().createDirectory();
    return preset.createXml()->writeTo (file);
}
} // namespace quintara::test
