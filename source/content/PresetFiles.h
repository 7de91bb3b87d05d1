#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The preset files of the processors: where they lie, how they are found, read and retired.

    A preset is the file <Presets folder>/<processor>/<pack>/<proper name>.fx in the per-user or the
    shared root: an XML element "Preset" whose attributes are the preset's record and whose "state"
    holds the processor state as hexadecimal text. Files are never deleted here: an unreadable file
    stays where it is, as it is, and a removed one goes to the trash. */
namespace PresetFiles
{
/** The folder of one processor's presets inside a Presets folder. */
juce::File processorFolder (const juce::File& presetsRoot, const juce::String& processorName);

/** The per-user and shared processor folders. */
juce::File userProcessorFolder (const juce::String& processorName);
juce::File sharedProcessorFolder (const juce::String& processorName);

/** The file of a preset (name already in its proper form): the newest of the per-user copies, else
    the newest of the shared ones, else the one built into the plug-in (ShippedPresets); juce::File()
    when there is none. Nothing is deleted. */
juce::File findPresetFile (const juce::String& processorName, const juce::String& properName);

/** The file name of a preset ("<name>.fx"), made safe; empty for a name that cannot be one. */
juce::String fileNameFor (const juce::String& properName);

/** The deepest a preset file's elements nest (the root is level 1): a preset holds a root and its
    "asset" child; anything much deeper is not a preset, and the XML parser recurses once per level. */
constexpr int maxElementDepth = 16;

/** The most properties a library record takes on from preset files merged into it: many times what any
    preset has, so that files with ever new attributes, read again and again, cannot grow a record (and
    the cost of every later merge into it) without limit. A property the record has is updated all the
    same. */
constexpr int maxRecordProperties = 256;

/** The parsed document of a preset file, or nullptr for a file that is not a readable preset (no
    root element, a root without attributes, nesting deeper than a preset ever has, text cut short).
    The file itself is left as it is. */
std::unique_ptr<juce::XmlElement> parsePresetXml (const juce::File& file);

/** Whether the document could be read at all (a root element exists); false also for a missing file. */
bool hasRootElement (const juce::File& file);

/** The bytes of a "state" text: every pair of hexadecimal digits, anything else skipped. */
juce::MemoryBlock decodeState (const juce::String& hex);

/** Lower-case hexadecimal, two digits per byte, one space between bytes. */
juce::String encodeState (const juce::MemoryBlock& bytes);

/** Product versions are compared in hundredths ("9.09" read as a double equals 9.09f). */
int versionInHundredths (double version);

/** Takes a preset file out of the folders without losing it: to the trash, else renamed to
    "<name>.fx.removed". True when it is gone from its place. */
bool retire (const juce::File& file);
} // namespace PresetFiles
