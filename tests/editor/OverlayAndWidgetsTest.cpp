/*
 * Drives a screen that holds a panel, a CPU load meter, a strip of favourite presets, a colour
 * panel, a status overlay and an audio settings panel. The fixture gives each test its own
 * processor; the test then calls the widget directly or sends it made-up mouse events, and reads
 * its public state. Screens close and timers fire only while messages are pumped, so those checks
 * wait with pumpUntil. Several tests also save a snapshot of what was painted.
 */
#include "ui/ParameterControlsSupport.h"
#include "ui/UiTestSupport.h"

#include "editor/Quintara_UI_Extras.h"
#include "editor/Screen.h"
#include "host/GainProcessor.h"

using namespace uitest;

namespace
{
struct Widgets : public UiTest
{
    // This body runs before fx is destroyed, so screens still closing can finish while the
    // processor exists. It gives up after two seconds.
    ~Widgets() override { pumpUntil ([] { return Screen::getOpenScreens().isEmpty(); }, 2000); }
    GainProcessor fx;
};

/** A panel that tells when it goes. */
struct Panel : public juce::Component
{
    // The flag is written from the destructor, so it must outlive the panel.
    explicit Panel (bool* goneFlag)
        : gone (goneFlag)
    {
    }
    ~Panel() override { *gone = true; }
    bool* gone;
};
} // namespace

TEST_F (Widgets, AScreenCentresItsPanelAndClosesOnTheVeil)
{
    bool gone = false;
    int calls = 0;
    auto* panel = new Panel (&gone);
    // The screen deletes itself when it closes; the safe pointer then turns null, which is how the
    // test sees it go. The panel was given no size, so the 300 by 450 expected below comes from
    // the screen.
    juce::Component::SafePointer<Screen> screen (new Screen (panel, [&] (juce::Component* c) {
        ++calls;
        EXPECT_EQ (c, panel);
        EXPECT_FALSE (gone) << "the callback hears of the panel before it goes";
    }));
    EXPECT_EQ (screen->getName(), "Screen");
    EXPECT_TRUE (screen->isOnDesktop());
    EXPECT_EQ (panel->getWidth(), 300);
    EXPECT_EQ (panel->getHeight(), 450);
    EXPECT_EQ (panel->getBounds().getCentre(), screen->getLocalBounds().getCentre());

    // A press inside the panel does not close; one on the veil does.
    screen->mouseDown (mouseEventAt (*panel, {10.0f, 10.0f}));
    // The condition is never true, so this pumps for the full 30 ms, time enough for a wrongly
    // started close to show.
    pumpUntil ([] { return false; }, 30);
    EXPECT_NE (screen.getComponent(), nullptr);
    screen->mouseDown (mouseEventAt (*screen, {1.0f, 1.0f}));
    EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr; }));
    EXPECT_TRUE (gone);
    EXPECT_EQ (calls, 1);
}

TEST_F (Widgets, APanelThatHidesOrIsDeletedElsewhereClosesItsScreenOnce)
{
    bool gone = false;
    auto* hiding = new Panel (&gone);
    hiding->setSize (100, 80);
    juce::Component::SafePointer<Screen> first (new Screen (hiding, nullptr));
    // No messages are pumped between these calls, so the second hide arrives while the close asked
    // for by the first may still be pending. The screen must still go only once.
    hiding->setVisible (false);
    hiding->setVisible (true);
    hiding->setVisible (false);
    EXPECT_TRUE (pumpUntil ([&] { return first == nullptr; }));
    EXPECT_TRUE (gone);

    int calls = 0;
    bool secondGone = false;
    auto* deleted = new Panel (&secondGone);
    deleted->setSize (100, 80);
    juce::Component::SafePointer<Screen> second (new Screen (deleted, [&calls] (juce::Component*) { ++calls; }));
    // The panel goes before its screen here, so the screen must notice and not delete it again.
    // The callback still runs once.
    delete deleted;
    EXPECT_TRUE (pumpUntil ([&] { return second == nullptr; }));
    EXPECT_EQ (calls, 1);
}

TEST_F (Widgets, CpuMeterJumpsUpFallsSlowlyAndPaintsOnlyChanges)
{
    CPU_Monitor meter (&fx);
    meter.setSize (50, 15);
    EXPECT_TRUE (meter.update (0.2f));
    EXPECT_TRUE (meter.update (0.6f));
    EXPECT_FLOAT_EQ (meter.shownLoad, 0.6f);
    meter.update (0.2f);
    // A rise is shown at once, but a fall moves only a twentieth of the way per update: 0.57 +
    // 0.01 = 0.58 here, not 0.2.
    EXPECT_NEAR (meter.shownLoad, 0.95f * 0.6f + 0.05f * 0.2f, 1.0e-6f);

    const auto colour = CPU_Monitor::barColourFor (0.6f, 0.6f);
    EXPECT_EQ (colour, juce::Colour (0xff008000).interpolatedWith (juce::Colours::red, 0.2f));
    EXPECT_EQ (CPU_Monitor::textFor (0.123f), "12%");

    // At rest nothing changes, so nothing is repainted.
    meter.update (0.0f);
    // By the same rule 0.58 shrinks by 0.95 a call, to under a billionth after these 401 updates.
    for (int i = 0; i < 400; ++i)
        meter.update (0.0f);
    EXPECT_FALSE (meter.update (0.0f));
}

