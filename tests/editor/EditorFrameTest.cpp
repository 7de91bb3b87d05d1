#include "ui/UiTestSupport.h"

#include "content/AccountUI.h"
#include "content/AutoUpdater.h"
#include "content/PresetBrowser.h"
#include "content/PresetPanel.h"
#include "editor/AP_Editor.h"
#include "editor/Screen.h"
#include "host/GainProcessor.h"
#include "modulation_ui/AutoModLayout.h"
#include "modulation_ui/ModToolbar.h"
#include "support/StandInService.h"
#include "web/API_Adaptor.h"
#include "ui/SettingsWindow.h"

using namespace uitest;

namespace
{
juce::Component* nativeOfSize (int w, int h)
{
    auto* c = new juce::Component ("native");
    c->setSize (w, h);
    return c;
}

struct Frames : public UiTest
{
    Frames() { settings().removeAllProperties (nullptr); }
    ~Frames() override
    {
        settings().removeAllProperties (nullptr);
        pumpUntil ([] { return false; }, 20);
    }
    juce::ValueTree settings() { return shared->getSettingsFor (fx.getName()); }

    GainProcessor fx;
};

std::vector<juce::String> topLevelTexts (const juce::PopupMenu& m)
{
    std::vector<juce::String> texts;
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
        texts.push_back (it.getItem().text);
    return texts;
}
} // namespace

TEST_F (Frames, TheHeaderAndTheNativeUILayOutAsTheFrameGrows)
{
    AP_Layout frame (nativeOfSize (250, 150), &fx);
    EXPECT_EQ (frame.designWidth, 300.0f);
    EXPECT_EQ (frame.designHeight, 200.0f);
    EXPECT_EQ (frame.getNativeUI()->getBounds(), juce::Rectangle<int> (4, 25, 300, 200));
    EXPECT_EQ (frame.getWidth(), 308);
    EXPECT_EQ (frame.getHeight(), 229);

    EXPECT_EQ (frame.menuButton.getX(), 283);
    // From the narrowest frame on, no header button covers another: the preset group moves aside
    // and narrows its selector rather than run under the menu button; wide, it stands centred.
    for (const int nativeWidth : {300, 340, 384, 420, 600})
    {
        SCOPED_TRACE (nativeWidth);
        AP_Layout f (nativeOfSize (nativeWidth, 200), &fx);
        const juce::Component* header[] = {f.enabledButton.get(), f.liveButton.get(), &f.automationButton, &f.prevButton,
                                           f.presetSelector.get(), &f.nextButton, &f.browseButton, &f.saveButton,
                                           &f.refreshButton, &f.favoritesButton, &f.menuButton};
        for (size_t i = 0; i < std::size (header); ++i)
        {
            EXPECT_TRUE (f.getLocalBounds().contains (header[i]->getBounds())) << header[i]->getName();
            for (size_t j = i + 1; j < std::size (header); ++j)
                EXPECT_FALSE (header[i]->getBounds().intersects (header[j]->getBounds()))
                    << header[i]->getName() << " / " << header[j]->getName();
        }
        if (f.cpuMeter.isVisible())
        {
            EXPECT_FALSE (f.cpuMeter.getBounds().intersects (f.favoritesButton.getBounds()));
        }
        EXPECT_GE (f.presetSelector->getWidth(), 40);
        if (nativeWidth >= 420)
        {
            EXPECT_EQ (f.presetSelector->getBounds(), juce::Rectangle<int> (f.getWidth() / 2 - 50, 2, 100, 21));
        }
    }
    // At the narrowest frame the favourites star reaches past where the CPU meter would stand:
    // the meter gives way rather than cover the star; in a wider frame it stands left of the menu.
    EXPECT_FALSE (frame.cpuMeter.isVisible());
    EXPECT_FALSE (frame.cpuMeter.getBounds().intersects (frame.favoritesButton.getBounds()));
    {
        AP_Layout wide (nativeOfSize (500, 200), &fx);
        EXPECT_TRUE (wide.cpuMeter.isVisible());
        EXPECT_EQ (wide.cpuMeter.getBounds(), juce::Rectangle<int> (wide.menuButton.getX() - 50, 5, 50, 15));
    }
    EXPECT_EQ (frame.automationButton.getX(), 62);
    EXPECT_EQ (frame.automationButton.getName(), "Automation Tools");
    EXPECT_EQ (frame.favoritesButton.getName(), "favorites");
    EXPECT_EQ (frame.saveButton.getName(), "save program");
    EXPECT_EQ (frame.browseButton.getName(), "browse presets");

    // The toggles are clicked as the user does; each shows its band and moves the native UI down.
    frame.favoritesButton.triggerClick();
    pumpUntil ([&frame] { return frame.quickLaunch.isVisible(); });
    EXPECT_EQ (frame.getNativeUI()->getY(), 62);
    frame.automationButton.triggerClick();
    pumpUntil ([&frame] { return frame.modToolbar->isVisible(); });
    EXPECT_EQ (frame.getNativeUI()->getY(), 78);
    EXPECT_EQ (frame.getHeight(), 78 + 200 + 4);

    frame.setToolbarVisible (false);
    EXPECT_FALSE (frame.presetSelector->isVisible());
    EXPECT_FALSE (frame.favoritesButton.isVisible());
}

