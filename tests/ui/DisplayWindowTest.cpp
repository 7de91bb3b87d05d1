/*
 * Follows on-screen messages from creation to disappearance: message windows that appear, shrink,
 * fade and delete themselves, a bubble showing a slider's value, and a help text that follows the
 * focus. The window tests pump until a state is reached, while a listener keeps the times, bounds
 * and alpha that cannot be read once a window is gone. The bubble and help tests need no pumping,
 * because they send their notifications synchronously or call the focus callback directly.
 */
#include "UiTestSupport.h"

#include "ui/DisplayWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/Tooltips.h"

using namespace uitest;

namespace
{
/** Records what a window looked like when it went away. */
struct DeletionWatch : public juce::ComponentListener
{
    // Nothing here unregisters the listener, so a watch has to outlive the component it is
    // attached to.
    explicit DeletionWatch (juce::Component& c) { c.addComponentListener (this); }

    /** When it went on the desktop, where its two seconds begin: the test's own look comes a dispatch later,
        which on a busy machine was most of them. */
    void componentParentHierarchyChanged (juce::Component& c) override
    {
        // A shownAt of zero means not seen yet, so later hierarchy changes leave the first time
        // and position alone.
        if (c.isOnDesktop() && shownAt == 0.0)
        {
            shownAt = juce::Time::getMillisecondCounterHiRes();
            shownAtScreen = c.getScreenPosition();
            shownInAParent = c.getParentComponent() != nullptr;
        }
    }

    void componentBeingDeleted (juce::Component& c) override
    {
        gone = true;
        // Copied here because the component cannot be asked once its destructor has finished.
        lastBounds = c.getBounds();
        lastAlpha = c.getAlpha();
        goneAt = juce::Time::getMillisecondCounterHiRes();
    }

    bool gone = false;
    juce::Rectangle<int> lastBounds;
    float lastAlpha = 1.0f;
    double shownAt = 0.0, goneAt = 0.0;
    juce::Point<int> shownAtScreen;
    bool shownInAParent = false;
};

using MessageWindows = UiTest;
} // namespace

TEST_F (MessageWindows, ShowsOnTheFirstTickThenShrinksToHalfAroundItsCentreFadesAndGoes)
{
    auto* window = new DisplayWindow ("Preset Saved", true); // twelve characters
    juce::Component::SafePointer<DisplayWindow> safe (window);
    DeletionWatch watch (*window);

    // Fifteen pixels a character plus 80: 12 * 15 + 80 = 260.
    EXPECT_EQ (window->getWidth(), 260);
    EXPECT_EQ (window->getHeight(), 60);
    EXPECT_FALSE (window->isOnDesktop()); // nothing shows before the first tick
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_EQ (window->getBounds().getCentre(), area.getCentre());
    const auto centre = window->getBounds().getCentre();

    // The wait also ends on deletion, so a window that has already come and gone fails the next
    // assertion without running into the timeout.
    ASSERT_TRUE (pumpUntil ([&] { return safe == nullptr || safe->isOnDesktop(); }));
    ASSERT_NE (safe.getComponent(), nullptr);
    EXPECT_TRUE (window->getAnimator().isAnimating (window));
    // Half of 260 by 60 is 130 by 30, so the target's corner lies 65 left of the centre and 15
    // above it.
    EXPECT_EQ (window->getAnimator().getComponentDestination (window),
               juce::Rectangle<int> (centre.x - 65, centre.y - 15, 130, 30));

    window->setSize (260, 60); // the animation owns the bounds: a snapshot at the first size
    saveSnapshot (*window, "DisplayWindow");

    // The raw pointer dangles once the window is gone, so the checks below read the watch's
    // copies.
    EXPECT_TRUE (pumpUntil ([&] { return watch.gone; }, 20000));
    EXPECT_GT (watch.shownAt, 0.0);
    // Ten milliseconds of slack under the two seconds.
    EXPECT_GE (watch.goneAt - watch.shownAt, 1990.0);
    EXPECT_EQ (watch.lastBounds.getWidth(), 130);
    EXPECT_EQ (watch.lastBounds.getHeight(), 30);
    EXPECT_NEAR (watch.lastBounds.getCentreX(), centre.x, 1);
    EXPECT_NEAR (watch.lastBounds.getCentreY(), centre.y, 1);
    EXPECT_EQ (watch.lastAlpha, 0.0f);
}

