// The audio library: samples and tracks from files, clip records, scanning, the scan window, local
// searches and the library's web replies with their ".zip" installs.

#include "PresetTestFixture.h"
#include "content/ScanForAudio.h"
#include "web/DownloadCheck.h"

#include <map>
#include <sys/stat.h>
#include "support/UiTestHelpers.h"
#include "web/StoreTestFixture.h"

using namespace quintara::test;

namespace
{
/** A mono 16-bit wav of the given length at 8000 Hz (small, and exact in whole seconds). */
juce::File writeWav (const juce::File& file, double seconds)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 8000.0, 1, 16, {}, 0));
    juce::AudioBuffer<float> silence (1, (int) std::llround (seconds * 8000.0));
    silence.clear();
    writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    return file;
}

juce::MemoryBlock zipOf (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    const auto folder = juce::File::createTempFile ("zipsrc");
    folder.createDirectory();
    juce::ZipFile::Builder builder;
    int n = 0;
    for (const auto& [name, text] : entries)
    {
        const auto source = folder.getChildFile (juce::String (n++));
        source.replaceWithText (text);
        builder.addFile (source, 5, name);
    }
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    folder.deleteRecursively();
    return out.getMemoryBlock();
}

juce::StringArray titlesOf (const juce::ValueTree& list)
{
    juce::StringArray titles;
    for (const auto& record : list)
        titles.add (record["title"].toString());
    return titles;
}

/** A library of its own on fresh folders; message pop-ups of earlier tests cleared away. */
class AudioLibraryTest : public ContentTest
{
protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        userDownloadsFolder->deleteRecursively();
        settlePopUps();
        for (auto* window : popUpsOnScreen())
            delete window;
        library = std::make_unique<LibraryManager>();
        ASSERT_TRUE (library->waitUntilLoaded (5000));
        ASSERT_TRUE (library->waitForScan (10000));
    }

    void TearDown() override
    {
        library.reset();
        ContentTest::TearDown();
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("scan-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    std::unique_ptr<LibraryManager> library;
};
} // namespace

TEST_F (AudioLibraryTest, AScanTakesSamplesAndTracksByLengthAndSkipsPreviewsAndTheSynthFolder)
{
    writeWav (folder.getChildFile ("short.wav"), 59.9);
    writeWav (folder.getChildFile ("long.wav"), 60.0);
    writeWav (folder.getChildFile ("kick_p.wav"), 1.0);
    writeWav (folder.getChildFile ("kick_P.wav"), 1.0);
    writeWav (folder.getChildFile ("Solvane Synth/direct.wav"), 1.0);
    writeWav (folder.getChildFile ("Solvane Synth/sub/deep.wav"), 1.0);
    folder.getChildFile ("notes.txt").replaceWithText ("not audio");

    library->scanDirectory (folder);
    library->scanDirectory (folder);
    ASSERT_TRUE (library->waitForScan (10000));

    auto sampleTitles = titlesOf (library->samples);
    sampleTitles.sort (false);
    EXPECT_EQ (sampleTitles, juce::StringArray ({"deep", "kick_P", "short"}));
    EXPECT_EQ (titlesOf (library->tracks), juce::StringArray ({"long"}));
    const auto track = library->tracks.getChild (0);
    EXPECT_EQ (track["artist"].toString(), folder.getFileName());
    EXPECT_DOUBLE_EQ ((double) track["length"], 60.0);
    const auto directories = library->libraryTree.getChildWithName ("directories");
    EXPECT_EQ (std::count_if (directories.begin(), directories.end(),
                              [&] (const juce::ValueTree& d) { return d["path"].toString() == folder.getFullPathName(); }),
               1);

    // Adding a file again keeps its one record; a preview copy is never added.
    auto shortFile = folder.getChildFile ("short.wav");
    library->addAudio (shortFile, false);
    EXPECT_EQ (library->samples.getNumChildren(), 3);
    auto preview = folder.getChildFile ("kick_p.wav");
    EXPECT_FALSE (library->addAudio (preview, true).isValid());

    // A rescan of nothing empties both lists and finds nothing.
    library->rescanLibrary ({});
    ASSERT_TRUE (library->waitForScan (10000));
    EXPECT_EQ (library->samples.getNumChildren() + library->tracks.getNumChildren(), 0);
    folder.deleteRecursively();
}

