#include "shared/SafeMedia.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <png.h>
#include <vector>

#include <jpeglib.h>

namespace SafeMedia
{
namespace
{
bool isPng (const void* data, size_t numBytes)
{
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    return numBytes >= sizeof (signature) && std::memcmp (data, signature, sizeof (signature)) == 0;
}

juce::Image decodePng (const void* data, size_t numBytes)
{
    png_image image;
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;

    // Both calls catch libpng's errors inside libpng and report them as a zero result.
    if (png_image_begin_read_from_memory (&image, data, numBytes) == 0)
        return {};

    if (! isReasonablePictureSize (image.width, image.height))
    {
        png_image_free (&image);
        return {};
    }

    image.format = PNG_FORMAT_BGRA; // juce::PixelARGB's byte order in memory
    juce::Image result (juce::Image::ARGB, (int) image.width, (int) image.height, false);
    {
        juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
        // The stride counts components, one byte each in this format.
        if (png_image_finish_read (&image, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
        {
            png_image_free (&image);
            return {};
        }

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();
    }
    return result;
}
bool isJpeg (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    return numBytes >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

/** libjpeg's errors end in a jump back here (juce::JPEGImageFormat, linked against the system's
    libjpeg, lets it go on after a fatal error). */
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;

    static void exit (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1); }
    static void quiet (j_common_ptr) {}
};

juce::Image decodeJpeg (const void* data, size_t numBytes)
{
    // Everything the jump back may find half-made lives on the heap behind pointers that stay the same.
    struct State
    {
        jpeg_decompress_struct info;
        JpegErrors errors;
        juce::Image image;
        std::vector<JSAMPLE> row;
    };
    const auto state = std::make_unique<State>();
    auto& info = state->info;
    info.err = jpeg_std_error (&state->errors.manager);
    state->errors.manager.error_exit = JpegErrors::exit;
    state->errors.manager.output_message = JpegErrors::quiet;

    if (setjmp (state->errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return {};
    }

    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) numBytes);
    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || ! isReasonablePictureSize (info.image_width, info.image_height))
    {
        jpeg_destroy_decompress (&info);
        return {};
    }

    info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&info);
    state->image = juce::Image (juce::Image::RGB, (int) info.output_width, (int) info.output_height, false);
    state->row.resize ((size_t) info.output_width * 3);
    {
        juce::Image::BitmapData pixels (state->image, juce::Image::BitmapData::writeOnly);
        while (info.output_scanline < info.output_height)
        {
            const auto y = (int) info.output_scanline;
            auto* row = state->row.data();
            if (jpeg_read_scanlines (&info, &row, 1) != 1)
                break;
            for (int x = 0; x < pixels.width; ++x)
                pixels.setPixelColour (x, y, juce::Colour (row[3 * x], row[3 * x + 1], row[3 * x + 2]));
        }
    }
    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
    return state->image;
}
} // namespace

juce::Image loadFrom (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    // Whatever JUCE would hand to its PNG or JPEG reader comes here instead. GIF is not read: JUCE's
    // GIF reader looks colours up by codes from the file without checking them (a damaged GIF crashes it).
    auto understands = [&] (juce::ImageFileFormat&& format) {
        juce::MemoryInputStream in (data, numBytes, false);
        return format.canUnderstand (in);
    };
    if (isPng (data, numBytes) || understands (juce::PNGImageFormat()))
        return decodePng (data, numBytes);
    if (isJpeg (data, numBytes) || understands (juce::JPEGImageFormat()))
        return decodeJpeg (data, numBytes);
    return {};
}

juce::Image loadFrom (juce::InputStream& in)
{
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes);
    return loadFrom (bytes.getData(), bytes.getSize());
}

juce::Image loadFrom (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};
    return loadFrom (bytes.getData(), bytes.getSize());
}
std::unique_ptr<juce::AudioFormatReader> checkedReader (juce::AudioFormatReader* reader)
{
    std::unique_ptr<juce::AudioFormatReader> owned (reader);
    if (owned == nullptr)
        return {};

    const auto rate = owned->sampleRate;
    if (owned->numChannels < 1 || owned->numChannels > maxChannels || owned->bitsPerSample < 1 || owned->bitsPerSample > 64
        || ! std::isfinite (rate) || rate <= 0.0 || rate > 10000000.0 || owned->lengthInSamples < 0)
        return {};
    return owned;
}
} // namespace SafeMedia
