#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reading and writing the process's own files without ever losing what the user saved.

    Writes go to a temporary file that then replaces the target, so a crash or a full disk leaves
    the previous file intact. A file that cannot be understood is never deleted: it is renamed
    aside (kept for the user or for support) and the caller starts from a fresh state.
*/
namespace SafeFiles
{
/** Replaces target with data, atomically; creates the parent folder when missing. */
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes);
bool replaceFileAtomically (const juce::File& target, const juce::String& text);

/** Writes a value tree in JUCE's binary stream form, atomically. */
bool writeValueTree (const juce::File& target, const juce::ValueTree& tree);

/** Parses JUCE's binary value-tree form, refusing anything malformed or truncated instead of
    building a partial tree (juce::ValueTree::readFromStream trusts the counts it reads, so a
    corrupt file could make it allocate gigabytes or loop for minutes). */
juce::ValueTree readValueTree (const void* data, size_t numBytes);

enum class ReadResult
{
    missing,  // no such file
    ok,       // tree holds what the file held
    keptAside // the file was unreadable or corrupt and has been renamed aside
};

/** Reads a value-tree file; on corruption renames it aside (see keepAside). */
ReadResult readValueTreeFile (const juce::File& file, juce::ValueTree& tree);

/** Whether every entry of a zip archive unpacks to a place inside root: no absolute path, no ".."
    component, no symbolic link; with allowedTopFolders, each entry must also lie below one of those
    folders (compared exactly, e.g. "Presets"). False for an archive without entries. */
bool isArchiveSafe (const juce::ZipFile& archive, const juce::File& root, const juce::StringArray& allowedTopFolders = {});

/** Parses an XML document, refusing one whose elements nest deeper than maxDepth (the parser recurses
    once per level, so a hostile file could otherwise exhaust the stack); nullptr when it does not parse. */
std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text, int maxDepth);

/** Renames a file that could not be used to "<name>.corrupt" ("<name>.corrupt2" and so on when that exists) next to
    it and returns the new location. */
juce::File keepAside (const juce::File& file);
} // namespace SafeFiles