TEST_F (Frames, TheWindowOpensAtTheSavedWidthAndSavesItsSettingsWhenItCloses)
{
    {
        AP_Editor editor (nativeOfSize (450, 200), &fx);
        EXPECT_EQ (editor.getWidth(), 458) << "below a scale of 1 the window is the unscaled frame";
        EXPECT_EQ (editor.getHeight(), 229);
        EXPECT_TRUE (editor.layout.getTransform().isIdentity());
        fx.editorBeingDeleted (&editor);
    }
    EXPECT_EQ ((int) settings()["width"], 458);
    EXPECT_EQ ((int) settings()["height"], 229);
    for (auto* key : {"UISeedColor", "contrast", "sat"})
        EXPECT_TRUE (settings().hasProperty (key)) << key;

    // An interface with a compact view opens whole the first time, not compact.
    settings().removeAllProperties (nullptr);
    {
        auto* compactable = nativeOfSize (450, 200);
        compactable->getProperties().set ("miniview", true);
        AP_Editor editor (compactable, &fx);
        EXPECT_FALSE (editor.layout.mini);
        EXPECT_EQ (compactable->getBounds(), juce::Rectangle<int> (4, 25, 450, 200));
        EXPECT_EQ (editor.getWidth(), 462);
        fx.editorBeingDeleted (&editor);
    }

    settings().setProperty ("width", 920, nullptr);
    AP_Editor editor (nativeOfSize (450, 200), &fx);
    EXPECT_EQ (editor.getWidth(), 920);
    EXPECT_EQ (editor.getHeight(), 466);
    EXPECT_FALSE (editor.layout.getTransform().isIdentity());
    fx.editorBeingDeleted (&editor);
}

TEST_F (Frames, SheenStrengthClimbsAndSettles)
{
    EXPECT_EQ (AP_Editor::sheenStrength (499), 0.0f);
    EXPECT_EQ (AP_Editor::sheenStrength (500), 0.0f);
    EXPECT_NEAR (AP_Editor::sheenStrength (799), 0.4983f, 1.0e-4f);
    EXPECT_EQ (AP_Editor::sheenStrength (800), 0.2f);
}

TEST_F (Frames, LiveModeHoldsTheProcessorOnWhileTheMouseIsDown)
{
    AP_Editor editor (fx.createNativeUI(), &fx);
    fx.setLiveMode (true);
    fx.enabledParam.setValue (0.0f);
    auto* knob = editor.getContent();
    ASSERT_NE (knob, nullptr);

    editor.mouseDown (mouseEventAt (*knob, {5.0f, 5.0f}));
    EXPECT_EQ (fx.enabledParam.getParamValue(), 1.0f);
    EXPECT_TRUE (fx.enabledParam.isGesturing());

    // "Live" goes off while the button is held: the release still ends what the press began.
    fx.setLiveMode (false);
    editor.mouseUp (mouseEventAt (*knob, {5.0f, 5.0f}));
    EXPECT_FALSE (fx.enabledParam.isGesturing());
    EXPECT_EQ (fx.enabledParam.getParamValue(), 0.0f);

    // Without live mode presses change nothing.
    editor.mouseDown (mouseEventAt (*knob, {5.0f, 5.0f}));
    EXPECT_EQ (fx.enabledParam.getParamValue(), 0.0f);
    editor.mouseUp (mouseEventAt (*knob, {5.0f, 5.0f}));
    fx.enabledParam.setValue (1.0f);
    fx.editorBeingDeleted (&editor);
}

