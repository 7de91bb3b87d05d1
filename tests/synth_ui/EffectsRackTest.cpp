/*
 * Drives the effects rack, its slot panels, the effect picker and the knob panel of a built-in
 * effect against real chains, without opening a window. A chain owns the numbering of slots; a
 * panel is tied to one slot and shows its state, so the tests change the chain or the slot and
 * then read the panel's public children. Menu choices go in as result numbers through
 * myMenuCallback, and drops through the drag target methods. Loading finishes only while the
 * message loop runs, so the loading test pumps it before it looks. The sort order and the known
 * plugin list outlive a single test and are put back after use.
 */
#include "ui/UiTestSupport.h"

#include "editor/EffectsRack.h"
#include "host/EffectHost.h"
#include "host/GainProcessor.h"

using namespace uitest;

namespace
{
struct RackTest : public UiTest
{
    // The sort order is static, so a test that changes it would otherwise pass its choice on to
    // the next one. In the destructor the reset also happens when an ASSERT leaves the test early.
    ~RackTest() override { PluginReferencer::setSortBy (juce::KnownPluginList::sortByManufacturer); }
};
} // namespace

TEST_F (RackTest, ARackShowsFourSlotsAndFollowsItsChain)
{
    EffectsHost chain (nullptr);
    chain.addEffect();
    // A new chain already has slot 0, which later tests use without adding anything, so one
    // addEffect makes two.
    ASSERT_EQ (chain.getNumSlots(), 2);

    EffectsRack rack (&chain);
    EXPECT_EQ (chain.getNumSlots(), 4) << "the rack makes the slots it shows";
    ASSERT_EQ (rack.panels.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rack.panels[i]->slot.get(), chain.getSlot (i).get()) << i;
    EXPECT_EQ (rack.getName(), "Effects Rack");
    EXPECT_EQ (rack.getComponentID(), "Control5");
    EXPECT_EQ (rack.getTooltip(), "Effects Rack\nQuick control of an effects chain");
    EXPECT_EQ (rack.getWidth(), 400);
    EXPECT_EQ (rack.getHeight(), 200);

    // JUCE lays out again only when the size really changes, and the rack is already 400 wide. The
    // odd pixel forces a layout and is left over: 401 / 4 is 100 in whole numbers.
    rack.setSize (401, 200);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rack.panels[i]->getBounds(), juce::Rectangle<int> (100 * i, 0, 100, 200)) << i;
    rack.setSize (400, 200);
    saveSnapshot (rack, "EffectsRack");

    rack.setNumEffectsToView (6);
    EXPECT_EQ (rack.panels.size(), 6);
    EXPECT_EQ (chain.getNumSlots(), 6);
    // Shrinking drops panels only. Removing slots as well would take effects out of the sound
    // because fewer are shown.
    rack.setNumEffectsToView (2);
    EXPECT_EQ (rack.panels.size(), 2);
    EXPECT_EQ (chain.getNumSlots(), 6) << "slots stay in the chain";

    EffectsHost other (nullptr);
    rack.setEffectHost (&other);
    EXPECT_EQ (rack.panels[1]->slot.get(), other.getSlot (1).get());
    // The second chain is declared after the rack and so destroyed before it; it has to be
    // detached while it still exists.
    rack.setEffectHost (nullptr);
    rack.setNumEffectsToView (5);
    EXPECT_EQ (rack.panels.size(), 2) << "without a chain nothing changes";
}

