/*
 * Checks the popup menus of a parameter from both ends: the items they list, with their ids and
 * ticks, and what a chosen id does once the callback gets it. The helpers flatten a menu into
 * plain records or find one of its submenus by text, so no menu has to be opened on screen.
 * Building and choosing meet only in the item ids, so the numbers expected of the menus are also
 * the numbers fed to the callback. The last test follows one choice up to the window it opens.
 */
#include "UiTestSupport.h"

#include "editor/AP_Editor.h"
#include "host/GainProcessor.h"
#include "modulation_ui/ModMixer.h"
#include "ui/ParameterMenu.h"

using namespace uitest;

namespace
{
struct Item
{
    int id;
    juce::String text;
    bool ticked;
};

// Copies the fields out, so the result outlives the menu; callers pass temporaries straight from
// the functions that build them. The iterator stays on one level, so a submenu counts as a single
// item and its contents are not listed.
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back ({it.getItem().itemID, it.getItem().text, it.getItem().isTicked});
    return items;
}

// Returns null both when no item has this text and when the item found is a plain one. The pointer
// belongs to the menu, so the caller has to keep that menu in a named variable while using it.
const juce::PopupMenu* subMenu (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return it.getItem().subMenu.get();
    return nullptr;
}

std::vector<juce::String> tickedTexts (const juce::PopupMenu& menu)
{
    std::vector<juce::String> ticked;
    for (const auto& item : itemsOf (menu))
        if (item.ticked)
            ticked.push_back (item.text);
    return ticked;
}
} // namespace

TEST (QuantiseMenus, ScalesAndDivisionsWithTheirIdsAndTicks)
{
    const auto scales = itemsOf (Q_Functions::getMenu (0, true));
    ASSERT_EQ (scales.size(), 18u);
    // Each id is 40000 plus a number whose bits mark semitones above the key. For major, 2741 is 1
    // + 4 + 16 + 32 + 128 + 512 + 2048, so steps 0, 2, 4, 5, 7, 9 and 11; semis is 4095, all
    // twelve bits.
    const std::vector<std::pair<const char*, int>> expected = {
        {"none", 40001},      {"semis", 44095},      {"major", 42741},         {"minor", 41453},     {"maj pent", 40661},
        {"min pent", 41193},  {"maj blue", 40669},   {"min blue", 41257},      {"spanish", 41459},   {"gypsy", 42483},
        {"mixolydian", 41717}, {"dorian", 41709},    {"phrygian", 41451},      {"locrian", 42773},   {"whole tone", 41365},
        {"diminished", 42925}, {"half Dim", 41755},  {"Mel Minor Asc", 42733}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (scales[i].text, expected[i].first);
        EXPECT_EQ (scales[i].id, expected[i].second);
    }

    struct Case
    {
        int current;
        bool pitch;
        std::vector<juce::String> ticked;
    };
    // The current value is the item id without its base: 669 ticks item 40669. A value with no
    // item, such as 7 for pitch or 1 for beats, must leave the whole menu without a tick, while
    // both -1 and 0 tick none for beats.
    const Case cases[] = {{669, true, {"maj blue"}}, {1257, true, {"min blue"}}, {1, true, {"none"}}, {7, true, {}},
                          {-1, false, {"none"}},     {0, false, {"none"}},       {1, false, {}},     {4, false, {"triplets"}}};
    for (const auto& c : cases)
        EXPECT_EQ (tickedTexts (Q_Functions::getMenu (c.current, c.pitch)), c.ticked) << c.current;

    const auto divisions = itemsOf (Q_Functions::getMenu (0, false));
    std::vector<int> ids;
    for (const auto& d : divisions)
        ids.push_back (d.id);
    // 50001 is absent on purpose of the numbering: an id is 50000 plus the beat value, and the
    // value 1 has no item.
    EXPECT_EQ (ids, (std::vector<int>{50000, 50002, 50003, 50004, 50005, 50006}));
}

namespace
{
struct ParamMenus : public UiTest
{
    MidiParam param{"Rate", juce::NormalisableRange<float> (0.0f, 1.0f)};
};
} // namespace

TEST_F (ParamMenus, TheMenuOffersWhatTheParameterCanDo)
{
    auto plain = itemsOf (getMidiParamMenu (&param, false));
    ASSERT_EQ (plain.size(), 3u);
    EXPECT_EQ (plain[0].text, "Midi Learn");
    EXPECT_EQ (plain[1].id, 11);
    EXPECT_EQ (plain[2].id, 12);

    // With one kind of quantization the submenu has the short title. Adding pitch below keeps the
    // beat settings, and each submenu then names its kind.
    param.setQProps (QuantizeType::Beat, juce::NormalisableRange<float> (0.25f, 4.0f), 3, false);
    auto beatOnly = getMidiParamMenu (&param, false);
    EXPECT_NE (subMenu (beatOnly, "Quantization"), nullptr);

    param.setQProps (QuantizeType::Pitch, juce::NormalisableRange<float> (0.0f, 24.0f), 0, true);
    param.setQKey (3);
    auto both = getMidiParamMenu (&param, false);
    EXPECT_NE (subMenu (both, "Beat Quantization"), nullptr);
    EXPECT_NE (subMenu (both, "Pitch Quantization"), nullptr);
    const auto* keys = subMenu (both, "Base Key");
    ASSERT_NE (keys, nullptr);
    // Keys run upwards from C with ids from 60000, so the twelfth is 60011 and key 3 (C, Db, D,
    // Eb) is the ticked one.
    const auto keyItems = itemsOf (*keys);
    ASSERT_EQ (keyItems.size(), 12u);
    EXPECT_EQ (keyItems[0].text, "C ");
    EXPECT_EQ (keyItems[11].id, 60011);
    EXPECT_EQ (tickedTexts (*keys), (std::vector<juce::String>{"Eb"}));

    // The parameter's name alters the menu: for this one the invert item comes last under its own
    // wording.
    MidiParam crossfade ("CROSSFADE", juce::NormalisableRange<float> (0.0f, 1.0f));
    crossfade.setInverted (true);
    const auto items = itemsOf (getMidiParamMenu (&crossfade, false));
    EXPECT_EQ (items.back().text, "Hamster Style (inverted)");
    EXPECT_TRUE (items.back().ticked);
}

