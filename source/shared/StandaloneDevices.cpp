// The Standalone app's device manager, found from the shared code so that the app's "Audio & Midi"
// panel and JUCE's own settings dialog show and change the same device.

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "shared/WrapperDevices.h"

#if JucePlugin_Build_Standalone
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

namespace
{
juce::AudioDeviceManager* given = nullptr;
} // namespace

juce::AudioDeviceManager* WrapperDevices::standalone()
{
#if JucePlugin_Build_Standalone
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        return &holder->deviceManager;
#endif
    return nullptr;
}

void WrapperDevices::use (juce::AudioDeviceManager* manager) noexcept { given = manager; }

juce::AudioDeviceManager* WrapperDevices::current() { return given != nullptr ? given : standalone(); }

juce::File WrapperDevices::proposedStateFile (const juce::String& productName, const juce::File& documents, const juce::File& home)
{
    // A folder that is there: the dialog does not make one, and saving into a documents folder the system
    // names but never made fails with "Couldn't write to the specified file!".
    const auto folder = documents.isDirectory() || ! home.isDirectory() ? documents : home;
    return folder.getChildFile (juce::File::createLegalFileName (productName + " state"));
}

void WrapperDevices::proposeStateFileName (const juce::String& productName)
{
#if JucePlugin_Build_Standalone
    if (auto* holder = juce::StandalonePluginHolder::getInstance(); holder != nullptr && holder->settings != nullptr)
        if (holder->settings->getValue ("lastStateFile").isEmpty() && productName.isNotEmpty())
            holder->settings->setValue ("lastStateFile",
                                        proposedStateFile (productName, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                           juce::File::getSpecialLocation (juce::File::userHomeDirectory))
                                            .getFullPathName());
#else
    juce::ignoreUnused (productName);
#endif
}
