#include "shared/SafeFiles.h"
#include "shared/TreeBytes.h"

#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

namespace SafeFiles
{
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes, SyncToDisk sync)
{
    if (!target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        // Unbuffered when nothing is synced: every byte is written, and its failure seen, here.
        juce::FileOutputStream out (temporary.getFile(), sync == SyncToDisk::yes ? 16384 : 0);
        if (!out.openedOk())
            return false;

        if (numBytes > 0 && !out.write (data, numBytes))
            return false;

        if (sync == SyncToDisk::yes)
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
        if (depth > maxTreeDepth || !skipString (true))
            return false;

        int numProperties = 0;
        if (!readCount (numProperties) || numProperties > maxTreeProperties)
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

    /** A value must take exactly the bytes its length gives: juce::var::readFromStream reads numbers
        and arrays by their own sizes, so a length that disagreed would leave the reader somewhere else
        in the stream than this check, reading counts that were never checked. */
    bool validVar (int depth)
    {
        int numBytes = 0;
        if (!readCompressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > left)
            return false;

        if (numBytes == 0)
            return true;

        TreeValidator inner (data, (size_t) numBytes);
        skip ((size_t) numBytes);
        return inner.validVarBody (depth) && inner.finished();
    }

    bool validVarBody (int depth)
    {
        const auto marker = data[0];
        skip (1);

        switch (marker)
        {
            case TreeBytes::markerInt:
                return skip (4);
            case TreeBytes::markerInt64:
            case TreeBytes::markerDouble:
                return skip (8);
            case TreeBytes::markerBoolTrue:
            case TreeBytes::markerBoolFalse:
                return true;
            case TreeBytes::markerArray:
            {
                if (depth > maxTreeDepth)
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
                return skip (left); // strings, binary data and unknown kinds are read (or skipped) by length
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

//==============================================================================
namespace
{
/** Follows juce::XmlDocument's reading of a document step by step, with the nesting in a counter in
    place of the parser's recursion. Where the parser stops (out of text) this stops; where it only
    records an error and goes on (a missing tag name ends the parent's children, an illegal character
    ends an element), this goes on the same way, so no element the parser opens is left uncounted. */
class XmlWalker
{
public:
    XmlWalker (juce::String::CharPointerType text, int deepest)
        : input (text)
        , maxDepth (deepest)
    {
    }

    juce::Result walkDocument()
    {
        if (input.isEmpty())
            return juce::Result::ok(); // the parser refuses it

        skipNextWhiteSpace();
        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            return juce::Result::fail ("XML with a document type declaration is not read");

        // The root element; readNextElement's own white space skip is a no-op after the one above.
        if (outOfData || *input != '<')
            return juce::Result::ok();

        int depth = 0; // elements whose children are being read
        for (;;)
        {
            // At a '<' that readNextElement is about to read, at level depth + 1.
            if (depth + 1 > maxDepth)
                return juce::Result::fail ("XML nested deeper than " + juce::String (maxDepth) + " levels");

            const auto element = readElementHead();
            if (failure.failed())
                return failure;

            if (element == Head::openForChildren)
                ++depth;
            else if (element == Head::none)
            {
                // readNextElement returned nothing: the parent's loop stops, closing the parent.
                if (depth == 0)
                    return finishedDocument();
                --depth;
            }

            // The children loop of the innermost open element, until it reads another element.
            for (;;)
            {
                if (depth == 0)
                    return finishedDocument(); // the root is complete: the parser reads no further

                const auto next = readChildContent();
                if (failure.failed())
                    return failure;
                if (next == Child::element)
                    break;
                --depth; // Child::closed: this element's children loop ended
            }
        }
    }

private:
    /** The parser returns a document whose text ran out before it was complete (after an attribute,
        inside a closing tag, where an element's children were still to come) as if it were whole,
        with every element after the cut missing: such a text is refused. */
    juce::Result finishedDocument() const
    {
        if (outOfData)
            return juce::Result::fail ("XML that ends before its root element is complete");
        return juce::Result::ok();
    }

    enum class Head
    {
        none,            // no element (readNextElement returned nullptr)
        complete,        // an element without children read
        openForChildren  // the '>' of an element: its children follow
    };

    enum class Child
    {
        element, // input is at a '<' that starts an element
        closed   // the loop reading children ended
    };

    juce::juce_wchar readNextChar() noexcept
    {
        auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

        return ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
                   ? ((legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0)
                   : (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.');
    }

    static juce::String::CharPointerType findEndOfToken (juce::String::CharPointerType p) noexcept
    {
        while (isIdentifierChar (*p))
            ++p;
        return p;
    }

    void skipNextWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();

            if (input.isEmpty())
            {
                outOfData = true;
                break;
            }

            if (*input == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    const auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));
                    if (closeComment < 0)
                    {
                        outOfData = true;
                        break;
                    }
                    input += closeComment + 3;
                    continue;
                }

                if (input[1] == '?')
                {
                    input += 2;
                    const auto closeBracket = input.indexOf (juce::CharPointer_ASCII ("?>"));
                    if (closeBracket < 0)
                    {
                        outOfData = true;
                        break;
                    }
                    input += closeBracket + 2;
                    continue;
                }
            }
            break;
        }
    }

    /** An entity at input (its '&'): only the named five and numeric references the parser reads in
        full are let through; any other would be expanded by the parser, text starting with '<' even
        parsed as elements, and a cut-off hexadecimal one makes it read past the end of the text. */
    void readEntity()
    {
        ++input;
        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = (int) std::strlen (name);
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                input += length;
                return;
            }
        }

        if (*input == '#')
        {
            ++input;
            const bool hex = *input == 'x' || *input == 'X';
            if (hex)
                ++input;

            juce::int64 code = 0;
            int digits = 0;
            for (; *input != ';'; ++input)
            {
                const auto value = hex ? juce::CharacterFunctions::getHexDigitValue (*input)
                                       : (*input >= '0' && *input <= '9' ? (int) (*input - '0') : -1);
                if (value < 0 || ++digits > (hex ? 8 : 12))
                    break;
                code = code * (hex ? 16 : 10) + value;
            }

            if (*input == ';' && digits > 0 && code > 0 && code <= 0x10ffff)
            {
                ++input;
                return;
            }
        }

        failure = juce::Result::fail ("XML with an entity that is not a character reference or one of the five named ones");
    }

    /** readQuotedString: input at the quote. */
    void readQuotedString()
    {
        const auto quote = readNextChar();

        while (! outOfData)
        {
            const auto c = readNextChar();
            if (c == quote)
                break;
            --input;

            if (c == '&')
            {
                readEntity();
                if (failure.failed())
                    return;
            }
            else
            {
                for (;;)
                {
                    const auto character = *input;
                    if (character == quote)
                    {
                        ++input;
                        return;
                    }
                    if (character == '&')
                        break;
                    if (character == 0)
                    {
                        outOfData = true;
                        break;
                    }
                    ++input;
                }
            }
        }
    }

    /** readNextElement up to the point where it would read the children (input at '<'). */
    Head readElementHead()
    {
        skipNextWhiteSpace();
        if (outOfData || *input != '<')
            return Head::none;

        ++input;
        auto endOfToken = findEndOfToken (input);
        if (endOfToken == input)
        {
            skipNextWhiteSpace();
            endOfToken = findEndOfToken (input);
            if (endOfToken == input)
                return Head::none;
        }

        input = endOfToken;
        int attributes = 0;

        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = *input;

            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Head::complete;
            }

            if (c == '>')
            {
                ++input;
                return Head::openForChildren;
            }

            if (isIdentifierChar (c))
            {
                input = findEndOfToken (input);
                skipNextWhiteSpace();

                if (readNextChar() != '=')
                    return Head::complete; // an error the parser records; the element is kept

                skipNextWhiteSpace();
                const auto nextChar = *input;
                if (nextChar == '"' || nextChar == '\'')
                {
                    if (++attributes > maxXmlAttributes)
                    {
                        failure = juce::Result::fail ("XML element with more than " + juce::String (maxXmlAttributes) + " attributes");
                        return Head::none;
                    }
                    readQuotedString();
                    if (failure.failed())
                        return Head::none;
                    continue;
                }
            }
            return Head::complete;
        }
    }

    /** One turn of readChildElements: stops at an element to read, or when the loop ends. */
    Child readChildContent()
    {
        for (;;)
        {
            const auto preWhitespaceInput = input;
            skipNextWhiteSpace();

            if (outOfData)
                return Child::closed;

            if (*input == '<')
            {
                const auto c1 = input[1];

                if (c1 == '/')
                {
                    const auto closeTag = input.indexOf ((juce::juce_wchar) '>');
                    if (closeTag >= 0)
                        input += closeTag + 1;
                    else
                        outOfData = true; // a closing tag cut off: the parser closes every open element here
                    return Child::closed;
                }

                if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    input += 9;
                    for (;;)
                    {
                        const auto c0 = *input;
                        if (c0 == 0)
                        {
                            outOfData = true;
                            break;
                        }
                        if (c0 == ']' && input[1] == ']' && input[2] == '>')
                        {
                            input += 3;
                            break;
                        }
                        ++input;
                    }
                    continue;
                }

                return Child::element;
            }

            // A block of text.
            input = preWhitespaceInput;
            for (;;)
            {
                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        const auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));
                        if (closeComment < 0)
                        {
                            outOfData = true;
                            return Child::closed;
                        }
                        input += closeComment + 3;
                        continue;
                    }
                    break;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return Child::closed;
                }

                if (c == '&')
                {
                    readEntity();
                    if (failure.failed())
                        return Child::closed;
                }
                else
                {
                    for (;; ++input)
                    {
                        const auto nextChar = *input;
                        if (nextChar == '<' || nextChar == '&')
                            break;
                        if (nextChar == 0)
                        {
                            outOfData = true;
                            return Child::closed;
                        }
                    }
                }
            }
        }
    }

    juce::String::CharPointerType input;
    const int maxDepth;
    bool outOfData = false;
    juce::Result failure = juce::Result::ok();
};

