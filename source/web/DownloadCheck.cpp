#include "web/DownloadCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <filesystem>

#include "shared/SafeFiles.h"
#include "shared/ZipCheck.h"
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

/** Pictures larger than the decoder takes are no store picture: it would allocate them whole. */
using SafeMedia::isReasonablePictureSize;

/** Whether a PNG's chunks are all there, each with its checksum, from the header to the end chunk. The
    picture decoder is only handed whole files: on a damaged one it can bring the process down. */
bool isWholePng (const juce::uint8* bytes, size_t size)
{
    static const juce::uint8 signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 || std::memcmp (bytes, signature, 8) != 0)
        return false;

    for (size_t at = 8; at + 12 <= size;)
    {
        const auto length = (size_t) juce::ByteOrder::bigEndianInt (bytes + at);
        if (length > size - at - 12)
            return false;
        const auto* type = bytes + at + 4;
        if (ZipCheck::crc32 (type, length + 4) != (juce::uint32) juce::ByteOrder::bigEndianInt (type + 4 + length))
            return false;
        if (at == 8
            && (std::memcmp (type, "IHDR", 4) != 0 || length < 8
                || ! isReasonablePictureSize (juce::ByteOrder::bigEndianInt (type + 4), juce::ByteOrder::bigEndianInt (type + 8))))
            return false;
        if (std::memcmp (type, "IEND", 4) == 0)
            return true;
        at += length + 12;
    }
    return false;
}

/** Whether a JPEG's segments follow each other from its start to its end marker, each within the file,
    with a frame header of a sensible size before the first scan. */
bool isWholeJpeg (const juce::uint8* bytes, size_t size)
{
    if (size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return false;

    bool frame = false, scan = false;
    size_t at = 2;
    while (at < size)
    {
        if (bytes[at] != 0xff)
            return false;
        while (at < size && bytes[at] == 0xff)
            ++at; // fill bytes
        if (at >= size)
            return false;
        const auto marker = bytes[at++];
        if (marker == 0xd9)
            return frame && scan;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8))
            return false; // no segment of its own may stand here

        if (at + 2 > size)
            return false;
        const size_t length = (size_t) ((bytes[at] << 8) | bytes[at + 1]);
        if (length < 2 || at + length > size)
            return false;
        const auto* segment = bytes + at + 2;
        const bool isFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (isFrame)
        {
            if (length < 8)
                return false;
            const auto components = (size_t) segment[5];
            if (components < 1 || components > 4 || length != 8 + 3 * components
                || ! isReasonablePictureSize ((juce::uint32) ((segment[3] << 8) | segment[4]), (juce::uint32) ((segment[1] << 8) | segment[2])))
                return false;
            frame = true;
        }
        at += length;

        if (marker == 0xda)
        {
            if (! frame)
                return false;
            scan = true;
            // The coded data runs to the next marker; a 0xff in it is followed by 0 or a restart marker.
            while (at + 1 < size && ! (bytes[at] == 0xff && bytes[at + 1] != 0x00 && ! (bytes[at + 1] >= 0xd0 && bytes[at + 1] <= 0xd7)))
                ++at;
            if (at + 1 >= size)
                return false;
        }
    }
    return false;
}

/** Reads the sub-blocks that follow at, up to their empty terminator; false when they run past the end. */
bool skipSubBlocks (const juce::uint8* bytes, size_t size, size_t& at, juce::MemoryBlock* collected = nullptr)
{
    for (;;)
    {
        if (at >= size)
            return false;
        const size_t length = bytes[at++];
        if (length == 0)
            return true;
        if (at + length > size)
            return false;
        if (collected != nullptr)
            collected->append (bytes + at, length);
        at += length;
    }
}

/** Walks an image's LZW codes as the decoder will read them. JUCE's decoder trusts them: a code beyond
    the table, a first code that is no colour or a code size past 8 bits makes it read and write
    outside its tables and palette. */
bool isSoundLzw (int minimumCodeSize, const juce::MemoryBlock& data)
{
    if (minimumCodeSize < 2 || minimumCodeSize > 8)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const size_t bits = data.getSize() * 8;
    size_t bit = 0;
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    int codeSize = minimumCodeSize + 1, next = clear + 2;
    bool expectLiteral = true;

    while (bit + (size_t) codeSize <= bits)
    {
        int code = 0;
        for (int j = 0; j < codeSize; ++j, ++bit)
            code |= ((bytes[bit >> 3] >> (bit & 7)) & 1) << j;

        if (code == clear)
        {
            codeSize = minimumCodeSize + 1;
            next = clear + 2;
            expectLiteral = true;
            continue;
        }
        if (code == end)
            return ! expectLiteral;
        if (expectLiteral)
        {
            if (code >= clear)
                return false;
            expectLiteral = false;
            continue;
        }
        if (code > next || (code == next && next >= 4096))
            return false;
        if (next < 4096 && ++next == (1 << codeSize) && codeSize < 12)
            ++codeSize;
    }
    return ! expectLiteral;
}