// JUCE's MP3 reader reads memory it never filled when a tag announces more bytes than the file holds
// (valgrind): the library runs the download check on MP3s first, both when a file is added and when it
// scans, and takes none the check refuses (one whose tag ends inside its frames JUCE would read).
TEST_F (AudioLibraryTest, AnMp3TheDownloadCheckRefusesIsNeitherAddedNorScanned)
{
    // A tag of tagSize bytes announced (its title frame is 20), then eight silent MPEG-1 layer III frames.
    auto writeMp3 = [this] (const char* name, juce::uint32 tagSize) {
        juce::MemoryOutputStream out;
        out.write ("ID3\x03\x00\x00", 6);
        for (const int shift : {21, 14, 7, 0})
            out.writeByte ((char) ((tagSize >> shift) & 0x7f));
        out.write ("TIT2\x00\x00\x00\x0a\x00\x00\x00Seed Tone", 20);
        for (int frame = 0; frame < 8; ++frame)
        {
            out.write ("\xff\xfb\x90\x00", 4);
            out.writeRepeatedByte (0, 413);
        }
        auto file = folder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };
    auto whole = writeMp3 ("whole.mp3", 20);
    EXPECT_TRUE (library->addAudio (whole, false).isValid());
    for (const auto& [name, tagSize] : {std::pair ("past its end.mp3", 0x0fffffffu), std::pair ("into its frames.mp3", 220u)})
    {
        auto refused = writeMp3 (name, tagSize);
        EXPECT_FALSE (library->addAudio (refused, false).isValid()) << name;
    }
    EXPECT_EQ (titlesOf (library->samples), juce::StringArray ({"whole"}));

    library->rescanLibrary ({});
    ASSERT_TRUE (library->waitForScan (10000));
    library->scanDirectory (folder);
    ASSERT_TRUE (library->waitForScan (10000));
    EXPECT_EQ (titlesOf (library->samples), juce::StringArray ({"whole"}));
    folder.deleteRecursively();
}

// An audio file that went missing after it was listed, a link to nothing, an empty file, a pipe (whose reader
// would wait for a writer), a folder with an audio name and a file that cannot be opened are each told apart
// by the check and skipped, by the scan and by addAudio alike, with the readable one beside them taken.
TEST_F (AudioLibraryTest, MissingDanglingEmptyAndUnreadableAudioFilesAreToldAndSkipped)
{
    writeWav (folder.getChildFile ("whole.wav"), 1.0);
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make; // leaves the file as the case needs; nothing for a missing one
    };
    const std::vector<Case> cases{
        {"missing.wav", [] (const juce::File&) {}},
        {"missing.flac", [] (const juce::File&) {}},
        {"missing.mp3", [] (const juce::File&) {}},
        {"dangling.flac", [] (const juce::File& f) { ASSERT_TRUE (f.getSiblingFile ("nowhere.flac").createSymbolicLink (f, true)); }},
        {"dangling.wav", [] (const juce::File& f) { ASSERT_TRUE (f.getSiblingFile ("gone/nowhere.wav").createSymbolicLink (f, true)); }},
        {"empty.wav", [] (const juce::File& f) { ASSERT_TRUE (f.create()); }},
        {"empty.aiff", [] (const juce::File& f) { ASSERT_TRUE (f.create()); }},
        {"empty.mp3", [] (const juce::File& f) { ASSERT_TRUE (f.create()); }},
        {"pipe.wav", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0); }},
        {"folder.flac", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory()); }},
        {"locked.wav", [] (const juce::File& f) {
             writeWav (f, 1.0);
             ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0), 0);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = folder.getChildFile (c.name);
        c.make (file);
        // A process that may read any file (root) opens the locked one: then it is simply whole.
        if (juce::String (c.name) == "locked.wav" && juce::FileInputStream (file).openedOk())
        {
            file.deleteFile();
            continue;
        }
        EXPECT_TRUE (DownloadCheck::localAudioProblem (file).isNotEmpty());
        EXPECT_FALSE (library->addAudio (file, false).isValid());
    }
    EXPECT_EQ (DownloadCheck::localAudioProblem (folder.getChildFile ("missing.wav")), "a missing audio file");
    EXPECT_EQ (DownloadCheck::localAudioProblem (folder.getChildFile ("dangling.flac")), "a missing audio file");
    EXPECT_EQ (DownloadCheck::localAudioProblem (folder.getChildFile ("empty.wav")), "an empty audio file");
    EXPECT_EQ (DownloadCheck::localAudioProblem (folder.getChildFile ("pipe.wav")), "not an audio file");
    EXPECT_TRUE (titlesOf (library->samples).isEmpty());

    library->scanDirectory (folder);
    ASSERT_TRUE (library->waitForScan (10000));
    EXPECT_EQ (titlesOf (library->samples), juce::StringArray ({"whole"}));
    ::chmod (folder.getChildFile ("locked.wav").getFullPathName().toRawUTF8(), 0644);
    folder.deleteRecursively();
}

