// The refresh clock rides the frames of a window on the screen and drives the message-thread poller
// while it is awake. When that window goes, the poller's clients (delayed actions, a knob's caption
// that comes back after its value was shown) must keep their pace.

#include "ui/UiTestSupport.h"

#include "shared/MessageThreadPoller.h"
#include "ui/RefreshClock.h"

using namespace uitest;

namespace
{
/** A view that moves on every tick: it keeps the clock awake while it is registered. */
struct Moving : public RefreshClock::Client
{
    Moving() { startRefreshing(); }
    void refreshTick (double) override { RefreshClock::getInstance().keepAwake(); }
};
} // namespace

TEST_F (UiTest, AfterTheWindowTheClockRodeClosesThePollerKeepsItsPaceAndATimedActionComesOnTime)
{
    Moving moving;
    juce::SharedResourcePointer<MessageThreadPoller> poller;
    auto window = std::make_unique<juce::Component>();
    window->setSize (300, 200);
    window->setVisible (true);
    window->addToDesktop (0);
    // Long enough for the clock to look for a window's frames and ride them.
    pumpUntil ([] { return false; }, 1500);
    ASSERT_TRUE (RefreshClock::getInstance().isAwake());

    window.reset();
    // The clock notices the missing frames.
    pumpUntil ([] { return false; }, 500);

    const auto before = poller->getNumPolls();
    const auto start = juce::Time::getMillisecondCounter();
    juce::uint32 fired = 0;
    PolledTimer timer ([&]
                       {
                           if (fired == 0)
                               fired = juce::Time::getMillisecondCounter() - start;
                       });
    timer.start (500);
    pumpUntil ([] { return false; }, 1000);
    const auto polls = poller->getNumPolls() - before;
    EXPECT_GE (polls, MessageThreadPoller::pollsPerSecond / 2) << "polls in one second";
    EXPECT_GT (fired, 0u) << "a half-second action had not run after a second";
    EXPECT_LT (fired, 800u);
}

namespace
{
/** A view that moves on every tick and counts them. */
struct CountingMoves : public RefreshClock::Client
{
    CountingMoves() { startRefreshing(); }
    void refreshTick (double) override
    {
        ++ticks;
        RefreshClock::getInstance().keepAwake();
    }
    int ticks = 0;
};
} // namespace

// A host may only hide a plug-in's window when the user closes it (Ardour does) and keep the editor in it:
// on the desktop and visible as far as JUCE knows. Its live views must stop working out frames for nobody,
// the process's delayed actions must keep their pace meanwhile, and the views must move again as soon as the
// host shows the window again.
TEST_F (UiTest, AnEditorWhoseHostOnlyHidesItsWindowLeavesTheClockAtRestUntilTheWindowIsShownAgain)
{
    auto& clock = RefreshClock::getInstance();
    juce::Component hostWindow, editor;
    hostWindow.setSize (400, 300);
    ShownOnDesktop shownHost (hostWindow);
    editor.setSize (300, 200);
    editor.setVisible (true);
    // Embedded as a host embeds a plug-in's editor: a window of its own inside the host's.
    editor.addToDesktop (0, hostWindow.getWindowHandle());
    CountingMoves view;
    pumpUntil ([] { return false; }, 600);
    ASSERT_TRUE (clock.isAwake());
    ASSERT_FALSE (clock.isUnseen());
    auto before = view.ticks;
    pumpUntil ([] { return false; }, 500);
    ASSERT_GT (view.ticks - before, 10) << "ticks in half a second with the window shown";

    hostWindow.setVisible (false);
    EXPECT_TRUE (pumpUntil ([&] { return clock.isUnseen(); }, 1000)) << "the clock did not notice the hidden window";
    EXPECT_FALSE (clock.isAwake());
    before = view.ticks;
    const auto start = juce::Time::getMillisecondCounter();
    juce::uint32 fired = 0;
    PolledTimer timer ([&]
                       {
                           if (fired == 0)
                               fired = juce::Time::getMillisecondCounter() - start;
                       });
    timer.start (300);
    pumpUntil ([] { return false; }, 1000);
    EXPECT_EQ (view.ticks, before) << "the views were visited while no window could be seen";
    EXPECT_GT (fired, 0u) << "a delayed action did not run while the window was hidden";
    EXPECT_LT (fired, 700u);

    hostWindow.setVisible (true);
    EXPECT_TRUE (pumpUntil ([&] { return view.ticks > before + 5; }, 1000)) << "the views did not move again once shown";
    EXPECT_FALSE (clock.isUnseen());
    EXPECT_TRUE (clock.isAwake());
    editor.removeFromDesktop();
}