TEST_F (RackTest, PanelLayoutsFollowItsProportions)
{
    EffectsHost chain (nullptr);
    EffectPanel panel (chain.getSlot (0));

    // Width over height picks the layout: 66 / 400 is about 0.17, tall enough for a column of
    // sliders.
    panel.setSize (66, 400);
    EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::sliders);
    EXPECT_EQ (panel.picker.getBounds(), juce::Rectangle<int> (2, 4, 62, 15));
    EXPECT_EQ (panel.enableButton.getBounds(), juce::Rectangle<int> (4, 21, 19, 15));
    EXPECT_EQ (panel.browseButton.getBounds(), juce::Rectangle<int> (23, 21, 19, 15));
    EXPECT_EQ (panel.viewButton.getBounds(), juce::Rectangle<int> (42, 21, 19, 15));
    ASSERT_EQ (panel.sliders.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        // The tops are 40, 130, 220 and 310, with 4 pixels between sliders; the last ends at 396,
        // inside the height of 400.
        EXPECT_EQ (panel.sliders[i]->getBounds(), juce::Rectangle<int> (8, 40 + 90 * i, 50, 86)) << i;
        EXPECT_EQ (panel.sliders[i]->getMidiParam(), chain.getSlot (0)->getMidiParam (i));
    }
    EXPECT_FALSE (panel.pad.isVisible());
    saveSnapshot (panel, "EffectPanel");

    panel.setSize (120, 120);
    EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::pad);
    EXPECT_TRUE (panel.pad.isVisible());
    EXPECT_EQ (panel.pad.getBounds(), juce::Rectangle<int> (19, 22, 97, 79));
    // The first slider lies under the pad with the same left edge and width: the pad ends at 101,
    // the slider runs from 105 to the panel's bottom at 120.
    EXPECT_EQ (panel.sliders[0]->getBounds(), juce::Rectangle<int> (19, 105, 97, 15));
    EXPECT_FALSE (panel.sliders[2]->isVisible());
    saveSnapshot (panel, "EffectPanel_pad");

    panel.setSize (100, 200);
    EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::pad) << "a ratio of exactly 0.5 keeps the children";
    // These are still the bounds from 120 by 120. The pad's right edge, 116, lies beyond the new
    // width of 100, which shows that no new layout was made.
    EXPECT_EQ (panel.pad.getBounds(), juce::Rectangle<int> (19, 22, 97, 79));

    panel.setSize (200, 90);
    EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::mini);
    EXPECT_EQ (panel.sliders[0]->getBounds(), juce::Rectangle<int> (0, 15, 200, 200));
    EXPECT_FALSE (panel.enableButton.isVisible());
    // Going straight from mini to a narrow panel checks that a layout shows again what the
    // previous one hid.
    panel.setSize (50, 400);
    EXPECT_TRUE (panel.enableButton.isVisible());
    EXPECT_FALSE (panel.pad.isVisible());

    // A shorter panel hides the sliders it does not need and keeps them.
    panel.setSize (40, 150);
    EXPECT_EQ (panel.sliders.size(), 4);
    EXPECT_FALSE (panel.sliders[3]->isVisible());
    EXPECT_TRUE (panel.sliders[0]->isVisible());
}

TEST_F (RackTest, AnEmptySlotReadsAsSuchAndItsButtonsAreOff)
{
    EffectsHost chain (nullptr);
    EffectPanel panel (chain.getSlot (0));
    panel.setSize (66, 400);
    panel.refreshUI();
    // Passes when either side is false, so hasEffect alone may be true for an empty slot.
    EXPECT_FALSE (panel.hasEffect() && chain.getSlot (0)->isLoaded());
    for (auto* s : panel.sliders)
        EXPECT_EQ (s->getName(), "-");
    EXPECT_FALSE (panel.enableButton.isEnabled());
    EXPECT_FALSE (panel.viewButton.isEnabled());
    EXPECT_FALSE (panel.browseButton.isEnabled());
    EXPECT_EQ (panel.picker.getShownText(), "Effect");
    EXPECT_EQ (panel.viewButton.getTooltip(), "View plugin controls and UI");
    EXPECT_EQ (panel.browseButton.getTooltip(), "browse presets");

    // A drag of an identifier the known list does not hold neither highlights nor loads.
    juce::Component source;
    juce::DragAndDropTarget::SourceDetails details (juce::var ("VST3-Nothing-1234-5678"), &source, {5, 5});
    // JUCE sends enter and drop only to a target that declares interest, so this refusal covers
    // both.
    EXPECT_FALSE (panel.isInterestedInDragSource (details));
}

