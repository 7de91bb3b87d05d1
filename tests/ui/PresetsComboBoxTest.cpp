/*
 * Checks the preset selector against three kinds of source: a processor with preset files on disk,
 * a hosted plug-in with numbered programs, and a rack slot whose effect can change. The fixture
 * writes real preset files and registers their names. A test then builds a box, reads its popup
 * menu as plain data, and passes an item id to the popup callback as a click would. Loading and
 * refreshing finish later, on threads or through messages, so results are awaited by pumping
 * messages under a time limit. The fixture clears the processor's preset folder before and after
 * each test.
 */
#include "ParameterControlsSupport.h"
#include "UiTestSupport.h"

#include "content/PresetFiles.h"
#include "content/libraryManager.h"
#include "host/HostTestHelpers.h"
#include "host/PluginEffects.h"
#include "shared/globals.h"
#include "ui/VM_Combobox.h"

using namespace uitest;
using quintara::test::TestProcessor;

namespace
{
/** A hosted plug-in as the selector sees one: three programs without names. */
struct ThreePrograms : public juce::AudioPluginInstance
{
    const juce::String getName() const override { return "Three Programs"; }
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 3; }
    int getCurrentProgram() override { return program; }
    void setCurrentProgram (int p) override { program = p; }
    // An empty name for each program makes the box supply a caption of its own, which
    // HostedProgramsAndSize expects to be "program".
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    // Starts at 1 and not 0, so that a tick on the second item shows the box asked for the current
    // program and did not simply mark the first.
    int program = 1;
};

struct MenuItem
{
    juce::String text;
    int id;
    bool ticked;
    bool hasSubMenu;
};

// Flattens one level of a menu into copies that stay valid after the box rebuilds it. Submenus are
// only flagged here; subMenuOf fetches their contents.
std::vector<MenuItem> itemsOf (const juce::PopupMenu& m)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({item.text, item.itemID, item.isTicked, item.subMenu != nullptr});
    }
    return items;
}

// The pointer belongs to the menu item, so it must be fetched again after any refresh of the box.
// It is null when no item has that label or the item has no submenu, and callers that dereference
// it directly rely on the pack being there.
const juce::PopupMenu* subMenuOf (const juce::PopupMenu& m, const juce::String& label)
{
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
        if (it.getItem().text == label)
            return it.getItem().subMenu.get();
    return nullptr;
}

struct PresetBoxes : public UiTest
{
    PresetBoxes()
    {
        processor.loadsDefaultPreset = false;
        EXPECT_TRUE (quintara::test::waitForRestore (processor));
        folder().deleteRecursively();
        // The library is shared by the process: the records of presets an earlier test saved (and
        // deleted) would come back with the processor's next refresh.
        shared->getLibrary()->getPresetsListFor (processor.getName()).removeAllChildren (nullptr);
    }
    ~PresetBoxes() override
    {
        // This body runs before the processor member is destroyed. The predicate is never true, so
        // the pump lasts its full 20 ms and lets queued messages run while the processor still
        // exists.
        folder().deleteRecursively();
        pumpUntil ([] { return false; }, 20);
    }

    juce::File folder() { return userPresetsFolder.get().getChildFile (processor.getName()); }

    /** A preset file of the processor's present state, in a pack folder or (pack "") loose. */
    void writePreset (const juce::String& pack, const juce::String& name)
    {
        // The state is taken at the moment of the call, so a test sets its parameters first and
        // writes the preset afterwards.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        preset.setProperty ("product_name", processor.getName(), nullptr);
        preset.setProperty ("product_version", "1.00", nullptr);
        preset.setProperty ("state", PresetFiles::encodeState (state), nullptr);
        preset.appendChild (juce::ValueTree ("asset"), nullptr);
        // With pack "Core" and name "Alpha" the file is Core/Alpha.fx below the processor's
        // folder; with an empty pack it is Alpha.fx directly in it.
        auto file = (pack.isEmpty() ? folder() : folder().getChildFile (pack)).getChildFile (name + ".fx");
        file.getParentDirectory().createDirectory();
        // Written elsewhere and moved in whole: the processor's preset search renames any ".fx" file
        // it finds, a half-written temporary one included.
        const auto staging = juce::File::createTempFile (".xml");
        // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs
        // on, without the preset.
        ASSERT_TRUE (preset.createXml()->writeTo (staging));
        ASSERT_TRUE (staging.moveFileTo (file));
        processor.addToPresetList (name, true);
    }

