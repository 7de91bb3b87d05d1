// The content library: its list files, settings, lookups, preset packs and pack downloads.

#include "PresetTestFixture.h"
#include "shared/SafeFiles.h"

#include <set>

using namespace quintara::test;

namespace
{
/** A library of its own (no shared state holds one meanwhile), built on a fresh "Library" folder. */
class LibraryTest : public ContentTest
{
protected:
    // Call this before building the LibraryManager, which reads its lists while loading. The
    // assertion is fatal only to this helper: on a failed write it returns here and the calling
    // test goes on.
    static void writeTree (const juce::String& name, const juce::ValueTree& tree)
    {
        ASSERT_TRUE (SafeFiles::writeValueTree (userLibraryFolder.getChildFile (name), tree));
    }
};
} // namespace

TEST_F (LibraryTest, AFirstRunMakesItsFoldersAndLeavesFiveFiles)
{
    {
        // The inner scope destroys the library before the folder is listed, so the names checked
        // below are what remains after it has closed, not what exists while it runs.
        LibraryManager library;
        EXPECT_TRUE (userRootFolder.getChildFile ("Samples/Downloads").isDirectory());
        EXPECT_TRUE (userLibraryFolder.getChildFile ("Settings").existsAsFile());
        // Read before waiting for the load: the settings file already exists when the constructor
        // returns, but with nothing in it.
        EXPECT_EQ (userLibraryFolder.getChildFile ("Settings").getSize(), 0);
        ASSERT_TRUE (library.waitUntilLoaded (5000));
        EXPECT_EQ (library.libraryTree.getChild (0).getType().toString(), "Packs");
        EXPECT_EQ (library.libraryTree.getChild (3).getType().toString(), "Tracks");
    }
    juce::StringArray names;
    for (const auto& f : userLibraryFolder->findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    // A directory search promises no order, so the names are sorted before being compared with a
    // fixed list.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({"Packs", "Presets", "Samples", "Settings", "Tracks"}));
}

TEST_F (LibraryTest, ThePackListOfTheServiceFillsThePacksAndABadReplyChangesNothing)
{
    // The failure covers one request, so the first library gets the unreadable reply and the
    // second, built after it, gets the real list.
    service->setFailure ("presets/list_packs/", StandInService::Failure::notJson, 1);
    {
        LibraryManager library;
        ASSERT_TRUE (service->waitForRequests ("presets/list_packs/", 1));
        // The service having seen the request does not mean its reply has been handled. Running
        // the message loop for a while gives the bad reply time to do harm before the count is
        // checked.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        EXPECT_EQ (library.packs.getChildWithName ("Quintara Synth").getNumChildren(), 0);
    }

    LibraryManager library;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return library.packs.getChildWithName ("Quintara Synth").getNumChildren() == 2; }));
    EXPECT_EQ (service->requestsTo ("presets/list_packs/").back().field ("product"), "Quintara Synth");
    const auto basics = library.getPackMeta ("Quintara Synth", 1);
    EXPECT_EQ (basics["name"].toString(), "Factory Basics");
    EXPECT_EQ (basics.getChildWithName ("presets").getNumChildren(), 2);
}

TEST_F (LibraryTest, AGarbageListIsSetAsideAndTheOthersAreStillRead)
{
    userLibraryFolder.get().createDirectory();
    userLibraryFolder.getChildFile ("Presets").replaceWithText ("garbage");
    // The root's type is arbitrary on purpose: the list is still expected to load, with its single
    // child.
    auto packs = treeOf ("whatever", {});
    packs.appendChild (treeOf ("Quintara Synth", {}), nullptr);
    writeTree ("Packs", packs);

    const auto folder = userRootFolder.getChildFile ("Samples/Downloads");
    folder.createDirectory();
    auto settings = treeOf ("settings", {});
    auto paths = settings.getOrCreateChildWithName ("PathList", nullptr);
    // Three entries go in, the same folder twice and one that does not exist. One path is expected
    // to remain, since the duplicate and the missing folder are both dropped.
    for (const auto& path : {folder.getFullPathName(), folder.getFullPathName(), juce::String ("/no/such/folder")})
        paths.appendChild (treeOf ("pathType", {{"path", path}}), nullptr);
    writeTree ("Settings", settings);

    LibraryManager library;
    ChangeCounter changes (library);
    ASSERT_TRUE (library.waitUntilLoaded (5000));
    // Finishing the load and telling listeners are separate steps: the notification needs the
    // message loop, which waitUntilLoaded is not relied on to run.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count > 0; }));
    EXPECT_EQ (library.presets.getNumChildren(), 0);
    EXPECT_EQ (library.packs.getNumChildren(), 1);
    // The unreadable list is kept under a new name with its content intact, so nothing the user
    // had is lost while the library starts with an empty list.
    EXPECT_EQ (userLibraryFolder.getChildFile ("Presets.corrupt").loadFileAsString(), "garbage");
    EXPECT_EQ (library.libraryPaths.getNumPaths(), 1);
}