TEST_F (Frames, TheMainMenuFollowsTheWrapperAndTheUser)
{
    AP_Layout frame (nativeOfSize (300, 200), &fx);
    EXPECT_EQ (topLevelTexts (frame.getMainMenu()).size(), 5u);
    ASSERT_FALSE (shared->isUserAdmin());

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    GainProcessor hosted;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    AP_Layout hostedFrame (nativeOfSize (300, 200), &hosted);
    EXPECT_FALSE (hostedFrame.offersAudioSettings());
    EXPECT_EQ (topLevelTexts (hostedFrame.getMainMenu()).size(), 4u) << "no \"Audio & Midi\" in a plug-in";
    hostedFrame.launchAudioSettings();
    EXPECT_TRUE (Screen::getOpenScreens().isEmpty());

    // The two administrator switches flip the shared flags.
    const auto painting = shared->noGraphPainting.load();
    AP_Layout::myMenuCallback (12, &frame);
    EXPECT_NE (shared->noGraphPainting.load(), painting);
    AP_Layout::myMenuCallback (12, &frame);
    AP_Layout::myMenuCallback (3, nullptr); // a frame closed with its menu open

    // "Change Colors" puts the colour panel on the frame.
    frame.setVisible (true);
    AP_Layout::myMenuCallback (3, &frame);
    ColorShifter* shifter = nullptr;
    for (auto* c : frame.getChildren())
        if (auto* s = dynamic_cast<ColorShifter*> (c))
            shifter = s;
    ASSERT_NE (shifter, nullptr);
    EXPECT_EQ (shifter->getBounds(), juce::Rectangle<int> (frame.getWidth() / 2 - 75, 0, 150, 150));
    delete shifter;
}

TEST_F (Frames, MenuItemsOpenTheirPanelsInAScreen)
{
    AP_Layout frame (nativeOfSize (300, 200), &fx);
    auto openTitles = [] {
        juce::StringArray titles;
        for (auto* screen : Screen::getOpenScreens())
            if (auto* window = dynamic_cast<SettingsWindow*> (screen->getContent()))
                titles.add (window->getTitle() + " " + juce::String (window->getScale() / juce::Desktop::getInstance().getGlobalScaleFactor(), 2));
        return titles;
    };

    AP_Layout::myMenuCallback (4, &frame);
    AP_Layout::myMenuCallback (2, &frame);
    EXPECT_EQ (openTitles(), juce::StringArray ({"Mods 1.25", "Audio & Midi 1.25"}));
    auto* mods = dynamic_cast<SettingsWindow*> (Screen::getOpenScreens()[0]->getContent());
    EXPECT_NE (dynamic_cast<AutoModLayout*> (mods->getContent()), nullptr);

    for (auto* screen : Screen::getOpenScreens())
        screen->mouseDown (mouseEventAt (*screen, {1.0f, 1.0f}));
    EXPECT_TRUE (pumpUntil ([] { return Screen::getOpenScreens().isEmpty(); }));
}

