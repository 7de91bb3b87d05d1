#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** Reading a zip archive strictly: JUCE's reader trusts the archive (it neither checks an entry's
    checksum nor whether it unpacked to its stated size, and decodes names that are not UTF-8 into
    something else), so what comes out of a damaged or odd archive can differ from what went in
    without a word. Here every entry's name, size and checksum are looked at. */
namespace ZipCheck
{
/** The CRC-32 that zip archives and PNG pictures carry; pass the previous result to continue one. */
juce::uint32 crc32 (const void* data, size_t size, juce::uint32 previous = 0);

/** The largest file an archive may unpack to: more than any preset or sample comes to, and far
    less than a crafted entry (a kilobyte of it can inflate to gigabytes) would fill a disk with. */
constexpr juce::int64 maxEntryBytes = 512 * 1024 * 1024;

struct Entry
{
    juce::String name;       // as JUCE's reader gives it, with '/' separators
    juce::String path;       // name without empty and "." parts: "x//./A.fx" is "x/A.fx"
    juce::uint32 crc = 0;
    juce::int64 size = 0;    // unpacked
    bool isFolder = false;   // the name ends with '/'
};

/** The entries of an archive as its central directory lists them, in the order of
    juce::ZipFile's entries; a text saying what is wrong (empty when nothing is) for an archive
    without a readable directory, with an encrypted or zip64 entry, a compression JUCE cannot
    unpack, a name that is not UTF-8 text, an entry said to unpack to more than maxEntryBytes, or
    two entries of the same path (names that differ only in case, in doubled '/' or "./" parts
    name one file). */
juce::String listEntries (const juce::File& archive, std::vector<Entry>& entries);

/** Unpacks entry index of zip (opened on the same archive that gave entries) into out (nowhere when
    nullptr) and checks that it came out whole: its stated size and its checksum. Empty when it did.
    Never unpacks more than the stated size. shouldStop, when given, is asked between pieces of the
    entry; when it says so the unpacking ends with the text stoppedMessage. */
juce::String unpackEntry (juce::ZipFile& zip, int index, const Entry& entry, juce::OutputStream* out,
                          const std::function<bool()>& shouldStop = {});

constexpr const char* stoppedMessage = "stopped";

/** Whether the whole archive is sound: listEntries, then every entry unpacked (into nothing) and
    checked. Empty when it is. */
juce::String problemWith (const juce::File& archive);
} // namespace ZipCheck
