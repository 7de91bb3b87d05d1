// Kept apart: the window system's own header brings Xlib's macros (None, Bool, Status) with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/ScreenAccess.h"

#include <atomic>

namespace
{
std::atomic<bool> windowSystemReady{false};

/** Made when the flag goes up; JUCE deletes it when it shuts down, which takes the flag down
    with it. A host that closes every instance shuts JUCE down, and may start it again in the
    same process: until an editor is on the screen again, the window system is not ours to use. */
struct ReadyUntilShutdown : public juce::DeletedAtShutdown
{
    ~ReadyUntilShutdown() override { windowSystemReady.store (false); }
};
} // namespace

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
    if (! windowSystemReady.exchange (true))
        new ReadyUntilShutdown();
}

bool ScreenAccess::canShow (const juce::String& what, const juce::String& text)
{
    if (canShowWindows())
        return true;
    juce::Logger::writeToLog ("Quintara Synth: " + what + " not shown (no window here): " + text);
    return false;
}
