#pragma once

#include <juce_core/juce_core.h>

/** What the web client needs of the process-wide state: folders, the service address, the product
    and the user. Kept in one place so that the client reads them the same way everywhere. */
namespace WebEnvironment
{
/** The production service's base address ("https://" host "/"). */
juce::String serviceBaseAddress();

/** Per-user root folder of the content tree ("crashLog", "TrackData"). */
juce::File userRoot();

/** Local files of downloads. */
juce::File userDownloads();

/** The user's presets. */
juce::File userPresets();

/** Audio file extensions in the order a full-quality file is looked for. */
const juce::StringArray& audioExtensions();

/** Product name and version sent with the usage ping and the crash log. */
juce::String productName();
float productVersion();

/** The e-mail address that stands for a user without an account. */
juce::String placeholderEmail();
} // namespace WebEnvironment
