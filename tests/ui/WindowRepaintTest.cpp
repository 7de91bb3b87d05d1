#include "UiTestSupport.h"

#include "support/ScreenGrab.h"

#include <algorithm>
#include <vector>

using namespace uitest;

namespace
{
/** Fills itself with one colour and counts its paints. */
struct FilledWindow : public juce::Component
{
    FilledWindow (bool opaque, juce::Colour c) : colour (c)
    {
        setOpaque (opaque);
        // In a corner of the display, away from the windows of tests running beside it.
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        setBounds (screen.getRight() - 140, screen.getBottom() - 100, 120, 80);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }
    ~FilledWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (colour);
    }

    juce::Colour colour;
    int paints = 0;
};

std::vector<std::uint32_t> grabOf (const juce::Component& c)
{
    const auto area = c.getScreenBounds();
    return quintara::probe::grabScreen (area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

/** Repaints area of the window and, once it has painted, waits until the screen shows what shown asks
    for (the picture reaches the screen a little after the paint); returns the screen then. */
template <typename Shown>
std::vector<std::uint32_t> repaintAndGrab (FilledWindow& w, juce::Rectangle<int> area, Shown&& shown, int waitMs = 3000)
{
    const auto before = w.paints;
    w.repaint (area);
    EXPECT_TRUE (pumpUntil ([&] { return w.paints > before; }, 3000));
    std::vector<std::uint32_t> now;
    pumpUntil ([&] {
        now = grabOf (w);
        return ! now.empty() && shown (now);
    }, waitMs);
    return now;
}

/** Lets the window finish what it paints by itself after it appears (its first exposures). */
void settle (FilledWindow& w)
{
    for (int quiet = 0, seen = w.paints; quiet < 6; ++quiet)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        if (w.paints != seen)
        {
            seen = w.paints;
            quiet = -1;
        }
    }
}

std::uint32_t middleOf (const std::vector<std::uint32_t>& p) { return p.empty() ? 0u : p[p.size() / 2]; }
} // namespace

// A window shows what it paints, repaint after repaint, also after it has rested. An opaque window paints
// every pixel of an area itself, so what showed there before never shows through; a see-through one starts
// each area from nothing, so a translucent fill painted again never builds up.
TEST (WindowRepaint, AnAreaShowsWhatWasPaintedThereNotWhatShowedBefore)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display";

    {
        FilledWindow w (true, juce::Colours::red);
        auto shown = repaintAndGrab (w, w.getLocalBounds(), [] (const auto& p) { return middleOf (p) == 0xff0000u; });
        ASSERT_EQ (middleOf (shown), 0xff0000u);
        settle (w);

        // A part in another colour, then the whole again in a third: each pixel shows its last paint.
        const int width = w.getWidth();
        w.colour = juce::Colours::blue;
        shown = repaintAndGrab (w, {20, 10, 50, 30}, [&] (const auto& p) { return p[(size_t) (20 * width + 40)] == 0x0000ffu; });
        EXPECT_EQ (shown[(size_t) (20 * width + 40)], 0x0000ffu);
        EXPECT_EQ (shown[(size_t) (60 * width + 100)], 0xff0000u);
        w.colour = juce::Colours::lime;
        shown = repaintAndGrab (w, w.getLocalBounds(),
                                [] (const auto& p) { return (size_t) std::count (p.begin(), p.end(), 0x00ff00u) == p.size(); });
        EXPECT_EQ ((size_t) std::count (shown.begin(), shown.end(), 0x00ff00u), shown.size());

        // Left alone past the moment it gives its image back, the window sends the display nothing until
        // something changes; then what changed shows as before.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (3500);
        w.colour = juce::Colours::blue;
        shown = repaintAndGrab (w, w.getLocalBounds(), [] (const auto& p) { return middleOf (p) == 0x0000ffu; });
        EXPECT_EQ (middleOf (shown), 0x0000ffu) << "a window at rest no longer shows its repaints";
    }
    {
        FilledWindow w (false, juce::Colours::white.withAlpha (0.5f));
        const auto first = repaintAndGrab (w, w.getLocalBounds(), [] (const auto& p) { return middleOf (p) != 0u; });
        ASSERT_NE (middleOf (first), 0u);
        settle (w);
        // Painted again, a fill that built up would show within a moment.
        for (int i = 0; i < 3; ++i)
        {
            const auto again = repaintAndGrab (w, w.getLocalBounds(), [&] (const auto& p) { return p != first; }, 500);
            EXPECT_EQ (again, first) << "the translucent fill built up: " << std::hex << middleOf (first) << " became "
                                     << middleOf (again);
        }
    }
}