TEST_F (ParamMenus, LearnedEntriesStayClearOfTheMenusOwnIds)
{
    // Twelve entries are enough for ids counted up from 1 to reach 11 and 12, which the callback
    // takes as opening the mixer and inverting. Each controller number differs, so each makes an
    // entry of its own.
    for (int cc = 1; cc <= 12; ++cc)
    {
        MidiMessageParsed entry (juce::MidiMessage::controllerEvent (1, cc, 0), juce::String());
        param.mapMidiCommand (entry);
    }
    const auto menu = getMidiParamMenu (&param, false);
    const auto* learn = subMenu (menu, "Midi Learn");
    ASSERT_NE (learn, nullptr);
    int mapped = 0;
    for (const auto& item : itemsOf (*learn))
        if (item.id != 221 && item.id != 222 && item.id != 0)
        {
            ++mapped;
            EXPECT_GE (item.id, MidiLearner::firstMappedEntryItem);
        }
    // Without this count the test would also pass if the loop had met no learned entry at all.
    EXPECT_EQ (mapped, 12);

    // Choosing one of them changes nothing.
    midiParamMenuCallback (MidiLearner::firstMappedEntryItem + 8, &param, nullptr);
    EXPECT_FALSE (param.isInverted());
    EXPECT_EQ (param.midiMap.size(), 12);
}

TEST_F (ParamMenus, CallbackCarriesOutEachChoice)
{
    param.setQProps (QuantizeType::Pitch, juce::NormalisableRange<float> (0.0f, 24.0f), 0, true);

    // The key is taken round the octave: 60013 is 13 above the base, and 13 - 12 gives key 1.
    midiParamMenuCallback (60013, &param, nullptr);
    EXPECT_EQ (param.getParam()->getQProps (QuantizeType::Pitch).qKey, 1);
    midiParamMenuCallback (40669, &param, nullptr);
    EXPECT_EQ (param.getParam()->getPitchQuant(), 669);
    midiParamMenuCallback (50003, &param, nullptr);
    EXPECT_EQ (param.getParam()->getBeatQuant(), 3);

    // The same id switches inversion on and off again, so the callback flips the present state
    // instead of setting a fixed one.
    midiParamMenuCallback (12, &param, nullptr);
    EXPECT_TRUE (param.isInverted());
    midiParamMenuCallback (12, &param, nullptr);
    EXPECT_FALSE (param.isInverted());

    midiParamMenuCallback (221, &param, nullptr);
    EXPECT_TRUE (param.isMidiLearnEnabled());
    // JUCE reports 0 when a menu is dismissed without a choice. Neither that nor a missing
    // parameter may disturb the learning just switched on.
    midiParamMenuCallback (0, &param, nullptr);
    midiParamMenuCallback (12, nullptr, nullptr);
    EXPECT_TRUE (param.isMidiLearnEnabled());
}

TEST_F (ParamMenus, MixModsOpensTheMixerOfTheFramesProcessorOnly)
{
    // The callback returns nothing, so an opened mixer can be found only among the desktop's
    // top-level components.
    auto countMixers = []
    {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            n += dynamic_cast<ModMixer*> (juce::Desktop::getInstance().getComponent (i)) != nullptr ? 1 : 0;
        return n;
    };

    // This component has no parent, so there is no editor above it from which to reach a
    // processor.
    juce::Component loose;
    midiParamMenuCallback (11, &param, &loose);
    EXPECT_EQ (countMixers(), 0);

    GainProcessor fx;
    AP_Layout layout (nullptr, &fx);
    juce::Component knob;
    layout.addAndMakeVisible (knob);
    midiParamMenuCallback (11, &param, &knob); // not one of the processor's parameters
    EXPECT_EQ (countMixers(), 0);

    midiParamMenuCallback (11, fx.params[0], &knob);
    ASSERT_EQ (countMixers(), 1);
    // Counts down because deleting a mixer takes it off the desktop and shifts the later indices.
    // It has to go here, while the processor it was opened for still exists.
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* mixer = dynamic_cast<ModMixer*> (juce::Desktop::getInstance().getComponent (i)))
        {
            EXPECT_EQ (mixer->focusedParam, 0);
            EXPECT_EQ (mixer->sliders.size(), fx.getNumMods());
            delete mixer;
        }
}