/** Whether a GIF is whole and sound from its header to its trailer: logical screen, colour tables,
    extensions and images each within the file, every image of a sensible size inside the screen
    with a colour table and a sound LZW stream. */
bool isWholeGif (const juce::uint8* bytes, size_t size)
{
    if (size < 13 || (std::memcmp (bytes, "GIF87a", 6) != 0 && std::memcmp (bytes, "GIF89a", 6) != 0))
        return false;

    const juce::uint32 screenWidth = juce::ByteOrder::littleEndianShort (bytes + 6);
    const juce::uint32 screenHeight = juce::ByteOrder::littleEndianShort (bytes + 8);
    if (! isReasonablePictureSize (screenWidth, screenHeight))
        return false;

    const bool globalTable = (bytes[10] & 0x80) != 0;
    size_t at = 13;
    if (globalTable)
        at += 3u * (2u << (bytes[10] & 7));

    int images = 0;
    while (at < size)
    {
        const auto kind = bytes[at++];
        if (kind == 0x3b)
            return images > 0;

        if (kind == 0x21)
        {
            if (at >= size)
                return false;
            const auto label = bytes[at++];
            // The graphic control block is read by the decoder at fixed places: it must hold its 4 bytes.
            if (label == 0xf9 && (at >= size || bytes[at] != 4))
                return false;
            if (! skipSubBlocks (bytes, size, at))
                return false;
            continue;
        }

        if (kind != 0x2c || at + 9 > size)
            return false;
        const juce::uint32 left = juce::ByteOrder::littleEndianShort (bytes + at);
        const juce::uint32 top = juce::ByteOrder::littleEndianShort (bytes + at + 2);
        const juce::uint32 width = juce::ByteOrder::littleEndianShort (bytes + at + 4);
        const juce::uint32 height = juce::ByteOrder::littleEndianShort (bytes + at + 6);
        const auto flags = bytes[at + 8];
        at += 9;
        if (! isReasonablePictureSize (width, height) || left + width > screenWidth || top + height > screenHeight)
            return false;
        if ((flags & 0x80) != 0)
            at += 3u * (2u << (flags & 7));
        else if (! globalTable)
            return false;
        if (at >= size)
            return false;

        const int minimumCodeSize = bytes[at++];
        juce::MemoryBlock data;
        if (! skipSubBlocks (bytes, size, at, &data) || ! isSoundLzw (minimumCodeSize, data))
            return false;
        ++images;
    }
    return false; // no trailer: cut short
}

juce::String imageProblem (const juce::File& body)
{
    juce::MemoryBlock data;
    if (! body.loadFileAsData (data))
        return "not a readable picture";

    // Each kind the decoder reads is walked whole first; anything else is not handed to it.
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto size = data.getSize();
    bool whole = false;
    if (size >= 8 && bytes[0] == 0x89 && bytes[1] == 'P')
        whole = isWholePng (bytes, size);
    else if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8)
        whole = isWholeJpeg (bytes, size);
    else if (size >= 3 && std::memcmp (bytes, "GIF", 3) == 0)
        whole = isWholeGif (bytes, size);
    else
        return "not a picture";
    if (! whole)
        return "a damaged picture";
    // A GIF walked whole, every code inside its table, is kept; this program never hands one to a
    // decoder, whose GIF reader does not survive damage the walk cannot see.
    if (bytes[0] == 'G')
        return {};

    juce::MemoryInputStream in (data, false);
    return SafeMedia::loadFrom (in).isValid() ? juce::String() : "not a readable picture";
}

