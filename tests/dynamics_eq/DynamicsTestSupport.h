#pragma once

// Fixtures of the dynamics and equaliser effect tests: effects made by the factory, prepared at a shared rate,
// controlled through the host interface and rendered through the processor base, as in a chain slot.

#include <gtest/gtest.h>

#include "dsp/SignalProbes.h"
#include "host/InternalEffectFactory.h"
#include "host/InternalPlugin.h"
#include "support/RestoreWaits.h"

#include <cmath>
#include <memory>

namespace quintara::test
{
/** True when every sample is finite and none is subnormal. */
inline bool isCleanAudio (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample (c, i);
            if (!std::isfinite (x) || (x != 0.0f && std::fpclassify (x) == FP_SUBNORMAL))
                return false;
        }
    return true;
}

/** An effect of one type, made by the factory in a process running at `rate`, prepared for `block`. */
struct EffectUnderTest
{
    EffectUnderTest (int type, double rateToUse = 48000.0, int blockToUse = 512)
        : rate (rateToUse), block (blockToUse)
    {
        shared->setAudioSetup (rate, block);
        effect.reset (createInternalEffect (type));
        if (effect != nullptr)
            effect->prepareToPlay (rate, block);
    }

    MidiParam& param (int i) { return *effect->getControlParameter (i); }

    /** Moves a parameter as the host does, to a plain value. */
    void set (int i, float plain)
    {
        auto& p = param (i);
        p.setValueNotifyingHost (p.getNormalisableRange().convertTo0to1 (plain));
    }

    /** Runs a signal through the processor in blocks (as the host does, no message pumping) and returns it. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, int blockLength = -1)
    {
        auto output = input;
        const int length = blockLength > 0 ? blockLength : block;
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += length)
        {
            const int n = juce::jmin (length, output.getNumSamples() - start);
            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            effect->processBlock (piece, midi);
        }
        EXPECT_TRUE (isCleanAudio (output));
        return output;
    }

    /** Settles the start-up fades with silence. */
    void settle (int samples = 8192)
    {
        juce::AudioBuffer<float> silence (2, samples);
        silence.clear();
        render (silence);
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock m;
        effect->getStateInformation (m);
        return m;
    }

    juce::SharedResourcePointer<MySharedData> shared;
    double rate;
    int block;
    std::unique_ptr<InternalPlugin> effect;
};

/** Level in dB of a sine of `frequency` in the second half of a one-second render. */
inline double sineGainDb (EffectUnderTest& e, double frequency, float amplitude = 0.25f, int channel = 0)
{
    const int length = (int) e.rate;
    const auto input = makeSine (2, length, frequency, e.rate, amplitude);
    const auto output = e.render (input);
    return toDb (amplitudeAt (output, channel, length / 2, length / 2, frequency, e.rate)
                 / amplitudeAt (input, channel, length / 2, length / 2, frequency, e.rate));
}

/** Restores the state into the processor and waits until the restore was applied. */
inline void restore (EffectUnderTest& e, const juce::MemoryBlock& state)
{
    e.effect->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (processUntilRestored (*e.effect, e.block));
}
} // namespace quintara::test