TEST_F (MessageWindows, SizesFollowTheTextAndAWindowInAParentMovesToTheDesktopWhereItStood)
{
    juce::Component parent;
    parent.setBounds (0, 0, 600, 400);
    parent.addToDesktop (0);
    parent.setTopLeftPosition (40, 30);
    parent.setVisible (true);

    auto* empty = new DisplayWindow ("", true);
    auto* inside = new DisplayWindow ("Network Error", true);
    // These turn null when a window deletes itself, which lets the end of the test delete
    // whichever is still there.
    juce::Component::SafePointer<DisplayWindow> a (empty), b (inside);
    EXPECT_EQ (empty->getWidth(), 80);
    EXPECT_EQ (inside->getWidth(), 13 * 15 + 80);

    parent.addChildComponent (inside);
    inside->setTopLeftPosition (100, 50);
    // Taken before any pumping, while the window is still a child: the parent's screen position
    // plus (100, 50).
    const auto screenBefore = inside->getScreenPosition();

    // Looked at as each goes on the desktop: on a busy machine the test's own look came so late that the
    // animation had moved them, or they had already gone.
    DeletionWatch watchEmpty (*empty), watchInside (*inside);
    ASSERT_TRUE (pumpUntil ([&] { return watchInside.shownAt > 0.0 && watchEmpty.shownAt > 0.0; }));
    EXPECT_FALSE (watchInside.shownInAParent);
    EXPECT_EQ (parent.getNumChildComponents(), 0);
    EXPECT_NEAR (watchInside.shownAtScreen.x, screenBefore.x, 3);
    EXPECT_NEAR (watchInside.shownAtScreen.y, screenBefore.y, 3);
    // Both windows live independently: each stays its own time.
    for (auto* watch : {&watchEmpty, &watchInside})
        EXPECT_TRUE (! watch->gone || watch->goneAt - watch->shownAt >= 1990.0);

    // Deleting null does nothing, so a window that has already gone is fine here. One still alive
    // has to go before the watches leave scope, since its destructor calls them.
    delete a.getComponent();
    delete b.getComponent();
    parent.removeFromDesktop();
}

TEST_F (MessageWindows, TooltipShowsNameAndValueUnderItsSliderOnlyWhileEnabled)
{
    juce::Component host;
    host.setBounds (0, 0, 400, 300);
    juce::Slider slider ("Cutoff");
    slider.setRange (0.0, 10.0);
    slider.setBounds (20, 30, 100, 40);
    host.addAndMakeVisible (slider);

    Tooltip tip (false);
    host.addChildComponent (tip);
    slider.addListener (&tip);
    // A synchronous notification reaches the listener before setValue returns, so the text can be
    // checked on the next line.
    slider.setValue (2.5, juce::sendNotificationSync);
    EXPECT_TRUE (tip.text.isEmpty());

    tip.enabled = true;
    slider.setValue (3.25, juce::sendNotificationSync);
    EXPECT_EQ (tip.text, "Cutoff: 3.25");
    // "Cutoff: 3.25" has twelve characters, giving 200 pixels.
    EXPECT_EQ (tip.getWidth(), 12 * 15 + 20);
    EXPECT_EQ (tip.getHeight(), 50);
    // Aligned with the slider's left edge, four pixels below its bottom: y is 74.
    EXPECT_EQ (tip.getPosition(), juce::Point<int> (20, 30 + 40 + 4));

    // The next value shows at once, whatever the last bubble's fade has done.
    slider.setValue (4.0, juce::sendNotificationSync);
    EXPECT_EQ (tip.text, "Cutoff: 4.00");
    EXPECT_TRUE (tip.isVisible() || juce::Desktop::getInstance().getAnimator().isAnimating (&tip));
    // The bubble is destroyed before the slider, being declared later, so it must not stay
    // registered.
    slider.removeListener (&tip);
}

TEST_F (MessageWindows, HelpShowsTheTooltipOfTheFocusedComponentAndKeepsItOtherwise)
{
    bool foreground = true;
    HostForeground::setProbe ([&] { return foreground; });

    HelpWindow help;
    juce::TextButton withTip ("a"), withoutTip ("b");
    withTip.setTooltip ("Cutoff: the filter's corner frequency.");

    help.globalFocusChanged (&withTip);
    EXPECT_EQ (help.text, "Cutoff: the filter's corner frequency.");
    // Neither a component with an empty tooltip nor a null focus clears the text.
    help.globalFocusChanged (&withoutTip);
    help.globalFocusChanged (nullptr);
    EXPECT_EQ (help.text, "Cutoff: the filter's corner frequency.");

    // The button now has a tooltip of its own, so only the lost foreground can keep the old text.
    withoutTip.setTooltip ("Resonance: the peak at the corner.");
    foreground = false;
    help.globalFocusChanged (&withoutTip);
    EXPECT_EQ (help.text, "Cutoff: the filter's corner frequency.");

    // The probe refers to a local variable and must be removed before that goes out of scope.
    HostForeground::setProbe ({});
}
