#pragma once

// Stored renders of effects: fixed stereo noise run through an effect as a chain slot runs it (its own
// modulators on, through the processor base), at a fixed tempo, and a thinned copy of the output kept as a
// small raw float file. A later build renders again and compares, so that work on an effect's speed is seen
// to leave its sound as it was.

#include "host/InternalEffectFactory.h"
#include "host/InternalPlugin.h"

#include <functional>
#include <memory>
#include <vector>

namespace quintara::fixtures
{
struct RenderSettings
{
    double rate = 96000.0;
    int blockLength = 1024;
    int blocks = 40;
    /** One sample of every this many (of each channel) is kept. */
    int keepEvery = 16;
    /** Blocks run first and not kept (counted in blocks): for an effect that fades into what it loaded. */
    int warmUpBlocks = 0;
    /** The transport runs from the start of a measure (otherwise it stands there). */
    bool playing = false;
};

/** One stored render: an effect type, what is set before it runs (plain values through the host interface,
    or anything else), and the render's length. */
struct RenderCase
{
    const char* name;
    int type;
    std::function<void (InternalPlugin&)> configure;
    RenderSettings settings;
    /** True once whatever the effect builds off the audio thread (an LFO's tables) is in place. */
    std::function<bool (InternalPlugin&)> ready;
};

/** Sets a parameter's plain value as a host does. */
inline void setPlain (InternalPlugin& effect, int index, float plain)
{
    auto* p = effect.params[index];
    p->setValueNotifyingHost (p->getNormalisableRange().convertTo0to1 (plain));
}

/** The kept samples of a render, left and right interleaved. */
inline std::vector<float> render (const RenderCase& c)
{
    const auto& s = c.settings;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (s.rate, s.blockLength);

    // 120 beats a minute in 4/4, stopped or playing from the start: the tempo every render of the case sees.
    struct FixedHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setPpqPosition (ppq);
            info.setTimeInSamples (samples);
            info.setTimeSignature (TimeSignature{4, 4});
            info.setIsPlaying (playing);
            return info;
        }
        double ppq = 0.0;
        juce::int64 samples = 0;
        bool playing = false;
    } head;
    head.playing = s.playing;

    std::unique_ptr<InternalPlugin> effect (createInternalEffect (c.type));
    if (effect == nullptr)
        return {};
    // The effect stands alone: its own play head is its instance's.
    auto& playHead = effect->getInstancePlayHead();
    playHead.updateFromDAW (&head);
    effect->runsOwnModulators = true;
    effect->setNonRealtime (true);
    effect->prepareToPlay (s.rate, s.blockLength);
    if (c.configure)
        c.configure (*effect);
    if (c.ready)
        for (int i = 0; i < 1000 && ! c.ready (*effect); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    std::vector<float> kept;
    juce::AudioBuffer<float> block (2, s.blockLength);
    juce::MidiBuffer midi;
    juce::Random random (51);
    int phase = 0;
    for (int b = 0; b < s.blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < s.blockLength; ++i)
                block.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        if (s.playing)
        {
            head.samples = (juce::int64) b * s.blockLength;
            head.ppq = (double) head.samples / s.rate * 2.0;
            playHead.updateFromDAW (&head);
        }
        effect->processBlock (block, midi);
        if (b < s.warmUpBlocks)
            continue;
        for (; phase < s.blockLength; phase += s.keepEvery)
        {
            kept.push_back (block.getSample (0, phase));
            kept.push_back (block.getSample (1, phase));
        }
        phase -= s.blockLength;
    }
    return kept;
}

inline bool writeRender (const juce::File& file, const std::vector<float>& samples)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream out;
    for (const float x : samples)
        out.writeFloat (x); // little-endian
    return file.replaceWithData (out.getData(), out.getDataSize());
}

inline std::vector<float> readRender (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    juce::MemoryInputStream in (data, false);
    std::vector<float> samples;
    while (in.getNumBytesRemaining() >= 4)
        samples.push_back (in.readFloat());
    return samples;
}
} // namespace quintara::fixtures