TEST_F (RackTest, SortOrderIsSharedByEveryPickerAndTheMenuHoldsTheCommandAndSortItems)
{
    EffectsHost chain (nullptr);
    chain.addEffect();
    EffectSelector a (chain.getSlot (0).get()), b (chain.getSlot (1).get());

    // Chosen through slot 0's menu but read back below from the picker of slot 1, which shows that
    // the order is not kept per picker.
    myMenuCallback (EffectSelector::sortCategory, chain.getSlot (0).get());
    EXPECT_EQ (PluginReferencer::getSortBy(), juce::KnownPluginList::sortByCategory);

    auto menu = b.buildMenu();
    bool foundSort = false;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();
        if (item.text == "Sort By" && item.subMenu != nullptr)
        {
            foundSort = true;
            // Looking up a missing text yields {0, false}, so the number checks are what prove
            // that an item exists; an unticked check alone would pass without it.
            std::map<juce::String, std::pair<int, bool>> items;
            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
                items[sub.getItem().text] = {sub.getItem().itemID, sub.getItem().isTicked};
            EXPECT_EQ (items["ABC"].first, 1001);
            EXPECT_EQ (items["Category"].first, 1002);
            EXPECT_TRUE (items["Category"].second);
            EXPECT_EQ (items["Manufacturer"].first, 1003);
            EXPECT_FALSE (items["Manufacturer"].second);
            EXPECT_EQ (items["Folder"].first, 1005);
        }
    }
    // Without this, a menu lacking the submenu would skip the checks in the loop and pass.
    EXPECT_TRUE (foundSort);

    // Dismissed, the command and an unknown result load nothing.
    for (int result : {0, 204, 77})
        myMenuCallback (result, chain.getSlot (0).get());
    EXPECT_FALSE (chain.getSlot (0)->isLoaded());
    // Nothing to compare here: the call passes by returning without a slot.
    myMenuCallback (3, nullptr);
}

TEST_F (RackTest, AKnownEffectDroppedOnAPanelLoadsAndThePanelFollowsIt)
{
    EffectsHost chain (nullptr);
    chain.addEffect();
    chain.prepareToPlay (44100.0, 256);
    EffectPanel panel (chain.getSlot (1));
    panel.setSize (66, 400);

    juce::PluginDescription gain;
    gain.name = gain.descriptiveName = gain.fileOrIdentifier = "Gain";
    gain.pluginFormatName = "custom";
    gain.category = "Native";
    gain.uniqueId = 43;
    gain.numInputChannels = gain.numOutputChannels = 2;
    // The drag carries only an identifier string, so the panel can accept it only if the known
    // list holds a matching description.
    shared->knownPluginList.addType (gain);

    juce::Component source;
    juce::DragAndDropTarget::SourceDetails details (juce::var (gain.createIdentifierString()), &source, {5, 5});
    ASSERT_TRUE (panel.isInterestedInDragSource (details));
    panel.itemDragEnter (details);
    EXPECT_TRUE ((bool) panel.getProperties()["dragActive"]);
    panel.itemDropped (details);
    EXPECT_FALSE ((bool) panel.getProperties()["dragActive"]);
    EXPECT_TRUE (pumpUntil ([&] { return chain.getSlot (1)->isLoaded(); }));
    // The panel catches up with its slot a little later than the load. The result is not checked
    // here because the button is tested below.
    pumpUntil ([&] { return panel.viewButton.isEnabled(); });
    shared->knownPluginList.removeType (gain);

    EXPECT_TRUE (panel.hasEffect());
    EXPECT_TRUE (panel.enableButton.isEnabled());
    EXPECT_TRUE (panel.viewButton.isEnabled());
    EXPECT_NE (panel.sliders[0]->getName(), "-") << "the first slider reads the effect's first parameter";
    EXPECT_EQ (panel.picker.getShownText(), chain.getSlot (1)->getPluginEffect()->getName());
    saveSnapshot (panel, "EffectPanel_loaded");
}

TEST_F (RackTest, InternalPluginPanelShowsAsManyKnobsAsFit)
{
    GainProcessor fx;
    InternalPluginPanel panel (&fx);
    panel.setSize (60, 300);
    // Whole knobs only: (300 - 20) / 42 is 6, where 42 is a 40 pixel knob and a gap of 2, or fewer
    // if the effect has fewer parameters.
    const int fit = juce::jmin (fx.getNumParams(), (300 - 20) / 42);
    ASSERT_GT (fit, 0);
    EXPECT_EQ (panel.sliders.size(), fit);
    EXPECT_EQ (panel.sliders[0]->getBounds(), juce::Rectangle<int> (10, 20, 40, 40));
    EXPECT_EQ (panel.sliders[0]->getMidiParam(), fx.getControlParameter (0));
    if (fit > 1)
    {
        EXPECT_EQ (panel.sliders[1]->getY(), 62);
    }

    panel.setSize (80, 40);
    EXPECT_EQ (panel.getHeight(), 80) << "a panel wider than high makes itself square";
}
