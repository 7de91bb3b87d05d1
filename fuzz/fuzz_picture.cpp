// A picture from the store or the user's disk (artwork, profile pictures), checked as a download is
// and read as the program reads them: any bytes decode to an image or to nothing, at a cost in
// proportion to their size; what the download check passes decodes, and nothing decodes larger than
// the one size limit both keep.

#include "FuzzSupport.h"

#include "shared/SafeMedia.h"
#include "web/DownloadCheck.h"

#include <cstring>

namespace
{
juce::File folder;
// An ordinary picture of a few kilobytes is checked and decoded in a millisecond; the largest picture
// the limit lets through, decoded whole, is the cost a small file may carry.
constexpr quintara::fuzz::Budget budget { 3000.0, 3000.0, 400.0, 30.0 };

/** The name a downloaded picture carries, by its first bytes (the service's cached pictures have none). */
const char* nameFor (const uint8_t* data, size_t size)
{
    if (size >= 2 && data[0] == 0x89 && data[1] == 'P')
        return "picture.png";
    if (size >= 2 && data[0] == 0xff && data[1] == 0xd8)
        return "picture.jpg";
    if (size >= 3 && std::memcmp (data, "GIF", 3) == 0)
        return "picture.gif";
    return "picture";
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quintara::fuzz::initialise();
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("fuzz-picture-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (folder == juce::File())
        LLVMFuzzerInitialize (nullptr, nullptr); // for libFuzzer, which may not call LLVMFuzzerInitialize first
    const quintara::fuzz::CaseBudget caseBudget (size, budget);

    const auto file = folder.getChildFile (nameFor (data, size));
    if (! file.replaceWithData (data, size))
        quintara::fuzz::finding ("could not write the picture");
    const auto problem = DownloadCheck::problemWith (file, file);

    const auto image = SafeMedia::loadFrom (data, size);
    if (image.isValid())
    {
        if (! SafeMedia::isReasonablePictureSize ((juce::uint32) image.getWidth(), (juce::uint32) image.getHeight()))
            quintara::fuzz::finding ("a picture larger than the limit was decoded");
        // What a view does next: scale it.
        [[maybe_unused]] const auto scaled = image.rescaled (juce::jmin (image.getWidth(), 64), juce::jmin (image.getHeight(), 64));
    }
    // GIFs are checked and kept but never decoded.
    else if (problem.isEmpty() && ! file.hasFileExtension (".gif"))
        quintara::fuzz::finding ("a picture the download check passes does not decode");

    file.deleteFile();
    return 0;
}
