/*
 * Appends a value tree to a memory block in JUCE's binary stream form. A tree is written depth
 * first: type name, property count, the names with their values, child count, then each child in
 * the same way. A value starts with its byte length, so arrays are measured by a sizing pass
 * before they are written. The sizing functions and the writer must therefore agree byte for byte,
 * or the length of an enclosing array would be wrong.
 */
#include "shared/TreeBytes.h"

#include <cstring>

namespace
{
using namespace TreeBytes;

// Counts what Writer::compressedInt writes: one count byte, then the magnitude without its leading
// zero bytes. Zero takes 1 byte, 200 takes 2 and 300 takes 3.
size_t compressedIntSize (int value)
{
    auto magnitude = value < 0 ? (unsigned int) -value : (unsigned int) value;
    size_t bytes = 1;
    for (; magnitude > 0; magnitude >>= 8)
        ++bytes;
    return bytes;
}

/** The bytes of a text with its terminating zero, as the framework counts them: by its characters (the count of an
    all-ASCII text, the common case, is its length). */
size_t textBytes (const juce::String& s)
{
    const auto* text = s.toRawUTF8();
    size_t n = 0;
    for (; text[n] != 0; ++n)
        if ((unsigned char) text[n] >= 0x80)
            return s.getNumBytesAsUTF8() + 1;
    return n + 1;
}

/** The bytes a value takes, its length prefix included (an array is preceded by the length of its contents). A fixed
    length is itself written as a compressed number: a byte for its own length, then its byte. */
size_t valueSize (const juce::var& v)
{
    if (v.isDouble())
        return 2 + 1 + 8;
    if (v.isInt())
        return 2 + 1 + 4;
    if (v.isString())
    {
        const auto length = textBytes (v.toString());
        return compressedIntSize ((int) (length + 1)) + 1 + length;
    }
    if (v.isBool() || v.isUndefined())
        return 2 + 1;
    if (v.isArray())
    {
        const auto* array = v.getArray();
        if (array == nullptr)
            return 0;
        // For an array of one int, contents is 2 for the count plus 7 for the element, so 9. The
        // length to write is then 10 with the marker, and the whole value takes 2 + 1 + 9 = 12
        // bytes.
        size_t contents = compressedIntSize (array->size());
        for (const auto& element : *array)
            contents += valueSize (element);
        return compressedIntSize ((int) (contents + 1)) + 1 + contents;
    }
    if (v.isInt64())
        return 2 + 1 + 8;
    if (const auto* binary = v.getBinaryData())
        return compressedIntSize ((int) (binary->getSize() + 1)) + 1 + binary->getSize();
    return 1; // nothing, a method or an object: a zero length
}

class Writer
{
public:
    explicit Writer (juce::MemoryBlock& b)
        : block (b), used (b.getSize())
    {
    }

    // claim() grows the block ahead of need, so until this cuts it back, its size is capacity and
    // only used marks the end of the data.
    ~Writer() { block.setSize (used); }

    void tree (const juce::ValueTree& t)
    {
        if (! t.isValid())
        {
            string ({});
            compressedInt (0);
            compressedInt (0);
            return;
        }
        string (t.getType().toString());
        const int numProperties = t.getNumProperties();
        compressedInt (numProperties);
        for (int i = 0; i < numProperties; ++i)
        {
            const auto name = t.getPropertyName (i);
            string (name.toString());
            value (*t.getPropertyPointer (name));
        }
        compressedInt (t.getNumChildren());
        for (const auto& child : t)
            tree (child);
    }

private:
    // Returns uninitialised room that the caller must fill completely. Growing may move the block,
    // so the pointer holds only until the next claim. Doubling keeps reallocations few over many
    // small writes.
    char* claim (size_t bytes)
    {
        if (used + bytes > block.getSize())
            block.ensureSize (juce::jmax (used + bytes, 2 * block.getSize() + 4096));
        auto* at = static_cast<char*> (block.getData()) + used;
        used += bytes;
        return at;
    }

