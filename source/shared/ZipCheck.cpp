#include "shared/ZipCheck.h"

#include <array>
#include <cstring>
#include <set>

namespace ZipCheck
{
namespace
{
const std::array<juce::uint32, 256>& crcTable()
{
    static const auto table = [] {
        std::array<juce::uint32, 256> t{};
        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

juce::uint16 le16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 le32 (const juce::uint8* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }

/** A name with its empty and "." parts left out, so that every spelling of one path reads the same. */
juce::String pathOf (const juce::String& name)
{
    juce::StringArray parts;
    parts.addTokens (name, "/", {});
    parts.removeEmptyStrings();
    parts.removeString (".");
    return parts.joinIntoString ("/");
}

constexpr juce::uint32 endOfDirectorySignature = 0x06054b50, directoryEntrySignature = 0x02014b50;
constexpr size_t endOfDirectorySize = 22, directoryEntrySize = 46;
} // namespace

juce::uint32 crc32 (const void* data, size_t size, juce::uint32 previous)
{
    const auto& table = crcTable();
    auto c = previous ^ 0xffffffffu;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ bytes[i]) & 0xffu] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

juce::String listEntries (const juce::File& archive, std::vector<Entry>& entries)
{
    entries.clear();
    juce::FileInputStream in (archive);
    if (! in.openedOk())
        return "the archive cannot be read";

    // The end record lies in the last 64 KB (its comment is at most that long) and its comment reaches
    // exactly to the end of the file.
    const auto total = in.getTotalLength();
    const auto tailSize = (size_t) juce::jmin<juce::int64> (total, 65535 + (juce::int64) endOfDirectorySize);
    juce::MemoryBlock tail (tailSize);
    if (tailSize < endOfDirectorySize || ! in.setPosition (total - (juce::int64) tailSize)
        || in.read (tail.getData(), (int) tailSize) != (int) tailSize)
        return "not a zip archive";

    const auto* t = static_cast<const juce::uint8*> (tail.getData());
    const juce::uint8* end = nullptr;
    for (auto at = tailSize - endOfDirectorySize + 1; at-- > 0;)
        if (le32 (t + at) == endOfDirectorySignature && at + endOfDirectorySize + le16 (t + at + 20) == tailSize)
        {
            end = t + at;
            break;
        }
    if (end == nullptr)
        return "not a zip archive";

    const auto count = le16 (end + 10);
    const auto directorySize = (juce::int64) le32 (end + 12), directoryOffset = (juce::int64) le32 (end + 16);
    if (le16 (end + 4) != 0 || le16 (end + 6) != 0 || le16 (end + 8) != count)
        return "a split archive";
    if (count == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff)
        return "a zip64 archive";
    if (count == 0)
        return "an empty archive";
    if (directoryOffset + directorySize > total - (juce::int64) (tailSize - (size_t) (end - t)))
        return "a damaged archive directory";

    juce::MemoryBlock directory ((size_t) directorySize);
    if (! in.setPosition (directoryOffset) || in.read (directory.getData(), (int) directorySize) != (int) directorySize)
        return "a damaged archive directory";

    const auto* d = static_cast<const juce::uint8*> (directory.getData());
    const auto size = (size_t) directorySize;
    std::set<juce::String> names;
    size_t at = 0;
    for (int i = 0; i < count; ++i)
    {
        if (at + directoryEntrySize > size || le32 (d + at) != directoryEntrySignature)
            return "a damaged archive directory";
        const auto* e = d + at;
        const size_t nameLength = le16 (e + 28), extraLength = le16 (e + 30), commentLength = le16 (e + 32);
        if (at + directoryEntrySize + nameLength + extraLength + commentLength > size)
            return "a damaged archive directory";

        const auto flags = le16 (e + 8), method = le16 (e + 10);
        if ((flags & 1u) != 0)
            return "an encrypted archive";
        if (method != 0 && method != 8)
            return "an archive packed in a way that cannot be unpacked";
        if (le32 (e + 20) == 0xffffffff || le32 (e + 24) == 0xffffffff)
            return "a zip64 archive";

        const auto* rawName = reinterpret_cast<const char*> (e + directoryEntrySize);
        if (nameLength == 0 || ! juce::CharPointer_UTF8::isValidString (rawName, (int) nameLength)
            || std::memchr (rawName, 0, nameLength) != nullptr)
            return "a file name in the archive that is not text";

        Entry entry;
        entry.name = juce::String::fromUTF8 (rawName, (int) nameLength).replaceCharacter ('\\', '/');
        entry.path = pathOf (entry.name);
        entry.crc = le32 (e + 16);
        entry.size = (juce::int64) le32 (e + 24);
        entry.isFolder = entry.name.endsWithChar ('/');
        if (entry.size > maxEntryBytes)
            return "a file in the archive larger than any preset or sample: " + entry.path;
        if (! names.insert (entry.path.toLowerCase()).second)
            return "two files of the same name in the archive";
        entries.push_back (entry);
        at += directoryEntrySize + nameLength + extraLength + commentLength;
    }

    // What JUCE's reader makes of the same archive must be the same list, or its entries are not these.
    juce::ZipFile zip (archive);
    if (zip.getNumEntries() != (int) entries.size())
        return "a damaged archive directory";
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (zip.getEntry (i)->filename.replaceCharacter ('\\', '/') != entries[(size_t) i].name
            || zip.getEntry (i)->uncompressedSize != entries[(size_t) i].size)
            return "a damaged archive directory";
    return {};
}

juce::String unpackEntry (juce::ZipFile& zip, int index, const Entry& entry, juce::OutputStream* out,
                          const std::function<bool()>& shouldStop)
{
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    if (in == nullptr)
        return "a damaged file in the archive: " + entry.name;

    juce::HeapBlock<char> buffer (65536);
    juce::uint32 crc = 0;
    juce::int64 done = 0;
    for (;;)
    {
        if (shouldStop && shouldStop())
            return stoppedMessage;
        const auto got = in->read (buffer, 65536);
        if (got <= 0)
            break;
        done += got;
        // Never more than the directory promised: a damaged stream could otherwise unpack without end.
        if (done > entry.size)
            return "a damaged file in the archive: " + entry.name;
        crc = crc32 (buffer, (size_t) got, crc);
        if (out != nullptr && ! out->write (buffer, (size_t) got))
            return "a file that cannot be written: " + entry.name;
    }
    if (done != entry.size || crc != entry.crc)
        return "a damaged file in the archive: " + entry.name;
    return {};
}

juce::String problemWith (const juce::File& archive)
{
    std::vector<Entry> entries;
    if (auto problem = listEntries (archive, entries); problem.isNotEmpty())
        return problem;

    juce::ZipFile zip (archive);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (auto problem = unpackEntry (zip, (int) i, entries[i], nullptr); problem.isNotEmpty())
            return problem;
    }
    return {};
}
} // namespace ZipCheck
