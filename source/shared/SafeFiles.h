#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reading and writing the process's own files without ever losing what the user saved.

    Writes go to a temporary file that then replaces the target, so a crash or a full disk leaves
    the previous file intact. A file that cannot be understood is never deleted: it is renamed
    aside (kept for the user or for support) and the caller starts from a fresh state.
*/
namespace SafeFiles
{
/** Whether a write waits until its bytes are on the disk before the new file takes the old one's place: what the
    user made must survive a power cut; a copy of something the program carries (written again whenever it is found
    missing or different) need not make the caller wait for the disk, which takes a busy machine hundreds of
    milliseconds. */
enum class SyncToDisk
{
    yes,
    no
};

/** Replaces target with data, atomically; creates the parent folder when missing. */
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes, SyncToDisk sync = SyncToDisk::yes);
bool replaceFileAtomically (const juce::File& target, const juce::String& text);

/** Writes a value tree in JUCE's binary stream form, atomically. */
bool writeValueTree (const juce::File& target, const juce::ValueTree& tree);

/** Parses JUCE's binary value-tree form, refusing anything malformed or truncated instead of
    building a partial tree (juce::ValueTree::readFromStream trusts the counts it reads, so a
    corrupt file could make it allocate gigabytes or loop for minutes). Each value is checked to take
    exactly the bytes its length gives, as the reader reads them (it ignores that length for numbers
    and arrays), so the check and the reader never part ways; trees nest at most maxTreeDepth levels
    and hold at most maxTreeProperties properties each (each is set by a search through the others). */
juce::ValueTree readValueTree (const void* data, size_t numBytes);

constexpr int maxTreeDepth = 200;
constexpr int maxTreeProperties = 4096;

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

/** Whether juce::XmlDocument may be given text: walks it as the parser will, without recursing, and
    fails (saying why) where the parser would open elements deeper than maxDepth (the root is level 1;
    the parser recurses once per level, so hostile text could otherwise exhaust the stack), where an
    element holds more than maxXmlAttributes attributes (a value tree sets each one by a search
    through the ones before), and on what the parser could read out of its text or expand into
    elements of its own: a document type declaration, an entity other than the five named ones and
    a numeric character reference. Text the parser would refuse anyway may pass. */
juce::Result checkXml (const juce::String& text, int maxDepth);

constexpr int maxXmlAttributes = 4096;

/** Parses an XML document that passes checkXml; nullptr when it does not pass or does not parse. */
std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text, int maxDepth);

/** Whether the bytes are a processor state in the XML form juce::AudioProcessor::copyXmlToBinary writes. */
bool isXmlStateForm (const void* data, size_t numBytes);

/** The XML document of a state in that form (as juce::AudioProcessor::getXmlFromBinary reads it), through
    parseXml; nullptr for any other bytes or a document that is refused. */
std::unique_ptr<juce::XmlElement> parseXmlStateForm (const void* data, size_t numBytes, int maxDepth);

/** Leaves each property name once in every tree of a tree built from XML, at its first value (what a lookup of the
    name reads): juce::ValueTree::fromXml keeps an attribute written twice as two properties, which the binary form
    merges when it is read back, so such a state would save other bytes at every round trip. */
void keepFirstOfRepeatedProperties (juce::ValueTree& tree);

/** Renames a file that could not be used to "<name>.corrupt" ("<name>.corrupt2" and so on when that exists) next to
    it and returns the new location. */
juce::File keepAside (const juce::File& file);
} // namespace SafeFiles
