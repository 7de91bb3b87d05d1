// A picture from the store or the user's disk (artwork, profile pictures), read as the program reads
// them: any bytes decode to an image or to nothing.

#include "FuzzSupport.h"

#include "shared/SafeMedia.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quintara::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    quintara::fuzz::initialise(); // for libFuzzer too, which may not call LLVMFuzzerInitialize first

    const auto image = SafeMedia::loadFrom (data, size);
    if (image.isValid())
    {
        // What a view does next: scale it.
        [[maybe_unused]] const auto scaled = image.rescaled (juce::jmin (image.getWidth(), 64), juce::jmin (image.getHeight(), 64));
    }
    return 0;
}
