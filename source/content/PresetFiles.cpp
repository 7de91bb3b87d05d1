/*
 * Finds, reads, converts and retires preset files, keeping no state between calls. A lookup turns
 * a processor name and a preset name into a folder and a file name, then tries the per-user tree,
 * the shared tree and the built-in copy in that order. Reading passes the text through a parser
 * with a nesting limit, and a pair of converters turns state text into bytes and back.
 */
#include "content/PresetFiles.h"

#include "content/ShippedPresets.h"

#include "shared/SafeFiles.h"
#include "shared/globals.h"
#include "web/API_Adaptor.h"

namespace PresetFiles
{
namespace
{
juce::File newestMatch (const juce::File& folder, const juce::String& fileName)
{
    if (fileName.isEmpty() || ! folder.isDirectory())
        return {};

    juce::File newest;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::yes))
    {
        const auto& file = entry.getFile();
        // The pattern only narrows by extension; this comparison picks the preset, wherever below
        // the folder it lies.
        if (file.getFileName() != fileName)
            continue;
        // Among equal times the first one found stays.
        if (newest == juce::File() || file.getLastModificationTime() > newest.getLastModificationTime())
            newest = file;
    }
    return newest;
}

int hexValue (juce::juce_wchar c)
{
    if (c >= '0' && c <= '9')
        return (int) (c - '0');
    if (c >= 'a' && c <= 'f')
        return (int) (c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return (int) (c - 'A') + 10;
    return -1;
}
} // namespace

juce::File processorFolder (const juce::File& presetsRoot, const juce::String& processorName)
{
    // An empty safe name gives the root itself, so a search from there covers every processor's
    // folder.
    const auto name = getSafeFileName (processorName);
    return name.isEmpty() ? presetsRoot : presetsRoot.getChildFile (name);
}

juce::File userProcessorFolder (const juce::String& processorName)
{
    return processorFolder (userPresetsFolder.get(), processorName);
}

juce::File sharedProcessorFolder (const juce::String& processorName)
{
    return processorFolder (sharedPresetsFolder.get(), processorName);
}

juce::String fileNameFor (const juce::String& properName)
{
    // Tested before the suffix goes on, because ".fx" alone would no longer look empty.
    return properName.isEmpty() ? juce::String() : getSafeFileName (properName + ".fx");
}

juce::File findPresetFile (const juce::String& processorName, const juce::String& properName)
{
    const auto fileName = fileNameFor (properName);
    // A per-user copy wins even over a newer shared one, as times are compared within one tree
    // only.
    if (auto mine = newestMatch (userProcessorFolder (processorName), fileName); mine != juce::File())
        return mine;
    if (auto shared = newestMatch (sharedProcessorFolder (processorName), fileName); shared != juce::File())
        return shared;
    // Last, the copy built into the plug-in: a default preset is there with nothing downloaded.
    return ShippedPresets::fileFor (processorName, properName);
}

bool hasRootElement (const juce::File& file)
{
    return file.existsAsFile() && SafeFiles::parseXml (file.loadFileAsString(), maxElementDepth) != nullptr;
}

std::unique_ptr<juce::XmlElement> parsePresetXml (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    auto xml = SafeFiles::parseXml (file.loadFileAsString(), maxElementDepth);
    if (xml == nullptr || xml->getNumAttributes() == 0)
        return {};
    return xml;
}

juce::MemoryBlock decodeState (const juce::String& hex)
{
    juce::MemoryOutputStream out ((size_t) hex.length() / 2);
    int high = -1;
    for (auto p = hex.getCharPointer(); ! p.isEmpty();)
    {
        const int v = hexValue (p.getAndAdvance());
        // Skipping keeps a pending high digit, so "4 1" still gives 0x41; an odd last digit is
        // dropped.
        if (v < 0)
            continue;
        if (high < 0)
        {
            high = v;
            continue;
        }
        out.writeByte ((char) ((high << 4) | v));
        high = -1;
    }
    return out.getMemoryBlock();
}

juce::String encodeState (const juce::MemoryBlock& bytes)
{
    return juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 1);
}

int versionInHundredths (double version)
{
    // Rounds instead of truncating: 9.09f widened to double lies slightly off 9.09, yet both give
    // 909.
    return juce::roundToInt (version * 100.0);
}

bool retire (const juce::File& file)
{
    if (! file.existsAsFile())
        return true;
    // Success counts only once the file is really gone; otherwise the rename is tried.
    if (file.moveToTrash() && ! file.existsAsFile())
        return true;
    // The new ending keeps "*.fx" searches from finding it, and an earlier removed copy is not
    // overwritten.
    return file.moveFileTo (file.getSiblingFile (file.getFileName() + ".removed").getNonexistentSibling (false));
}
} // namespace PresetFiles
