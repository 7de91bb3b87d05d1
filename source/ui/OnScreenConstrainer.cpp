/*
 * Limits a resize to the free space on the screen. The room beyond the dragged edge becomes a
 * temporary maximum size, the base class applies it, and the configured limits are then put back
 * for the next call.
 */
#include "ui/OnScreenConstrainer.h"

#include "ui/ScreenPlacement.h"

#include <cmath>

OnScreenConstrainer::OnScreenConstrainer (juce::Component& c)
    : owner (c)
{
    owner.addComponentListener (this);
}

OnScreenConstrainer::~OnScreenConstrainer()
{
    owner.removeComponentListener (this);
}

void OnScreenConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                       const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right)
{
    const auto lowW = getMinimumWidth(), lowH = getMinimumHeight(), highW = getMaximumWidth(), highH = getMaximumHeight();
    auto roomW = highW, roomH = highH;
    auto* window = owner.getTopLevelComponent();
    if (window != nullptr && window->isOnDesktop() && (top || left || bottom || right))
    {
        // The window with the frame the window manager draws around it, against the free area of its screen.
        auto area = window->getScreenBounds();
        if (auto* peer = window->getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                (*frame).addTo (area);
        if (const auto work = monitorAreaFor (area); ! work.isEmpty())
        {
            const auto k = juce::jmax (0.01f, juce::Component::getApproximateScaleFactorForComponent (&owner));
            // Turns screen distance into the owner's own units: 100 of room at scale 2 allows 50
            // more. Rounding down avoids overshooting the edge, and negative room counts as 0, so
            // a window already past it cannot grow that way.
            const auto grows = [k] (int room) { return (int) std::floor ((float) juce::jmax (0, room) / k); };
            if (right || left)
                roomW = previous.getWidth() + grows (right ? work.getRight() - area.getRight() : area.getX() - work.getX());
            if (bottom || top)
                roomH = previous.getHeight() + grows (bottom ? work.getBottom() - area.getBottom() : area.getY() - work.getY());
        }
    }
    // The minimum wins over the screen: with a minimum of 300 and room for 200, the maximum
    // becomes 300, never less than the minimum.
    setSizeLimits (lowW, lowH, juce::jmax (lowW, juce::jmin (highW, roomW)), juce::jmax (lowH, juce::jmin (highH, roomH)));
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
    setSizeLimits (lowW, lowH, highW, highH);
}
