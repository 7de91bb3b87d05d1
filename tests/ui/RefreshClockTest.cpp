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
