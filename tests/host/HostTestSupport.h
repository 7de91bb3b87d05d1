#pragma once

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "shared/MySharedData.h"
#include "support/MessagePump.h"

#include <cmath>
#include <memory>

namespace hosttest
{
inline void pumpMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

using quintara::test::pumpUntil;

/** The test VST3 built beside the tests ("Quintara Test Gain": halves its input by default). */
inline juce::File testPluginFile()
{
    return juce::File (QUINTARA_TEST_VST3_PATH);
}

/** Its description as a scan finds it. */
inline juce::PluginDescription testPluginDescription()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, testPluginFile().getFullPathName());
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

/** Puts the test VST3 in the process's known plug-in list and returns its description. */
inline juce::PluginDescription addTestPluginToKnownList (MySharedData& shared)
{
    auto d = testPluginDescription();
    if (d.name.isNotEmpty())
        shared.knownPluginList.addType (d);
    return d;
}

/** A stereo block of a slow sine with a distinct right channel. */
inline juce::AudioBuffer<float> makeSignal (int numSamples, int channels = 2, int offset = 0)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (0.5f - 0.2f * (float) ch) * std::sin (0.01f * (float) (i + offset) + (float) ch));
    return b;
}

inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start = 0,
                            int length = -1)
{
    if (length < 0)
        length = a.getNumSamples() - start;
    float worst = 0.0f;
    for (int ch = 0; ch < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = start; i < start + length; ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const auto v = b.getSample (ch, i);
            if (!std::isfinite (v) || (v != 0.0f && std::abs (v) < std::numeric_limits<float>::min()))
                return false;
        }
    return true;
}
} // namespace hosttest
