/*
 * Checks how effect chains report changes, save themselves and build their rack components and
 * menus. An EffectsReferencer points at one EffectsHost chain, passes its change messages on and
 * can save or load it. Change messages arrive asynchronously, so a step that expects one, or
 * expects none, runs the message loop for 20 ms before it looks at the Recorder. Components that a
 * chain builds belong to the caller, so Owned or a unique_ptr deletes them.
 */
#include "UiTestSupport.h"

#include "editor/ChainUI.h"
#include "editor/DynamicControl.h"
#include "editor/effectRow.h"
#include "host/EffectsReferencer.h"
#include "host/GainProcessor.h"

using namespace uitest;

namespace
{
/** A chain that offers one custom control, as a pad chain does. */
struct ChainWithControls : public EffectsHost
{
    ChainWithControls()
        : EffectsHost (nullptr)
    {
    }
    juce::StringArray getListOfControls() override { return {"Pad"}; }
    juce::Component* createCustomControl (int index) override
    {
        // Index 0 matches the one name in getListOfControls; another index yields null. The caller
        // owns the component.
        auto* c = index == 0 ? new juce::Component ("Pad") : nullptr;
        if (c != nullptr)
            c->setSize (285, 80);
        return c;
    }
};

/** Records which broadcasters sent change messages, in order. */
struct Recorder : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster* b) override { order.push_back (b); }
    std::vector<juce::ChangeBroadcaster*> order;
};

// Deletes the components of a UIArray when the scope ends, also when an ASSERT leaves the test
// early. It must not be copied, as both copies would delete the same components.
struct Owned
{
    explicit Owned (EffectsHost::UIArray a)
        : items (a)
    {
    }
    ~Owned()
    {
        for (auto* c : items)
            delete c;
    }
    EffectsHost::UIArray items;
};

struct Chains : public UiTest
{
    // The test's local objects are gone by now, but messages they posted may still be queued; this
    // lets them be handled before the base fixture is torn down.
    ~Chains() override { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }
};
} // namespace

TEST_F (Chains, AReferencerFollowsSwitchesAndLetsGoOfItsChain)
{
    GainProcessor master;
    master.setAsMasterProcessor (true);
    EffectsReferencer::Ptr ref (new EffectsReferencer());
    EXPECT_EQ (ref->getEffectHostName(), "none");
    EXPECT_EQ (ref->name.toString(), "dynamic item");

    ref->setEffectsHost (master.getEffectsHost());
    EXPECT_EQ (ref->getEffectHostName(), "Effects Host");

    auto first = std::make_unique<EffectsHost> (nullptr);
    auto other = std::make_unique<EffectsHost> (nullptr);
    ref->setEffectsHost (first.get());
    Recorder recorder;
    first->addChangeListener (&recorder);
    ref->addChangeListener (&recorder);
    // Choosing the first chain may already have queued a message. It is delivered and discarded
    // here, so that the record starts empty.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    recorder.order.clear();

    // Setting the chain that is already followed is no change and sends nothing.
    ref->setEffectsHost (first.get());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (recorder.order.empty());

    // While locked, the referencer ignores a new chain and keeps the first.
    ref->locked = true;
    ref->setEffectsHost (other.get());
    EXPECT_EQ (ref->getEffectsHost(), first.get());
    ref->locked = false;

    // A real switch yields two messages in this order: one from the chain being left, then one
    // from the referencer. The recorder is not registered with the new chain, so it hears of that
    // one through the referencer alone.
    ref->setEffectsHost (other.get());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (recorder.order, (std::vector<juce::ChangeBroadcaster*>{first.get(), ref.get()}));

    // The chain's own messages are passed on.
    recorder.order.clear();
    other->sendChangeMessage();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (recorder.order, (std::vector<juce::ChangeBroadcaster*>{ref.get()}));

    // The recorder is declared last and so destroyed first; it has to leave both listener lists
    // before that, as they hold plain pointers to it.
    first->removeChangeListener (&recorder);
    ref->removeChangeListener (&recorder);
    // The referencer does not keep its chain alive: once the chain is destroyed it answers as if
    // it had none, and saving adds nothing to the map.
    other.reset();
    EXPECT_EQ (ref->getEffectHostName(), "none");
    juce::ValueTree map ("map");
    ref->saveMap (map);
    EXPECT_EQ (map.getNumChildren(), 0);
}

TEST_F (Chains, MapsOfTheFollowedChainUnlessTheReferencerStandsForTheCurrentOne)
{
    EffectsHost chain (nullptr);
    // A new chain has one slot, so this makes two. The inverted mix marks slot 1 for the loads
    // below.
    chain.addEffect();
    chain.getSlot (1)->getPluginEffect()->mix.setInverted (true);

    EffectsReferencer ref (&chain);
    juce::ValueTree map ("map");
    ref.saveMap (map);
    EXPECT_EQ (map.getNumChildren(), 2);
    EXPECT_TRUE (map.getChildWithName ("plugRef1").isValid());

    // Under this name the referencer neither saves nor loads the chain, though it still points at
    // it.
    ref.name = "Current Chain";
    juce::ValueTree skipped ("map");
    ref.saveMap (skipped);
    EXPECT_EQ (skipped.getNumChildren(), 0);

    // The live value now differs from the saved one, which makes a load visible: it stays false
    // under the name that skips and turns true once the name is changed back.
    chain.getSlot (1)->getPluginEffect()->mix.setInverted (false);
    ref.loadMap (map);
    EXPECT_FALSE (chain.getSlot (1)->getPluginEffect()->mix.isInverted());
    ref.name = "dynamic item";
    ref.loadMap (map);
    EXPECT_TRUE (chain.getSlot (1)->getPluginEffect()->mix.isInverted());
}

