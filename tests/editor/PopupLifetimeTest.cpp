// Pop-ups never outlive what they show, and one instance's windows never close another's.
//
// Every kind of pop-up is opened on a processor, then the processor (or the modulator a panel
// shows) is deleted the ways a user's actions delete it; the remaining windows are pumped and
// painted. Under the sanitizer build (scripts/sanitize.sh) any touch of freed memory stops the test.

#include "ui/UiTestSupport.h"

#include "content/PresetBrowser.h"
#include "content/PresetPanel.h"
#include "editor/AP_Editor.h"
#include "editor/Screen.h"
#include "editor/effectRow.h"
#include "host/EffectHost.h"
#include "host/GainProcessor.h"
#include "host/pluginManager.h"
#include "modulation_ui/AutoModLayout.h"
#include "ui/SettingsWindow.h"
#include "ui/VM_Slider.h"

#include <future>

using namespace uitest;

namespace
{
void pump (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** The pop-ups that belong to a processor and are not on their way out. */
int popUpsOf (const juce::AudioProcessor* p)
{
    int n = 0;
    for (auto* s : Screen::getOpenScreens())
        if (s->getOwner() == p && ! s->isClosing())
            ++n;
    for (auto* w : SettingsWindow::openSettingsWindows)
        if (w->getOwner() == p)
            ++n;
    return n;
}

/** Paints every window still open, as the screen would after the deletion. */
void paintEverything()
{
    pump (50);
    for (auto* s : Screen::getOpenScreens())
        if (! s->isClosing())
            render (*s);
    for (auto* w : SettingsWindow::openSettingsWindows)
        render (*w);
}

SettingsWindow* windowTitled (const juce::String& title)
{
    for (auto* s : Screen::getOpenScreens())
        if (auto* w = dynamic_cast<SettingsWindow*> (s->getContent()); w != nullptr && w->getTitle() == title)
            return w;
    for (auto* w : SettingsWindow::openSettingsWindows)
        if (w->getTitle() == title)
            return w;
    return nullptr;
}

struct PopUps : public UiTest
{
    ~PopUps() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        PluginWindow::closeAllCurrentlyOpenWindows();
        SettingsWindow::closeAllSettingsWindows();
        Screen::closeAll();
        pump();
    }

    static void install (PluginReferencer& slot, juce::AudioPluginInstance* p)
    {
        slot.getPluginEffect()->setPlugin (p);
        pump();
    }

    /** Opens every pop-up a slot's effect offers: its preset panels from the row, the settings of
        a knob of its own interface, its modulation panel (one left in its overlay, one torn off
        onto the desktop) and its editor in a window of its own. */
    static void openEverythingOf (EffectRowUI& row, GainProcessor& fx)
    {
        row.saveButton.triggerClick();
        row.browseButton.triggerClick();
        pump();

        ASSERT_NE (row.getEffectEditor(), nullptr);
        auto* knob = new VM_Slider (fx.params[0]);
        knob->setBounds (0, 0, 40, 40);
        row.getEffectEditor()->addAndMakeVisible (knob); // the editor owns it from here
        VM_Slider::myMenuCallback (VM_Slider::parameterSettingsItem, knob); // "Parameter Settings" in its menu

        fx.showAutomation (fx.params[0], 0);
        fx.showAutomation (fx.params[0], 0);
        auto* torn = dynamic_cast<SettingsWindow*> (Screen::getOpenScreens().getLast()->getContent());
        ASSERT_NE (torn, nullptr);
        torn->placeOnDesktop();

        row.viewButton.triggerClick();
        pump();
    }
};

enum class Goes
{
    replaced,
    removed,
    replacedFromAnotherThread,
    chainRestored
};
} // namespace

//==================================================================================================
TEST_F (PopUps, EveryPopUpOfASlotsEffectClosesWhenTheEffectGoesAndOthersStay)
{
    for (auto way : {Goes::replaced, Goes::removed, Goes::replacedFromAnotherThread, Goes::chainRestored})
    {
        SCOPED_TRACE ((int) way);
        GainProcessor bystander;
        bystander.showAutomation (bystander.params[0], 0);

        EffectsHost chain (nullptr);
        auto slot = chain.getPluginRef (0);
        juce::ValueTree emptyChain ("state");
        chain.saveEffectsChain (emptyChain);
        auto* fx = new GainProcessor();
        install (*slot, fx);
        EffectRowUI row (slot.get());
        openEverythingOf (row, *fx);
        EXPECT_EQ (popUpsOf (fx), 5) << "save, browse, knob settings, and two modulation panels";
        EXPECT_EQ (PluginWindow::getNumOpenWindows(), 1);
        ASSERT_NE (windowTitled ("Parameter"), nullptr);

        switch (way)
        {
            case Goes::replaced: install (*slot, new GainProcessor()); break;
            case Goes::removed: slot->removePlugin(); break;
            case Goes::replacedFromAnotherThread:
            {
                auto* next = new GainProcessor();
                auto replacing = std::async (std::launch::async, [&] { slot->getPluginEffect()->setPlugin (next); });
                ASSERT_TRUE (pumpUntil ([&] { return replacing.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }));
                break;
            }
            case Goes::chainRestored: chain.loadEffectsChain (emptyChain); break; // a project without it
        }
        ASSERT_TRUE (pumpUntil ([&] { return popUpsOf (fx) == 0 && PluginWindow::getNumOpenWindows() == 0; }));
        EXPECT_EQ (windowTitled ("Parameter"), nullptr);
        EXPECT_EQ (popUpsOf (&bystander), 1) << "another processor's panel stays";
        paintEverything();
        Screen::closeAll();
        pump();
    }
}

