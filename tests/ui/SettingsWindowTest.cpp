/*
 * Checks the life of a settings window: its layout around scaled content, its move from a parent
 * component to the desktop, and the ways it closes. The fixture makes each window as a caller
 * would and replaces the foreground probe with a flag the tests can flip. Closing deletes both
 * window and content, so the tests follow them through safe pointers. Windows on the desktop are
 * also kept in a static list, which has to be empty again before the next test.
 */
#include "UiTestSupport.h"

#include "ui/SettingsWindow.h"

using namespace uitest;

namespace
{
// The fixed 400 x 300 size is the base of the sizes expected below: at the scale of 1.25 it shows
// as 500 x 375.
struct Content : public juce::Component
{
    Content() { setSize (400, 300); }
    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colours::darkgrey);
        g.fillRect (getLocalBounds().reduced (10));
        g.setColour (juce::Colours::white);
        g.drawText ("content", getLocalBounds(), juce::Justification::centred);
    }
};

/** A window made the way callers make it, watched through safe pointers: it deletes itself. The
    host counts as in the foreground unless a test says otherwise. */
struct SettingsWindows : public UiTest
{
    SettingsWindows()
    {
        // The probe is global and captures this fixture, so the destructor has to replace it
        // before the fixture goes.
        HostForeground::setProbe ([this] { return hostInForeground; });
        parent.setBounds (0, 0, 1000, 800);
    }
    ~SettingsWindows() override
    {
        // Deletes the last window made, wherever it is; if it has already closed itself the
        // pointer is null and delete does nothing. Earlier windows still on the desktop are left
        // to closeAllSettingsWindows.
        delete window.getComponent();
        SettingsWindow::closeAllSettingsWindows();
        HostForeground::setProbe ({});
    }

    // The window takes over the content and deletes it with itself. The raw pointer returned
    // dangles once the window closes, so later checks must use the window and content members,
    // which hold only the latest pair.
    SettingsWindow* make (juce::String title = "Settings")
    {
        auto* c = new Content();
        content = c;
        auto* w = new SettingsWindow (title, c, 1.25f);
        window = w;
        return w;
    }

    bool hostInForeground = true;
    juce::Component parent;
    juce::Component::SafePointer<SettingsWindow> window;
    juce::Component::SafePointer<juce::Component> content;
};
} // namespace

TEST_F (SettingsWindows, ScaledContentFramedUnderATitleBand)
{
    auto* w = make ("Audio Settings");
    EXPECT_EQ (w->getName(), "Settings Window");
    // The width is 400 * 1.25 = 500 plus a 4 pixel frame on both sides. The height is 300 * 1.25 =
    // 375 plus 28 above for the title band and 4 below, which makes 407.
    EXPECT_EQ (w->getBounds().getWidth(), 508);
    EXPECT_EQ (w->getBounds().getHeight(), 407);
    // The close button ends at 506, two pixels short of the right edge at 508; the desktop button
    // ends at 484, two pixels short of the close button.
    EXPECT_EQ (w->getCloseButton().getBounds(), juce::Rectangle<int> (486, 2, 20, 20));
    EXPECT_EQ (w->getDesktopButton().getBounds(), juce::Rectangle<int> (464, 2, 20, 20));
    EXPECT_EQ (w->getCloseButton().getButtonText(), "X");
    EXPECT_EQ (w->getDesktopButton().getName(), "Desktop");
    EXPECT_TRUE (w->getDesktopButton().isVisible());
    EXPECT_NE (w->getDesktopButton().getNormalImage(), nullptr);

    // The content shows 500 x 375 from about (4, 28).
    const auto shown = content->getBoundsInParent();
    EXPECT_NEAR (shown.getX(), 4, 1);
    EXPECT_NEAR (shown.getY(), 28, 1);
    EXPECT_NEAR (shown.getWidth(), 500, 1);
    EXPECT_NEAR (shown.getHeight(), 375, 1);

    // The title band is painted, the frame's corners are left clear.
    parent.addAndMakeVisible (w);
    const auto image = render (*w);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (250, 12).getAlpha(), 0);
    saveSnapshot (*w, "SettingsWindow");
}

TEST_F (SettingsWindows, ContentThatGrowsIsCentredInTheParentAgain)
{
    auto* w = make();
    parent.addAndMakeVisible (w);
    w->setTopLeftPosition (0, 0);
    // The window follows its content: 480 * 1.25 + 8 = 608 and 320 * 1.25 + 32 = 432. It lands at
    // (196, 186), where exact centring would give a y of 184.
    content->setSize (480, 320);
    EXPECT_EQ (w->getWidth(), 608);
    EXPECT_EQ (w->getHeight(), 432);
    EXPECT_EQ (w->getX(), (1000 - 608) / 2);
    EXPECT_EQ (w->getY(), (800 - 428) / 2); // two pixels lower than exactly centred
}

