#include "web/DownloadCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>

#include "shared/SafeFiles.h"
#include "shared/globals.h"
#include "shared/SafeMedia.h"

namespace DownloadCheck
{
namespace
{
/** A preset is a root element with one "asset" child; anything nested much deeper is not one. */
constexpr int presetNestingLimit = 16;

/** The first bytes of a body, enough to recognise a web page or a signature. */
juce::String leadingText (const juce::File& body)
{
    juce::FileInputStream in (body);
    if (! in.openedOk())
        return {};
    juce::MemoryBlock head;
    in.readIntoMemoryBlock (head, 512);
    return juce::String::createStringFromData (head.getData(), (int) head.getSize());
}

bool looksLikeWebPage (const juce::File& body)
{
    const auto text = leadingText (body).trimStart().toLowerCase();
    return text.startsWith ("<!doctype html") || text.startsWith ("<html") || text.startsWith ("<head")
           || text.startsWith ("<body");
}

juce::String presetProblem (const juce::File& body)
{
    const auto xml = SafeFiles::parseXml (body.loadFileAsString(), presetNestingLimit);
    if (xml == nullptr)
        return "not a readable preset";
    if (! xml->hasTagName ("Preset") || xml->getNumAttributes() == 0)
        return "not a preset";

    // A preset without its state would load as nothing (and be thrown away on loading).
    const auto state = xml->getStringAttribute ("state");
    int digits = 0;
    for (auto p = state.getCharPointer(); ! p.isEmpty() && digits < 2;)
        if (juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance()) >= 0)
            ++digits;
    return digits < 2 ? "a preset without its sound" : juce::String();
}

juce::String archiveProblem (const juce::File& body)
{
    juce::ZipFile zip (body);
    return zip.getNumEntries() > 0 ? juce::String() : "not a readable archive";
}

juce::uint32 crc32Of (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

/** Whether a PNG's chunks are all there, each with its checksum, from the header to the end chunk. The
    picture decoder is only handed whole files: on a damaged one it can bring the process down. */
bool isWholePng (const juce::MemoryBlock& data)
{
    static const juce::uint8 signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto size = data.getSize();
    if (size < 8 || std::memcmp (bytes, signature, 8) != 0)
        return false;

    for (size_t at = 8; at + 12 <= size;)
    {
        const auto length = (size_t) juce::ByteOrder::bigEndianInt (bytes + at);
        if (length > size - at - 12)
            return false;
        const auto* type = bytes + at + 4;
        if (crc32Of (type, length + 4) != (juce::uint32) juce::ByteOrder::bigEndianInt (type + 4 + length))
            return false;
        if (at == 8 && std::memcmp (type, "IHDR", 4) != 0)
            return false;
        if (std::memcmp (type, "IEND", 4) == 0)
            return true;
        at += length + 12;
    }
    return false;
}

juce::String imageProblem (const juce::File& body)
{
    juce::MemoryBlock data;
    if (! body.loadFileAsData (data))
        return "not a readable picture";

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto size = data.getSize();
    if (size >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && ! isWholePng (data))
        return "a damaged picture";
    // A JPEG ends with its end-of-image marker (some writers pad a little after it); one cut short does not.
    if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8)
    {
        bool ended = false;
        for (size_t i = size > 64 ? size - 64 : 2; i + 1 < size && ! ended; ++i)
            ended = bytes[i] == 0xff && bytes[i + 1] == 0xd9;
        if (! ended)
            return "a damaged picture";
    }

    juce::MemoryInputStream in (data, false);
    return SafeMedia::loadFrom (in).isValid() ? juce::String() : "not a readable picture";
}

juce::String audioProblem (const juce::File& body, const juce::File& target)
{
    // MPEG audio is read frame by frame and has no header that counts its samples: its own signature
    // (a tag or a frame sync) is what can be checked up front.
    if (target.hasFileExtension (".mp3"))
    {
        juce::FileInputStream in (body);
        juce::uint8 head[3]{};
        if (in.openedOk() && in.read (head, 3) == 3
            && ((head[0] == 'I' && head[1] == 'D' && head[2] == '3') || (head[0] == 0xff && (head[1] & 0xe0) == 0xe0)))
            return {};
        return "not MPEG audio";
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (target.getFileExtension());
    if (format == nullptr)
        return {};

    auto reader = SafeMedia::checkedReader (format->createReaderFor (body.createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return "not readable audio";

    // Uncompressed audio announces its length: a file cut short holds fewer bytes than that.
    if (target.hasFileExtension (".wav;.aif;.aiff"))
    {
        const auto needed = reader->lengthInSamples * (juce::int64) reader->numChannels
                            * (juce::int64) reader->bitsPerSample / 8;
        if (body.getSize() < needed)
            return "audio cut short";
    }
    return {};
}
} // namespace

juce::String problemWith (const juce::File& body, const juce::File& target)
{
    if (body.getSize() <= 0)
        return "empty reply";

    const auto extension = target.getFileExtension().toLowerCase();
    if (extension == ".fx")
        return presetProblem (body);
    if (extension == ".zip")
        return archiveProblem (body);
    if (imageFileExtensions.contains (extension) || extension == ".gif")
        return imageProblem (body);

    if (extension != ".html" && extension != ".htm" && looksLikeWebPage (body))
        return "a web page instead of the file";
    if (audioFileExtensions.contains (extension))
        return audioProblem (body, target);
    return {};
}

bool isUserContent (const juce::File& target)
{
    const auto extension = target.getFileExtension().toLowerCase();
    return extension == ".fx" || extension == ".zip" || audioFileExtensions.contains (extension);
}
} // namespace DownloadCheck
