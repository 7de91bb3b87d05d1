#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "shared/MySharedData.h"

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

/** The picker's native entries, as the effect menu lists them. */
inline juce::Array<juce::PluginDescription> pickerEntries (MySharedData& shared)
{
    juce::Array<juce::PluginDescription> natives;
    for (const auto& d : shared.getEffectsList())
        if (d.category == "Native")
            natives.add (d);
    return natives;
}

/** The picker's entry of one effect type (an empty description when there is none). */
inline juce::PluginDescription pickerEntry (MySharedData& shared, int type)
{
    for (const auto& d : pickerEntries (shared))
        if (d.uniqueId == type)
            return d;
    return {};
}
} // namespace quintara::test
