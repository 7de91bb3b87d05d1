// The preset searcher: the quick refresh of the folders, the one deep refresh of a master processor
// and the local text search.

#include "PresetTestFixture.h"

using namespace quintara::test;

// Names are put in title case on disk: "my_cool preset" becomes "My Cool Preset". "bigBass" would
// become "Big Bass", which is taken, so that file keeps its name and adds no entry. Warm Pad lies
// in both the user and the shared folder but is listed once, which makes four names with the
// default preset.
TEST_F (PresetTest, QuickRefreshNamesFilesProperlyAndListsEveryPresetOnce)
{
    auto& p = make();
    // The name stored inside these files is "X", yet the expected list has no "X": the list goes
    // by file names.
    const auto text = presetText ("X", stateWithDrive (0.5f));
    write (userFile ("Quintara Synth/User/my_cool preset.fx"), text);
    write (userFile ("Quintara Synth/User/bigBass.fx"), text);
    write (userFile ("Quintara Synth/User/Big Bass.fx"), "<Preset name=\"Big Bass\"/>");
    write (sharedFile ("Quintara Synth/Core/Warm Pad.fx"), text);
    write (userFile ("Quintara Synth/Core/Warm Pad.fx"), text);

    p.getPresetsList();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.presetSearcher->isThreadRunning() && p.getPresetsList().size() == 4; }));
    // The wait above calls getPresetsList after its check of the thread, so a refresh started by
    // that last call has to end before the files are looked at.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.presetSearcher->isThreadRunning(); }));

    // With the synthesizer's default preset, which ships with the plug-in.
    EXPECT_EQ (p.getPresetsList(), juce::StringArray ({"Big Bass", "Dizidiraru", "My Cool Preset", "Warm Pad"}));
    EXPECT_TRUE (userFile ("Quintara Synth/User/My Cool Preset.fx").existsAsFile());
    EXPECT_FALSE (userFile ("Quintara Synth/User/my_cool preset.fx").existsAsFile());
    // Beside a properly named copy the other one stays as it was: never deleted.
    EXPECT_EQ (userFile ("Quintara Synth/User/Big Bass.fx").loadFileAsString(), "<Preset name=\"Big Bass\"/>");
    EXPECT_TRUE (userFile ("Quintara Synth/User/bigBass.fx").existsAsFile());
    // The processor's presets tree is the library's list for it.
    EXPECT_EQ (p.presetsTree, library()->getPresetsListFor ("Quintara Synth"));
}

// Six hand-made records go in and two come out: Pad, completed from its file, and the later Dup.
TEST_F (PresetTest, TheDeepRefreshRunsOnceOnAMasterCompletingAndCleaningTheLibraryList)
{
    // A file of a thousand attributes besides its own gives its record no more than any preset needs.
    juce::String extras;
    for (int a = 0; a < 1000; ++a)
        extras << " extra_" << a << "=\"v\"";
    write (userFile ("Quintara Synth/Core/Pad.fx"),
           "<Preset name=\"Pad\" tags=\"soft\" product_version=\"9.09\" state=\"00\"" + extras + "><asset id=\"3\"/></Preset>");
    write (userFile ("Quintara Synth/Stray.fx"), presetText ("Stray", stateWithDrive (0.5f)));

    // A ValueTree is a handle to shared data, so records appended to this copy are in the
    // library's own list.
    auto list = library()->getPresetsListFor ("Quintara Synth");
    auto record = [&list] (Properties values) { list.appendChild (treeOf ("Preset", values), nullptr); };
    {
        // The lock is held for this block only, so it is free again before the master's searcher
        // thread works on the same list.
        const juce::ScopedLock lock (library()->libraryLock);
        // Pad has a tag but no pack or version. Its own "kept" must win over the file's "soft",
        // while the missing values come from the file.
        record ({{"name", "Pad"}, {"tags", "kept"}, {"path", "x"}});
        // Of two records with the same name and pack the later one stays, so id 2 is expected
        // below.
        record ({{"name", "Dup"}, {"pack", "Core"}, {"id", 1}, {"first", true}});
        record ({{"name", "Dup"}, {"pack", "Core"}, {"id", 2}});
        record ({{"name", "Stray"}, {"pack", "Quintara Synth"}, {"path", userFile ("Quintara Synth/Stray.fx").getFullPathName()}});
        // Neither a record without file, pack and id nor one with an empty name survives, even if
        // the latter has an id.
        record ({{"name", "Nowhere"}});
        record ({{"name", ""}, {"id", 9}});
    }

    auto& effect = make();
    auto& master = make();
    master.setAsMasterProcessor (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return master.presetSearcher->isDone(); }, 10000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! master.presetSearcher->isWaitingForDeepRefresh(); }, 2000));
    // The ordinary effect was made first and had the same time, so this shows that the deep
    // refresh belongs to the master.
    EXPECT_FALSE (effect.presetSearcher->isDone());

    const juce::ScopedLock lock (library()->libraryLock);
    ASSERT_EQ (list.getNumChildren(), 2);
    const auto pad = list.getChild (0);
    EXPECT_EQ (pad["tags"].toString(), "kept");
    EXPECT_EQ (pad["pack"].toString(), "Core");
    EXPECT_TRUE (pad["product_version"].isString());
    EXPECT_FALSE (pad.hasProperty ("state"));
    EXPECT_TRUE (pad.getChildWithName ("asset").isValid());
    EXPECT_LE (pad.getNumProperties(), PresetFiles::maxRecordProperties + 1); // and its pack
    EXPECT_EQ ((int) list.getChild (1)["id"], 2);
    // The file that lay directly in the processor folder went into "User", not away.
    EXPECT_TRUE (userFile ("Quintara Synth/User/Stray.fx").existsAsFile());
}

// The results tree is never cleared between searches, so the counts are running totals: 2, then 2
// + 2, then 4 + 0.
TEST_F (PresetTest, ALocalSearchAppendsMatchingRecordsAtEverySearch)
{
    auto& p = make();
    auto list = library()->getPresetsListFor ("Quintara Synth");
    {
        const juce::ScopedLock lock (library()->libraryLock);
        list.appendChild (juce::ValueTree ("Preset").setProperty ("name", "Sub", nullptr).setProperty ("tags", "Bass, dark", nullptr), nullptr);
        list.appendChild (juce::ValueTree ("Preset").setProperty ("name", "Pad", nullptr).setProperty ("comments", "airy", nullptr), nullptr);
        list.appendChild (juce::ValueTree ("Preset").setProperty ("name", "Deep Bass Line", nullptr), nullptr);
    }
    p.setPresetsTree (list);

    juce::ValueTree results ("results");
    auto searchFor = [&] (const juce::String& text)
    {
        SearchParameters search;
        search.searchText = text;
        p.getPresetsMatching (search, results);
        return runMessageLoopUntil ([&] { return ! p.presetSearcher->isThreadRunning(); });
    };

    // Case is ignored and tags count as well as names: "Sub" matches by its tag "Bass", "Deep Bass
    // Line" by its name.
    ASSERT_TRUE (searchFor ("bass"));
    EXPECT_EQ (results.getNumChildren(), 2);
    // The quoted words form one phrase, and a record needs to match only one term. Pad matches
    // "airy" in its comments and comes first in list order, so it is child 2.
    ASSERT_TRUE (searchFor ("\"bass line\" airy"));
    EXPECT_EQ (results.getNumChildren(), 4);
    ASSERT_TRUE (searchFor ("   "));
    EXPECT_EQ (results.getNumChildren(), 4);
    EXPECT_EQ (results.getChild (2)["name"].toString(), "Pad");
}
