// Every text a window shows is whole and apart: captions, labels and buttons fit their bounds in
// their fonts, no text lies over another text or a control, and knob captions stand under their
// knobs, at the size a window opens and at the sizes a user can drag it to. Each window is also
// saved as a PNG for a person to look at.

#include "ui/UiTestSupport.h"

#include "editor/AP_Editor.h"
#include "editor/QuintaraSynthUI.h"
#include "editor/Screen.h"
#include "host/GainProcessor.h"
#include "host/InternalEffectFactory.h"
#include "host/pluginManager.h"
#include "modulation_ui/AutoModLayout.h"
#include "support/TextFit.h"
#include "synth/AutoFilter.h"
#include "synth/SynthTestSupport.h"
#include "ui/SettingsWindow.h"

using namespace uitest;
using quintara::test::findCutTexts;
using quintara::test::findOverlaps;

namespace
{
void settle()
{
    pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
    pumpUntil ([] { return false; }, 30);
}

/** Every text whole, and none over another text or a control. */
void expectWhole (juce::Component& window, const juce::String& name)
{
    SCOPED_TRACE (name.toStdString());
    saveSnapshot (window, name);
    for (const auto& cut : findCutTexts (window))
        ADD_FAILURE() << cut;
    for (const auto& overlap : findOverlaps (window))
        ADD_FAILURE() << overlap;
}

const std::pair<AutoMod::MOD_TYPE, const char*> modulatorTypes[] = {
    {AutoMod::LFO, "LFO"},   {AutoMod::ENV_FOLLOWER, "ENV"}, {AutoMod::ADSR, "ADSR"},  {AutoMod::SEQUENCER, "SEQ"},
    {AutoMod::META, "META"}, {AutoMod::CURVE, "CURVE"},      {AutoMod::BLANK, "Blank"},
};

/** A frame dragged to its smallest, the size it opens at, and its largest. */
template <typename Check>
void atEverySize (AP_Editor& frame, const juce::String& name, Check&& check)
{
    auto* limits = frame.getConstrainer();
    ASSERT_NE (limits, nullptr);
    const int opened = frame.getWidth();
    const std::pair<int, const char*> widths[] = {
        {limits->getMinimumWidth(), "smallest"}, {opened, "default"}, {juce::jmin (limits->getMaximumWidth(), 1600), "large"}};
    for (const auto& [width, label] : widths)
    {
        frame.setSize (width, juce::jmax (1, (int) ((double) width / limits->getFixedAspectRatio())));
        settle();
        check (name + "_" + label);
    }
    frame.setSize (opened, juce::jmax (1, (int) ((double) opened / limits->getFixedAspectRatio())));
}
} // namespace

//==================================================================================================
TEST_F (UiTest, TheModsWindowShowsEveryTextWholeForEveryModulatorType)
{
    GainProcessor fx;
    for (const auto& [type, name] : modulatorTypes)
        fx.addMod (type);

    for (int index = 0; index < fx.getNumMods(); ++index)
    {
        fx.showAutomation (fx.params[0], index);
        auto* screen = Screen::getOpenScreens().getLast();
        ASSERT_NE (screen, nullptr);
        auto* window = dynamic_cast<SettingsWindow*> (screen->getContent());
        ASSERT_NE (window, nullptr);
        settle();
        // The strip of tabs pages to the tab of the modulator the window opened on.
        auto* panel = dynamic_cast<AutoModLayout*> (window->getContent());
        ASSERT_NE (panel, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return panel->selectors.size() == fx.getNumMods(); }));
        auto* tab = panel->selectors[index];
        EXPECT_TRUE (tab->isVisible() && panel->getLocalBounds().contains (tab->getBounds())) << "tab " << index;
        const auto mod = fx.modulators[index];
        expectWhole (*window, "ModsWindow_" + AutoMod::getTypeLabel (mod != nullptr ? (int) mod->type : 0)
                                  + (index == 0 ? "_first" : ""));
        Screen::closeAll();
        pumpUntil ([] { return Screen::getOpenScreens().isEmpty(); });
    }
}

TEST_F (UiTest, TheSynthsEditorShowsEveryTextWholeWithEachModulatorOpenAtEverySize)
{
    auto synth = synthtest::makeSynth();
    const int first = synth->getNumMods();
    for (const auto& [type, name] : modulatorTypes)
        if (type != AutoMod::BLANK)
            synth->addMod (type);

    std::unique_ptr<juce::AudioProcessorEditor> editor (synth->createEditorIfNeeded());
    auto* frame = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (frame, nullptr);
    auto* ui = dynamic_cast<QuintaraSynthUI*> (frame->getContent());
    ASSERT_NE (ui, nullptr);
    auto& row = ui->modRow;
    ASSERT_TRUE (pumpUntil ([&] { return row.slots.size() == synth->getNumMods(); }));
    settle();

    // One modulator's editor open at a time, as the user focuses it in the row.
    for (int index = first; index < row.slots.size(); ++index)
    {
        row.focusedMod = synth->modulators[index].get();
        row.resized();
        settle();
        const auto shown = synth->modulators[index];
        ASSERT_NE (shown, nullptr);
        const auto type = AutoMod::getTypeLabel ((int) shown->type);
        atEverySize (*frame, "QuintaraSynth_" + type, [&] (const juce::String& shot) { expectWhole (*frame, shot); });
    }
    synth->editorBeingDeleted (editor.get());
    editor.reset();
    Screen::closeAll();
}

TEST_F (UiTest, TheFiltersEditorShowsEveryTextWholeAtEverySize)
{
    AutoFilterProcessor filter;
    std::unique_ptr<juce::AudioProcessorEditor> editor (filter.createEditorIfNeeded());
    auto* frame = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (frame, nullptr);
    settle();
    atEverySize (*frame, "AutoFilter", [&] (const juce::String& shot) { expectWhole (*frame, shot); });
    filter.editorBeingDeleted (editor.get());
    editor.reset();
    Screen::closeAll();
}

TEST_F (UiTest, EveryEffectThePickerOffersShowsEveryTextWholeAndApartInItsWindowAtEverySize)
{
    juce::KnownPluginList picker;
    MySharedData::AddNativePlugs (&picker);
    ASSERT_FALSE (picker.getTypes().isEmpty());

    for (const auto& effect : picker.getTypes())
    {
        SCOPED_TRACE (effect.name.toStdString());
        std::unique_ptr<InternalPlugin> fx (createInternalEffect (effect.uniqueId));
        ASSERT_NE (fx, nullptr);
        fx->prepareToPlay (48000.0, 512);

        // Opened as the slot's "view" button opens it: the editor in a window of its own.
        auto* window = PluginWindow::getWindowFor (fx.get(), false);
        ASSERT_NE (window, nullptr);
        auto* frame = dynamic_cast<AP_Editor*> (window->getContentComponent());
        ASSERT_NE (frame, nullptr);
        settle();
        const auto name = effect.name.removeCharacters (" ");
        atEverySize (*frame, "Effect_" + name, [&] (const juce::String& shot) { expectWhole (*frame, shot); });

        PluginWindow::closeCurrentlyOpenWindowsFor (fx.get());
        Screen::closeAllOf (fx.get());
        fx->releaseResources();
    }
}
