#pragma once

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "support/MessagePump.h"
#include "support/NativeEffects.h"
#include "support/RestoreWaits.h"
#include "support/SignalProbes.h"
#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <memory>
#include <thread>
#include <vector>

namespace synthtest
{
using quintara::test::pumpUntil;

inline void pump (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The synthesizer as the plug-in entry makes it, no job of it running, with no default preset
    to wait for. */
inline std::unique_ptr<QuintaraSynthAP> makeSynth()
{
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    EXPECT_TRUE (pumpUntil ([&] { return ! synth->getLoadSaveThread()->isThreadRunning(); }, 20000));
    synth->loadsDefaultPreset = false;
    return synth;
}

using quintara::test::processUntilRestored;

/** Wave shapes (a new voice's first ones, or ones a change asked for) are rendered on the oscillators'
    own threads, as they are while a host plays in real time: a render faster than real time goes on
    once they are done. */
inline void waitForTables (juce::AudioProcessor& p)
{
    auto* synth = dynamic_cast<QuintaraSynthAP*> (&p);
    if (synth == nullptr)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (7000)); // the built plug-in: no way to look
        return;
    }
    // Generous for a loaded machine; the render then goes on with whatever is there, and the caller's
    // check tells. Current means current twice, 20 ms apart: a render thread that has just published can
    // still be on its way out.
    bool current = false;
    for (int tries = 0; tries < 2400 && ! current; ++tries)
    {
        if (synth->areVoiceTablesCurrent())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            current = synth->areVoiceTablesCurrent();
        }
        if (! current)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    EXPECT_TRUE (current) << "the voices' tables were not rebuilt within two minutes";
}


/** Renders blocks of a processor and keeps channel 0; MIDI events are given per block index. */
struct Render
{
    juce::AudioProcessor& processor;
    int blockSize;
    std::vector<float> left{};
    float peak = 0.0f;
    bool clean = true;

    void blocks (int count, const std::function<void (int, juce::MidiBuffer&)>& midiForBlock = {})
    {
        juce::AudioBuffer<float> b (2, blockSize);
        juce::MidiBuffer m;
        for (int k = 0; k < count; ++k)
        {
            b.clear();
            m.clear();
            if (midiForBlock)
                midiForBlock (k, m);
            processor.processBlock (b, m);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = b.getSample (ch, i);
                    if (! std::isfinite (x) || (x != 0.0f && std::fpclassify (x) == FP_SUBNORMAL))
                        clean = false;
                    peak = juce::jmax (peak, std::abs (x));
                    if (ch == 0)
                        left.push_back (x);
                }
        }
    }

    /** Loudest sample of channel 0 from a position on. */
    float peakFrom (size_t start) const
    {
        float p = 0.0f;
        for (size_t i = start; i < left.size(); ++i)
            p = juce::jmax (p, std::abs (left[i]));
        return p;
    }
};

/** Frequency of the strongest partial of the last 2^order samples. */
inline double dominantFrequency (const std::vector<float>& signal, double sampleRate, int order = 15)
{
    const int n = 1 << order;
    if ((int) signal.size() < n)
        return 0.0;
    return quintara::test::strongestPartialHz (signal.data() + (signal.size() - (size_t) n), n, sampleRate, order);
}

/** The description of one of the system's own effects, as a chain slot takes it. */
inline juce::PluginDescription nativeDescription (const juce::String& label, int type)
{
    return quintara::test::nativeEffectDescription (label, type);
}

/** For a failure message: the first line where the two saved states differ, as XML. */
inline std::string stateDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    auto xmlOf = [] (const juce::MemoryBlock& m)
    {
        auto tree = juce::ValueTree::readFromData (m.getData(), m.getSize());
        auto xml = tree.createXml();
        return xml != nullptr ? juce::StringArray::fromLines (xml->toString()) : juce::StringArray();
    };
    const auto la = xmlOf (a), lb = xmlOf (b);
    for (int i = 0; i < juce::jmax (la.size(), lb.size()); ++i)
        if (la[i] != lb[i])
            return ("line " + juce::String (i) + ":\n  " + la[i] + "\n  " + lb[i]).toStdString();
    return a == b ? "same" : "same XML, different bytes";
}

inline double noteHz (int note)
{
    return juce::MidiMessage::getMidiNoteInHertz (note);
}

inline juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

#ifdef QUINTARA_SYNTH_VST3_PATH
/** The built plug-in, loaded the way a host loads it. */
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltVst3 (double rate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File (QUINTARA_SYNTH_VST3_PATH).getFullPathName());
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}
#endif

/** A host's VST3 state wraps the plug-in's own state ("IComponent", base64) in XML. */
inline juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* c = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (c->getAllSubText());
    return component;
}

/** The processor's own bytes lead the component state; the wrapper appends its private data. */
inline bool leadsWith (const juce::MemoryBlock& component, const juce::MemoryBlock& processorState)
{
    return component.getSize() >= processorState.getSize()
           && std::memcmp (component.getData(), processorState.getData(), processorState.getSize()) == 0;
}

inline juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    juce::MemoryBlock out;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* c = xml->getChildByName ("IComponent"))
        {
            c->deleteAllTextElements();
            c->addTextElement (component.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (*xml, out);
        }
    return out;
}
/** Whether a state's bytes hold a text. */
inline bool stateHolds (const juce::MemoryBlock& state, std::string_view text)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    return std::search (bytes, bytes + state.getSize(), text.begin(), text.end()) != bytes + state.getSize();
}

/** Plays blocks of silence through a new instance of the built plug-in until its default preset has loaded, as its
    first blocks and the message thread load it: a note or a host's setting sent before would be undone by it. The
    preset's name is in the state once its load has begun; the load's job then finishes within a few blocks, so a
    further second is played. False when the preset never came. */
inline bool playUntilDefaultPresetLoaded (juce::AudioProcessor& plugin, int blockSize)
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    const auto played = [&]
    {
        b.clear();
        plugin.processBlock (b, m);
    };
    const bool loaded = pumpUntil (
        [&]
        {
            played();
            return stateHolds (componentStateOf (stateOf (plugin)), "Dizidiraru");
        },
        20000);
    pumpUntil (
        [&]
        {
            played();
            return false;
        },
        1000);
    return loaded;
}
} // namespace synthtest
