/*
 * Supplies fixed product values and the per-user folders, which all hang off one root below the
 * user's application data directory. The folder functions only build paths and create nothing on
 * disk.
 */
#include "web/WebEnvironment.h"

namespace WebEnvironment
{
namespace
{
juce::File applicationSupport (juce::File::SpecialLocationType base)
{
    return juce::File::getSpecialLocation (base).getChildFile ("Application Support").getChildFile ("Zidudov Ezadudar");
}
} // namespace

juce::String serviceBaseAddress()
{
    return "https://api.quintara-synth.com/";
}

juce::File userRoot()
{
    return applicationSupport (juce::File::userApplicationDataDirectory);
}
juce::File userDownloads()
{
    return userRoot().getChildFile ("Downloads");
}
juce::File userPresets()
{
    return userRoot().getChildFile ("Presets");
}

const juce::StringArray& audioExtensions()
{
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const juce::StringArray extensions{".wav", ".aif", ".aiff", ".flac", ".mp3"};
    return extensions;
}

juce::String productName()
{
    return "Quintara Synth";
}
float productVersion()
{
    return 9.09f;
}
juce::String placeholderEmail()
{
    // The top-level domain "invalid" is reserved, so this can never be a real mailbox.
    return "guest@quintara.invalid";
}
} // namespace WebEnvironment
