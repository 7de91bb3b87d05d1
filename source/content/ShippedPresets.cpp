#include "content/ShippedPresets.h"

#include "content/PresetFiles.h"
#include "shared/SafeFiles.h"
#include "shared/globals.h"

#include <ShippedPresetData.h>

#include <map>
#include <mutex>

namespace ShippedPresets
{
namespace
{
struct Shipped
{
    juce::String processor, name;
    const char* data = nullptr;
    int size = 0;
};

/** The built-in files, read once: each names its processor and its preset itself. */
const std::vector<Shipped>& builtIn()
{
    static const std::vector<Shipped> all = [] {
        std::vector<Shipped> found;
        for (int i = 0; i < ShippedPresetData::namedResourceListSize; ++i)
        {
            int size = 0;
            const auto* data = ShippedPresetData::getNamedResource (ShippedPresetData::namedResourceList[i], size);
            if (data == nullptr || size <= 0)
                continue;
            auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
            if (xml == nullptr)
                continue;
            Shipped s{xml->getStringAttribute ("product_name"), xml->getStringAttribute ("name"), data, size};
            if (s.processor.isNotEmpty() && s.name.isNotEmpty())
                found.push_back (s);
        }
        return found;
    }();
    return all;
}

juce::File fileOf (const Shipped& s)
{
    return PresetFiles::processorFolder (root(), s.processor).getChildFile (packName).getChildFile (PresetFiles::fileNameFor (s.name));
}

/** Writes the file unless it already holds the built-in bytes. Serialised: the message thread and the
    preset searchers of several processors may ask at once. Not synced to the disk: an effect's first load asks for
    its presets on the message thread, and a file lost to a power cut is written again when it is next asked for. */
bool install (const Shipped& s)
{
    static std::mutex writing;
    const std::lock_guard<std::mutex> lock (writing);

    const auto file = fileOf (s);
    if (file.existsAsFile() && file.getSize() == (juce::int64) s.size)
    {
        juce::MemoryBlock held;
        if (file.loadFileAsData (held) && held.matches (s.data, (size_t) s.size))
            return true;
    }
    return SafeFiles::replaceFileAtomically (file, s.data, (size_t) s.size, SafeFiles::SyncToDisk::no);
}
} // namespace

juce::File root()
{
    return userRootFolder.getChildFile ("Shipped Presets");
}

juce::File processorFolder (const juce::String& processorName)
{
    for (const auto& s : builtIn())
        if (s.processor == processorName)
            install (s);
    return PresetFiles::processorFolder (root(), processorName);
}

juce::File fileFor (const juce::String& processorName, const juce::String& properName)
{
    for (const auto& s : builtIn())
        if (s.processor == processorName && s.name == properName)
            return install (s) ? fileOf (s) : juce::File();
    return {};
}

juce::StringArray namesFor (const juce::String& processorName)
{
    juce::StringArray names;
    for (const auto& s : builtIn())
        if (s.processor == processorName)
            names.add (s.name);
    return names;
}

juce::Array<juce::ValueTree> recordsFor (const juce::String& processorName)
{
    juce::Array<juce::ValueTree> records;
    for (const auto& s : builtIn())
    {
        if (s.processor != processorName || ! install (s))
            continue;
        auto xml = juce::parseXML (juce::String::fromUTF8 (s.data, s.size));
        if (xml == nullptr)
            continue;
        auto record = juce::ValueTree::fromXml (*xml);
        record.removeProperty ("state", nullptr);
        record.setProperty ("pack", packName, nullptr);
        record.setProperty ("path", fileOf (s).getFullPathName(), nullptr);
        records.add (record);
    }
    return records;
}

bool isShipped (const juce::File& file)
{
    return file.isAChildOf (root());
}
} // namespace ShippedPresets
