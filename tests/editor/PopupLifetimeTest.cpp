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
#include "modulation_ui/ModMixer.h"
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
        onto the desktop) and its editor in a window of its own. The knob placed in the effect's
        editor is the test's: a component never owns its children. */
    static void openEverythingOf (EffectRowUI& row, GainProcessor& fx, std::unique_ptr<VM_Slider>& knob)
    {
        row.saveButton.triggerClick();
        row.browseButton.triggerClick();
        pump();

        ASSERT_NE (row.getEffectEditor(), nullptr);
        knob = std::make_unique<VM_Slider> (fx.params[0]);
        knob->setBounds (0, 0, 40, 40);
        row.getEffectEditor()->addAndMakeVisible (*knob);
        VM_Slider::myMenuCallback (VM_Slider::parameterSettingsItem, knob.get()); // "Parameter Settings" in its menu

        fx.showAutomation (fx.params[0], 0);
        // Asked for again, the modulation panel open comes to the front: a panel opens once.
        const auto before = popUpsOf (&fx);
        fx.showAutomation (fx.params[0], 0);
        pump();
        EXPECT_EQ (popUpsOf (&fx), before);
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
    chainRestored,
    presetRebuildsTheChain,
    failedLoadClearsTheSlot
};
} // namespace

//==================================================================================================
TEST_F (PopUps, EveryPopUpOfASlotsEffectClosesWhenTheEffectGoesAndOthersStay)
{
    for (auto way : {Goes::replaced, Goes::removed, Goes::replacedFromAnotherThread, Goes::chainRestored,
                     Goes::presetRebuildsTheChain, Goes::failedLoadClearsTheSlot})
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
        std::unique_ptr<VM_Slider> knob;
        EffectRowUI row (slot.get());
        openEverythingOf (row, *fx, knob);
        EXPECT_EQ (popUpsOf (fx), 4) << "save, browse, knob settings, and the modulation panel";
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
            case Goes::presetRebuildsTheChain:
            {
                // A preset is read and applied on the processor's loading thread.
                auto loading = std::async (std::launch::async, [&] { chain.loadEffectsChain (emptyChain); });
                ASSERT_TRUE (pumpUntil ([&] { return loading.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }));
                break;
            }
            case Goes::failedLoadClearsTheSlot:
            {
                // A chosen plug-in whose description came broken (no identity): the slot is emptied.
                juce::PluginDescription broken;
                broken.name = "Broken Download";
                slot->loadPlugin (broken, true);
                break;
            }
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

TEST_F (PopUps, TheModulationMixerOutlivesNeitherItsModulatorsNorItsProcessor)
{
    auto fx = std::make_unique<GainProcessor>();
    fx->addMod (AutoMod::LFO);
    fx->addMod (AutoMod::SEQUENCER);
    // The floating mixer, on the desktop as "Mix Mods" puts it; it may close itself (and delete
    // itself) once its processor goes, so it is only ever reached through a safe pointer.
    juce::Component::SafePointer<ModMixer> mixer (new ModMixer (fx.get(), 0));
    mixer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    mixer->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return mixer->sliders.size() == fx->getNumMods(); }));

    // The sequencer goes while its slider shows it: the mixer drops it, then is painted and pressed.
    fx->removeMod (fx->getNumMods() - 1);
    ASSERT_TRUE (pumpUntil ([&] { return mixer != nullptr && mixer->sliders.size() == fx->getNumMods(); }));
    render (*mixer);
    mixer->mouseDown (mouseEventAt (*mixer, {5.0f, 5.0f}));
    pump();

    // The processor goes: whatever is left of the mixer paints and answers without it.
    fx.reset();
    pump (100);
    if (mixer != nullptr)
    {
        render (*mixer);
        mixer->mouseDown (mouseEventAt (*mixer, {5.0f, 5.0f}));
        pump();
    }
    delete mixer.getComponent();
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
