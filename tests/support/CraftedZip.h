#pragma once

// Zip archives written byte by byte, so that a test or benchmark can give an entry any name (even bytes
// that are no text), say it unpacks to another size than it does, or spoil it after its checksum was taken.

#include <juce_core/juce_core.h>

#include "shared/ZipCheck.h"

#include <string>
#include <utility>
#include <vector>

namespace quintara::test
{
/** One entry of an archive as it lies in it. */
struct StoredEntry
{
    std::string name, bytes; // bytes as stored (deflated for method 8)
    juce::uint32 crc = 0;
    juce::uint32 size = 0;   // unpacked, as the archive says
    short method = 0;
};

inline juce::MemoryBlock zipOf (const std::vector<StoredEntry>& entries)
{
    juce::MemoryOutputStream out, directory;
    const auto header = [] (juce::MemoryOutputStream& s, const StoredEntry& e) {
        s.writeShort (20);             // version needed
        s.writeShort (0x0800);         // names are UTF-8 (whatever they hold)
        s.writeShort (e.method);
        s.writeShort (0);              // time
        s.writeShort ((short) 0x5021); // date
        s.writeInt ((int) e.crc);
        s.writeInt ((int) e.bytes.size());
        s.writeInt ((int) e.size);
        s.writeShort ((short) e.name.size());
        s.writeShort (0);
    };
    for (const auto& e : entries)
    {
        const auto offset = out.getPosition();
        out.writeInt (0x04034b50);
        header (out, e);
        out.write (e.name.data(), e.name.size());
        out.write (e.bytes.data(), e.bytes.size());

        directory.writeInt (0x02014b50);
        directory.writeShort (20); // made by
        header (directory, e);
        directory.writeShort (0); // comment
        directory.writeShort (0); // disk
        directory.writeShort (0); // internal attributes
        directory.writeInt (0);   // external attributes
        directory.writeInt ((int) offset);
        directory.write (e.name.data(), e.name.size());
    }
    const auto start = out.getPosition();
    out << directory.getMemoryBlock();
    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) entries.size());
    out.writeShort ((short) entries.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt ((int) start);
    out.writeShort (0);
    return out.getMemoryBlock();
}

/** An archive of entries stored as they are. */
inline juce::MemoryBlock rawZip (const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<StoredEntry> stored;
    for (const auto& [name, data] : entries)
        stored.push_back ({name, data, ZipCheck::crc32 (data.data(), data.size()), (juce::uint32) data.size()});
    return zipOf (stored);
}

/** An archive of one entry of zeros, deflated, whose directory says it unpacks to declared bytes. */
inline juce::MemoryBlock deflatedZeros (const std::string& name, size_t zeros, juce::uint32 declared)
{
    juce::MemoryOutputStream deflated;
    {
        juce::GZIPCompressorOutputStream zip (deflated, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
        const std::string block (65536, '\0');
        for (size_t done = 0; done < zeros; done += block.size())
            zip.write (block.data(), juce::jmin (block.size(), zeros - done));
    }
    const std::string bytes (static_cast<const char*> (deflated.getData()), deflated.getDataSize());
    const std::string plain (juce::jmin<size_t> (zeros, declared), '\0');
    return zipOf ({{name, bytes, ZipCheck::crc32 (plain.data(), plain.size()), declared, 8}});
}
} // namespace quintara::test