TEST_F (AudioLibraryTest, ARescanStopsTheRunningScanBeforeItEmptiesTheLists)
{
    for (int i = 0; i < 60; ++i)
        writeWav (folder.getChildFile ("many/" + juce::String (i) + ".wav"), 0.5);

    juce::FileSearchPath paths;
    paths.add (folder.getChildFile ("many"));
    library->rescanLibrary (paths);
    library->rescanLibrary ({});
    ASSERT_TRUE (library->waitForScan (10000));
    EXPECT_EQ (library->samples.getNumChildren(), 0);

    library->rescanLibrary (paths);
    ASSERT_TRUE (library->waitForScan (20000));
    EXPECT_EQ (library->samples.getNumChildren(), 60);
    folder.deleteRecursively();
}

TEST_F (AudioLibraryTest, SamplesSortNaturallyIntoOneSubMenuPerArtist)
{
    ValueTreeSorter sorter{"title", "artist"};
    const auto a = treeOf ("Sample", {{"title", "Take 2"}, {"artist", "B"}});
    const auto b = treeOf ("Sample", {{"title", "take 10"}, {"artist", "A"}});
    const auto c = treeOf ("Sample", {{"title", "TAKE 2"}, {"artist", "A"}});
    EXPECT_LT (sorter.compareElements (a, b), 0);
    EXPECT_GT (sorter.compareElements (a, c), 0); // equal titles: the artist decides
    EXPECT_EQ (sorter.compareElements (juce::ValueTree ("Empty"), a), 0);

    for (const auto& [title, artist] : {std::pair ("Snare", "Zed"), std::pair ("Kick", "Amy"), std::pair ("Clap", "Zed")})
        library->samples.appendChild (treeOf ("Sample", {{"title", title}, {"artist", artist}}), nullptr);

    const auto menu = library->getSamplesMenu();
    juce::StringArray layout;
    for (juce::PopupMenu::MenuItemIterator artists (menu); artists.next();)
    {
        const auto& sub = artists.getItem();
        ASSERT_NE (sub.subMenu, nullptr);
        for (juce::PopupMenu::MenuItemIterator items (*sub.subMenu); items.next();)
            layout.add (sub.text + "/" + items.getItem().text + "=" + juce::String (items.getItem().itemID));
    }
    EXPECT_EQ (layout, juce::StringArray ({"Amy/Kick=100000", "Zed/Clap=100001", "Zed/Snare=100002"}));
}

TEST_F (AudioLibraryTest, ClipRecordsAreFoundByIdAndAskedForOnlyWhenMissing)
{
    EXPECT_FALSE (library->isClipOwned (-1));
    library->addOrUpdateAsset (treeOf ("asset", {{"id", 5}, {"owned", true}, {"title", "Vox"}}));
    library->addOrUpdateAsset (treeOf ("asset", {{"title", "no id"}}));
    EXPECT_EQ (library->samples.getNumChildren(), 1);
    EXPECT_TRUE (library->isClipOwned (5));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (service->requestsTo ("clip/get_audio_info/").empty());

    EXPECT_FALSE (library->isClipOwned (3));
    ASSERT_TRUE (service->waitForRequests ("clip/get_audio_info/", 1));
    EXPECT_EQ (service->requestsTo ("clip/get_audio_info/")[0].field ("id"), "3");

    // A purchased clip of the list becomes owned when the purchase reply is handled.
    library->addOrUpdateAsset (treeOf ("asset", {{"id", 9}}));
    library->webClient.saveResponse (endpoint ("clip/purchase/"), "{\"clip_id\": 9, \"balance\": 3}");
    library->changeListenerCallback (&library->webClient);
    EXPECT_TRUE (library->isClipOwned (9));
}

