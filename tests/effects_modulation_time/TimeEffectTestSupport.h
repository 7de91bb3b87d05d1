#pragma once

#include <gtest/gtest.h>

#include "effects/modulation_time/Chorus.h"
#include "effects/modulation_time/Delay.h"
#include "effects/modulation_time/Flanger.h"
#include "effects/modulation_time/Reverb.h"
#include "effects/modulation_time/RingMod.h"
#include "effects/modulation_time/Stereoizer.h"
#include "effects/modulation_time/Tremolo.h"
#include "effects/modulation_time/Vibrato.h"
#include "effects/modulation_time/WaveGenProcessor.h"
#include "host/InternalEffectFactory.h"
#include "shared/HostPlayHeadStub.h"
#include "support/MessagePump.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace quintara::test
{
/** The play head of the instance the tests' effects sit in: what a slot hands its effect (makeEffect does). */
inline CustomPlayHead& instancePlayHead()
{
    static CustomPlayHead playHead;
    return playHead;
}

/** The instance's play head set to a position (tempo, meter, playing), as its master does each block. */
inline void setSharedPosition (double ppq, double bpm = 120.0, int numerator = 4, bool playing = true)
{
    HostPlayHeadStub host;
    auto info = HostPlayHeadStub::at (ppq, bpm, numerator);
    info.setIsPlaying (playing);
    host.position = info;
    instancePlayHead().updateFromDAW (&host);
}

/** Waits until the oscillator's renderer has built its tables from the present settings. */
inline bool waitForTables (WaveGenerator& generator, int timeoutMs = 5000)
{
    return pumpUntil ([&generator] { return generator.renderer.isReady(); }, timeoutMs);
}

/** Sets a parameter as a host does: normalised, through the host interface, nothing pumped. */
inline void hostSet (InternalPlugin& p, int index, float normalised)
{
    p.getParameters()[index]->setValueNotifyingHost (normalised);
}

/** Sets a parameter's plain value through the host interface. */
inline void hostSetPlain (InternalPlugin& p, int index, float plain)
{
    auto* param = p.params[index];
    hostSet (p, index, param->getNormalisableRange().convertTo0to1 (plain));
}

/** True when every sample is finite and none is subnormal. */
inline bool isClean (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample (ch, i);
            if (!std::isfinite (x) || (x != 0.0f && std::fpclassify (x) == FP_SUBNORMAL))
                return false;
        }
    return true;
}

/** Runs the whole input through the processor's host interface in blocks of the given lengths (cycled),
    calling between (if given) before each block, and returns the output. */
inline juce::AudioBuffer<float> render (InternalPlugin& p, const juce::AudioBuffer<float>& input,
                                        const std::vector<int>& blockLengths,
                                        const std::function<void (int start)>& between = {})
{
    auto output = input;
    juce::MidiBuffer midi;
    size_t k = 0;
    for (int start = 0; start < output.getNumSamples();)
    {
        const int n = juce::jmin (blockLengths[k++ % blockLengths.size()], output.getNumSamples() - start);
        if (between)
            between (start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        p.processBlock (block, midi);
        if (! isClean (block))
            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (block.getSample (c, i)) || (block.getSample (c, i) != 0.0f && std::fpclassify (block.getSample (c, i)) == FP_SUBNORMAL))
                    {
                        ADD_FAILURE() << "block at " << start << " channel " << c << " sample " << i << " is " << block.getSample (c, i);
                        c = 99;
                        break;
                    }
        start += n;
    }
    EXPECT_TRUE (isClean (output));
    return output;
}

inline juce::AudioBuffer<float> constant (int length, float value, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, length);
    return b;
}

inline juce::AudioBuffer<float> sine (int length, double hz, double rate, float amplitude = 0.5f, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return b;
}

inline juce::AudioBuffer<float> noise (int length, int seed, int channels = 2, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (channels, length);
    juce::Random random (seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

inline juce::MemoryBlock stateOf (InternalPlugin& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

/** The processors an effect holds that restore states of their own (on their own load-save threads). */
inline std::vector<InternalPlugin*> restoringMembersOf (InternalPlugin& p)
{
    if (auto* e = dynamic_cast<DelayProcessor*> (&p))
        return {&e->lines[0]->filter, &e->lines[1]->filter};
    if (auto* e = dynamic_cast<ReverbProcessor*> (&p))
        return {&e->filter};
    if (auto* e = dynamic_cast<RingModProcessor*> (&p))
        return {&e->carrier};
    return {};
}

/** Waits until every restore asked of the processor, and of the members it handed states to, has been
    applied. */
inline bool waitForRestore (InternalPlugin& p, int timeoutMs = 5000)
{
    auto settled = [] (InternalPlugin& q) { return !q.isRestorePending() && !q.getLoadSaveThread()->isThreadRunning(); };
    return pumpUntil (
        [&]
        {
            if (!settled (p))
                return false;
            for (auto* member : restoringMembersOf (p))
                if (!settled (*member))
                    return false;
            return true;
        },
        timeoutMs);
}

/** The LFO of an effect, for the effects that hold one. */
inline WaveGenProcessor* lfoOf (InternalPlugin& p)
{
    if (auto* e = dynamic_cast<TremoloProcessor*> (&p))
        return &e->lfo;
    if (auto* e = dynamic_cast<VibratoProcessor*> (&p))
        return &e->lfo;
    if (auto* e = dynamic_cast<ChorusProcessor*> (&p))
        return &e->lfo;
    if (auto* e = dynamic_cast<FlangerProcessor*> (&p))
        return &e->lfo;
    if (auto* e = dynamic_cast<RingModProcessor*> (&p))
        return &e->carrier;
    return nullptr;
}

/** A new effect of a type number from the factory, prepared, its LFO's tables built. */
inline std::unique_ptr<InternalPlugin> makeEffect (int type, double rate, int block)
{
    std::unique_ptr<InternalPlugin> p (createInternalEffect (type));
    if (p == nullptr)
        return p;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, block);
    p->setPlayHead (&instancePlayHead());
    p->prepareToPlay (rate, block);
    if (auto* lfo = lfoOf (*p))
    {
        EXPECT_TRUE (waitForTables (*lfo->waveGenerator));
    }
    if (auto* ring = dynamic_cast<RingModProcessor*> (p.get()))
    {
        EXPECT_TRUE (waitForTables (*ring->flanger.lfo.waveGenerator));
        EXPECT_TRUE (waitForTables (*ring->chorus.lfo.waveGenerator));
    }
    return p;
}

constexpr int effectTypes[] = {TremoloProcessor::typeNumber, VibratoProcessor::typeNumber, ChorusProcessor::typeNumber,
                               FlangerProcessor::typeNumber,  StereoizerProcessor::typeNumber, DelayProcessor::typeNumber,
                               ReverbProcessor::typeNumber,   RingModProcessor::typeNumber};
} // namespace quintara::test