TEST_F (LibraryTest, ListsAreSavedSoonAfterTheyChange)
{
    LibraryManager library;
    ASSERT_TRUE (library.waitUntilLoaded (5000));
    {
        // The lock covers the change alone and is released before the message loop runs below, so
        // the wait for the save never holds it.
        const juce::ScopedLock lock (library.libraryLock);
        library.tracks.appendChild (treeOf ("Track", {{"path", "/music/a.wav"}}), nullptr);
    }
    juce::ValueTree stored;
    // No save is requested here; the change itself must lead to one. The file is read again on
    // each pass until it both parses and holds the track, as it may be absent or still without it
    // at first.
    EXPECT_TRUE (runMessageLoopUntil (
        [&]
        {
            return SafeFiles::readValueTreeFile (userLibraryFolder.getChildFile ("Tracks"), stored) == SafeFiles::ReadResult::ok
                   && stored.getNumChildren() == 1;
        },
        10000));
}

TEST_F (LibraryTest, LookupsWalkTheListsInOrder)
{
    LibraryManager library;
    ASSERT_TRUE (library.waitUntilLoaded (5000));
    const juce::ScopedLock lock (library.libraryLock);
    library.samples.appendChild (treeOf ("Sample", {{"id", 7}, {"title", "Kick"}, {"path", "/a/kick.wav"}}), nullptr);
    // The pack is given the sample's id, so the lookup of "7" below has two candidates and shows
    // that packs are searched before samples. The ids are stored as numbers but asked for as text.
    library.getPackMeta ("Quintara Synth", "Deep Pads").setProperty ("id", 7, nullptr);
    library.getPresetsListFor ("Quintara Synth").appendChild (treeOf ("Preset", {{"title", "Hidden"}}), nullptr);

    EXPECT_EQ (library.getNodeWithProp ("id", "7").getType().toString(), "pack");
    EXPECT_EQ (library.getItemWithPath ("/a/kick.wav")["title"].toString(), "Kick");
    EXPECT_TRUE (library.existsInLibrary (juce::String ("Kick")));
    EXPECT_TRUE (library.existsInLibrary (juce::File ("/a/kick.wav"), {}));
    // The title sits only in the synthesizer's preset list, which this lookup by title does not
    // search.
    EXPECT_FALSE (library.existsInLibrary (juce::String ("Hidden")));
    // Comparing two ValueTrees tests whether they refer to the same node, not whether their
    // contents match, so this must be the samples list itself and not a copy.
    EXPECT_EQ (library.getPresetsListFor ("Sample Player"), library.samples);
}