    void setCurrent (const juce::String& name)
    {
        // The name is changed under the same lock that
        // ABusyPresetLockKeepsTheLastMenuUntilItIsFree holds to keep the box from refreshing.
        const juce::ScopedLock lock (processor.getPresetsLock());
        processor.metaTree.setProperty ("name", name, nullptr);
    }

    TestProcessor processor;
};
} // namespace

TEST_F (PresetBoxes, PresetsComeInOneSubmenuPerPackThenNoPack)
{
    writePreset ("Core", "Alpha");
    writePreset ("User", "Beta");
    writePreset ({}, "Loose One");
    writePreset ({}, "Loose Two");
    setCurrent ("Beta");
    // With the reference copy equal to the live state, the preset counts as unchanged: the caption
    // is "Beta" without asterisks and its item can be ticked.
    processor.presetTree = processor.stateTree.createCopy();

    PresetsComboBox box (&processor);
    EXPECT_TRUE (box.isEnabled());
    EXPECT_EQ (box.text, "Beta");

    const auto top = itemsOf (box.menu);
    ASSERT_EQ (top.size(), 3u);
    EXPECT_EQ (top[0].text, "Core");
    EXPECT_EQ (top[1].text, "User");
    EXPECT_EQ (top[2].text, "No Pack");
    for (const auto& item : top)
        EXPECT_TRUE (item.hasSubMenu);

    const auto list = processor.getPresetsList();
    const auto user = itemsOf (*subMenuOf (box.menu, "User"));
    ASSERT_EQ (user.size(), 1u);
    EXPECT_EQ (user[0].text, "Beta");
    // Ids count through the processor's whole list and not within a submenu, and start at 1
    // because a dismissed popup reports 0. If Beta is at index 1 of the list, its id is 2 although
    // it is the only item under "User".
    EXPECT_EQ (user[0].id, list.indexOf ("Beta") + 1);
    EXPECT_TRUE (user[0].ticked);
    EXPECT_EQ (itemsOf (*subMenuOf (box.menu, "No Pack")).size(), 2u);

    // A changed state is marked and ticks nothing. (A state save of the processor's own jobs makes
    // the state its preset again, so the change is made until the box has seen one.)
    int touches = 0;
    // Each round writes a new number, because setting a ValueTree property to the value it already
    // has changes nothing.
    EXPECT_TRUE (pumpUntil ([&] {
        processor.stateTree.setProperty ("touched", ++touches, nullptr);
        box.refreshUI();
        return box.text == "*Beta*";
    }));
    EXPECT_FALSE (itemsOf (*subMenuOf (box.menu, "User"))[0].ticked);
    processor.stateTree.removeProperty ("touched", nullptr);
}

TEST_F (PresetBoxes, WithoutPacksThePresetsAreListedDirectly)
{
    writePreset ({}, "Solo");
    PresetsComboBox box (&processor);
    const auto items = itemsOf (box.menu);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].text, "Solo");
    EXPECT_FALSE (items[0].hasSubMenu);
}

TEST_F (PresetBoxes, AChoiceLoadsThePresetOfThatNameEvenWhenTheListMoved)
{
    // Beta is stored with 0.8 and Alpha with 0.1, and the processor is left at 0.1. Reading 0.8 at
    // the end therefore proves that Beta's state was loaded and not just its name.
    processor.drive->setParamValue (0.8f);
    writePreset ("Core", "Beta");
    processor.drive->setParamValue (0.1f);
    writePreset ("Core", "Alpha");
    setCurrent ("Alpha");

    PresetsComboBox box (&processor);
    const auto betaId = itemsOf (*subMenuOf (box.menu, "Core"))[1].id;
    {
        const juce::ScopedLock lock (processor.presetListLock);
        // Moves the list under an open menu. With Alpha and Beta listed, Beta had index 1 and id
        // 2; after the insertion id 2 would point at Alpha, so the callback has to go by what the
        // menu showed.
        processor.presetList.insert (0, "Aardvark");
    }

    PresetsComboBox::myPopupCallback (betaId, &box);
    ASSERT_TRUE (pumpUntil ([this] { return processor.getCurrentPresetName() == "Beta"; }, 10000));
    ASSERT_TRUE (quintara::test::waitForRestore (processor));
    EXPECT_NEAR (processor.drive->getParamValue(), 0.8f, 1.0e-4f);

    // A dismissed menu and a deleted box do nothing.
    PresetsComboBox::myPopupCallback (0, &box);
    PresetsComboBox::myPopupCallback (1, nullptr);
}

