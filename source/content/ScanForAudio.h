#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

class LibraryManager;

/** The panel of the scan window: the list of folders to scan and a "Scan" button that rescans the
    library from exactly those folders; "scanning" is shown over it while the scan runs. */
class ScanForAudioUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::Timer
{
public:
    explicit ScanForAudioUI (LibraryManager* library);
    ~ScanForAudioUI() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;

    juce::FileSearchPathListComponent pathList;
    LibraryManager* library;
    juce::TextButton scanButton{"Scan"};

private:
    JUCE_DECLARE_NON_COPYABLE (ScanForAudioUI)
};

/** The window "Scan for Audio" around one ScanForAudioUI; it deletes itself when closed. */
class ScanForAudioWindow : public juce::DocumentWindow
{
public:
    explicit ScanForAudioWindow (LibraryManager* library);
    ~ScanForAudioWindow() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE (ScanForAudioWindow)
};
