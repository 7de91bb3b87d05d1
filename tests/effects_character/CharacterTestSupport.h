#pragma once

#include <gtest/gtest.h>

#include "host/HostTestHelpers.h"
#include "host/InternalEffectFactory.h"
#include "shared/HostPlayHeadStub.h"
#include "support/MessagePump.h"
#include "support/RestoreWaits.h"

#include <cmath>
#include <functional>
#include <memory>

namespace quintara::test
{
/** A character effect made by the factory, its own play head given, prepared for offline rendering
    as a chain slot runs it (its own modulators on). */
template <typename Processor>
struct EffectRig
{
    explicit EffectRig (double sampleRate = 44100.0, int blockSize = 512, double bpm = 120.0, int numerator = 4)
        : rate (sampleRate), block (blockSize)
    {
        sharedData->setAudioSetup (rate, block);
        playHead.position = HostPlayHeadStub::at (0.0, bpm, numerator);
        effect.reset (dynamic_cast<Processor*> (createInternalEffect (Processor::typeNumber)));
        EXPECT_NE (effect, nullptr);
        effect->runsOwnModulators = true;
        effect->setPlayHead (&playHead);
        effect->prepareToPlay (rate, block);
    }

    Processor& operator*() { return *effect; }
    Processor* operator->() { return effect.get(); }
    MidiParam& param (int i) { return *effect->getControlParameter (i); }

    /** Sets a parameter as the host does (plain value converted to its normalised position). */
    void set (int i, float plain)
    {
        auto& p = param (i);
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    /** Renders the input in blocks, the play head moving on with the audio; a hook runs before
        each block. Every rendered sample must be clean. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input,
                                     std::function<void (int)> beforeBlock = {})
    {
        auto output = input;
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += block)
        {
            const int n = juce::jmin (block, output.getNumSamples() - start);
            if (beforeBlock)
                beforeBlock (start);
            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            effect->processBlock (piece, midi);
            advance (n);
        }
        EXPECT_TRUE (isCleanAudio (output));
        return output;
    }

    void advance (int n)
    {
        auto& pos = *playHead.position;
        const double bpm = pos.getBpm().orFallback (120.0);
        if (const auto ppq = pos.getPpqPosition())
            pos.setPpqPosition (*ppq + n / rate * bpm / 60.0);
    }

    double rate;
    int block;
    HostPlayHeadStub playHead;
    juce::SharedResourcePointer<MySharedData> sharedData;
    std::unique_ptr<Processor> effect;
};

inline juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    return b;
}

inline juce::AudioBuffer<float> sine (int length, double frequency, double rate, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
    {
        const float x = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
        b.setSample (0, i, x);
        b.setSample (1, i, x);
    }
    return b;
}

/** RMS of channel 0 over [start, start + length), in dB (-200 for silence). */
inline double rmsDb (const juce::AudioBuffer<float>& b, int start, int length, int channel = 0)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) b.getSample (channel, i) * b.getSample (channel, i);
    const double rms = std::sqrt (sum / juce::jmax (1, length));
    return rms > 0.0 ? 20.0 * std::log10 (rms) : -200.0;
}

} // namespace quintara::test