bool looksLikePicture (const juce::File& body)
{
    juce::FileInputStream in (body);
    juce::uint8 head[4]{};
    if (! in.openedOk() || in.read (head, 4) != 4)
        return false;
    return (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') || (head[0] == 0xff && head[1] == 0xd8)
           || std::memcmp (head, "GIF8", 4) == 0;
}

//==================================================================================================
/** One MPEG audio frame header; length 0 when the four bytes are none. */
struct MpegFrame
{
    int version = 0, layer = 0, sampleRate = 0;
    size_t length = 0;
};

MpegFrame readMpegHeader (const juce::uint8* h)
{
    MpegFrame frame;
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return frame;
    const int versionBits = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (h[3] & 3) == 2)
        return frame;

    static const int bitrates[5][14] = {
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 and 2.5 layer I
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 and 2.5 layers II and III
    };
    static const int rates[3] = {44100, 48000, 32000};

    const bool mpeg1 = versionBits == 3;
    frame.layer = 4 - layerBits;
    frame.version = versionBits;
    frame.sampleRate = rates[rateIndex] >> (mpeg1 ? 0 : versionBits == 2 ? 1 : 2);
    const int table = mpeg1 ? frame.layer - 1 : (frame.layer == 1 ? 3 : 4);
    const int bitrate = bitrates[table][bitrateIndex - 1] * 1000;

    if (frame.layer == 1)
        frame.length = (size_t) ((12 * bitrate / frame.sampleRate + padding) * 4);
    else
        frame.length = (size_t) ((frame.layer == 3 && ! mpeg1 ? 72 : 144) * bitrate / frame.sampleRate + padding);
    return frame;
}

/** MPEG audio has no header that counts its frames: it is walked frame by frame from its tag to its
    end, every frame of the same kind and whole, with nothing between them but an end tag. */
juce::String mpegProblem (const juce::File& body)
{
    juce::MemoryBlock data;
    if (! body.loadFileAsData (data))
        return "not MPEG audio";
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto size = data.getSize();

    size_t at = 0;
    if (size >= 10 && std::memcmp (bytes, "ID3", 3) == 0)
    {
        if (((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) != 0)
            return "not MPEG audio";
        at = 10 + (((size_t) bytes[6] << 21) | ((size_t) bytes[7] << 14) | ((size_t) bytes[8] << 7) | bytes[9])
             + ((bytes[5] & 0x10) != 0 ? 10 : 0);
    }

    MpegFrame first;
    int frames = 0;
    while (at < size)
    {
        const auto left = size - at;
        if (left == 128 && std::memcmp (bytes + at, "TAG", 3) == 0)
            break;
        if (left >= 32 && std::memcmp (bytes + at, "APETAGEX", 8) == 0)
            break;

        const auto frame = left >= 4 ? readMpegHeader (bytes + at) : MpegFrame();
        if (frame.length == 0)
            return frames > 0 ? "audio with damaged frames" : "not MPEG audio";
        if (frames == 0)
            first = frame;
        else if (frame.version != first.version || frame.layer != first.layer || frame.sampleRate != first.sampleRate)
            return "audio with damaged frames";
        if (frame.length > left)
            return "audio cut short";
        at += frame.length;
        ++frames;
    }
    return frames > 0 ? juce::String() : "not MPEG audio";
}

/** FLAC carries a checksum per frame and one of all its samples: it is decoded whole and must come out
    with every sample it announces and no error. */
juce::String flacProblem (const juce::File& body)
{
    struct Counts
    {
        juce::uint64 announced = 0, decoded = 0;
        int errors = 0;
    } counts;

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "not readable audio";
    FLAC__stream_decoder_set_md5_checking (decoder, true);

    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* client) {
        static_cast<Counts*> (client)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client) {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<Counts*> (client)->announced = block->data.stream_info.total_samples;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        ++static_cast<Counts*> (client)->errors;
    };

    bool read = FLAC__stream_decoder_init_file (decoder, body.getFullPathName().toRawUTF8(), write, metadata, error, &counts)
                == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    read = read && FLAC__stream_decoder_process_until_end_of_stream (decoder);
    const auto state = FLAC__stream_decoder_get_state (decoder);
    const bool checksumMatches = FLAC__stream_decoder_finish (decoder) != 0;
    FLAC__stream_decoder_delete (decoder);

    if (! read || state != FLAC__STREAM_DECODER_END_OF_STREAM || counts.decoded == 0)
        return "not readable audio";
    if (counts.errors > 0 || ! checksumMatches)
        return "audio with damaged frames";
    if (counts.announced != 0 && counts.decoded != counts.announced)
        return "audio cut short";
    return {};
}

/** The bytes of sample data an uncompressed file holds in full (its sound chunk, within the file):
    WAV's "data" and AIFF's "SSND" less its offset fields. -1 when there is no such chunk. */