TEST_F (AudioLibraryTest, PackRepliesAreMergedByTheirEndpoint)
{
    // The pack list the library asks for when it starts is in before the replies below are handled.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return library->packs.getChildWithName ("Quintara Synth").getNumChildren() == 2; }));
    library->webClient.clearAllResponses();
    ChangeCounter changes (*library);
    auto handle = [this] (const juce::URL& url, const juce::String& json)
    {
        library->webClient.saveResponse (url, json);
        library->changeListenerCallback (&library->webClient);
    };

    handle (endpoint ("clip/get_pack_info/"), "{\"id\": 4, \"name\": \"Drums\"}");
    EXPECT_EQ (library->packs.getChildWithName ("Sample Player").getChildWithProperty ("id", 4)["name"].toString(), "Drums");

    library->webClient.clearAllResponses();
    const auto packsBefore = library->packs.createCopy();
    handle (endpoint ("presets/get_pack/"), "{\"id\": 8, \"name\": \"No Plugin\"}");
    EXPECT_TRUE (library->packs.isEquivalentTo (packsBefore));

    // A newer pack list without its product ends the walk: the older list is not merged.
    library->webClient.clearAllResponses();
    library->webClient.saveResponse (endpoint ("presets/list_packs/").withParameter ("product", "Quintara Synth"),
                                     "{\"packs\": [{\"id\": 21, \"name\": \"Older\"}]}");
    juce::Thread::sleep (5);
    library->webClient.saveResponse (endpoint ("presets/list_packs/").withParameter ("product", ""),
                                     "{\"packs\": [{\"id\": 22, \"name\": \"Newer\"}]}");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    changes.count = 0;
    library->changeListenerCallback (&library->webClient);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_FALSE (library->getPackMeta ("Quintara Synth", 21).isValid());
    EXPECT_EQ (changes.count, 0);
}

TEST_F (AudioLibraryTest, DownloadedZipsInstallOnlyPresetsAndDownloadsAndAreDeletedEitherWay)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock archive;
        const char* message;
        const char* installed; // file under the user root that must (or must not) exist afterwards
    };
    const std::vector<Case> cases{
        {"good", zipOf ({{"Presets/Quintara Synth/Core/Zipped.fx", "<Preset/>"}, {"Downloads/API/Media/1/a.wav", "x"}}),
         "New Presets Installed", "Presets/Quintara Synth/Core/Zipped.fx"},
        {"corrupt", WebServiceTest::bytes ("PK this is no archive"), "Install Failed", nullptr},
        {"outside", zipOf ({{"Presets/Quintara Synth/Core/Ok.fx", "<Preset/>"}, {"Library/Presets", "overwritten"}}),
         "Install Failed", "Presets/Quintara Synth/Core/Ok.fx"},
        {"escape", zipOf ({{"Presets/../../escaped.txt", "escaped"}}), "Install Failed", nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settlePopUps();
        for (auto* window : popUpsOnScreen())
            delete window;

        const auto path = juce::String ("packs/") + c.name + ".zip";
        service->serveFile (path, c.archive);
        library->downloadFile (juce::URL (service->baseAddress() + path));
        const auto local = getLocalFileForDownload (juce::URL (service->baseAddress() + path));
        ASSERT_TRUE (service->waitForRequests (path, 1));
        // A failure says why after the words.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return shownPopUps().joinIntoString ("|").contains (c.message); }, 10000));
        EXPECT_FALSE (local.exists());

        if (c.installed != nullptr)
        {
            EXPECT_EQ (userRootFolder.getChildFile (c.installed).existsAsFile(), juce::String (c.message) == "New Presets Installed");
        }
    }
    EXPECT_FALSE (userRootFolder.getChildFile ("Library/Presets").loadFileAsString().contains ("overwritten"));
    EXPECT_FALSE (userRootFolder.get().getParentDirectory().getChildFile ("escaped.txt").exists());

    // Only web addresses are downloaded.
    library->downloadFile (juce::URL (juce::File ("/tmp/local.zip")));
    EXPECT_EQ (library->webClient.getNumQueuedRequests(), 0);
}