// Escape closes the panel in front, "My Account" and "Audio & Midi" among them: right after it opens,
// after a click on it, and from a text field of it that has the keys.
TEST_F (Frames, EscapeClosesThePanelInFront)
{
    API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
    AP_Layout frame (nativeOfSize (700, 700), &fx);
    ShownOnDesktop shown (frame);
    int fieldsTried = 0;
    struct Case
    {
        const char* panel;
        int menuItem;
    };
    for (const auto& c : {Case{"My Account", 1}, Case{"Audio & Midi", 2}})
        for (const char* where : {"as it opens", "after a click on it", "in a text field"})
        {
            SCOPED_TRACE (juce::String (c.panel) + ", " + where);
            AP_Layout::myMenuCallback (c.menuItem, &frame);
            ASSERT_TRUE (pumpUntil ([] { return ! Screen::getOpenScreens().isEmpty(); }, 2000));
            juce::Component::SafePointer<Screen> screen (Screen::getOpenScreens().getLast());
            auto* window = dynamic_cast<SettingsWindow*> (screen->getContent());
            ASSERT_NE (window, nullptr);
            EXPECT_EQ (window->getTitle(), c.panel);
            juce::Component* target = window;
            if (juce::String (where) == "after a click on it")
            {
                window->mouseDown (mouseEventAt (*window, {5.0f, 40.0f}));
                window->grabKeyboardFocus();
            }
            else if (juce::String (where) == "in a text field")
            {
                // A text field of the panel, or the field of an editable label opened as a click opens it.
                juce::TextEditor* field = nullptr;
                std::function<void (juce::Component&)> find = [&] (juce::Component& parent) {
                    for (auto* child : parent.getChildren())
                    {
                        if (field != nullptr || ! child->isShowing())
                            continue;
                        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isEditable())
                        {
                            label->showEditor();
                            field = label->getCurrentTextEditor();
                        }
                        if (field == nullptr)
                            field = dynamic_cast<juce::TextEditor*> (child);
                        if (field == nullptr)
                            find (*child);
                    }
                };
                find (*window);
                fieldsTried += field != nullptr ? 1 : 0;
                if (field == nullptr || ! field->isShowing())
                {
                    delete screen.getComponent();
                    pumpUntil ([] { return Screen::getOpenScreens().isEmpty(); }, 2000);
                    continue; // a panel without a text field
                }
                field->grabKeyboardFocus();
                target = field;
                // A key comes through the message loop some time after the click that focused the field.
                pumpUntil ([] { return false; }, 100);
            }
            // The focus reaches the panel through the message loop, later on a busy machine.
            EXPECT_TRUE (pumpUntil ([&] { return target->hasKeyboardFocus (true); }, 2000)) << "the panel in front has the keys";
            frame.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
            EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr; }, 2000)) << "Escape left it open";
        }
    EXPECT_GT (fieldsTried, 0) << "no panel had a text field to try";
    API_Adaptor::setServiceAddress ({});
}

// JUCE gives a window's close button Alt+F4 as a button shortcut, which asks the display server whether the
// button can be seen at every key going down or up (each autorepeat of a note held on the computer keys). The
// frame takes the key over, looked at only when a key is pressed: Alt+F4 still closes the window and other keys
// do not; the window's buttons made anew by a new look and feel lose the shortcut again, and a window the editor
// leaves has it back.
TEST_F (Frames, TheWindowClosesAtItsKeyWithNoShortcutLeftOnItsCloseButton)
{
    struct Window : public juce::DocumentWindow
    {
        Window() : juce::DocumentWindow ("Frame", juce::Colours::black, juce::DocumentWindow::allButtons, false) {}
        void closeButtonPressed() override { ++closes; }
        int closes = 0;
    };
    const juce::KeyPress altF4 (juce::KeyPress::F4Key, juce::ModifierKeys::altModifier, 0);
    Window window;
    const auto shortcutOnButton = [&] { return window.getCloseButton()->isRegisteredForShortcut (altF4); };
    ASSERT_TRUE (shortcutOnButton()) << "JUCE's own shortcut: the test shows nothing";
    auto* editor = new AP_Editor (nativeOfSize (450, 200), &fx);
    window.setContentOwned (editor, true);
    ShownOnDesktop shown (window);
    EXPECT_FALSE (shortcutOnButton());

    // A window gets keys while it is the active one, and JUCE enables its buttons only then.
    const auto activate = [&] { window.getCloseButton()->setEnabled (true); };
    activate();
    const auto closesAfter = [&] (const juce::KeyPress& key)
    {
        window.getPeer()->handleKeyPress (key);
        // The click comes through the message loop.
        pumpUntil ([] { return false; }, 50);
        return window.closes;
    };
    EXPECT_EQ (closesAfter (juce::KeyPress ('a')), 0);
    EXPECT_EQ (closesAfter (juce::KeyPress (juce::KeyPress::F4Key)), 0);
    window.getPeer()->handleKeyPress (altF4);
    EXPECT_TRUE (pumpUntil ([&] { return window.closes == 1; }, 2000)) << "Alt+F4 closes the window";

    window.sendLookAndFeelChange();
    EXPECT_FALSE (shortcutOnButton()) << "the new buttons' shortcut";
    activate();
    window.getPeer()->handleKeyPress (altF4);
    EXPECT_TRUE (pumpUntil ([&] { return window.closes == 2; }, 2000)) << "Alt+F4 after a new look and feel";

    fx.editorBeingDeleted (editor);
    window.clearContentComponent();
    EXPECT_TRUE (shortcutOnButton()) << "the window the editor left";
}