TEST_F (Widgets, FavouriteSlotsFollowTheWidthAndReachTheProcessorAtOnce)
{
    struct Case
    {
        int width, slots;
    };
    PresetQuickLaunch strip (&fx);
    for (auto c : {Case{399, 4}, Case{650, 6}, Case{1200, 10}})
    {
        strip.setSize (c.width, 35);
        int visible = 0;
        for (auto* b : strip.buttons)
            visible += b->isVisible() ? 1 : 0;
        EXPECT_EQ (visible, c.slots) << c.width;
    }
    strip.setSize (399, 35);
    // The second button starts at 97.75 + 4 = 101.75, cut to 101; its width is cut to 97 likewise.
    EXPECT_EQ (strip.buttons[1]->getX(), (int) (97.75f + 4.0f));
    EXPECT_EQ (strip.buttons[1]->getWidth(), 97);

    {
        const juce::ScopedLock lock (fx.getPresetsLock());
        fx.metaTree.setProperty ("name", "Warm Pad", nullptr);
    }
    auto* slot = strip.buttons[2];
    // A press on the left part of an empty slot stores the current preset's name; a press near the
    // right edge, as below, clears the slot.
    slot->mouseDown (mouseEventAt (*slot, {10.0f, 10.0f}));
    EXPECT_EQ (slot->presetName, "Warm Pad");
    EXPECT_EQ (fx.getFavorite (2), "Warm Pad") << "stored at once, not only when the editor closes";

    slot->mouseDown (mouseEventAt (*slot, {(float) slot->getWidth() - 5.0f, 10.0f}));
    EXPECT_TRUE (slot->presetName.isEmpty());
    EXPECT_EQ (fx.favorites[2], "");

    // A change message the processor sends from any thread reaches the button on the message thread and only marks
    // it; its timer repaints it.
    std::thread audio ([this] { fx.sendChangeMessage(); });
    // Joining first makes sure the message has been sent before it is delivered by hand on this
    // thread.
    audio.join();
    fx.dispatchPendingMessages();
    // No message loop has run since the delivery, so the button's timer cannot have cleared the
    // mark yet.
    EXPECT_TRUE (slot->processorChanged.load());
    EXPECT_TRUE (pumpUntil ([slot] { return ! slot->processorChanged.load(); }));

    // The slot was cleared above, so it is filled again to have a name in the snapshot.
    slot->mouseDown (mouseEventAt (*slot, {10.0f, 10.0f}));
    juce::Component backdrop;
    backdrop.setSize (600, 35);
    strip.setBounds (0, 0, 600, 35);
    backdrop.addAndMakeVisible (strip);
    saveSnapshot (strip, "PresetQuickLaunch");
    backdrop.removeChildComponent (&strip);
}

TEST_F (Widgets, TheColourPanelClampsAndAppliesItsColour)
{
    // The colour panel writes to the style itself, so the old base colour is kept here and put
    // back at the end.
    const auto before = style().findColour (StyleSheet::baseColourId);
    {
        ColorShifter shifter (juce::Colour::fromHSV (0.3f, 0.9f, 0.5f, 1.0f));
        shifter.setSize (150, 150);
        EXPECT_DOUBLE_EQ (shifter.saturation.getValue(), 0.66);
        EXPECT_EQ (shifter.hue.getY(), 27);
        EXPECT_EQ (shifter.saturation.getY(), 75);
        EXPECT_EQ (shifter.brightness.getY(), 122);

        // The synchronous notification applies the colour before the call returns, so the style
        // can be read straight away. Colours hold eight bits per channel, hence the tolerances.
        shifter.brightness.setValue (0.4, juce::sendNotificationSync);
        const auto applied = style().findColour (StyleSheet::baseColourId);
        EXPECT_LE (applied.getSaturation(), 0.661f);
        EXPECT_NEAR (applied.getBrightness(), 0.4f, 0.01f);
        saveSnapshot (shifter, "ColorShifter");
        shifter.ticker.stop();
    }
    style().buildColors (before);
}

TEST_F (Widgets, TheNotificationOverlayShowsStatusAndProgress)
{
    ASSERT_TRUE (pumpUntil ([this] { return ! fx.isLoadingOrSaving(); }));
    Backdrop frame;
    frame.setSize (400, 250);
    NotificationScreen overlay (&fx);
    // Added without being made visible, so only a tick can show it.
    frame.addChildComponent (overlay);
    overlay.resized();
    EXPECT_EQ (overlay.getBounds(), frame.getLocalBounds());

    overlay.tick();
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_TRUE (overlay.getMessage().isEmpty());

    fx.statusText = "Rendering";
    fx.statusProgress = 40.0f;
    overlay.tick();
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.getMessage(), ".. Rendering ..");
    // The dots on both sides grow by one with this tick, so an extra tick would change the
    // expected text.
    overlay.tick();
    EXPECT_EQ (overlay.getMessage(), "... Rendering ...");
    saveSnapshot (frame, "NotificationScreen");
    fx.statusText = {};
    fx.statusProgress = 0.0f;
}

TEST_F (Widgets, AudioSettingsPanel)
{
    juce::AudioDeviceManager manager;
    AudioSettingsLayout panel (&manager);
    EXPECT_EQ (panel.getWidth(), 400);
    EXPECT_EQ (panel.getHeight(), 500);
    EXPECT_EQ (panel.selector->getPosition(), juce::Point<int> (10, 10));
    EXPECT_EQ (panel.selector->getWidth(), 380); // its height follows what it shows

    // A colour set on the selector reaches its children and grandchildren.
    panel.selector->setColour (juce::Label::textColourId, juce::Colours::red);
    // findColour does not look at parents by default, so red here means the colour was set on the
    // child itself.
    for (auto* child : panel.selector->getChildren())
        EXPECT_EQ (child->findColour (juce::Label::textColourId), juce::Colours::red);

    Backdrop backdrop;
    backdrop.setSize (400, 500);
    backdrop.addAndMakeVisible (panel);
    saveSnapshot (backdrop, "AudioSettingsLayout");
    // The backdrop does not own the panel, which lives on the stack, so it is only detached.
    backdrop.removeChildComponent (&panel);
}
