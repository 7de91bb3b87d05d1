// The Standalone app as a musician meets it under a window manager: openbox on a virtual display of
// its own, driven with xdotool (clicks, drags, keys) and looked at with screenshots saved under
// build/snapshots/. The panels it opens can be moved and closed and open once, Escape closes the one in
// front, its effect windows belong to it and open beside the rack, a chord held on the computer keys
// sounds on while menus open and close, and the window fits a laptop's 1366 x 768 screen.
//
// Needs Xvfb, openbox, xdotool and ImageMagick's import (scripts/common.sh installs them).

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

namespace
{
const juce::File snapshots = juce::File (QUINTARA_BINARY_DIR).getChildFile ("snapshots");

/** Waits for a condition, looking every 50 ms, for at most the time given (generous: CI has 2 cores). */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}

bool haveTool (const juce::String& name)
{
    juce::ChildProcess which;
    return which.start (juce::StringArray {"which", name}) && which.readAllProcessOutput().trim().isNotEmpty();
}

struct Box
{
    int x = 0, y = 0, w = 0, h = 0;
    juce::Rectangle<int> r() const { return {x, y, w, h}; }
};

/** A virtual screen with openbox on it and the Standalone app, each process our own, ended when it goes. */
class AppOnScreen
{
public:
    AppOnScreen (int width, int height)
    {
        home = juce::File::createTempFile ("standalone-home");
        home.createDirectory();
        if (! xvfb.start (juce::StringArray {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                             juce::String (width) + "x" + juce::String (height) + "x24"},
                          juce::ChildProcess::wantStdOut))
            return;
        // The server writes the number of the display it took, then runs on.
        juce::String number;
        char c = 0;
        while (xvfb.readProcessOutput (&c, 1) == 1 && c != '\n')
            number << c;
        if (number.getIntValue() <= 0 && number != "0")
            return;
        display = ":" + number.trim();

        windowManager.start (juce::StringArray {"env", "DISPLAY=" + display, "openbox"}, 0);
        if (! waitFor ([&] { return run ({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains ("window id"); }))
            return;

        const auto app = juce::File (QUINTARA_STANDALONE_PATH);
        standalone.start (juce::StringArray {"env", "DISPLAY=" + display, "HOME=" + home.getFullPathName(),
                                             "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                             app.getFullPathName()},
                          0);
        // Ready once its window shows and has painted the editor (not black where the editor is).
        if (waitFor ([&] { return (main = firstWindow ("^Quintara Synth$")).isNotEmpty(); }, 60000)
            && ! waitFor ([&] { return pixelInMain ({100, 300}).getBrightness() > 0.1f; }, 60000))
            main = {};
    }

    ~AppOnScreen()
    {
        for (auto* p : {&standalone, &windowManager, &xvfb})
            if (p->isRunning())
                p->kill();
        home.deleteRecursively();
    }

    bool isRunning() const { return main.isNotEmpty(); }

    /** Runs a tool on this display and returns what it printed. */
    juce::String run (juce::StringArray args, int timeoutMs = 20000) const
    {
        args.insert (0, "DISPLAY=" + display);
        args.insert (0, "env");
        juce::ChildProcess p;
        if (! p.start (args))
            return {};
        auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (timeoutMs);
        return out;
    }

    /** The windows shown whose name matches. A window that goes while xdotool looks at it stops the search
        with an X error (printed where the ids are): the search is then made again, and never read as a window. */
    juce::StringArray windows (const juce::String& nameRegex) const
    {
        for (int attempt = 0;; ++attempt)
        {
            const auto found = run ({"xdotool", "search", "--onlyvisible", "--name", nameRegex});
            if (! found.contains ("X Error") || attempt == 20)
                return juce::StringArray::fromLines (found.upToFirstOccurrenceOf ("X Error", false, false).trim());
        }
    }
    juce::String firstWindow (const juce::String& nameRegex) const
    {
        auto found = windows (nameRegex);
        found.removeEmptyStrings();
        return found[0];
    }

    Box geometry (const juce::String& window) const
    {
        Box b;
        for (auto line : juce::StringArray::fromLines (run ({"xwininfo", "-id", window})))
        {
            line = line.trim();
            const auto value = line.fromLastOccurrenceOf (":", false, false).trim().getIntValue();
            if (line.startsWith ("Absolute upper-left X")) b.x = value;
            else if (line.startsWith ("Absolute upper-left Y")) b.y = value;
            else if (line.startsWith ("Width")) b.w = value;
            else if (line.startsWith ("Height")) b.h = value;
        }
        return b;
    }
    /** The window with the frame the window manager draws around it (its title bar). */
    juce::Rectangle<int> framed (const juce::String& window) const
    {
        const auto extents = juce::StringArray::fromTokens (
            run ({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}).fromFirstOccurrenceOf ("=", false, false), ",", "");
        const auto side = [&] (int i) { return extents[i].trim().getIntValue(); };
        return juce::BorderSize<int> (side (2), side (0), side (3), side (1)).addedTo (geometry (window).r());
    }
    bool isManaged (const juce::String& window) const
    {
        return run ({"xwininfo", "-id", window}).contains ("Override Redirect State: no");
    }
    /** The window a window is transient for (as xprop prints it), or empty. */
    juce::String transientFor (const juce::String& window) const
    {
        return run ({"xprop", "-id", window, "WM_TRANSIENT_FOR"}).fromFirstOccurrenceOf ("# ", false, false).trim();
    }
    /** The window with the keys, as xprop prints it. */
    juce::String activeWindow() const
    {
        return run ({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).fromFirstOccurrenceOf ("# ", false, false).trim();
    }
    static juce::String hex (const juce::String& decimal)
    {
        return "0x" + juce::String::toHexString (decimal.getLargeIntValue());
    }

    /** Clicks at a point of the main window (its top left corner is (0, 0)). */
    void clickInMain (juce::Point<int> p) const
    {
        const auto g = geometry (main);
        click ({g.x + p.x, g.y + p.y});
    }
    void click (juce::Point<int> p) const
    {
        run ({"xdotool", "mousemove", juce::String (p.x), juce::String (p.y), "click", "1"});
    }
    void keys (juce::StringArray args) const
    {
        args.insert (0, "xdotool");
        run (args);
    }

    /** The colour of one pixel of the screen, as "r g b" from 0 to 255. */
    juce::Colour pixel (juce::Point<int> p) const
    {
        const auto file = home.getChildFile ("pixel.png");
        run ({"import", "-window", "root", "-crop", "1x1+" + juce::String (p.x) + "+" + juce::String (p.y), file.getFullPathName()});
        auto image = juce::ImageFileFormat::loadFrom (file);
        return image.isValid() ? image.getPixelAt (0, 0) : juce::Colour();
    }
    juce::Colour pixelInMain (juce::Point<int> p) const
    {
        const auto g = geometry (main);
        return pixel ({g.x + p.x, g.y + p.y});
    }

    void screenshot (const juce::String& name) const
    {
        snapshots.createDirectory();
        run ({"import", "-window", "root", snapshots.getChildFile (name + ".png").getFullPathName()});
    }

    /** The app's home folder (empty when it starts, as on a fresh account). */
    juce::File homeFolder() const { return home; }

    juce::String display, main;

private:
    juce::File home;
    juce::ChildProcess xvfb, windowManager, standalone;
};

/** Where the app's controls are in its window when it opens at its design size (on a screen with room
    for it): measured once on the app, kept here together. */
namespace at
{
const juce::Point<int> magnifier{631, 42}, panelTitle{547, 48}, panelPopOut{788, 48}, veiled{100, 300};
const juce::Point<int> slotOneMenu{805, 99}, slotTwoMenu{936, 99}, slotOneView{829, 118};
/** The rack of effect slots, and the step from one slot's column to the next. */
const juce::Rectangle<int> rack{769, 104, 320, 370};
constexpr int slotStep = 78;
const juce::Point<int> keyOfA{486, 756}, options{38, 14};
/** The window's width at its design size. */
constexpr int designWidth = 1094;
// The app's menu (the lines at the right of the toolbar), its items as far from its menu's corner, and the
// title bands of the panels they open (with the notice that no audio device plays above the interface).
const juce::Point<int> appMenu{1075, 42}, myAccountItem{60, 15}, audioAndMidiItem{60, 38};
const juce::Point<int> myAccountTitle{547, 146}, audioAndMidiTitle{547, 98};
} // namespace at

struct Standalone : public ::testing::Test
{
    void SetUp() override
    {
        for (auto* tool : {"Xvfb", "openbox", "xdotool", "import", "xprop", "xwininfo"})
            if (! haveTool (tool))
                FAIL() << tool << " is missing: scripts/common.sh installs it";
    }
};

bool isDark (juce::Colour c) { return c.getBrightness() < 0.1f; }
bool isHeldKey (juce::Colour c) { return c.getRed() > c.getGreen(); }
} // namespace

// The preset browser: opened from the magnifier into the editor's overlay, popped out by its title band into
// a window the window manager manages (kept above the app), dragged, asked for again (the same one comes to
// the front, and Escape closes it), popped out by its button and closed by its X; Escape closes it in the
// overlay too.
TEST_F (Standalone, ThePresetBrowserCanBeMovedAndClosedAndOpensOnce)
{
    AppOnScreen app (1600, 1000);
    ASSERT_TRUE (app.isRunning()) << "the app did not show its window";
    const auto lit = app.pixelInMain (at::veiled);
    const auto overlayOpen = [&] { return isDark (app.pixelInMain (at::veiled)) && ! isDark (lit); };
    const auto browsers = [&] {
        auto found = app.windows ("^Settings Window$");
        found.removeEmptyStrings();
        return found;
    };

    // The browser in the overlay, its title band painted where it is pressed.
    const auto openInOverlay = [&] {
        if (! overlayOpen())
            app.clickInMain (at::magnifier);
        return waitFor ([&] { return overlayOpen() && ! isDark (app.pixelInMain (at::panelTitle)); }, 5000);
    };
    ASSERT_TRUE (waitFor (openInOverlay, 30000)) << "the magnifier opened no browser";
    app.clickInMain (at::panelTitle);
    ASSERT_TRUE (waitFor ([&] { return browsers().size() == 1; })) << "the title band did not pop the browser out";
    const auto browser = browsers()[0];
    EXPECT_TRUE (app.isManaged (browser)) << "a window the window manager cannot move or close";
    EXPECT_EQ (app.transientFor (browser), AppOnScreen::hex (app.main));
    EXPECT_FALSE (overlayOpen());

    // Dragged by its title band, it follows.
    const auto before = app.geometry (browser);
    const juce::Point<int> grip (before.x + before.w / 2, before.y + 12), by (150, -80);
    app.keys ({"mousemove", juce::String (grip.x), juce::String (grip.y), "mousedown", "1", "mousemove",
               juce::String (grip.x + by.x / 2), juce::String (grip.y + by.y / 2), "mousemove",
               juce::String (grip.x + by.x), juce::String (grip.y + by.y), "mouseup", "1"});
    EXPECT_TRUE (waitFor ([&] {
        const auto now = app.geometry (browser);
        return std::abs (now.x - before.x - by.x) <= 2 && std::abs (now.y - before.y - by.y) <= 2;
    })) << "still at " << app.geometry (browser).r().toString().toStdString();
    app.screenshot ("Standalone_PresetBrowserPoppedOutAndMoved");

    // The magnifier again: the browser open comes to the front with the keys, and Escape closes it; no second.
    // (Escape once it has the keys: pressed at once it could close the browser before the click reached it.)
    app.clickInMain (at::magnifier);
    EXPECT_TRUE (waitFor ([&] { return app.activeWindow() == AppOnScreen::hex (browser); })) << "the browser did not come to the front";
    app.keys ({"key", "Escape"});
    EXPECT_TRUE (waitFor ([&] { return browsers().isEmpty(); })) << "Escape left the browser open";
    // (Read once the editor shows the browser gone, not at the moment its window goes: a second browser
    // would stay open in the overlay.)
    EXPECT_TRUE (waitFor ([&] { return ! overlayOpen(); }, 5000)) << "a second browser opened";

    // Popped out by its button, closed by its X.
    ASSERT_TRUE (waitFor (openInOverlay, 30000));
    app.clickInMain (at::panelPopOut);
    ASSERT_TRUE (waitFor ([&] { return browsers().size() == 1; })) << "the pop-out button did nothing";
    const auto popped = app.geometry (browsers()[0]);
    app.click ({popped.x + popped.w - 12, popped.y + 12});
    EXPECT_TRUE (waitFor ([&] { return browsers().isEmpty(); })) << "its X did not close it";

    // In the overlay, Escape closes it.
    ASSERT_TRUE (waitFor (openInOverlay, 30000));
    app.screenshot ("Standalone_PresetBrowserInTheOverlay");
    app.keys ({"key", "Escape"});
    EXPECT_TRUE (waitFor ([&] { return ! overlayOpen(); })) << "Escape left the overlay open";
}

// My Account and Audio & Midi from the app's menu: in the overlay Escape closes them; popped out by their title
// band they are windows the window manager manages, kept above the app, dragged where the user puts them, asked
// for again the same one comes to the front, and Escape closes them.
TEST_F (Standalone, MyAccountAndAudioAndMidiCanBeMovedAndClosedAndOpenOnce)
{
    AppOnScreen app (1600, 1000);
    ASSERT_TRUE (app.isRunning()) << "the app did not show its window";
    const auto lit = app.pixelInMain (at::veiled);
    const auto overlayOpen = [&] { return isDark (app.pixelInMain (at::veiled)) && ! isDark (lit); };
    const auto panels = [&] {
        auto found = app.windows ("^Settings Window$");
        found.removeEmptyStrings();
        return found;
    };
    struct Panel
    {
        const char* name;
        juce::Point<int> item, title;
    };
    for (const auto& panel : {Panel{"My Account", at::myAccountItem, at::myAccountTitle},
                              Panel{"Audio & Midi", at::audioAndMidiItem, at::audioAndMidiTitle}})
    {
        SCOPED_TRACE (panel.name);
        const auto ask = [&] {
            app.clickInMain (at::appMenu);
            if (! waitFor ([&] { return app.firstWindow ("^menu$").isNotEmpty(); }, 3000))
                return false;
            juce::Thread::sleep (500); // (a menu takes no click in its first moments)
            const auto menu = app.geometry (app.firstWindow ("^menu$"));
            app.click ({menu.x + panel.item.x, menu.y + panel.item.y});
            return waitFor ([&] { return app.firstWindow ("^menu$").isEmpty(); }, 3000);
        };
        const auto openInOverlay = [&] {
            return ask() && waitFor ([&] { return overlayOpen() && ! isDark (app.pixelInMain (panel.title)); }, 5000);
        };
        ASSERT_TRUE (waitFor (openInOverlay, 30000)) << "the menu opened no panel";
        app.keys ({"key", "Escape"});
        EXPECT_TRUE (waitFor ([&] { return ! overlayOpen(); })) << "Escape left the overlay open";

        ASSERT_TRUE (waitFor (openInOverlay, 30000));
        app.clickInMain (panel.title);
        ASSERT_TRUE (waitFor ([&] { return panels().size() == 1; })) << "the title band did not pop it out";
        const auto window = panels()[0];
        EXPECT_TRUE (app.isManaged (window)) << "a window the window manager cannot move or close";
        EXPECT_EQ (app.transientFor (window), AppOnScreen::hex (app.main));

        const auto before = app.geometry (window);
        // Moved to the left, or to the right where it popped out near the screen's left edge: a window stops at the
        // screen's edges wherever the user drags it.
        const juce::Point<int> grip (before.x + before.w / 2, before.y + 12), by (before.x >= 140 ? -120 : 120, 60);
        app.keys ({"mousemove", juce::String (grip.x), juce::String (grip.y), "mousedown", "1", "mousemove",
                   juce::String (grip.x + by.x / 2), juce::String (grip.y + by.y / 2), "mousemove",
                   juce::String (grip.x + by.x), juce::String (grip.y + by.y), "mouseup", "1"});
        EXPECT_TRUE (waitFor ([&] {
            const auto now = app.geometry (window);
            return std::abs (now.x - before.x - by.x) <= 2 && std::abs (now.y - before.y - by.y) <= 2;
        })) << "still at " << app.geometry (window).r().toString().toStdString();
        juce::Thread::sleep (500); // (the app paints the place the window left)
        app.screenshot ("Standalone_" + juce::String (panel.name).removeCharacters (" &") + "PoppedOutAndMoved");

        ASSERT_TRUE (ask());
        EXPECT_TRUE (waitFor ([&] { return app.activeWindow() == AppOnScreen::hex (window); })) << "it did not come to the front";
        EXPECT_EQ (panels().size(), 1) << "a second one opened";
        EXPECT_FALSE (overlayOpen()) << "a second one opened in the overlay";
        app.keys ({"key", "Escape"});
        EXPECT_TRUE (waitFor ([&] { return panels().isEmpty(); })) << "Escape left it open";
    }
}

// An effect's window belongs to the app and opens beside the rack column it was opened from; once shown it
// is the user's to move. A chord held on the computer keys sounds on while the rack's menus open and close
// with Escape, and stops when its keys go up.
TEST_F (Standalone, EffectWindowsOpenBesideTheRackAndHeldKeysOutlastItsMenus)
{
    AppOnScreen app (1600, 1000);
    ASSERT_TRUE (app.isRunning()) << "the app did not show its window";
    const auto menus = [&] {
        auto found = app.windows ("^menu$");
        found.removeEmptyStrings();
        return found.size();
    };

    // An effect in slot 1, picked from its menu with the keys, then its window.
    // (The rack may still be filling when the window first paints: the click is repeated until a menu shows.)
    ASSERT_TRUE (waitFor ([&] {
        app.clickInMain (at::slotOneMenu);
        return waitFor ([&] { return menus() > 0; }, 3000);
    }, 30000)) << "slot 1 offered no menu";
    app.keys ({"key", "Down", "Right"});
    app.keys ({"key", "Down", "Return"});
    ASSERT_TRUE (waitFor ([&] { return menus() == 0; }));
    const auto mainBefore = app.geometry (app.main);
    juce::StringArray effectWindows;
    ASSERT_TRUE (waitFor ([&] {
        app.clickInMain (at::slotOneView);
        return waitFor ([&] {
            effectWindows = app.windows (".");
            effectWindows.removeEmptyStrings();
            effectWindows.removeString (app.main);
            for (int i = effectWindows.size(); --i >= 0;)
                if (app.transientFor (effectWindows[i]) != AppOnScreen::hex (app.main))
                    effectWindows.remove (i);
            return effectWindows.size() == 1;
        }, 3000);
    }, 30000)) << "no effect window, transient for the app, opened";
    const auto effect = effectWindows[0];
    const auto column = juce::Rectangle<int> (mainBefore.x + at::slotOneMenu.x - 30, mainBefore.y + 90, 70, 330);
    // The window manager maps a new window where it likes and the app then moves it to its place: on a busy
    // machine that move may come a moment after the window is listed.
    const auto besideColumn = [&column] (juce::Rectangle<int> r)
    {
        return ! r.intersects (column)
            && juce::jmin (std::abs (column.getX() - r.getRight()), std::abs (r.getX() - column.getRight())) < 60;
    };
    waitFor ([&] { return besideColumn (app.geometry (effect).r()); }, 5000);
    const auto placed = app.geometry (effect).r();
    // (Looked at once it has painted its editor: a window's new area is white until then.)
    waitFor ([&] { return app.pixel (placed.getBottomLeft() + juce::Point<int> (20, -20)).getBrightness() < 0.9f; });
    EXPECT_FALSE (placed.intersects (column)) << placed.toString() << " over the column at " << column.toString();
    // Beside it, not where the window manager would have put it (its top left corner).
    const auto gap = juce::jmin (std::abs (column.getX() - placed.getRight()), std::abs (placed.getX() - column.getRight()));
    EXPECT_LT (gap, 60) << placed.toString() << " is not beside the column at " << column.toString();
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 1600, 1000).contains (placed)) << placed.toString();
    app.screenshot ("Standalone_EffectWindowBesideTheRack");
    app.run ({"xdotool", "windowmove", effect, "40", "60"});
    EXPECT_TRUE (waitFor ([&] { return app.geometry (effect).r().getPosition() != placed.getPosition(); }))
        << "the window did not move";
    // And it stays where it was put (its frame's corner there: the window itself a title bar lower).
    juce::Thread::sleep (1000);
    const auto moved = app.geometry (effect).r().getPosition();
    EXPECT_LT (moved.getDistanceFrom ({40, 60}), 40) << "the window took its place back from the user: " << moved.toString();
    app.run ({"xdotool", "windowclose", effect});

    // A chord held while an effect after another is picked into slot 1 from its menu and slot 2's menu opens
    // and closes with Escape, again and again (as a musician tries effects on a sound).
    app.run ({"xdotool", "windowfocus", "--sync", app.main});
    app.keys ({"keydown", "a", "d", "g"});
    ASSERT_TRUE (waitFor ([&] { return isHeldKey (app.pixelInMain (at::keyOfA)); })) << "the keys play nothing";
    for (int round = 0; round < 6; ++round)
    {
        app.clickInMain (at::slotOneMenu);
        ASSERT_TRUE (waitFor ([&] { return menus() > 0; })) << "round " << round;
        app.keys ({"key", "Down", "Right"});
        ASSERT_TRUE (waitFor ([&] { return menus() > 1; })) << "round " << round << ": no list of effects";
        juce::StringArray pick {"key"};
        for (int step = 0; step < 2 + 3 * round; ++step)
            pick.add ("Down");
        pick.add ("Return");
        app.keys (pick);
        ASSERT_TRUE (waitFor ([&] { return menus() == 0; })) << "round " << round;
        EXPECT_TRUE (isHeldKey (app.pixelInMain (at::keyOfA))) << "the chord stopped after pick " << round;

        app.clickInMain (at::slotTwoMenu);
        ASSERT_TRUE (waitFor ([&] { return menus() > 0; })) << "round " << round;
        app.keys ({"key", "Escape"});
        ASSERT_TRUE (waitFor ([&] { return menus() == 0; })) << "round " << round;
        EXPECT_TRUE (isHeldKey (app.pixelInMain (at::keyOfA))) << "the chord stopped after menu " << round;
    }
    app.screenshot ("Standalone_ChordHeldThroughMenus");
    app.keys ({"keyup", "a", "d", "g"});
    EXPECT_TRUE (waitFor ([&] { return ! isHeldKey (app.pixelInMain (at::keyOfA)); })) << "the chord did not stop";
}

// Effect windows opened one after another from the rack's slots open where they cover neither the rack nor each
// other (title bars included), all on the screen, where the screen has room for that.
TEST_F (Standalone, EffectWindowsCoverNeitherTheRackNorEachOther)
{
    const juce::Rectangle<int> screen (0, 0, 1600, 1000);
    AppOnScreen app (screen.getWidth(), screen.getHeight());
    ASSERT_TRUE (app.isRunning()) << "the app did not show its window";
    const auto menus = [&] {
        auto found = app.windows ("^menu$");
        found.removeEmptyStrings();
        return found.size();
    };
    const auto effectWindows = [&] {
        auto found = app.windows (".");
        found.removeEmptyStrings();
        found.removeString (app.main);
        for (int i = found.size(); --i >= 0;)
            if (app.transientFor (found[i]) != AppOnScreen::hex (app.main))
                found.remove (i);
        return found;
    };
    const auto main = app.geometry (app.main).r();
    const auto rack = at::rack + main.getPosition();

    // An effect picked into each of three slots from its menu with the keys (a different one each), then its window
    // opened from the slot's view button.
    juce::StringArray opened;
    for (int slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE (slot);
        const auto menu = at::slotOneMenu + juce::Point<int> (slot * at::slotStep, 0);
        ASSERT_TRUE (waitFor ([&] {
            app.clickInMain (menu);
            return waitFor ([&] { return menus() > 0; }, 3000);
        }, 30000)) << "the slot offered no menu";
        app.keys ({"key", "Down", "Right"});
        ASSERT_TRUE (waitFor ([&] { return menus() > 1; })) << "no list of effects";
        juce::StringArray pick {"key"};
        for (int step = 0; step < 1 + 4 * slot; ++step)
            pick.add ("Down");
        pick.add ("Return");
        app.keys (pick);
        ASSERT_TRUE (waitFor ([&] { return menus() == 0; }));
        ASSERT_TRUE (waitFor ([&] {
            app.clickInMain (menu + (at::slotOneView - at::slotOneMenu));
            return waitFor ([&] { return effectWindows().size() == opened.size() + 1; }, 3000);
        }, 30000)) << "no effect window opened";
        for (const auto& w : effectWindows())
            if (! opened.contains (w))
                opened.add (w);
        // (The window manager maps a new window where it likes and the app then moves it to its place.)
        juce::Thread::sleep (1500);
    }
    app.screenshot ("Standalone_EffectWindowsBesideEachOther");

    // (Read once the window manager has put each where the app asked: on a busy machine the last moves come late.)
    juce::Array<juce::Rectangle<int>> placed;
    const auto apart = [&] {
        placed.clear();
        for (const auto& w : opened)
            placed.add (app.framed (w));
        for (int i = 0; i < placed.size(); ++i)
            for (int j = 0; j < i; ++j)
                if (placed[i].intersects (placed[j]) || placed[i].intersects (rack))
                    return false;
        return true;
    };
    waitFor (apart, 10000);
    for (int i = 0; i < placed.size(); ++i)
    {
        EXPECT_TRUE (screen.contains (placed[i])) << placed[i].toString();
        EXPECT_FALSE (placed[i].intersects (rack)) << placed[i].toString() << " over the rack at " << rack.toString();
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE (placed[i].intersects (placed[j])) << placed[i].toString() << " over " << placed[j].toString();
    }
}

// On a laptop's 1366 x 768 screen and on a larger one, the window and what it opens lie wholly on the screen,
// their corners within reach, whatever the user drags: the window opens whole inside the screen; its resize
// corner dragged to the screen's far corner grows it no further than the screen holds, title bar and all, so
// that the corner stays within reach to make it smaller again (on the larger screen the window opens with room
// below it, which the corner takes); the preset browser popped out of it is a window wholly on the screen (on
// a screen lower than the browser, shown a little smaller), and stays there dragged past an edge by its title
// band.
TEST_F (Standalone, TheWindowAndThePresetBrowserStayOnTheScreen)
{
    for (const auto& size : {juce::Point<int> (1366, 768), juce::Point<int> (1600, 1000)})
    {
        const auto name = juce::String (size.x) + "x" + juce::String (size.y);
        SCOPED_TRACE (name);
        const juce::Rectangle<int> screen (0, 0, size.x, size.y);
        AppOnScreen app (size.x, size.y);
        ASSERT_TRUE (app.isRunning()) << "the app did not show its window";
        const auto settled = [&] {
            juce::Rectangle<int> now;
            waitFor ([&] {
                const auto before = app.geometry (app.main).r();
                juce::Thread::sleep (300);
                return (now = app.geometry (app.main).r()) == before;
            });
            return now;
        };
        const auto opened = settled();
        EXPECT_TRUE (screen.contains (opened)) << opened.toString();
        EXPECT_GT (opened.getWidth(), 1366 / 2) << "scaled down further than it must be";
        app.screenshot ("Standalone_On" + name);

        // The window's resize corner dragged to the screen's far corner. (Dragged from where the corner is once the
        // window keeps its size: a notice above the interface can still make it taller.)
        const auto before = settled();
        const juce::Point<int> corner (before.getRight() - 5, before.getBottom() - 5), far (screen.getRight() - 1, screen.getBottom() - 1);
        app.keys ({"mousemove", juce::String (corner.x), juce::String (corner.y), "mousedown", "1", "sleep", "0.2",
                   "mousemove", juce::String ((corner.x + far.x) / 2), juce::String ((corner.y + far.y) / 2), "sleep", "0.2",
                   "mousemove", juce::String (far.x), juce::String (far.y), "sleep", "0.2", "mouseup", "1"});
        if (before.getBottom() < screen.getBottom() - 20)
        {
            EXPECT_TRUE (waitFor ([&] { return app.geometry (app.main).r() != before; }, 5000)) << "the corner did not resize it";
        }
        // (The window manager has the last word on where a window stands; the app looks again once it has spoken.)
        waitFor ([&] { return screen.contains (app.geometry (app.main).r()); }, 5000);
        const auto grown = settled();
        EXPECT_TRUE (screen.contains (grown)) << grown.toString();
        app.screenshot ("Standalone_On" + name + "_DraggedToTheScreensCorner");

        // The browser, opened from the magnifier (where the window, scaled, shows it) and popped out by its title
        // band.
        const auto k = (float) grown.getWidth() / (float) at::designWidth;
        const auto scaled = [k] (juce::Point<int> p) { return juce::Point<int> (juce::roundToInt ((float) p.x * k), juce::roundToInt ((float) p.y * k)); };
        const auto browsers = [&] {
            auto found = app.windows ("^Settings Window$");
            found.removeEmptyStrings();
            return found;
        };
        const auto lit = app.pixelInMain (scaled (at::veiled));
        const auto overlayOpen = [&] { return isDark (app.pixelInMain (scaled (at::veiled))) && ! isDark (lit); };
        ASSERT_TRUE (waitFor ([&] {
            if (! overlayOpen())
                app.clickInMain (scaled (at::magnifier));
            return waitFor (overlayOpen, 5000);
        }, 30000)) << "the magnifier opened no browser";
        juce::Thread::sleep (500);
        app.screenshot ("Standalone_On" + name + "_BrowserInTheOverlay");
        // The overlay centres the browser on the window, scaled to fit: its title band is the first green row below
        // the app's own title bar, down a column inside the browser and right of its title.
        const auto band = [&] {
            const auto g = app.geometry (app.main);
            const auto top = g.y + 30, x = g.x + g.w / 2 + juce::roundToInt (200.0f * k);
            const auto file = app.homeFolder().getChildFile ("column.png");
            app.run ({"import", "-window", "root", "-crop", "1x" + juce::String (g.h - 30) + "+" + juce::String (x) + "+" + juce::String (top),
                      file.getFullPathName()});
            const auto column = juce::ImageFileFormat::loadFrom (file);
            for (int y = 0; y < column.getHeight(); ++y)
                if (const auto c = column.getPixelAt (0, y); c.getGreen() > 50 && c.getGreen() > c.getRed() + 20)
                    return juce::Point<int> (x, top + y + 8);
            return juce::Point<int> (x, top);
        }();
        app.click (band);
        ASSERT_TRUE (waitFor ([&] { return browsers().size() == 1; })) << "the title band at " << band.toString() << " did not pop the browser out";
        const auto browser = browsers()[0];
        juce::Thread::sleep (500);
        waitFor ([&] { return screen.contains (app.geometry (browser).r()); }, 5000);
        const auto popped = app.geometry (browser).r();
        EXPECT_TRUE (screen.contains (popped)) << popped.toString();
        app.screenshot ("Standalone_On" + name + "_BrowserPoppedOut");

        // Dragged by its title band past the screen's bottom right corner, it stops at the screen's edges.
        const juce::Point<int> grip (popped.getCentreX(), popped.getY() + 12);
        app.keys ({"mousemove", juce::String (grip.x), juce::String (grip.y), "mousedown", "1", "sleep", "0.2",
                   "mousemove", juce::String ((grip.x + screen.getRight()) / 2), juce::String ((grip.y + screen.getBottom()) / 2),
                   "sleep", "0.2", "mousemove", juce::String (screen.getRight() - 1), juce::String (screen.getBottom() - 1),
                   "sleep", "0.2", "mouseup", "1"});
        EXPECT_TRUE (waitFor ([&] { return app.geometry (browser).r().getPosition() != popped.getPosition(); }, 5000))
            << "the title band did not move it";
        juce::Thread::sleep (300);
        const auto dragged = app.geometry (browser).r();
        EXPECT_TRUE (screen.contains (dragged)) << dragged.toString();
        app.run ({"xdotool", "windowclose", browser});
        EXPECT_TRUE (waitFor ([&] { return browsers().isEmpty(); }));
    }
}

// "Save current state..." from the Options menu proposes a file named after the app in a folder that is there:
// on a fresh account without a documents folder the proposal is saved with one key, not refused.
TEST_F (Standalone, TheSaveStateDialogProposesAFileItCanWrite)
{
    AppOnScreen app (1600, 1000);
    ASSERT_TRUE (app.isRunning()) << "the app did not show its window";
    ASSERT_FALSE (app.homeFolder().getChildFile ("Documents").exists());
    const auto shown = [&] (const juce::String& title) {
        auto found = app.windows (title);
        found.removeEmptyStrings();
        return ! found.isEmpty();
    };
    // Options, its second item (below "Audio/MIDI Settings..." and a separator).
    ASSERT_TRUE (waitFor ([&] {
        app.clickInMain (at::options);
        return waitFor ([&] { return shown ("^menu$"); }, 3000);
    }, 30000)) << "Options offered no menu";
    const auto menu = app.geometry (app.firstWindow ("^menu$"));
    juce::Thread::sleep (500); // (a menu takes no click in its first moments, as a person's hand is not that fast)
    app.click ({menu.x + 60, menu.y + 46});
    ASSERT_TRUE (waitFor ([&] { return shown ("^Save current state$"); })) << "no save dialog";
    juce::Thread::sleep (500);
    app.screenshot ("Standalone_SaveStateDialog");
    app.keys ({"key", "Return"});
    const auto saved = app.homeFolder().getChildFile ("Quintara Synth state");
    EXPECT_TRUE (waitFor ([&] { return saved.existsAsFile() && saved.getSize() > 0; }, 10000))
        << "nothing saved as " << saved.getFullPathName();
    EXPECT_FALSE (shown ("^Error whilst saving$"));
}