TEST_F (Frames, HeaderButtonsAndTheAccountStripOpenTheContentPanels)
{
    // Nothing listens there: the panels' own requests fail at once and show their errors.
    API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
    AP_Layout frame (nativeOfSize (300, 200), &fx);
    const auto contentOf = [] (const juce::String& title) -> juce::Component* {
        for (auto* screen : Screen::getOpenScreens())
            if (auto* window = dynamic_cast<SettingsWindow*> (screen->getContent()))
                if (window->getTitle() == title)
                    return window->getContent();
        return nullptr;
    };

    frame.saveButton.triggerClick();
    frame.browseButton.triggerClick();
    AP_Layout::myMenuCallback (1, &frame);
    AP_Layout::myMenuCallback (5, &frame);
    pumpUntil ([] { return Screen::getOpenScreens().size() >= 4; }, 2000);
    EXPECT_NE (dynamic_cast<PresetSavePanel*> (contentOf ("Save Preset")), nullptr);
    EXPECT_NE (dynamic_cast<PresetBrowserLayout*> (contentOf (fx.getName() + " Presets")), nullptr);
    EXPECT_NE (dynamic_cast<AccountUI*> (contentOf ("My Account")), nullptr);
    EXPECT_NE (dynamic_cast<UpdatePanel*> (contentOf ("Download Updates")), nullptr);
    for (auto* screen : Screen::getOpenScreens())
        screen->mouseDown (mouseEventAt (*screen, {1.0f, 1.0f}));
    ASSERT_TRUE (pumpUntil ([] { return Screen::getOpenScreens().isEmpty(); }));

    // A strip inside the frame opens the account window through it; outside any frame it opens nothing.
    UserLayoutStrip strip;
    strip.buttonClicked (&strip.userButton);
    EXPECT_TRUE (Screen::getOpenScreens().isEmpty());
    frame.addAndMakeVisible (strip);
    strip.buttonClicked (&strip.userButton);
    EXPECT_NE (dynamic_cast<AccountUI*> (contentOf ("My Account")), nullptr);
    frame.removeChildComponent (&strip);
    for (auto* screen : Screen::getOpenScreens())
        screen->mouseDown (mouseEventAt (*screen, {1.0f, 1.0f}));
    EXPECT_TRUE (pumpUntil ([] { return Screen::getOpenScreens().isEmpty(); }));
    API_Adaptor::setServiceAddress ({});
}

TEST_F (Frames, TheAutomationButtonShowsTheModulatorToolbarUnderTheHeader)
{
    AP_Layout frame (nativeOfSize (300, 200), &fx);
    auto* toolbar = dynamic_cast<ModToolbar*> (frame.modToolbar.get());
    ASSERT_NE (toolbar, nullptr);
    EXPECT_FALSE (toolbar->isVisible());
    frame.automationButton.triggerClick();
    pumpUntil ([&] { return toolbar->isVisible(); }, 1000);
    EXPECT_TRUE (toolbar->isVisible());
    EXPECT_EQ (toolbar->getBounds(), juce::Rectangle<int> (4, 29, frame.getWidth() - 8, 45));
    EXPECT_GE (frame.getNativeUI()->getY(), toolbar->getBottom() + 4);
    saveSnapshot (frame, "AP_Editor_modToolbar");
}

TEST_F (Frames, TheFrameGreysOutWhileTheProcessorIsOff)
{
    AP_Layout frame (nativeOfSize (300, 200), &fx);
    const auto on = render (frame).getPixelAt (150, 120);
    fx.enabledParam.setValue (0.0f);
    const auto off = render (frame).getPixelAt (150, 120);
    EXPECT_NE (on, off);
    fx.enabledParam.setValue (1.0f);
}

TEST_F (Frames, Snapshot)
{
    AP_Editor editor (fx.createNativeUI(), &fx);
    saveSnapshot (editor, "AP_Editor");
    fx.editorBeingDeleted (&editor);
}
