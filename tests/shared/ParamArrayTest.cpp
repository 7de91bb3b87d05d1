/*
 * Exercises arrays of MidiParam handles: creating them on demand, finding and grouping them,
 * linking one array to another, saving scenes, registering with the host and building the link
 * menu. A handle and the value it plays are separate objects, and getParam() gives the value. The
 * linking tests therefore compare getParam() pointers to see whether two handles share a value,
 * and write through one handle to read the change through the other. DawSupportsSyncAutomation is
 * shared by the whole process, so the test that changes it also restores it.
 */
#include <gtest/gtest.h>

#include "host/InternalPlugin.h"
#include "shared/ParamTestProcessor.h"

using namespace quintara::test;

namespace
{
using Range = juce::NormalisableRange<float>;

TEST (ParamArray, HandlesAreCreatedOnDemandAndLookedUpByIndexAndName)
{
    ObjectWithParamArray array;
    EXPECT_EQ (array.getMidiParam (-1), nullptr);
    EXPECT_EQ (array.getNumParams(), 0);

    // Asking for index 2 fills the empty array from 0 up to 2, so the handle returned is the last
    // of three. The request for -1 above created nothing.
    auto* third = array.getMidiParam (2);
    ASSERT_EQ (array.getNumParams(), 3);
    EXPECT_EQ (third, array.params[2]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (array.params[i]->getName (100), "Parameter" + juce::String (i));

    // Unlike getMidiParam, this lookup does not grow the array: index 5 gives null and the count
    // stays at 3.
    EXPECT_EQ (array.getControlParameter (5), nullptr);
    EXPECT_EQ (array.getNumParams(), 3);
    EXPECT_EQ (array.getParamAsValue (1), array.params[1]->getParam());
    EXPECT_EQ (array.getParamAsValue (7), nullptr);
    EXPECT_EQ (array.getControlParameterName (0), "gah");

    EXPECT_EQ (array.getParameterByName ("Parameter1"), array.params[1]);
    EXPECT_EQ (array.getParameterByName ("parameter1"), nullptr);
    // Writing by name goes through the same array, and a name that no handle has is ignored. Names
    // must match in case, as the lookup above shows.
    array.setParameterByName ("Parameter1", 0.25);
    array.setParameterByName ("Nobody", 0.5);
    EXPECT_FLOAT_EQ (array.params[1]->getParamValue(), 0.25f);
}

TEST (ParamArray, GroupsAnswerWithTheLastAddedThatCovers)
{
    ObjectWithParamArray array;
    array.addParamGroup (0, 3, "Envelope");
    // Both ends of a group count as inside it, so this one covers 2 to 5 and leaves 6 without a
    // group. Index 2 lies in both groups and takes the name of the later one.
    array.addParamGroup (2, 5, "Filter");
    EXPECT_EQ (array.getParameterGroup (0), "Envelope");
    EXPECT_EQ (array.getParameterGroup (2), "Filter");
    EXPECT_EQ (array.getParameterGroup (5), "Filter");
    EXPECT_EQ (array.getParameterGroup (6), "");
}

// The names fix the number and order of the handles. A first handle called "Enabled" matters to
// linking, which skips it.
struct EffectArray : public ObjectWithParamArray
{
    explicit EffectArray (juce::StringArray names)
    {
        for (auto& n : names)
            params.add (new MidiParam (n, Range (0.0f, 1.0f)));
    }
};

TEST (ParamArray, LinkingMirrorsTheOtherWithoutItsEnabledSwitch)
{
    EffectArray effect ({"Enabled", "Rate", "Depth", "Mix"});
    ObjectWithParamArray slot;
    slot.linkToOtherParamArray (&effect);

    ASSERT_EQ (slot.getNumParams(), 4);
    // With "Enabled" skipped, slot index i stands for effect index i + 1: slot 0 is Rate, 1 is
    // Depth and 2 is Mix.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (slot.params[i]->getParam(), effect.params[i + 1]->getParam());
        EXPECT_EQ (slot.params[i]->getName (100), effect.params[i + 1]->getName (100));
    }
    // Four handles minus the switch leave nothing for slot index 3. It keeps a value of its own,
    // which a reference count of 1 confirms, and is named one above its index.
    EXPECT_EQ (slot.params[3]->getName (100), "Parameter4");
    EXPECT_EQ (slot.params[3]->getParam()->getReferenceCount(), 1);

    slot.params[1]->updateValue (0.75f, true, 0);
    EXPECT_FLOAT_EQ (effect.params[2]->getParamValue(), 0.75f);
}

TEST (ParamArray, RelinkingLeavesNoHandleOnTheOldArray)
{
    // Held by pointer so that it can be destroyed while the slot lives on. It has no "Enabled", so
    // its four handles all find a partner, while the new effect offers three. Slot handle 3 must
    // therefore let go of Tone without getting a replacement.
    auto oldEffect = std::make_unique<EffectArray> (juce::StringArray{"Rate", "Depth", "Mix", "Tone"});
    EffectArray newEffect ({"Enabled", "Freq", "Gain", "Q"});
    ObjectWithParamArray slot;
    slot.linkToOtherParamArray (oldEffect.get());
    slot.linkToOtherParamArray (&newEffect);

    for (auto* handle : slot.params)
        for (auto* old : oldEffect->params)
            EXPECT_NE (handle->getParam(), old->getParam()) << handle->getName (100);

    oldEffect.reset(); // the old effect goes away: the slot keeps working
    slot.params[3]->updateValue (0.5f, true, 0);
    EXPECT_FLOAT_EQ (slot.params[3]->getParamValue(), 0.5f);
}

TEST (ParamArray, HandlesPastTheOtherArrayKeepTheirOwnValuesWhenLinkedAgain)
{
    // A slot holding a one-parameter effect: its other handles hold values of their own, which a
    // slot that links again (after every load and restore) keeps, sharing nothing with the array
    // linked before.
    EffectArray big ({"Rate", "Depth", "Mix"});
    EffectArray small ({"Enabled", "Gain"});
    ObjectWithParamArray slot;
    slot.linkToOtherParamArray (&big);
    slot.linkToOtherParamArray (&small);
    // Makes sure that index 3 exists before the loop writes to it. Of the slot's handles, just
    // index 0 is linked to the small effect, to Gain.
    slot.getMidiParam (3);
    for (int i = 1; i < 4; ++i)
        slot.params[i]->updateValue (0.25f * (float) i, true, 0);

    // Linking again to the same array must not reset the 0.25, 0.5 and 0.75 just written to
    // handles 1 to 3.
    slot.linkToOtherParamArray (&small);
    for (int i = 1; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (slot.params[i]->getValue(), 0.25f * (float) i) << i;
        for (auto* p : big.params)
            EXPECT_NE (slot.params[i]->getParam(), p->getParam()) << i;
    }
    EXPECT_EQ (slot.params[0]->getParam(), small.params[1]->getParam());
}

TEST (ParamArray, LinkingToNothingOrAnEmptyArrayUnlinksEveryHandle)
{
    EffectArray effect ({"Rate", "Depth"});
    EffectArray empty ({});
    // The casts give both pointers one type, which the braced list needs for its type to be
    // deduced.
    for (auto* target : {static_cast<ObjectWithParamArray*> (&empty), static_cast<ObjectWithParamArray*> (nullptr)})
    {
        ObjectWithParamArray slot;
        slot.linkToOtherParamArray (&effect);
        slot.linkToOtherParamArray (target);
        // Unlinking keeps the handles but gives them separate values and empty names.
        ASSERT_EQ (slot.getNumParams(), 2);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_NE (slot.params[i]->getParam(), effect.params[i]->getParam());
            EXPECT_EQ (slot.params[i]->getName (100), "");
        }
    }
}