TEST_F (LibraryTest, PacksAndPresetsOnDiskAreListedOnceInNaturalOrder)
{
    // "Core" lies in both roots and "core" differs only by case. For the preset list of "Core", A
    // comes from the user's folder and B from the shared one; C belongs to the other spelling,
    // Old.fx.bak has the wrong extension and E lies one folder too deep.
    for (const auto& path : {sharedPresetsFolder.getChildFile ("Quintara Synth/Pack 10/A.fx"),
                             sharedPresetsFolder.getChildFile ("Quintara Synth/Core/B.fx"),
                             userPresetsFolder.getChildFile ("Quintara Synth/Core/A.fx"),
                             userPresetsFolder.getChildFile ("Quintara Synth/core/C.fx"),
                             userPresetsFolder.getChildFile ("Quintara Synth/Pack 9/D.fx"),
                             userPresetsFolder.getChildFile ("Quintara Synth/Core/Old.fx.bak"),
                             userPresetsFolder.getChildFile ("Quintara Synth/Core/Inner/E.fx")})
    {
        path.getParentDirectory().createDirectory();
        path.create();
    }

    const auto packs = LibraryManager::listPresetPacks ("Quintara Synth");
    // "Core" counts once although both roots have it, and "core" counts separately: with Pack 9
    // and Pack 10 that makes four. The count relies on a file system that keeps the two spellings
    // apart.
    ASSERT_EQ (packs.size(), 4);
    EXPECT_TRUE (packs[0].equalsIgnoreCase ("core") && packs[1].equalsIgnoreCase ("core"));
    // Natural order compares the numbers, 9 before 10; plain text order would put "Pack 10" first.
    EXPECT_EQ (packs[2], "Pack 9");
    EXPECT_EQ (packs[3], "Pack 10");
    // With the synthesizer's default preset, which ships in "Core".
    EXPECT_EQ (LibraryManager::listPresetsInPack ("Quintara Synth", "Core"), juce::StringArray ({"A", "B", "Dizidiraru"}));
    // A product name that would step out of the presets folder yields no packs.
    EXPECT_TRUE (LibraryManager::listPresetPacks ("..").isEmpty());
}

TEST_F (LibraryTest, PackRecordsAreCreatedAskedForAndMerged)
{
    LibraryManager library;
    ASSERT_TRUE (library.waitUntilLoaded (5000));

    // An unknown name gets a local record at once, with its words capitalised, while the service
    // is asked using the name as typed. The second lookup, in other capitals, must return that
    // same node instead of adding another.
    auto local = library.getPackMeta ("Quintara Synth", "deep pads");
    EXPECT_EQ (local["name"].toString(), "Deep Pads");
    EXPECT_EQ (library.getPackMeta ("Quintara Synth", "Deep Pads"), local);
    ASSERT_TRUE (service->waitForRequests ("presets/get_pack/", 1));
    EXPECT_EQ (service->requestsTo ("presets/get_pack/")[0].field ("pack_name"), "deep pads");

    // The reply replaces the record made before the id was known.
    service->reset();
    // Asking by id only starts the request here, so the result is ignored; the loop below asks
    // again until the record has arrived.
    library.getPackMeta ("Quintara Synth", 2);
    auto merged = [&] { return library.getPackMeta ("Quintara Synth", 2); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return merged().isValid(); }, 10000));
    // A ValueTree refers to shared data, so this handle also sees records added later, which the
    // final "No Id" check depends on.
    const auto list = library.packs.getChildWithName ("Quintara Synth");
    auto named = [&list] (const juce::String& name)
    {
        return std::count_if (list.begin(), list.end(), [&] (const juce::ValueTree& r) { return r["name"].toString() == name; });
    };
    EXPECT_EQ (named ("Deep Pads"), 1);
    EXPECT_EQ (merged()["name"].toString(), "Deep Pads");
    EXPECT_EQ (merged().getChildWithName ("presets").getNumChildren(), 2);

    // Preset names the reply no longer lists stay; new ones are appended.
    auto reply = treeOf ("response", {{"id", 2}, {"name", "Deep Pads"}});
    auto names = reply.getOrCreateChildWithName ("presets", nullptr);
    // The reply carries its names as numbered properties, whereas the record keeps a child for
    // each. "Warm Pad" is already among the record's two presets, so only "New One" is added: 2 +
    // 1 = 3, at index 2.
    names.setProperty ("0", "Warm Pad", nullptr).setProperty ("1", "New One", nullptr);
    library.updatePackMeta ("Quintara Synth", reply);
    const auto presets = merged().getChildWithName ("presets");
    ASSERT_EQ (presets.getNumChildren(), 3);
    EXPECT_EQ (presets.getChild (2)["name"].toString(), "New One");
    // A reply without an id is ignored rather than stored as a record.
    library.updatePackMeta ("Quintara Synth", treeOf ("pack", {{"name", "No Id"}}));
    EXPECT_EQ (named ("No Id"), 0);
}

