#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The presets built into the plug-in: every processor's default preset, so that each starts from
    values that sound right with nothing downloaded.

    They are written out as ordinary preset files below a folder of their own (per-user root /
    "Shipped Presets" / processor / "Core"), which the preset lookups search after the per-user and
    the shared Presets folders: a copy the user saved, or the store's copy once fetched, always comes
    first. The folder belongs to the plug-in: a file there that is missing or unlike the built-in one
    is written again; nothing in the Presets folders is ever written here. */
namespace ShippedPresets
{
/** The pack the shipped presets belong to. */
inline constexpr const char* packName = "Core";

/** The folder the shipped presets lie in. */
juce::File root();

/** The folder of one processor's shipped presets (root / processor name), its files written first
    where they are missing or differ from the built-in ones. */
juce::File processorFolder (const juce::String& processorName);

/** The shipped file of a preset (proper name), written first when needed; juce::File() when none ships. */
juce::File fileFor (const juce::String& processorName, const juce::String& properName);

/** The names of the presets that ship for a processor. */
juce::StringArray namesFor (const juce::String& processorName);

/** The records of a processor's shipped presets ("Preset" trees without their "state", with "pack"
    and "path" of the shipped file), written first when needed. */
juce::Array<juce::ValueTree> recordsFor (const juce::String& processorName);

/** Whether the file lies among the shipped presets. */
bool isShipped (const juce::File& file);
} // namespace ShippedPresets
