#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The known plug-in a saved identifier names; a native effect also under a label it had before (its type
    number, the identifier's last field, still names it). Null when there is none. */
std::unique_ptr<juce::PluginDescription> findPluginForIdentifier (const juce::KnownPluginList& list,
                                                                 const juce::String& identifier);