constexpr juce::uint32 xmlStateMagic = 0x21324356; // juce::AudioProcessor's mark of its XML state form
} // namespace

juce::Result checkXml (const juce::String& text, int maxDepth)
{
    // Text made from outside bytes keeps them as they came. JUCE's parser (and the walk below, which
    // moves as it does) counts a character by its first byte alone, so a broken character near the
    // end walks it past the end of the text.
    // (Counted in bytes: JUCE's own count decodes characters and stops early at a broken one.)
    const auto* raw = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (raw, (int) std::strlen (raw)))
        return juce::Result::fail ("XML text that is not valid UTF-8");

    return XmlWalker (text.getCharPointer(), maxDepth).walkDocument();
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text, int maxDepth)
{
    if (checkXml (text, maxDepth).failed())
        return {};
    return juce::XmlDocument::parse (text);
}

bool isXmlStateForm (const void* data, size_t numBytes)
{
    return data != nullptr && numBytes > 8 && juce::ByteOrder::littleEndianInt (data) == xmlStateMagic;
}

// A text that ends before its root element is complete fails the check: the parser would return it
// as if it were whole, without what was cut off. So do fewer bytes than the form says its text has.
std::unique_ptr<juce::XmlElement> parseXmlStateForm (const void* data, size_t numBytes, int maxDepth)
{
    if (! isXmlStateForm (data, numBytes) || numBytes > (size_t) std::numeric_limits<int>::max())
        return {};

    // JUCE's own reader takes what there is of a text shorter than the form says.
    const auto stringLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (stringLength <= 0 || (size_t) stringLength > numBytes - 8)
        return {};

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, stringLength);
    return parseXml (text, maxDepth);
}

