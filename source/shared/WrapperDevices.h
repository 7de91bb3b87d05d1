#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** The audio device manager of the wrapper that plays the processors (the Standalone app's own),
    which the "Audio & Midi" panel shows and changes through MySharedData::getDeviceManager, so
    that the app's panel and JUCE's own settings dialog show one device. A device setting never
    changes the process-wide sample rate: the processors set that at the rate they process at (the
    synthesizer's oversampled one) when the device prepares them. Message thread. */
namespace WrapperDevices
{
/** The Standalone app's device manager while the app runs; null in every other wrapper. */
juce::AudioDeviceManager* standalone();

/** Makes getDeviceManager answer with a device manager a wrapper owns (null: back to the default
    search, the Standalone app's and else one of the process's own). */
void use (juce::AudioDeviceManager* manager) noexcept;

/** The manager given to use(), else the Standalone app's; null when neither is there. */
juce::AudioDeviceManager* current();

/** Gives the Standalone app's "Save current state" dialog a file name to propose (in the documents
    folder, named after the product) until the user has saved once: left alone, it proposes the
    folder itself, so that the name field reads "Documents". Nothing in other wrappers. */
void proposeStateFileName (const juce::String& productName);

/** The file proposed: named after the product, in the documents folder, or in the home folder where
    the documents folder is not there. */
juce::File proposedStateFile (const juce::String& productName, const juce::File& documents, const juce::File& home);
} // namespace WrapperDevices
