#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MySharedData.h"

/** The desktop window "Available Plugins": scans and lists the plug-ins of the machine in the
    process's known plug-in list. It owns itself and goes away when closed (or at shutdown). */
class PluginListWindow : public juce::DocumentWindow, private juce::DeletedAtShutdown
{
public:
    PluginListWindow();
    ~PluginListWindow() override;

    void closeButtonPressed() override;

    /** Where a scan that crashed remembers the plug-in that took it down. */
    static juce::File getDeadMansPedalFile();

private:
    // Keeps the shared list alive for as long as the window shows it.
    juce::SharedResourcePointer<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListWindow)
};
