#pragma once

#include <gtest/gtest.h>

#include "dsp/SignalProbes.h"
#include "host/HostTestHelpers.h"
#include "host/InternalEffectFactory.h"

#include <memory>

namespace quintara::test
{
/** An effect of the factory, prepared as a chain slot prepares it, in a process running at that rate. */
struct PreparedEffect
{
    PreparedEffect (int type, double rateToUse, int blockToUse)
        : rate (rateToUse)
        , block (blockToUse)
    {
        shared->setAudioSetup (rate, block);
        effect.reset (createInternalEffect (type));
        if (effect != nullptr)
            effect->prepareToPlay (rate, block);
    }

    /** Sets a parameter where the host sets it: its normalised value, through the host interface. */
    void setHostValue (int index, float normalised) { effect->getParameters()[index]->setValueNotifyingHost (normalised); }

    /** Sets a parameter's plain value through the host interface. */
    void setPlain (int index, float plain)
    {
        auto* p = effect->params[index];
        setHostValue (index, p->getNormalisableRange().convertTo0to1 (plain));
    }

    /** Runs the input through the effect block by block (no message pumping) and returns the output. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
    {
        auto output = input;
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += block)
        {
            const int n = juce::jmin (block, output.getNumSamples() - start);
            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            effect->processBlock (piece, midi);
        }
        return output;
    }

    /** Output level relative to input level in dB of a steady sine, measured over the second half. */
    double gainDbAt (double frequency, float amplitude = 0.25f, double seconds = 0.5)
    {
        const int length = (int) (rate * seconds);
        const auto input = makeSine (2, length, frequency, rate, amplitude);
        const auto output = run (input);
        EXPECT_TRUE (isCleanAudio (output));
        return toDb (amplitudeAt (output, 0, length / 2, length / 2, frequency, rate)
                     / amplitudeAt (input, 0, length / 2, length / 2, frequency, rate));
    }

    juce::SharedResourcePointer<MySharedData> shared;
    double rate;
    int block;
    std::unique_ptr<InternalPlugin> effect;
};

inline juce::ValueTree readTree (const juce::MemoryBlock& m)
{
    return juce::ValueTree::readFromData (m.getData(), m.getSize());
}
} // namespace quintara::test