TEST_F (AudioLibraryTest, ALocalSearchFindsSamplesThenTracksAndKeepsOnlyItsOwnHits)
{
    library->samples.appendChild (treeOf ("Sample", {{"title", "Kick"}, {"artist", "Amy"}}), nullptr);
    library->samples.appendChild (treeOf ("Sample", {{"title", "Loop"}, {"tempo", 128}}), nullptr);
    library->tracks.appendChild (treeOf ("Track", {{"title", "Song"}, {"album", "Kicks"}}), nullptr);

    SearchParameters all;
    EXPECT_EQ (titlesOf (library->searchAudio (all)), juce::StringArray ({"Kick", "Loop", "Song"}));
    EXPECT_EQ (library->searchResults.getNumChildren(), 3);

    SearchParameters kick;
    kick.searchText = "KICK";
    EXPECT_EQ (titlesOf (library->searchAudio (kick)), juce::StringArray ({"Kick", "Song"}));
    EXPECT_EQ (library->searchResults.getNumChildren(), 2);

    SearchParameters tempo;
    tempo.searchText = "128";
    EXPECT_EQ (titlesOf (library->searchAudio (tempo)), juce::StringArray ({"Loop"}));

    SearchParameters offline;
    offline.extraFlag = false;
    EXPECT_FALSE (library->searchAudio (offline).isValid());
    EXPECT_EQ (library->searchForPlugs (all).getType().toString(), "results");
}

TEST_F (AudioLibraryTest, TheScanWindowShowsItsFoldersAndScansThem)
{
    writeWav (folder.getChildFile ("one.wav"), 1.0);
    library->libraryPaths.add (folder);

    ScanForAudioUI panel (library.get());
    EXPECT_EQ (panel.getWidth(), 350);
    EXPECT_EQ (panel.getHeight(), 420);
    EXPECT_EQ (panel.pathList.getBounds(), juce::Rectangle<int> (10, 30, 330, 350));
    EXPECT_EQ (panel.scanButton.getBounds(), juce::Rectangle<int> (150, 390, 50, 20));
    saveSnapshot (panel, "ScanForAudioUI");

    // The window: on the desktop, titled, sized around its panel; it deletes itself when closed.
    juce::Component::SafePointer<ScanForAudioWindow> window (library->selectLibraryPaths());
    ASSERT_NE (window.getComponent(), nullptr);
    EXPECT_EQ (window->getName(), "Scan for Audio");
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_NE (dynamic_cast<ScanForAudioUI*> (window->getContentComponent()), nullptr);
    window->closeButtonPressed();
    EXPECT_EQ (window.getComponent(), nullptr);

    panel.scanButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! library->isScanning() && library->samples.getNumChildren() == 1; }, 10000));
    EXPECT_EQ (library->samples.getChild (0)["title"].toString(), "one");
    folder.deleteRecursively();
}

// Every audio file of the fuzz corpus (crafted headers among them: a FLAC whose first block is not its stream
// information, one whose rate is 0, an RF64 announcing 2^60 frames) is either taken by both the download
// check and the library, or by neither.
TEST_F (AudioLibraryTest, TheDownloadCheckAndTheLibraryAgreeOnEveryAudioFileOfTheFuzzCorpus)
{
    const auto corpus = juce::File (QUINTARA_TEST_SUPPORT_DIR).getSiblingFile ("fuzz_corpus").getChildFile ("audio");
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (files.size(), 10);

    const std::map<juce::String, bool> expected{{"mono16.flac", true},
                                                {"flac-first-block-34.flac", false},
                                                {"flac-rate-zero.flac", false},
                                                {"rf64-endless.wav", false},
                                                {"mono16.wav", true}};
    for (const auto& original : files)
    {
        SCOPED_TRACE (original.getFileName());
        auto file = folder.getChildFile (original.getFileName());
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (original.copyFileTo (file));

        const bool downloadTakes = DownloadCheck::problemWith (file, file).isEmpty();
        const bool libraryTakes = library->addAudio (file, false).isValid();
        EXPECT_EQ (downloadTakes, libraryTakes) << DownloadCheck::problemWith (file, file);
        if (const auto it = expected.find (file.getFileName()); it != expected.end())
        {
            EXPECT_EQ (libraryTakes, it->second);
        }
    }
    folder.deleteRecursively();
}
