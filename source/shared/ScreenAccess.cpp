// Kept apart: the window system's own header brings Xlib's macros (None, Bool, Status) with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/ScreenAccess.h"

#include <atomic>

namespace
{
std::atomic<bool> windowSystemReady{false};
}

bool ScreenAccess::canShowWindows()
{
    if (! juce::JUCEApplicationBase::isStandaloneApp() && ! windowSystemReady.load())
        return false;

#if JUCE_LINUX || JUCE_BSD
    // The desktop's display list would connect to the X server itself, and a process without one
    // would then have no display to centre anything on: the connection is looked at first.
    auto* windowSystem = juce::XWindowSystem::getInstance();
    if (windowSystem == nullptr || ! windowSystem->isX11Available() || windowSystem->getDisplay() == nullptr)
        return false;
#endif

    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

void ScreenAccess::noteWindowSystemReady()
{
    windowSystemReady.store (true);
}

bool ScreenAccess::canShow (const juce::String& what, const juce::String& text)
{
    if (canShowWindows())
        return true;
    juce::Logger::writeToLog ("Quintara Synth: " + what + " not shown (no window here): " + text);
    return false;
}