TEST_F (PopUps, AModulatorRemovedWhileItsPanelIsTornOffLeavesThePanelShowingTheRest)
{
    GainProcessor fx;
    fx.addMod (AutoMod::LFO);
    fx.addMod (AutoMod::ADSR);
    ASSERT_EQ (fx.getNumMods(), 3);
    fx.showAutomation (fx.params[0], 2);
    auto* window = windowTitled ("Mods");
    ASSERT_NE (window, nullptr);
    window->placeOnDesktop();
    auto* panel = dynamic_cast<AutoModLayout*> (window->getContent());
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return panel->selectors.size() == 3; }));

    // The focused envelope goes (as a preset with fewer modulators takes it away), then the LFO.
    fx.removeMod (2);
    render (*window);
    ASSERT_TRUE (pumpUntil ([&] { return panel->selectors.size() == 2; }));
    fx.removeMod (1);
    ASSERT_TRUE (pumpUntil ([&] { return panel->selectors.size() == 1; }));
    EXPECT_EQ (panel->editors.size(), 1);
    EXPECT_EQ (panel->selectors[0]->mod.get(), fx.modulators[0]);
    paintEverything();

    // The processor goes: its torn-off panel goes with it.
    fx.clearMods();
    Screen::closeAllOf (&fx);
    EXPECT_EQ (popUpsOf (&fx), 0);
}

TEST_F (PopUps, ClosingOneInstancesEditorOrDeletingItLeavesTheOthersPopUpsOpenAndWorking)
{
    auto first = std::make_unique<GainProcessor>();
    GainProcessor second;
    auto firstEditor = std::make_unique<AP_Editor> (first->createNativeUI(), first.get());
    AP_Editor secondEditor (second.createNativeUI(), &second);

    const auto openFrom = [] (AP_Layout& frame)
    {
        frame.saveButton.triggerClick();
        frame.browseButton.triggerClick();
        AP_Layout::myMenuCallback (4, &frame); // "Mix Mods" from the main menu: the modulation panel
        pump();
    };
    openFrom (firstEditor->getLayout());
    openFrom (secondEditor.getLayout());
    // One of the second's panels is torn off onto the desktop.
    for (auto* s : Screen::getOpenScreens())
        if (auto* w = dynamic_cast<SettingsWindow*> (s->getContent()); w != nullptr && s->getOwner() == &second
                                                                            && w->getTitle() == "Mods")
        {
            w->placeOnDesktop();
            break;
        }
    pump();
    ASSERT_EQ (popUpsOf (first.get()), 3);
    ASSERT_EQ (popUpsOf (&second), 3);

    first->editorBeingDeleted (firstEditor.get());
    firstEditor.reset();
    pump();
    EXPECT_EQ (popUpsOf (first.get()), 0);
    EXPECT_EQ (popUpsOf (&second), 3) << "the other instance's pop-ups stay open";

    // ... and keep working: its modulation panel adds a modulator when its "+" is clicked.
    auto* mods = windowTitled ("Mods");
    ASSERT_NE (mods, nullptr);
    auto* panel = dynamic_cast<AutoModLayout*> (mods->getContent());
    ASSERT_NE (panel, nullptr);
    const int before = second.getNumMods();
    panel->addButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return second.getNumMods() == before + 1 && panel->selectors.size() == before + 1; }));
    paintEverything();

    // The first instance is deleted with pop-ups of its own open (opened without its editor).
    first->showAutomation (first->params[0], 0);
    ASSERT_EQ (popUpsOf (first.get()), 1);
    const auto* gone = first.get();
    first.reset();
    EXPECT_EQ (popUpsOf (gone), 0);
    EXPECT_EQ (popUpsOf (&second), 3);
    paintEverything();

    second.editorBeingDeleted (&secondEditor);
}
