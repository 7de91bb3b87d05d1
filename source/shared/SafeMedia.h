#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

/** Reading pictures and audio from outside (downloads, files the user picks) without trusting them.

    PNG is read through libpng's own error-safe interface and JPEG through libjpeg with its errors
    caught: juce::PNGImageFormat and juce::JPEGImageFormat, linked against the system's libraries,
    return from their error handlers, which the libraries do not allow, so any damaged PNG or JPEG
    (a cut, a changed byte) would bring the whole process down. Other kinds, GIF among them (JUCE's
    GIF reader crashes on damaged ones too), are not read. A picture whose header announces a size that
    isReasonablePictureSize refuses is not decoded: its size is read before any pixel is. */
namespace SafeMedia
{
/** The largest picture read from outside, in pixels and along a side: the download check and the decoder
    take the same. (A few kilobytes of PNG can announce a picture the decoder would allocate whole.) */
constexpr juce::uint64 maxPixels = 40u * 1024u * 1024u;
constexpr juce::uint32 maxPictureSide = 16384;

constexpr bool isReasonablePictureSize (juce::uint32 width, juce::uint32 height) noexcept
{
    return width > 0 && height > 0 && width <= maxPictureSide && height <= maxPictureSide
           && (juce::uint64) width * height <= maxPixels;
}

/** The picture, or an invalid image when the bytes are not one that can be read. */
juce::Image loadFrom (const void* data, size_t numBytes);
juce::Image loadFrom (juce::InputStream& in);
juce::Image loadFrom (const juce::File& file);

/** Takes a reader just made for a file from outside and gives it back, or deletes it and gives
    nullptr when its header announces what JUCE's readers cannot read: more than maxChannels
    channels, samples wider than 64 bits, no or an absurd sample rate, a negative length. (The
    uncompressed readers read whole frames into a buffer of 5760 bytes: a frame wider than that, a
    WAV or AIFF saying it holds thousands of channels, makes them loop for ever.) */
std::unique_ptr<juce::AudioFormatReader> checkedReader (juce::AudioFormatReader* reader);

constexpr unsigned int maxChannels = 64;
} // namespace SafeMedia
