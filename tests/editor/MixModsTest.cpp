// "Mix Mods" in a knob's menu opens the modulation mixer of the processor the knob's parameter
// belongs to, wherever the knob sits, centred on the window the knob is in.

#include "ui/UiTestSupport.h"

#include "support/NativeEffects.h"

#include "editor/AP_Editor.h"
#include "editor/EffectsPanel.h"
#include "editor/Screen.h"
#include "editor/effectRow.h"
#include "host/EffectHost.h"
#include "host/GainProcessor.h"
#include "modulation_ui/ModMixer.h"
#include "ui/ParameterMenu.h"
#include "ui/SettingsWindow.h"
#include "ui/VM_Combobox.h"
#include "ui/VM_Slider.h"

using namespace uitest;

namespace
{
void pump (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

juce::Array<ModMixer*> openMixers()
{
    juce::Array<ModMixer*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* m = dynamic_cast<ModMixer*> (desktop.getComponent (i)))
            found.add (m);
    return found;
}

/** The id of the "Mix Mods" item of a knob's menu; 0 when the menu has none. */
int mixModsItem (const juce::PopupMenu& menu)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (auto* item = dynamic_cast<CustomMenuItem*> (it.getItem().customComponent.get()); item != nullptr && item->text == "Mix Mods")
            return it.getItem().itemID;
    return 0;
}

/** The index of the processor's parameter a knob's handle stands for. */
int indexFor (InternalPlugin& p, MidiParam* knobParam)
{
    for (int i = 0; i < p.params.size(); ++i)
        if (p.params[i] == knobParam || p.params[i]->getParam() == knobParam->getParam())
            return i;
    return -1;
}

struct MixMods : public UiTest
{
    ~MixMods() override
    {
        for (auto* m : openMixers())
            delete m;
        Screen::closeAll();
        pump();
    }
};
} // namespace

TEST_F (MixMods, OpensTheMixerOfTheKnobsOwnProcessorCentredOnItsWindow)
{
    GainProcessor master;
    master.setAsMasterProcessor (true);
    auto* chain = master.getEffectsHost();
    ASSERT_NE (chain, nullptr);
    auto slot = chain->getSlot (0);
    // Loaded as the rack's picker loads it, so the slot's own handles (the rack's knobs) share
    // the effect's values.
    auto gain = quintara::test::nativeEffectDescription ("Gain", 43);
    slot->loadPlugin (gain, true);
    for (int i = 0; i < 100 && slot->getPluginEffect()->getInternalEffect() == nullptr; ++i)
        pump();
    pump();
    auto* fx = slot->getPluginEffect()->getInternalEffect();
    ASSERT_NE (fx, nullptr);
    fx->addMod (AutoMod::LFO);

    // The frame of the processor that holds the chain, with its rack and a slot row showing the
    // effect's own interface.
    // The frame owns its native interface; the parts placed in it are the test's to delete.
    juce::OwnedArray<juce::Component> parts;
    auto* native = new juce::Component ("native");
    native->setSize (700, 300);
    auto* rack = new EffectPanel (slot);
    parts.add (rack);
    rack->setBounds (0, 0, 100, 300);
    native->addAndMakeVisible (rack);
    auto* row = new EffectRowUI (slot.get());
    parts.add (row);
    row->setTopLeftPosition (110, 0);
    native->addAndMakeVisible (row);
    auto* ownKnob = new VM_Slider (master.params[0]);
    parts.add (ownKnob);
    ownKnob->setBounds (450, 0, 50, 50);
    native->addAndMakeVisible (ownKnob);
    AP_Layout frame (native, &master);
    frame.setTopLeftPosition (200, 100);
    ShownOnDesktop shown (frame);

    ASSERT_NE (row->getEffectEditor(), nullptr);
    auto* effectKnob = new VM_Slider (fx->params[0]);
    parts.add (effectKnob);
    effectKnob->setBounds (0, 0, 40, 40);
    row->getEffectEditor()->addAndMakeVisible (effectKnob);
    ASSERT_FALSE (rack->sliders.isEmpty());
    auto* rackKnob = rack->sliders[0];

    struct Case
    {
        const char* where;
        VM_Slider* knob;
        InternalPlugin* owner;
    };
    const Case cases[] = {{"the processor's own knob", ownKnob, &master},
                          {"a knob of the effect's own interface in its slot row", effectKnob, fx},
                          {"a knob of the effects rack's slot panel", rackKnob, fx}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        auto* param = c.knob->getMidiParam();
        ASSERT_NE (param, nullptr);
        const int index = indexFor (*c.owner, param);
        ASSERT_GE (index, 0);

        // Picked from the knob's own menu, as a user does.
        const int item = mixModsItem (c.knob->buildMenu());
        ASSERT_EQ (item, ParameterMenuIds::mixMods) << "the knob's menu offers \"Mix Mods\"";
        VM_Slider::myMenuCallback (item, c.knob);
        const auto mixers = openMixers();
        ASSERT_EQ (mixers.size(), 1);
        auto* mixer = mixers[0];
        EXPECT_EQ (mixer->plugin.get(), c.owner);
        EXPECT_EQ (mixer->focusedParam, index);
        EXPECT_EQ (mixer->sliders.size(), c.owner->getNumMods());
        // A depth fader shows its value while it is dragged.
        if (auto* depth = mixer->sliders[0])
        {
            depth->mouseDown (quintara::test::mouseEventAt (*depth, {10.0f, 20.0f}));
            depth->mouseDrag (quintara::test::mouseEventAt (*depth, {10.0f, 30.0f}));
            EXPECT_NE (depth->getCurrentPopupDisplay(), nullptr) << "no value shown while dragged";
            EXPECT_TRUE (depth->getTextFromValue (depth->getValue()).endsWith (" %"));
            depth->mouseUp (quintara::test::mouseEventAt (*depth, {10.0f, 30.0f}));
        }
        const auto centre = frame.getScreenBounds().getCentre();
        EXPECT_LE (mixer->getScreenBounds().getCentre().getDistanceFrom (centre), 1) << "centred on the window";
        render (*mixer);
        delete mixer;
    }
    frame.removeFromDesktop();
}
