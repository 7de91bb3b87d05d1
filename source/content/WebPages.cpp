/*
 * Hands an address to the installed sink or, without one, to the default browser if ScreenAccess
 * permits.
 */
#include "content/WebPages.h"

#include "shared/ScreenAccess.h"

namespace
{
std::function<void (const juce::URL&)>& currentSink()
{
    // Constructed on first use, so even a call during static initialisation finds it ready.
    static std::function<void (const juce::URL&)> sink;
    return sink;
}
} // namespace

void WebPages::open (const juce::URL& address)
{
    if (auto& sink = currentSink())
        sink (address);
    else if (ScreenAccess::canShow ("Web page", address.toString (false)))
        address.launchInDefaultBrowser();
}

void WebPages::setSink (std::function<void (const juce::URL&)> sink)
{
    currentSink() = std::move (sink);
}

juce::String WebPages::siteAddress()
{
    return "https://www.quintarasynth.com/";
}
