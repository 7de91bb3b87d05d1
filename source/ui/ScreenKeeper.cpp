#include "ui/ScreenKeeper.h"

#include "shared/WindowOwnership.h"
#include "ui/ScreenPlacement.h"

namespace
{
// The first look comes once the manager has had time to act on the app's request; the second catches a
// manager that acts later on a busy machine.
constexpr int firstLookMs = 150, laterLookMs = 1000;
constexpr int lookings = 2, corrections = 3;
} // namespace

ScreenKeeper::ScreenKeeper (juce::Component& w)
    : window (&w)
{
    w.addComponentListener (this);
}

ScreenKeeper::~ScreenKeeper()
{
    if (auto* w = window.getComponent())
        w->removeComponentListener (this);
}

void ScreenKeeper::watchPlacing()
{
    if (correcting)
        return;
    checksLeft = lookings;
    correctionsLeft = corrections;
    startTimer (firstLookMs);
}

void ScreenKeeper::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Our own correction's echo is no new placing: it would reset the count that ends a tug of war.
    if (! correcting && ! isTimerRunning())
        watchPlacing();
}

void ScreenKeeper::timerCallback()
{
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return; // looked at again once the drag is over
    check();
    if (--checksLeft <= 0)
        stopTimer();
    else
        startTimer (laterLookMs);
}

void ScreenKeeper::check()
{
    if (window == nullptr)
        return;
    auto& w = *window;
    auto* peer = w.getPeer();
    if (peer == nullptr || ! w.isOnDesktop() || ! w.isVisible() || peer->isMinimised() || peer->isFullScreen())
        return;

    auto standing = w.getScreenBounds();
    if (const auto place = WindowOwnership::placeOnScreen (w))
        standing.setPosition (*place);
    auto framed = standing;
    if (const auto frame = peer->getFrameSizeIfPresent())
        (*frame).addTo (framed);

    const auto area = monitorAreaFor (framed);
    if (area.isEmpty() || area.contains (framed) || correctionsLeft <= 0)
        return;
    --correctionsLeft;

    const auto kept = WindowOwnership::keptOnScreen (framed, area);
    auto bounds = standing;
    if (const auto frame = peer->getFrameSizeIfPresent())
        bounds = (*frame).subtractedFrom (kept);
    else
        bounds = kept;

    const juce::ScopedValueSetter<bool> guard (correcting, true);
    // JUCE learns where the window stands first, so that the move it asks for is the one needed.
    if (standing.getPosition() != w.getScreenPosition())
        w.setBounds (w.getBounds().withPosition (standing.getPosition()));
    w.setBounds (bounds);
    // Looked at once more: the manager may refuse or shift this place as well.
    checksLeft = juce::jmax (checksLeft, 2);
}