TEST (PresetOwnership, FollowsTheRecordTheClipAndTheProducer)
{
    auto preset = [] (Properties values, juce::ValueTree asset = {})
    {
        auto t = treeOf ("Preset", values);
        if (asset.isValid())
            t.appendChild (asset, nullptr);
        return t;
    };
    // A price of 0 counts as owned only together with dirty being false; the same price alone, two
    // checks below, does not.
    EXPECT_TRUE (LibraryManager::isPresetOwned (preset ({{"dirty", false}, {"price", 0}}), 1));
    EXPECT_TRUE (LibraryManager::isPresetOwned (preset ({{"dirty", false}, {"pack", "Core"}}), 1));
    EXPECT_FALSE (LibraryManager::isPresetOwned (preset ({{"price", 0}}), 1));
    EXPECT_TRUE (LibraryManager::isPresetOwned (preset ({{"owned", true}}), 1));
    EXPECT_TRUE (LibraryManager::isPresetOwned (preset ({}, juce::ValueTree ("asset").setProperty ("owned", 1, nullptr)), 1));
    // The second argument is the user's id: a clip whose producer_id equals it, 4 here, makes the
    // preset theirs.
    EXPECT_TRUE (LibraryManager::isPresetOwned (preset ({}, juce::ValueTree ("asset").setProperty ("producer_id", 4, nullptr)), 4));
    EXPECT_FALSE (LibraryManager::isPresetOwned (preset ({}), 3));
}

TEST_F (LibraryTest, APackDownloadsEveryPresetAndEndsAfterTheLastFile)
{
    ASSERT_TRUE (service->addToStore ("preset_pack", juce::JSON::parse ("{\"id\": 7, \"name\": \"Four Pack\"}")));
    for (int i = 0; i < 4; ++i)
    {
        const auto name = "Four " + juce::String (i);
        ASSERT_TRUE (service->addToStore ("preset", juce::JSON::parse ("{\"name\": \"" + name + "\", \"pack_id\": 7}")));
        service->serveFile ("presets/Quintara Synth/" + name + ".fx", bytes ("<Preset name=\"" + name + "\" state=\"01 02\"/>"));
    }
    LibraryManager library;
    ASSERT_TRUE (library.waitUntilLoaded (5000));
    // The first lookup by id finds nothing and sets off the request. The record must be there
    // before the download starts, so the loop waits for it.
    EXPECT_FALSE (library.getPackMeta ("Quintara Synth", 7).isValid());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return library.getPackMeta ("Quintara Synth", 7).isValid(); }, 10000));

    // Holding back each preset's reply gives the loop below time to observe every step of the
    // progress.
    service->setFailure ("presets/get_preset/", StandInService::Failure::slow, -1, 0.3);
    library.downloadPack ("Quintara Synth", 7);
    EXPECT_TRUE (library.isDownloadingPack (7));

    std::set<float> progress;
    // Progress is sampled before the end is tested, so the value seen on the last pass is recorded
    // too. Four files give 0/4, 1/4, 2/4 and 3/4, never 1; quarters are exact in a float, so the
    // sets can be compared directly.
    ASSERT_TRUE (runMessageLoopUntil ([&] { progress.insert (library.getPackDLProgress()); return ! library.isDownloadingPack (7); },
                                      20000));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (userPresetsFolder.getChildFile ("Quintara Synth/Four Pack/Four " + juce::String (i) + ".fx").existsAsFile()) << i;
    EXPECT_EQ (progress, (std::set<float>{0.0f, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ (library.packDownloader.webClient.getNumRunningDownloads(), 0);

    // A cancelled download ends at once and leaves its client empty.
    service->setFailure ("presets/get_preset/", StandInService::Failure::slow, -1, 1.0);
    library.downloadPack ("Quintara Synth", 7);
    // No message loop runs between start, cancel and the checks, so cancelling must clear the
    // state itself and not wait for a pending reply.
    library.cancelPackDownload();
    EXPECT_FALSE (library.isDownloadingPack (7));
    EXPECT_EQ (library.packDownloader.webClient.getNumQueuedRequests(), 0);
}