TEST_F (SettingsWindows, TitleBandPressOrDesktopButtonDetachesWhereTheWindowStood)
{
    // Each pass needs a window of its own, because closing it at the end of the pass deletes it.
    for (const bool useButton : {false, true})
    {
        SCOPED_TRACE (useButton ? "desktop button" : "title band");
        auto* w = make();
        parent.addAndMakeVisible (w);
        w->setTopLeftPosition (100, 50);

        // Presses below the band or on a child leave it where it is.
        w->mouseDown (mouseEventAt (*w, {200.0f, 30.0f}, {200.0f, 30.0f}));
        w->mouseDown (mouseEventAt (*content, {5.0f, 5.0f}, {5.0f, 5.0f}));
        ASSERT_FALSE (w->isOnDesktop());

        if (useButton)
            w->getDesktopButton().onClick();
        else
            w->mouseDown (mouseEventAt (*w, {200.0f, 10.0f}, {200.0f, 10.0f}));

        ASSERT_TRUE (w->isOnDesktop());
        EXPECT_EQ (w->getParentComponent(), nullptr);
        // The parent is not on the desktop and stands at (0, 0), so the position inside it equals
        // the screen position the window has to keep.
        EXPECT_EQ (w->getScreenPosition(), juce::Point<int> (100, 50));
        EXPECT_FALSE (w->getDesktopButton().isVisible());

        // Placing it a second time must not list it twice, or an entry would be left behind when
        // the window closes.
        w->placeOnDesktop();
        EXPECT_EQ (SettingsWindow::openSettingsWindows.size(), 1);
        EXPECT_EQ (SettingsWindow::openSettingsWindows.getFirst(), w);

        // The window is deleted inside this call, so w must not be used after it.
        w->getCloseButton().onClick();
        EXPECT_EQ (window.getComponent(), nullptr);
        EXPECT_EQ (content.getComponent(), nullptr);
        EXPECT_TRUE (SettingsWindow::openSettingsWindows.isEmpty());
    }
}

TEST_F (SettingsWindows, HidingTheContentClosesTheWindowOnceItsSetVisibleHasReturned)
{
    auto* w = make();
    parent.addAndMakeVisible (w);
    content->setVisible (false);
    EXPECT_NE (window.getComponent(), nullptr); // still inside the content's call
    EXPECT_TRUE (pumpUntil ([&] { return window.getComponent() == nullptr; }));
    EXPECT_EQ (content.getComponent(), nullptr);
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST_F (SettingsWindows, PopsOutWhenTheHostLeavesTheForeground)
{
    auto* w = make();
    parent.addAndMakeVisible (w);
    w->setTopLeftPosition (30, 40);
    hostInForeground = false;
    EXPECT_TRUE (pumpUntil ([&] { return window != nullptr && window->isOnDesktop(); }, 2000));
    // Once the window is on the desktop there is no foreground left to watch for, so its timer has
    // stopped.
    EXPECT_FALSE (w->isTimerRunning());
    EXPECT_EQ (w->getScreenPosition(), juce::Point<int> (30, 40));
}

TEST_F (SettingsWindows, ClosingAllDeletesEveryWindowOnTheDesktop)
{
    SettingsWindow::closeAllSettingsWindows(); // nothing listed: nothing happens

    // Each call of make overwrites the fixture's two pointers, so the windows are collected here
    // to be checked after they are closed.
    juce::Array<juce::Component::SafePointer<SettingsWindow>> windows;
    juce::Array<juce::Component::SafePointer<juce::Component>> contents;
    for (int i = 0; i < 3; ++i)
    {
        windows.add (make ("Window " + juce::String (i)));
        contents.add (content);
        windows.getLast()->placeOnDesktop();
    }
    // Made last, so the fixture's window pointer refers to it. It has not been placed on the
    // desktop, which is why the list still counts three.
    auto* embedded = make ("embedded");
    parent.addAndMakeVisible (embedded);
    ASSERT_EQ (SettingsWindow::openSettingsWindows.size(), 3);

    SettingsWindow::closeAllSettingsWindows();
    EXPECT_TRUE (SettingsWindow::openSettingsWindows.isEmpty());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (windows[i].getComponent(), nullptr);
        EXPECT_EQ (contents[i].getComponent(), nullptr);
    }
    // A window that never went onto the desktop belongs to its parent.
    EXPECT_EQ (window.getComponent(), embedded);
}
