#pragma once

#include "host/InternalPlugin.h"

/** Searches the processor's presets in the local library on its own thread. Started by the preset
    browser; idle otherwise. */
class InternalPlugin::PresetSearcher : public juce::Thread
{
public:
    explicit PresetSearcher (InternalPlugin* ownerToUse);
    ~PresetSearcher() override;

    void run() override;

    /** Search text and the names found by the last run (read after the thread ends). */
    juce::String searchText;
    juce::StringArray results;

private:
    InternalPlugin* owner;
    JUCE_DECLARE_NON_COPYABLE (PresetSearcher)
};

/** Maintenance of the processor's preset folders at background priority. */
class InternalPlugin::Preset_Scanner : public juce::Thread
{
public:
    explicit Preset_Scanner (InternalPlugin* ownerToUse);
    ~Preset_Scanner() override;

    void run() override;

    int mode = 0;
    /** Number of preset files the last run found. */
    std::atomic<int> presetsFound{0};

private:
    InternalPlugin* owner;
    JUCE_DECLARE_NON_COPYABLE (Preset_Scanner)
};
