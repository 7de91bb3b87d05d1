/*
 * Checks a zip archive before its files are used, first by its directory and then by its contents.
 * listEntries reads the end record and the directory itself, holds each entry to the limits and
 * compares the result with what JUCE's reader finds. unpackEntry then unpacks one entry block by
 * block and holds it to the size and checksum listed. problemWith runs both over a whole archive
 * without writing anything. Entries and reader are matched by index alone, so both must come from
 * the same archive, in directory order. The first fault ends the work and comes back as an
 * Outcome.
 */
#include "shared/ZipCheck.h"

#include <array>
#include <cstring>
#include <set>
#include <unordered_set>

namespace ZipCheck
{
namespace
{
// The table for the reflected CRC-32 that zip uses, one entry per byte value, built on the first
// call; a local static is initialised once even with several threads.
const std::array<juce::uint32, 256>& crcTable()
{
    static const auto table = [] {
        std::array<juce::uint32, 256> t{};
        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;
            // Takes the byte through eight single-bit steps. 128 is shifted down to 1 in seven of
            // them, and the eighth gives 0xedb88320.
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Zip fields are little-endian: the bytes 0x34 0x12 give 0x1234. Neither reader checks bounds; the
// caller makes sure the bytes are there.
juce::uint16 le16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 le32 (const juce::uint8* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }

/** A name with its empty and "." parts left out, so that every spelling of one path reads the same. */
juce::String pathOf (const juce::String& name)
{
    // "a//./b/" becomes "a/b". The closing slash goes too, so whether an entry is a folder has to
    // be read from its name.
    juce::StringArray parts;
    parts.addTokens (name, "/", {});
    parts.removeEmptyStrings();
    parts.removeString (".");
    return parts.joinIntoString ("/");
}

/** The folders and files an archive's paths make, to find a file of the same path as another entry's
    folder. Each path is hashed once, prefix by prefix, so that a deep path costs its length and not its
    length times its depth. Compared without regard to case, as the names of files are. */
class FilesAndFolders
{
public:
    /** False when path (lower case, no empty parts) and the paths seen before make one name both a
        file and a folder. */
    bool add (const juce::String& path, bool isFolder)
    {
        const auto* bytes = path.toRawUTF8();
        juce::uint64 hash = 14695981039346656037ull;
        for (const auto* c = bytes; *c != 0; ++c)
        {
            if (*c == '/')
            {
                // Before the slash is mixed in, the hash stands for the path so far. "a/b/c" thus
                // records the folders "a" and "a/b" on its way, and fails if either was seen as a
                // file.
                if (files.count (hash) != 0)
                    return false;
                folders.insert (hash);
            }
            hash = (hash ^ (juce::uint8) *c) * 1099511628211ull;
        }
        if (isFolder)
        {
            if (files.count (hash) != 0)
                return false;
            folders.insert (hash);
            return true;
        }
        if (folders.count (hash) != 0)
            return false;
        files.insert (hash);
        return true;
    }

private:
    // Only hashes are kept, so equal hashes count as the same path. Folders added before a failure
    // stay in, so the object is of no use after a false.
    std::unordered_set<juce::uint64> files, folders;
};

/** Whether a path is longer in bytes than a path of an archive may be, or has a part longer than a
    name may be. */
bool isTooLong (const juce::String& path)
{
    const auto* bytes = path.toRawUTF8();
    const auto length = std::strlen (bytes);
    if (length > (size_t) maxPathBytes)
        return true;
    for (size_t i = 0, part = 0; i < length; ++i)
    {
        // Counts the bytes since the last slash, so a letter of two bytes in UTF-8 counts twice.
        part = bytes[i] == '/' ? 0 : part + 1;
        if (part > (size_t) maxNamePartBytes)
            return true;
    }
    return false;
}

constexpr juce::uint32 endOfDirectorySignature = 0x06054b50, directoryEntrySignature = 0x02014b50;
constexpr size_t endOfDirectorySize = 22, directoryEntrySize = 46;
} // namespace

juce::uint32 crc32 (const void* data, size_t size, juce::uint32 previous)
{
    const auto& table = crcTable();
    // Undoes the inversion made at the end of the previous call, so that data can be fed in
    // blocks: start with 0 and pass each result on to the next call.
    auto c = previous ^ 0xffffffffu;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ bytes[i]) & 0xffu] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

Outcome listEntries (const juce::File& archive, std::vector<Entry>& entries)
{
    // After a failure the list may hold the entries read up to then; it is complete only when the
    // outcome is ok.
    entries.clear();
    juce::FileInputStream in (archive);
    if (! in.openedOk())
        return Outcome::machineFault ("the archive cannot be read");
    const auto fault = Outcome::archiveFault;

    // The end record lies in the last 64 KB (its comment is at most that long) and its comment reaches
    // exactly to the end of the file.
    const auto total = in.getTotalLength();
    const auto tailSize = (size_t) juce::jmin<juce::int64> (total, 65535 + (juce::int64) endOfDirectorySize);
    juce::MemoryBlock tail (tailSize);
    // The size test comes first, as the search below subtracts the record's size from an unsigned
    // number, which would wrap for a shorter file.
    if (tailSize < endOfDirectorySize || ! in.setPosition (total - (juce::int64) tailSize)
        || in.read (tail.getData(), (int) tailSize) != (int) tailSize)
        return fault ("not a zip archive");

    const auto* t = static_cast<const juce::uint8*> (tail.getData());
    const juce::uint8* end = nullptr;
    // Searches backwards from the last place a whole record fits. The + 1 goes with the decrement
    // in the condition and lets an unsigned index reach 0: a tail of 22 bytes tries just place 0.
    // Signature bytes inside a comment are passed over unless the length after them also fits.
    for (auto at = tailSize - endOfDirectorySize + 1; at-- > 0;)
        if (le32 (t + at) == endOfDirectorySignature && at + endOfDirectorySize + le16 (t + at + 20) == tailSize)
        {
            end = t + at;
            break;
        }
    if (end == nullptr)
        return fault ("not a zip archive");

    const auto count = le16 (end + 10);
    const auto directorySize = (juce::int64) le32 (end + 12), directoryOffset = (juce::int64) le32 (end + 16);
    // A single-part archive has disk number 0 in both fields and as many entries on this disk as
    // in all.
    if (le16 (end + 4) != 0 || le16 (end + 6) != 0 || le16 (end + 8) != count)
        return fault ("a split archive");
    // All bits set means that the real value stands in a zip64 record, so these must not be taken
    // as numbers.
    if (count == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff)
        return fault ("a zip64 archive");
    if (count == 0)
        return fault ("an empty archive");
    // The directory must end no later than the end record begins. This also keeps the block
    // allocated below no larger than the file.
    if (directoryOffset + directorySize > total - (juce::int64) (tailSize - (size_t) (end - t)))
        return fault ("a damaged archive directory");

    juce::MemoryBlock directory ((size_t) directorySize);
    if (! in.setPosition (directoryOffset) || in.read (directory.getData(), (int) directorySize) != (int) directorySize)
        return fault ("a damaged archive directory");

    const auto* d = static_cast<const juce::uint8*> (directory.getData());
    const auto size = (size_t) directorySize;
    std::set<juce::String> names;
    FilesAndFolders kinds;
    juce::int64 unpacked = 0;
    size_t at = 0;
    for (int i = 0; i < count; ++i)
    {
        // The fixed part must fit before its length fields are read, and the next check makes sure
        // that the name, extra field and comment fit as well.
        if (at + directoryEntrySize > size || le32 (d + at) != directoryEntrySignature)
            return fault ("a damaged archive directory");
        const auto* e = d + at;
        const size_t nameLength = le16 (e + 28), extraLength = le16 (e + 30), commentLength = le16 (e + 32);
        if (at + directoryEntrySize + nameLength + extraLength + commentLength > size)
            return fault ("a damaged archive directory");

        const auto flags = le16 (e + 8), method = le16 (e + 10);
        if ((flags & 1u) != 0)
            return fault ("an encrypted archive");
        // 0 is stored, 8 is deflated.
        if (method != 0 && method != 8)
            return fault ("an archive packed in a way that cannot be unpacked");
        if (le32 (e + 20) == 0xffffffff || le32 (e + 24) == 0xffffffff)
            return fault ("a zip64 archive");

        const auto* rawName = reinterpret_cast<const char*> (e + directoryEntrySize);
        // The zero byte is looked for separately, because string functions take it as the end and
        // would leave the rest of the name unseen.
        if (nameLength == 0 || ! juce::CharPointer_UTF8::isValidString (rawName, (int) nameLength)
            || std::memchr (rawName, 0, nameLength) != nullptr)
            return fault ("a file name in the archive that is not text");

        Entry entry;
        entry.name = juce::String::fromUTF8 (rawName, (int) nameLength).replaceCharacter ('\\', '/');
        entry.path = pathOf (entry.name);
        entry.crc = le32 (e + 16);
        entry.size = (juce::int64) le32 (e + 24);
        entry.isFolder = entry.name.endsWithChar ('/');
        if (entry.size > maxEntryBytes)
            return fault ("a file in the archive larger than any preset or sample: " + entry.path);
        if (isTooLong (entry.path))
            return fault ("a name in the archive longer than a file name or path may be: " + entry.path.substring (0, 80) + "...");
        // Added up from the listed sizes, before anything is unpacked. At most 65534 sizes of
        // under 4 GB each cannot overflow 64 bits.
        unpacked += entry.size;
        if (unpacked > maxArchiveBytes)
            return fault ("an archive whose files come to more than any pack");
        const auto lowerPath = entry.path.toLowerCase();
        // "Kick.wav" and "kick.wav" count as one name, since they would be one file on many
        // systems.
        if (! names.insert (lowerPath).second)
            return fault ("two files of the same name in the archive");
        // Catches what the set of names cannot: a file "a" beside an entry "a/b", which makes "a"
        // a folder without listing it.
        if (! kinds.add (lowerPath, entry.isFolder))
            return fault ("a file and a folder of the same name in the archive: " + entry.path.substring (0, 80));
        entries.push_back (entry);
        at += directoryEntrySize + nameLength + extraLength + commentLength;
    }

    // What JUCE's reader makes of the same archive must be the same list, or its entries are not these.
    juce::ZipFile zip (archive);
    if (zip.getNumEntries() != (int) entries.size())
        return fault ("a damaged archive directory");
    // Order matters as well as content, since unpackEntry fetches by index.
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (zip.getEntry (i)->filename.replaceCharacter ('\\', '/') != entries[(size_t) i].name
            || zip.getEntry (i)->uncompressedSize != entries[(size_t) i].size)
            return fault ("a damaged archive directory");
    return Outcome::ok();
}

// With a null out the entry is only checked. A stop or a fault can come after some blocks have
// been written, so what out holds counts only when the outcome is ok.
Outcome unpackEntry (juce::ZipFile& zip, int index, const Entry& entry, juce::OutputStream* out,
                     const std::function<bool()>& shouldStop)
{
    const auto damaged = Outcome::archiveFault ("a damaged file in the archive: " + entry.name);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    if (in == nullptr)
        return damaged;

    juce::HeapBlock<char> buffer (65536);
    juce::uint32 crc = 0;
    juce::int64 done = 0;
    for (;;)
    {
        if (shouldStop && shouldStop())
            return Outcome::stop();
        const auto got = in->read (buffer, 65536);
        // The end of the data and a read error look alike here; a stream that broke off is caught
        // by the size check after the loop.
        if (got <= 0)
            break;
        done += got;
        // Never more than the directory promised: a damaged stream could otherwise unpack without end.
        if (done > entry.size)
            return damaged;
        crc = crc32 (buffer, (size_t) got, crc);
        if (out != nullptr && ! out->write (buffer, (size_t) got))
            return Outcome::machineFault ("a file that cannot be written: " + entry.name);
    }
    // An entry of size 0 never enters the checksum, which stays 0, the CRC-32 of no data.
    if (done != entry.size || crc != entry.crc)
        return damaged;
    return Outcome::ok();
}

std::unique_ptr<juce::ZipFile> openArchive (const juce::File& archive)
{
    constexpr int bufferBytes = 65536;
    // Each true hands over ownership: the zip file deletes the buffered stream, which deletes the
    // file stream.
    return std::make_unique<juce::ZipFile> (new juce::BufferedInputStream (new juce::FileInputStream (archive), bufferBytes, true),
                                            true);
}

juce::String problemWith (const juce::File& archive)
{
    std::vector<Entry> entries;
    if (auto problem = listEntries (archive, entries); problem.failed())
        return problem.message;

    const auto zip = openArchive (archive);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // No stop callback is given, so each entry is unpacked to its end unless it fails.
        if (auto problem = unpackEntry (*zip, (int) i, entries[i], nullptr); problem.failed())
            return problem.message;
    }
    return {};
}
} // namespace ZipCheck