TEST_F (PresetBoxes, ABusyPresetLockKeepsTheLastMenuUntilItIsFree)
{
    writePreset ({}, "Solo");
    PresetsComboBox box (&processor);
    ASSERT_EQ (itemsOf (box.menu).size(), 1u);

    writePreset ({}, "Second");
    std::atomic<bool> holding{false}, release{false};
    // The lock must be held by another thread: a JUCE CriticalSection is re-entrant, so the
    // message thread would pass through a lock it held itself.
    std::thread loader ([&] {
        const juce::ScopedLock lock (processor.getPresetsLock());
        holding = true;
        while (! release)
            juce::Thread::sleep (1);
    });
    while (! holding)
        juce::Thread::yield();

    box.refreshUI();
    EXPECT_EQ (itemsOf (box.menu).size(), 1u) << "the last menu stays while the lists are busy";
    // Has to come before the join, since the thread keeps looping until it sees this flag. No
    // further refreshUI call follows: the box must catch up by itself while messages are pumped.
    release = true;
    loader.join();
    EXPECT_TRUE (pumpUntil ([&box] { return itemsOf (box.menu).size() == 2u; }));
}

TEST_F (PresetBoxes, HostedProgramsAndSize)
{
    ThreePrograms hosted;
    PresetsComboBox box (&hosted);
    const auto items = itemsOf (box.menu);
    ASSERT_EQ (items.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (items[(size_t) i].text, "program");
        EXPECT_EQ (items[(size_t) i].id, i + 1);
        EXPECT_EQ (items[(size_t) i].ticked, i == 1);
    }
    // Id 3 stands for program index 2, one less than the id.
    PresetsComboBox::myPopupCallback (3, &box);
    EXPECT_EQ (hosted.program, 2);

    box.setSize (200, 150);
    EXPECT_EQ (box.getHeight(), 100);

    // The box can be built from several pointer types, so the cast chooses the constructor that is
    // being tested with null.
    PresetsComboBox none ((juce::AudioPluginInstance*) nullptr);
    EXPECT_FALSE (none.isEnabled());
}

TEST_F (PresetBoxes, ARackSlotFollowsWhateverEffectItHolds)
{
    PluginReferencer::Ptr slot (new PluginReferencer (nullptr, 0));
    PresetsComboBox box (slot.get());
    EXPECT_FALSE (box.isEnabled()) << "an empty slot offers nothing";

    // Nothing tells the box about the new effect; it has to notice the change itself while
    // messages are pumped, and likewise when the slot is emptied below.
    slot->getPluginEffect()->setPlugin (new ThreePrograms());
    EXPECT_TRUE (pumpUntil ([&box] { return box.isEnabled() && itemsOf (box.menu).size() == 3u; }));

    slot->getPluginEffect()->setPlugin (nullptr);
    EXPECT_TRUE (pumpUntil ([&box] { return ! box.isEnabled(); }));
}

TEST_F (PresetBoxes, Snapshot)
{
    writePreset ("Core", "Warm Pad");
    setCurrent ("Warm Pad");
    processor.presetTree = processor.stateTree.createCopy();
    PresetsComboBox box (&processor);
    Backdrop frame;
    frame.setSize (200, 100);
    frame.addAndMakeVisible (box);
    box.setBounds (0, 0, 200, 100);
    saveSnapshot (frame, "PresetsComboBox");
    frame.removeChildComponent (&box);
}
