#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A strip over the top of the editor that says when the app's audio device does not play, so that
    a musician who hears nothing sees why (a device that failed to open leaves only log lines
    otherwise). A click on it opens the audio settings. It shows only in a wrapper that owns the
    device (the Standalone app) and only while the device does not play; it looks at the device on
    its owner's tick. Message thread. */
class DeviceStatusBar : public juce::Component
{
public:
    explicit DeviceStatusBar (std::function<void()> openSettings);

    /** What the bar would say about this manager's device; empty while it plays or with no manager. */
    static juce::String describe (juce::AudioDeviceManager* manager);

    /** Looks at the device of the given manager again and shows or hides the bar. */
    void refresh (juce::AudioDeviceManager* manager);

    const juce::String& getMessage() const noexcept { return message; }

    static constexpr int height = 22;

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    std::function<void()> openSettings;
    juce::String message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceStatusBar)
};
