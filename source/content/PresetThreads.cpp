#include "content/PresetThreads.h"

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin* ownerToUse)
    : juce::Thread ("Preset Search")
    , owner (ownerToUse)
{
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    stopThread (3000);
}

void InternalPlugin::PresetSearcher::run()
{
    juce::StringArray found;
    for (auto& name : owner->getPresetList())
    {
        if (threadShouldExit())
            return;
        if (searchText.isEmpty() || name.containsIgnoreCase (searchText))
            found.add (name);
    }
    results = found;
}

InternalPlugin::Preset_Scanner::Preset_Scanner (InternalPlugin* ownerToUse)
    : juce::Thread ("VM Content RESCANNER")
    , owner (ownerToUse)
{
}

InternalPlugin::Preset_Scanner::~Preset_Scanner()
{
    stopThread (10000);
}

void InternalPlugin::Preset_Scanner::run()
{
    presetsFound = owner->getPresetList().size();
}
