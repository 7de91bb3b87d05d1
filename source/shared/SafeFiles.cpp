#include "shared/SafeFiles.h"

namespace SafeFiles
{
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    if (!target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (!out.openedOk())
            return false;

        if (numBytes > 0 && !out.write (data, numBytes))
            return false;

        out.flush(); // also syncs the data to disk before the rename makes it visible
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return replaceFileAtomically (target, utf8.getAddress(), utf8.sizeInBytes() - 1);
}

bool writeValueTree (const juce::File& target, const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return replaceFileAtomically (target, stream.getData(), stream.getDataSize());
}

//==============================================================================
namespace
{
/** Walks the binary form without building anything, checking every count against the bytes left. */
class TreeValidator
{
public:
    TreeValidator (const juce::uint8* start, size_t size)
        : data (start)
        , left (size)
    {
    }

    bool validTree (int depth)
    {
        if (depth > maxDepth || !skipString (true))
            return false;

        int numProperties = 0;
        if (!readCount (numProperties))
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (!skipString (true) || !validVar (depth))
                return false;

        int numChildren = 0;
        if (!readCount (numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (!validTree (depth + 1))
                return false;

        return true;
    }

    bool finished() const { return left == 0; }

private:
    static constexpr int maxDepth = 200;

    // Markers of juce::var's stream form.
    enum Marker
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8
    };

    bool skip (size_t n)
    {
        if (n > left)
            return false;
        data += n;
        left -= n;
        return true;
    }

    bool skipString (bool mustBeNonEmpty)
    {
        for (size_t i = 0; i < left; ++i)
            if (data[i] == 0)
                return (!mustBeNonEmpty || i > 0) && skip (i + 1);

        return false;
    }

    bool readCompressedInt (int& value)
    {
        if (left == 0)
            return false;

        const auto sizeByte = data[0];
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || (size_t) numBytes + 1 > left)
            return false;

        juce::uint32 magnitude = 0;
        for (int i = numBytes; --i >= 0;)
            magnitude = (magnitude << 8) | data[1 + i];

        skip ((size_t) numBytes + 1);
        if (magnitude > 0x7fffffffu)
            return false;

        value = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    /** A count of items that each take at least one byte. */
    bool readCount (int& count) { return readCompressedInt (count) && count >= 0 && (size_t) count <= left; }

    bool validVar (int depth)
    {
        int numBytes = 0;
        if (!readCompressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > left)
            return false;

        if (numBytes == 0)
            return true;

        TreeValidator inner (data, (size_t) numBytes);
        skip ((size_t) numBytes);
        return inner.validVarBody (depth);
    }

    bool validVarBody (int depth)
    {
        const auto marker = data[0];
        skip (1);

        switch (marker)
        {
            case markerInt:
                return left >= 4;
            case markerInt64:
            case markerDouble:
                return left >= 8;
            case markerArray:
            {
                if (depth > maxDepth)
                    return false;

                int count = 0;
                if (!readCount (count))
                    return false;

                for (int i = 0; i < count; ++i)
                    if (!validVar (depth + 1))
                        return false;

                return true;
            }
            default:
                return true; // strings, binary data and unknown kinds are read by length
        }
    }

    const juce::uint8* data;
    size_t left;
};
} // namespace

juce::ValueTree readValueTree (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    TreeValidator validator (static_cast<const juce::uint8*> (data), numBytes);
    if (!validator.validTree (0) || !validator.finished())
        return {};

    return juce::ValueTree::readFromData (data, numBytes);
}

ReadResult readValueTreeFile (const juce::File& file, juce::ValueTree& tree)
{
    if (!file.existsAsFile())
        return ReadResult::missing;

    juce::MemoryBlock bytes;
    if (file.loadFileAsData (bytes))
    {
        auto parsed = readValueTree (bytes.getData(), bytes.getSize());
        if (parsed.isValid())
        {
            tree = parsed;
            return ReadResult::ok;
        }
    }

    keepAside (file);
    return ReadResult::keptAside;
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text, int maxDepth)
{
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '<')
        {
            const auto next = *p;
            if (next == '/')
                --depth;
            else if (next != '?' && next != '!')
                if (++depth > maxDepth)
                    return {};
        }
        else if (c == '/' && *p == '>')
        {
            --depth;
        }
    }
    return juce::XmlDocument::parse (text);
}

juce::File keepAside (const juce::File& file)
{
    // "user.corrupt", then "user.corrupt2", "user.corrupt3"...: every bad version is kept.
    auto aside = file.getSiblingFile (file.getFileName() + ".corrupt");
    for (int i = 2; aside.exists(); ++i)
        aside = file.getSiblingFile (file.getFileName() + ".corrupt" + juce::String (i));

    return file.moveFileTo (aside) ? aside : file;
}
} // namespace SafeFiles

bool SafeFiles::isArchiveSafe (const juce::ZipFile& archive, const juce::File& root, const juce::StringArray& allowedTopFolders)
{
    if (archive.getNumEntries() == 0)
        return false;

    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);
        const auto name = entry->filename.replaceCharacter ('\\', '/');
        juce::StringArray parts;
        parts.addTokens (name, "/", {});

        if (entry->isSymbolicLink || name.isEmpty() || juce::File::isAbsolutePath (name) || name.startsWithChar ('/')
            || parts.contains ("..") || name.containsChar (':') || ! root.getChildFile (name).isAChildOf (root))
            return false;

        if (! allowedTopFolders.isEmpty() && (parts.size() < 2 || ! allowedTopFolders.contains (parts[0])))
            return false;
    }
    return true;
}
