#pragma once

#include <juce_core/juce_core.h>

/** Whether this process may put a window of ours on the screen.

    The plug-in lives in someone else's process: a render server or a headless session has no
    display at all, and a host that has not opened our editor has not set JUCE's window system up
    in this process (a window then ends the process with an X error). Every window that code may
    open without the editor (message pop-ups, alert boxes, the plug-in list, the audio-folder scan,
    the web browser) asks here first, and writes to the log what it cannot show. */
namespace ScreenAccess
{
/** True where there is a display and JUCE's window system is set up in this process: the app is
    the Standalone, or a window of this process (an editor) has been on the screen. Asks the window
    system nothing before then. Message thread. */
bool canShowWindows();

/** Called when an editor of this process is on the screen (or by a test program that runs its own
    window system): from then on windows may open, until JUCE shuts down. Any thread. */
void noteWindowSystemReady();

/** canShowWindows(); when it is false, the text that would have been shown (what names the kind of
    window) goes to the log instead. Message thread. */
bool canShow (const juce::String& what, const juce::String& text);
} // namespace ScreenAccess
