#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quintara::test
{
/** The description of one of the system's own effects, as a chain slot's picker loads it. */
inline juce::PluginDescription nativeEffectDescription (const juce::String& label, int type)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = d.fileOrIdentifier = label;
    d.pluginFormatName = "custom";
    d.category = "Native";
    d.uniqueId = type;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}
} // namespace quintara::test
