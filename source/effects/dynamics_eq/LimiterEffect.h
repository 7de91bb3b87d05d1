#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/Limiter.h"
#include "host/InternalPlugin.h"
#include "ui/LimiterUI.h"

/** The "Limiter" effect (type 16): a SimpleLimiter in a chain slot. Its three parameters are the
    limiter's settings as a user and a host see them ("Threshold" in dB, "Attack" and "Release" in
    ms); the processor's "Enabled" switch is the limiter's on/off. The parameters are the truth: each
    block hands them to the limiter, so automation, modulation and a restored state all reach it. */
class LimiterProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 16;

    enum ParameterIndex
    {
        thresholdIndex = 0,
        attackIndex,
        releaseIndex,
        numParameters
    };

    LimiterProcessor();
    ~LimiterProcessor() override;

    const juce::String getName() const override { return "Limiter"; }
    bool hasEditor() const override { return true; }
    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using InternalPlugin::processBlock;
    juce::Component* createNativeUI() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** Copies the parameters into the limiter (any thread: the limiter's settings are atomics). */
    void applySettings() noexcept;

    SimpleLimiter limiter;

private:
    double rate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterProcessor)
};

/** The Limiter's editor: the limiter's control strip, whose switch, bar and knobs move the
    processor's parameters (and follow them when a host or a restore moves them). */
class LimiterEffectUI : public juce::Component, private juce::ChangeListener
{
public:
    explicit LimiterEffectUI (LimiterProcessor* processor);
    ~LimiterEffectUI() override;

    void resized() override;

    LimiterControl control;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void showParameters();
    /** Sets a parameter from a widget as one gesture, unless it holds that value already. */
    static void setFromWidget (MidiParam* p, double plain);

    LimiterProcessor* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterEffectUI)
};