TEST (ParamArray, ArrayScenesCarryEveryHandle)
{
    EffectArray a ({"Rate", "Depth"});
    a.params[0]->updateValue (0.2f, true, 0);
    a.params[1]->updateValue (0.9f, true, 0);
    juce::ValueTree scene ("scene");
    a.saveScene (scene);

    EffectArray b ({"Rate", "Depth"});
    b.loadScene (scene);
    EXPECT_FLOAT_EQ (b.params[0]->getParamValue(), 0.2f);
    EXPECT_FLOAT_EQ (b.params[1]->getParamValue(), 0.9f);
}

// Indices 0 and 1 form one group, 2 and 3 another, and Spare at 4 stays outside both. The handles
// are in place before initParams registers them.
struct GroupedProcessor : public ParamTestProcessor
{
    GroupedProcessor()
    {
        for (auto* n : {"Attack", "Decay", "Cutoff", "Reso", "Spare"})
            params.add (new MidiParam (n, Range (0.0f, 1.0f)));
        addParamGroup (0, 1, "Envelope");
        addParamGroup (2, 3, "Filter");
        initParams();
    }
};

TEST (ParamArray, ProcessorRegistersItsArrayInOrderAndMastersAcceptModulation)
{
    GroupedProcessor processor;
    const auto& hostParams = processor.getParameters();
    ASSERT_EQ (hostParams.size(), 5);
    for (int i = 0; i < 5; ++i)
    {
        // The host holds the very same handle objects, in array order, so an array index is also a
        // host parameter index.
        EXPECT_EQ (hostParams[i], processor.params[i]);
        EXPECT_EQ (processor.params[i]->getParameterIndex(), i);
    }

    processor.params.add (new MidiParam ("Late", Range (0.0f, 1.0f)));
    processor.initParams(); // only the new handle is added
    EXPECT_EQ (processor.getParameters().size(), 6);

    EXPECT_FALSE (processor.params[0]->acceptsModulation.load());
    processor.setAsMasterProcessor (true);
    EXPECT_TRUE (processor.isMasterProcessor());
    for (auto* p : processor.params)
        EXPECT_TRUE (p->acceptsModulation.load());
}