TEST_F (Chains, TheChainsMapSavesWithoutChangingTheChainAndLoadsItsSlotCount)
{
    EffectsHost chain (nullptr);
    chain.fxMix.setInverted (true);
    juce::ValueTree map ("map");
    chain.saveMap (map);
    EXPECT_EQ (chain.getNumSlots(), 1);
    EXPECT_EQ ((int) map["numOfEffects"], 1);
    EXPECT_TRUE (map.getChildWithName ("plugRef0").isValid());
    EXPECT_TRUE (map.getChildWithName (chain.fxMix.getSceneId()).isValid());

    EffectsHost restored (nullptr);
    // The map still describes one slot, plugRef0. The count alone decides how many slots the
    // loaded chain has, even where no child was saved for them.
    map.setProperty ("numOfEffects", 3, nullptr);
    restored.loadMap (map);
    EXPECT_EQ (restored.getNumSlots(), 3);
    EXPECT_TRUE (restored.fxMix.isInverted());

    // A count beyond the limit is cut to maxSavedSlots, so a damaged map cannot make the chain
    // grow without bound.
    map.setProperty ("numOfEffects", 400, nullptr);
    restored.loadMap (map);
    EXPECT_EQ (restored.getNumSlots(), EffectsHost::maxSavedSlots);
}

TEST_F (Chains, RackPositionsAndRememberedWidthsAndControls)
{
    ChainWithControls chain;
    chain.addEffect();

    {
        // The rack holds the mix panel, the controls container and then a row per slot, so slot n
        // sits at index n + 2: two slots give four items, with slot 1 at index 3.
        Owned rack (chain.getUIArray());
        ASSERT_EQ (rack.items.size(), 4);
        EXPECT_NE (dynamic_cast<EffectsHost::EffectsMixUI*> (rack.items[0]), nullptr);
        EXPECT_NE (dynamic_cast<ControlsContainer*> (rack.items[1]), nullptr);
        EXPECT_EQ (dynamic_cast<EffectRowUI*> (rack.items[3])->slot.get(), chain.getSlot (1).get());

        // Different widths show that each is remembered for its own position. The state is saved
        // while these components still exist, as the end of the block deletes them.
        const int widths[] = {200, 310, 250};
        for (int i = 0; i < 3; ++i)
            rack.items[i]->setSize (widths[i], 100);
        dynamic_cast<ControlsContainer*> (rack.items[1])->setControlToView ("Pad");
        EXPECT_EQ (rack.items[1]->getName(), "Pad");
        chain.saveUIState (rack.items);
    }

    // These are new components, so the widths and the chosen control must come from what the chain
    // stored.
    Owned rebuilt (chain.getUIArray());
    EXPECT_EQ (rebuilt.items[0]->getWidth(), 200);
    EXPECT_EQ (rebuilt.items[1]->getWidth(), 310);
    EXPECT_EQ (rebuilt.items[2]->getWidth(), 250);
    EXPECT_EQ (rebuilt.items[1]->getName(), "Pad");
    EXPECT_NE (dynamic_cast<ControlsContainer*> (rebuilt.items[1])->control, nullptr);

    // Positions are those of the rack: 1 is the controls container and 2 the row of slot 0. With
    // four items, -1 and 4 are the nearest positions outside and give null.
    std::unique_ptr<juce::Component> controls (chain.getControlComp (1)), row (chain.getControlComp (2));
    EXPECT_NE (dynamic_cast<ControlsContainer*> (controls.get()), nullptr);
    EXPECT_EQ (dynamic_cast<EffectRowUI*> (row.get())->slot.get(), chain.getSlot (0).get());
    EXPECT_EQ (chain.getControlComp (-1), nullptr);
    EXPECT_EQ (chain.getControlComp (4), nullptr);

    // A plain chain offers no controls: a remembered name clears its container.
    EffectsHost plain (nullptr);
    EXPECT_EQ (plain.createControlWithName ("Pad"), nullptr);
    ControlsContainer container (&plain);
    container.setControlToView ("Pad");
    EXPECT_EQ (container.getName(), "Control");
    EXPECT_EQ (container.control, nullptr);
}

TEST_F (Chains, ParameterMenuListsEachSlotsParametersLastFirst)
{
    EffectsHost chain (nullptr);
    chain.addEffect();
    auto* holder = chain.getEffect (1);
    // Keeps the first three parameters, so that the ids below do not depend on how many the effect
    // has.
    holder->params.removeRange (3, holder->params.size() - 3);

    // The argument is the id of the entry to tick, here the middle one of the second slot's three.
    const auto menu = chain.getEffectsAsMenu (2051);
    std::vector<juce::String> titles;
    const juce::PopupMenu* second = nullptr;
    // The iterator stays on the top level, as it does not enter submenus unless asked. The submenu
    // belongs to its menu item, so the pointer is valid while menu lives.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        titles.push_back (it.getItem().text);
        if (titles.size() == 2)
            second = it.getItem().subMenu.get();
    }
    EXPECT_EQ (titles, (std::vector<juce::String>{"Effect", "Effect", "Add Effect"}));
    ASSERT_NE (second, nullptr);
    std::vector<int> ids;
    std::vector<int> ticked;
    for (juce::PopupMenu::MenuItemIterator it (*second); it.next();)
    {
        ids.push_back (it.getItem().itemID);
        if (it.getItem().isTicked)
            ticked.push_back (it.getItem().itemID);
    }
    // The three parameters of slot 1 have the ids 2050 to 2052, listed from the last to the first.
    EXPECT_EQ (ids, (std::vector<int>{2052, 2051, 2050}));
    EXPECT_EQ (ticked, (std::vector<int>{2051}));
}