juce::int64 wholeSampleBytes (const juce::File& body)
{
    juce::FileInputStream in (body);
    if (! in.openedOk())
        return -1;
    const auto total = in.getTotalLength();
    char head[12]{};
    if (in.read (head, 12) != 12)
        return -1;

    const bool riff = std::memcmp (head, "RIFF", 4) == 0 || std::memcmp (head, "RF64", 4) == 0;
    const bool form = std::memcmp (head, "FORM", 4) == 0;
    if (! riff && ! form)
        return -1;

    juce::int64 longDataSize = -1; // an RF64 file gives its data size in its "ds64" chunk
    for (juce::int64 at = 12; at + 8 <= total;)
    {
        char id[4]{};
        in.setPosition (at);
        in.read (id, 4);
        const auto chunkSize = (juce::int64) (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian());
        const auto start = at + 8;

        if (riff && std::memcmp (id, "ds64", 4) == 0 && chunkSize >= 16)
        {
            in.readInt64(); // the whole file
            longDataSize = in.readInt64();
        }
        if (riff && std::memcmp (id, "data", 4) == 0)
        {
            const auto dataSize = chunkSize == 0xffffffff && longDataSize >= 0 ? longDataSize : chunkSize;
            return juce::jmin (dataSize, total - start);
        }
        if (form && std::memcmp (id, "SSND", 4) == 0 && chunkSize >= 8)
        {
            const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
            return juce::jmax<juce::int64> (0, juce::jmin (chunkSize, total - start) - 8 - offset);
        }
        at = start + chunkSize + (chunkSize & 1);
    }
    return -1;
}

/** What every reader of the program needs of an audio file, whether it was downloaded or found on the
    user's disk: a reader made for it that SafeMedia::checkedReader takes (a FLAC file's first block its
    stream information, with a sample rate), and for uncompressed audio every sample it announces. */
juce::String readableAudioProblem (const juce::File& body, const juce::File& target)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (target.getFileExtension());
    if (format == nullptr)
        return "a kind of audio that cannot be read";

    // A file that cannot be opened (gone since it was listed, or refused) has no stream to hand a reader.
    auto stream = body.createInputStream();
    if (stream == nullptr)
        return "an audio file that cannot be read";
    auto reader = SafeMedia::checkedReader (format->createReaderFor (stream.release(), true));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return "not readable audio";

    // Uncompressed audio announces its length: a file cut short holds fewer sample bytes than that.
    if (target.hasFileExtension (".wav;.aif;.aiff"))
    {
        // Compared in frames, never by multiplying out the announced length: a header may announce
        // 2^60 frames, whose size in bits wraps around to nothing.
        const auto bitsPerFrame = (juce::int64) reader->numChannels * (juce::int64) reader->bitsPerSample;
        const auto held = wholeSampleBytes (body);
        if (held < 0 || bitsPerFrame <= 0 || reader->lengthInSamples > held * 8 / bitsPerFrame)
            return "audio cut short";
    }
    return {};
}

juce::String audioProblem (const juce::File& body, const juce::File& target)
{
    if (target.hasFileExtension (".mp3"))
        if (auto problem = mpegProblem (body); problem.isNotEmpty())
            return problem;
    if (target.hasFileExtension (".flac"))
        if (auto problem = flacProblem (body); problem.isNotEmpty())
            return problem;
    // Then what the library holds every file to: a download that passes is a file it takes.
    return readableAudioProblem (body, target);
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
        return ZipCheck::problemWith (body);
    if (imageFileExtensions.contains (extension) || extension == ".gif")
        return imageProblem (body);
    if (audioFileExtensions.contains (extension))
        return looksLikeWebPage (body) ? "a web page instead of the file" : audioProblem (body, target);

    // The service's pictures of users, producers and packs are cached under names without an
    // extension: they are checked as pictures are. Nothing else is taken.
    if (extension.isEmpty() && looksLikePicture (body))
        return imageProblem (body);
    return looksLikeWebPage (body) ? "a web page instead of the file" : "a kind of file that is not taken";
}

juce::String localAudioProblem (const juce::File& file)
{
    if (! audioFileExtensions.contains (file.getFileExtension().toLowerCase()))
        return {};

    // What a folder lists may be gone, a link to nothing, empty, or no file at all (a pipe would hold the
    // reader that opens it until someone writes to it).
    std::error_code error;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);
    if (! std::filesystem::exists (status))
        return "a missing audio file";
    if (! std::filesystem::is_regular_file (status))
        return "not an audio file";
    if (file.getSize() <= 0)
        return "an empty audio file";

    if (file.hasFileExtension (".mp3"))
        return problemWith (file, file);
    // The download check less FLAC's whole decode (a library of long FLAC files would be decoded whole at
    // every scan; its reader checks its frames as it plays).
    return readableAudioProblem (file, file);
}

bool isUserContent (const juce::File& target)
{
    const auto extension = target.getFileExtension().toLowerCase();
    return extension == ".fx" || extension == ".zip" || audioFileExtensions.contains (extension);
}
} // namespace DownloadCheck