    void byte (juce::uint8 b) { *claim (1) = (char) b; }

    void raw (const void* data, size_t bytes)
    {
        if (bytes > 0)
            std::memcpy (claim (bytes), data, bytes);
    }

    void compressedInt (int v)
    {
        // The first byte holds the number of magnitude bytes, which follow lowest first, and its
        // top bit is the sign: 300 becomes 02 2C 01 in hex, -300 becomes 82 2C 01.
        auto magnitude = v < 0 ? (unsigned int) -v : (unsigned int) v;
        juce::uint8 data[5];
        int num = 0;
        while (magnitude > 0)
        {
            data[++num] = (juce::uint8) magnitude;
            magnitude >>= 8;
        }
        data[0] = (juce::uint8) num;
        if (v < 0)
            data[0] |= 0x80;
        raw (data, (size_t) num + 1);
    }

    void int32 (int v)
    {
        const auto bits = juce::ByteOrder::swapIfBigEndian ((juce::uint32) v);
        raw (&bits, 4);
    }

    void int64 (juce::int64 v)
    {
        const auto bits = juce::ByteOrder::swapIfBigEndian ((juce::uint64) v);
        raw (&bits, 8);
    }

    void string (const juce::String& s) { raw (s.toRawUTF8(), textBytes (s)); }

    void value (const juce::var& v)
    {
        // The kinds a processor's state holds most, first.
        if (v.isDouble())
        {
            compressedInt (9);
            byte (markerDouble);
            const double d = v;
            juce::int64 bits;
            std::memcpy (&bits, &d, sizeof (bits));
            int64 (bits);
        }
        else if (v.isInt())
        {
            compressedInt (5);
            byte (markerInt);
            int32 ((int) v);
        }
        else if (v.isString())
        {
            const auto s = v.toString();
            const auto length = textBytes (s);
            compressedInt ((int) (length + 1));
            byte (markerString);
            auto* at = claim (length);
            const auto copied = s.copyToUTF8 (at, length);
            // The length is already written, so the text must fill exactly that many bytes;
            // zeroing the rest keeps leftover memory out of the block if the copy comes out
            // shorter.
            if (copied < length)
                std::memset (at + copied, 0, length - copied);
        }
        else if (v.isBool())
        {
            compressedInt (1);
            byte ((bool) v ? markerBoolTrue : markerBoolFalse);
        }
        else if (v.isArray())
        {
            if (const auto* array = v.getArray())
            {
                // The length precedes the contents, so it is computed without writing. A nested
                // array is measured again for each array around it.
                size_t contents = compressedIntSize (array->size());
                for (const auto& element : *array)
                    contents += valueSize (element);
                compressedInt ((int) (contents + 1));
                byte (markerArray);
                compressedInt (array->size());
                for (const auto& element : *array)
                    value (element);
            }
        }
        else if (v.isVoid() || v.isMethod())
            compressedInt (0);
        else if (v.isUndefined())
        {
            compressedInt (1);
            byte (markerUndefined);
        }
        else if (v.isInt64())
        {
            compressedInt (9);
            byte (markerInt64);
            int64 ((juce::int64) v);
        }
        else if (const auto* binary = v.getBinaryData())
        {
            compressedInt ((int) (binary->getSize() + 1));
            byte (markerBinary);
            raw (binary->getData(), binary->getSize());
        }
        else
            compressedInt (0); // an object has no binary form
    }

    juce::MemoryBlock& block;
    size_t used;
};
} // namespace

void appendTreeBytes (const juce::ValueTree& tree, juce::MemoryBlock& block)
{
    // The writer starts at the block's current end, so earlier contents stay in front. It is a
    // temporary, destroyed when this statement ends, which trims the block before the caller sees
    // it.
    Writer (block).tree (tree);
}