TEST (ParamArray, DeferredGesturesAreChosenForTheOneHostThatNeedsThem)
{
    InternalPlugin::updateSyncAutomationForHost (juce::PluginHostType::AbletonLive11);
    EXPECT_TRUE (DawSupportsSyncAutomation.load());
    InternalPlugin::updateSyncAutomationForHost (juce::PluginHostType::BitwigStudio);
    EXPECT_FALSE (DawSupportsSyncAutomation.load());
    InternalPlugin::updateSyncAutomationForHost (juce::PluginHostType::AbletonLive11);
    EXPECT_FALSE (DawSupportsSyncAutomation.load()); // nothing sets it back
    // Written directly because, as just shown, updating for another host does not turn the flag on
    // again.
    DawSupportsSyncAutomation = true;
}

struct MenuItem
{
    int id;
    juce::String text;
    bool ticked, header;
    juce::Colour colour;
};

// Copies what the tests compare, so the result outlives the temporary menu passed in.
std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({item.itemID, item.text, item.isTicked, item.isSectionHeader, item.colour});
    }
    return items;
}

TEST (ParamArray, LinkMenuListsGroupsWithRotatedColoursAndTicksSharedValues)
{
    GroupedProcessor processor;
    MidiParam widgetHandle ("Knob", Range (0.0f, 1.0f));
    // Sharing the value of index 2 is what makes Cutoff appear ticked below.
    widgetHandle.linkToParam (processor.params[2], false, true);

    ParamLinkableComponent linkable;
    EXPECT_EQ (linkable.getParamMenu (&widgetHandle).getNumItems(), 0);
    linkable.linkedArray = &processor;
    const auto items = itemsOf (linkable.getParamMenu (&widgetHandle));

    // Two group headers and five parameters. Ids are 30000 plus the array index, not the menu
    // position, so Cutoff, fifth in the menu, has id 30002.
    ASSERT_EQ (items.size(), 7u);
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[0].text, "Envelope");
    EXPECT_EQ (items[1].id, 30000);
    EXPECT_EQ (items[1].text, "Attack");
    EXPECT_TRUE (items[3].header);
    EXPECT_EQ (items[3].text, "Filter");
    EXPECT_EQ (items[4].id, 30002);
    EXPECT_TRUE (items[4].ticked);
    EXPECT_FALSE (items[5].ticked);
    EXPECT_EQ (items[6].text, "Spare");
    EXPECT_EQ (items[6].colour, juce::Colour()); // ungrouped: a plain item

    // The hue turns by a further 0.1 for each group: 0.1 for Envelope, 0.2 for Filter.
    const auto base = juce::LookAndFeel::getDefaultLookAndFeel().findColour (10006).withSaturation (0.5f);
    EXPECT_EQ (items[1].colour, base.withRotatedHue (0.1f));
    EXPECT_EQ (items[4].colour, base.withRotatedHue (0.2f));

    EffectArray plain ({"Rate", ""});
    linkable.linkedArray = &plain;
    const auto plainItems = itemsOf (linkable.getParamMenu (nullptr));
    ASSERT_EQ (plainItems.size(), 1u); // handles without a name add nothing
    EXPECT_EQ (plainItems[0].text, "Rate");
}
} // namespace