void keepFirstOfRepeatedProperties (juce::ValueTree& tree)
{
    // Identifiers are pooled: one name, one text pointer.
    std::unordered_set<const void*> seen;
    std::vector<juce::ValueTree> pending{tree};
    while (! pending.empty())
    {
        auto node = pending.back();
        pending.pop_back();

        seen.clear();
        std::vector<std::pair<juce::Identifier, juce::var>> firsts;
        for (int i = 0; i < node.getNumProperties(); ++i)
        {
            const auto name = node.getPropertyName (i);
            if (seen.insert (name.getCharPointer().getAddress()).second)
                firsts.emplace_back (name, node[name]);
        }
        if ((int) firsts.size() < node.getNumProperties())
        {
            node.removeAllProperties (nullptr);
            for (const auto& [name, value] : firsts)
                node.setProperty (name, value, nullptr);
        }

        for (const auto& child : node)
            pending.push_back (child);
    }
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

        // A name that is not UTF-8 is kept byte for byte by the zip reader, and juce::String's own
        // walks over it (tokens, replacements, paths) then write past the memory they sized for it.
        const auto* rawName = entry->filename.toRawUTF8();
        if (! juce::CharPointer_UTF8::isValidString (rawName, (int) std::strlen (rawName)))
            return false;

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
