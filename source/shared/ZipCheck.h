#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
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

/** The most all the files of one archive may unpack to together: many times any pack of presets
    and their clips, and far less than a few crafted entries at their largest would fill a disk with. */
constexpr juce::int64 maxArchiveBytes = (juce::int64) 2 * 1024 * 1024 * 1024;

/** The longest part of a name in an archive, in bytes: below what filesystems take for a file or
    folder name (255) by room for the " (n)" a file given a free name gains. */
constexpr int maxNamePartBytes = 240;

/** The longest path in an archive, in bytes: room to spare below what a system takes for a whole
    path once the user's folders are in front of it. */
constexpr int maxPathBytes = 1024;

/** Whose fault it is that an archive could not be read or unpacked: the archive's own (another try
    with the same bytes fails the same way: only another copy can help) or this machine's (a file that
    cannot be written, no room: the same archive may go in once the cause is gone); stopped when the
    work was asked to stop, none when all went well. */
enum class Fault
{
    none,
    ofTheArchive,
    ofThisMachine,
    stopped
};

/** What became of reading, unpacking or installing an archive: its fault and, when there is one, a
    text for the user saying what is wrong. */
struct Outcome
{
    Fault fault = Fault::none;
    juce::String message;

    static Outcome ok() { return {}; }
    static Outcome archiveFault (const juce::String& why) { return {Fault::ofTheArchive, why}; }
    static Outcome machineFault (const juce::String& why) { return {Fault::ofThisMachine, why}; }
    static Outcome stop();

    bool wasOk() const noexcept { return fault == Fault::none; }
    bool failed() const noexcept { return fault != Fault::none; }
    explicit operator bool() const noexcept { return wasOk(); }
    const juce::String& getErrorMessage() const noexcept { return message; }
};

struct Entry
{
    juce::String name;       // as JUCE's reader gives it, with '/' separators
    juce::String path;       // name without empty and "." parts: "x//./A.fx" is "x/A.fx"
    juce::uint32 crc = 0;
    juce::int64 size = 0;    // unpacked
    bool isFolder = false;   // the name ends with '/'
};

/** The entries of an archive as its central directory lists them, in the order of
    juce::ZipFile's entries; a fault of the archive, saying what is wrong, for one without a
    readable directory, with an encrypted or zip64 entry, a compression JUCE cannot unpack, a name
    that is not UTF-8 text, a name part longer than maxNamePartBytes or a path longer than
    maxPathBytes, an entry said to unpack to more than maxEntryBytes or all of them together to
    more than maxArchiveBytes, two entries of the same path (names that differ only in case, in
    doubled '/' or "./" parts name one file), or a file of the same path as a folder of another
    entry. A fault of this machine when the file cannot be read. Its cost is in proportion to the
    directory's size. */
Outcome listEntries (const juce::File& archive, std::vector<Entry>& entries);

/** A reader of the archive whose entries are read through one buffered stream: juce::ZipFile opened
    on a file opens the file again for every entry, which for an archive of many small files costs more
    than unpacking them. Not for use on several threads at once. */
std::unique_ptr<juce::ZipFile> openArchive (const juce::File& archive);

/** Unpacks entry index of zip (opened on the same archive that gave entries) into out (nowhere when
    nullptr) and checks that it came out whole: its stated size and its checksum. Never unpacks more
    than the stated size. A write to out that fails is a fault of this machine. shouldStop, when
    given, is asked between pieces of the entry; when it says so the unpacking ends as stopped (with
    the text stoppedMessage). */
Outcome unpackEntry (juce::ZipFile& zip, int index, const Entry& entry, juce::OutputStream* out,
                          const std::function<bool()>& shouldStop = {});

constexpr const char* stoppedMessage = "stopped";

inline Outcome Outcome::stop() { return {Fault::stopped, stoppedMessage}; }

/** Whether the whole archive is sound: listEntries, then every entry unpacked (into nothing) and
    checked. Empty when it is. */
juce::String problemWith (const juce::File& archive);
} // namespace ZipCheck
