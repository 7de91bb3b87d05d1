// Pictures from outside: a damaged PNG (found by the picture fuzz target: one changed byte in a chunk
// type brought the process down inside JUCE's PNG reader) decodes to nothing; a whole one decodes to
// the same pixels JUCE's reader gives.

#include <gtest/gtest.h>

#include "shared/SafeMedia.h"
#include "web/DownloadCheck.h"

#include <algorithm>

namespace
{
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

juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** A PNG's IHDR chunk with its checksum made right again after a change. */
void setHeader (juce::MemoryBlock& png, juce::uint32 width, juce::uint32 height)
{
    auto* bytes = static_cast<juce::uint8*> (png.getData());
    for (int i = 0; i < 4; ++i)
    {
        bytes[16 + i] = (juce::uint8) (width >> (24 - 8 * i));
        bytes[20 + i] = (juce::uint8) (height >> (24 - 8 * i));
    }
    const auto crc = crc32Of (bytes + 12, 17);
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = (juce::uint8) (crc >> (24 - 8 * i));
}
} // namespace

TEST (SafeMedia, AWholePngDecodesAsJuceDecodesItAndADamagedOneToNothing)
{
    juce::Image picture (juce::Image::ARGB, 7, 5, true);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 30), (juce::uint8) (y * 40), 200, (juce::uint8) (60 + x * 25)));
    const auto good = pngOf (picture);

    const auto decoded = SafeMedia::loadFrom (good.getData(), good.getSize());
    juce::MemoryInputStream in (good, false);
    const auto byJuce = juce::ImageFileFormat::loadFrom (in);
    ASSERT_TRUE (decoded.isValid());
    ASSERT_EQ (decoded.getBounds(), byJuce.getBounds());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ (decoded.getPixelAt (x, y).getARGB(), byJuce.getPixelAt (x, y).getARGB()) << x << "," << y;

    struct Case
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> damage;
    };
    const Case cases[] = {
        { "a chunk type changed", [] (juce::MemoryBlock& m) { m[15] = (char) 0x80; } },
        { "cut in half", [] (juce::MemoryBlock& m) { m.setSize (m.getSize() / 2); } },
        { "a width of zero, checksum right", [] (juce::MemoryBlock& m) { setHeader (m, 0, 5); } },
        { "a billion pixels, checksum right", [] (juce::MemoryBlock& m) { setHeader (m, 40000, 30000); } },
        { "pixel data changed", [] (juce::MemoryBlock& m) { m[m.getSize() - 20] = (char) ~m[m.getSize() - 20]; } },
    };
    for (const auto& c : cases)
    {
        auto damaged = good;
        c.damage (damaged);
        EXPECT_FALSE (SafeMedia::loadFrom (damaged.getData(), damaged.getSize()).isValid()) << c.name;
    }
}

// Found by the audio fuzz target: a WAV or AIFF header announcing thousands of channels makes JUCE's
// reader loop for ever on its first samples (a frame wider than its read buffer reads nothing).
TEST (SafeMedia, AudioAnnouncingMoreChannelsThanReadersTakeIsRefused)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    struct Case
    {
        juce::AudioFormat* format;
        const char* chunk;  // the chunk that holds the channel count,
        size_t offset;      // this far from its start
        bool bigEndian;
    };
    for (const auto& c : { Case { &wav, "fmt ", 10, false }, Case { &aiff, "COMM", 8, true } })
    {
        SCOPED_TRACE (c.format->getFormatName().toStdString());
        juce::MemoryBlock bytes;
        {
            juce::StringPairArray noTags;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                c.format->createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, 16, noTags, 0));
            ASSERT_NE (writer, nullptr);
            juce::AudioBuffer<float> tone (2, 400);
            tone.clear();
            writer->writeFromAudioSampleBuffer (tone, 0, 400);
        }
        auto readerOf = [&] (const juce::MemoryBlock& data) {
            return SafeMedia::checkedReader (c.format->createReaderFor (new juce::MemoryInputStream (data, true), true));
        };
        EXPECT_NE (readerOf (bytes), nullptr);

        auto* start = static_cast<juce::uint8*> (bytes.getData());
        auto* chunk = std::search (start, start + bytes.getSize(), c.chunk, c.chunk + 4);
        ASSERT_NE (chunk, start + bytes.getSize());
        auto* header = chunk + c.offset;
        header[c.bigEndian ? 0 : 1] = 0x22; // 8706 channels
        header[c.bigEndian ? 1 : 0] = 0x02;
        EXPECT_EQ (readerOf (bytes), nullptr);
    }
}

// A few kilobytes of PNG can announce a picture the decoder would allocate whole (an 82 KB one of
// 8192 x 8192 took 278 MB): pictures from the user's disk and from downloads are held to one size
// limit, read from the header before any pixel is decoded.
TEST (SafeMedia, TheDecoderAndTheDownloadCheckRefusePicturesOverOneSizeLimit)
{
    juce::Image picture (juce::Image::ARGB, 7, 5, true);
    const auto good = pngOf (picture);
    const auto file = juce::File::createTempFile (".png");

    struct Case
    {
        juce::uint32 width, height;
        bool taken;
    };
    const Case cases[] = {
        { 7, 5, true },
        { 8192, 8192, false },  // 64 Mpx
        { 6477, 6477, false },  // a hair over 40 Mpx
        { 16385, 4, false },    // a side too long
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        EXPECT_EQ (SafeMedia::isReasonablePictureSize (c.width, c.height), c.taken);
        auto bytes = good;
        setHeader (bytes, c.width, c.height);
        EXPECT_EQ (SafeMedia::loadFrom (bytes.getData(), bytes.getSize()).isValid(), c.taken);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_EQ (DownloadCheck::problemWith (file, file).isEmpty(), c.taken);
    }
    file.deleteFile();
}
