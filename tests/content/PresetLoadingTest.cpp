// Loading presets by name: downloads of missing and outdated files, merges of records, stepping
// through the list, and the replies of the processor's web client.

#include "PresetTestFixture.h"
#include "web/StoreTestFixture.h"

using namespace quintara::test;

namespace
{
const juce::String downloadPath ("presets/download_preset/");
} // namespace

TEST_F (PresetTest, AMissingPresetIsDownloadedOnceForTwoLoadsAndAgainOnTheThird)
{
    auto& p = make();
    auto downloadEnded = [&] { return ! p.webClient.isDownloading ({}) && p.webClient.getNumQueuedRequests() == 0; };

    p.loadPreset ("Big Bass", false);
    ASSERT_TRUE (service->waitForRequests (downloadPath, 1));
    ASSERT_TRUE (runMessageLoopUntil (downloadEnded));
    EXPECT_EQ (p.getPendingPresetName(), "Big Bass");

    p.loadPreset ("Big Bass", false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (service->requestsTo (downloadPath).size(), 1u);

    p.loadPreset ("big_bass", false);
    ASSERT_TRUE (service->waitForRequests (downloadPath, 2));
    const auto sent = service->requestsTo (downloadPath);
    EXPECT_EQ (sent.back().field ("preset_name"), "Big Bass");
    EXPECT_EQ (sent.back().field ("product_name"), "Quintara Synth");
}

TEST_F (PresetTest, ADownloadOfThePendingPresetLoadsItAndAnotherIsOnlyListed)
{
    auto& p = make();
    service->serveFile ("presets/Quintara Synth/Big Bass.fx", bytes (presetText ("Big Bass", stateWithDrive (0.9f))));
    service->serveFile ("presets/Quintara Synth/Lead.fx", bytes (presetText ("Lead", stateWithDrive (0.2f))));

    p.loadPreset ("Big Bass", false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getCurrentPresetName() == "Big Bass"; }, 10000));
    ASSERT_TRUE (waitForRestore (p));
    EXPECT_TRUE (userFile ("Quintara Synth/Core/Big Bass.fx").existsAsFile());
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.9f);

    // A download nobody waits for only joins the list.
    p.webClient.downloadPreset ("Lead", "Quintara Synth", "Core");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getPresetsList().contains ("Lead"); }, 10000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (p.getCurrentPresetName(), "Big Bass");
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.9f);
}

TEST_F (PresetTest, AnOutdatedFileLoadsAtOnceAndIsReplacedWhenTheNewerOneArrives)
{
    auto& p = make();
    const auto file = outdatedPad (p);
    service->setFailure (downloadPath, StandInService::Failure::slow, 1, 1.0);

    ASSERT_TRUE (loadAndWait (p, "Pad"));
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.3f);
    ASSERT_TRUE (service->waitForRequests (downloadPath, 1));
    EXPECT_TRUE (file.loadFileAsString().contains ("9.00")); // kept while the newer one is on its way

    ASSERT_TRUE (runMessageLoopUntil ([&] { return file.loadFileAsString().contains ("9.09"); }, 10000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.drive->getParamValue() == 0.7f; }, 10000));
}

TEST_F (PresetTest, NextAndPreviousWrapAroundTheList)
{
    auto& p = make();
    for (const auto* name : {"A", "B", "C"})
        write (userFile (juce::String ("Quintara Synth/User/") + name + ".fx"), presetText (name, stateWithDrive (0.5f)));

    struct Step
    {
        const char* current;
        bool next;
        const char* expected;
    };
    for (const auto& step : {Step{"C", true, "A"}, Step{"A", false, "C"}, Step{"Elsewhere", true, "A"},
                             Step{"Elsewhere", false, "B"}})
    {
        p.clearMetaAndState();
        p.getCurrentMetadata().setProperty ("name", step.current, nullptr);
        step.next ? p.nextPreset() : p.prevPreset();
        ASSERT_TRUE (waitForRestore (p));
        EXPECT_EQ (p.getCurrentPresetName(), step.expected) << step.current << (step.next ? " next" : " prev");
    }
    EXPECT_EQ (p.getPresetsList(), juce::StringArray ({"A", "B", "C"}));
}

TEST_F (PresetTest, MergesKeepOwnershipIdsAndTheNewerRecord)
{
    auto& p = make();
    auto record = p.getMetaForPreset ("Pad");
    record.setProperty ("id", 5, nullptr).setProperty ("owned", true, nullptr).setProperty ("product_version", 9.0, nullptr);
    record.setProperty ("group", "old", nullptr);

    auto incoming = [] (Properties values)
    {
        auto t = treeOf ("Preset", values);
        if (! t.hasProperty ("product_name"))
            t.setProperty ("product_name", "Quintara Synth", nullptr);
        return t.setProperty ("name", "Pad", nullptr);
    };

    p.updateLibraryMeta (incoming ({{"id", 5}, {"owned", false}, {"tags", "warm"}, {"userEmail", "x@y"}, {"state", "00"},
                                    {"dirty", true}, {"download_link", "http://x/Pad.fx"}, {"product_version", 9.0}}));
    EXPECT_EQ ((int) record["id"], 5);
    EXPECT_TRUE ((bool) record["owned"]);
    EXPECT_EQ (record["tags"].toString(), "warm");
    for (const auto* gone : {"group", "userEmail", "state", "dirty", "download_link"})
        EXPECT_FALSE (record.hasProperty (gone)) << gone;

    // Another product, an older version: ignored.
    p.updateLibraryMeta (incoming ({{"product_name", "Other Synth"}, {"tags", "other"}}));
    p.updateLibraryMeta (incoming ({{"id", 5}, {"product_version", 8.5}, {"tags", "other"}}));
    EXPECT_EQ (record["tags"].toString(), "warm");
    EXPECT_EQ ((int) record["id"], 5);

    // A newer version merges and fetches the newer file over the local one.
    write (userFile ("Quintara Synth/User/Pad.fx"), presetText ("Pad", stateWithDrive (0.3f), "9.00"));
    p.updateLibraryMeta (incoming ({{"id", 5}, {"product_version", 9.09}, {"tags", "new"}}));
    EXPECT_EQ (record["tags"].toString(), "new");
    EXPECT_TRUE (userFile ("Quintara Synth/User/Pad.fx").existsAsFile());
    EXPECT_TRUE (service->waitForRequests (downloadPath, 1));

    // The service renumbered the preset: its record replaces this one whole, nothing of number 5 stays.
    p.updateLibraryMeta (incoming ({{"id", 6}, {"tags", "renumbered"}}));
    EXPECT_EQ ((int) record["id"], 6);
    EXPECT_EQ (record["tags"].toString(), "renumbered");
    EXPECT_FALSE (record.hasProperty ("owned"));
    EXPECT_FALSE (record.hasProperty ("product_version"));
}

TEST_F (PresetTest, AFileReadAgainKeepsTheNumberAndOwnershipOnlyTheServiceGives)
{
    // A saved preset is written before its upload is answered, and fetched back as it was uploaded: the file
    // holds neither the service's number nor the ownership. Both stay; the rest of the record is the file's.
    auto& p = make();
    auto record = p.getMetaForPreset ("Pad");
    record.setProperty ("id", 7, nullptr).setProperty ("owned", true, nullptr).setProperty ("tags", "old", nullptr);
    const auto file = userFile ("Quintara Synth/User/Pad.fx");
    write (file, presetText ("Pad", stateWithDrive (0.4f)));
    p.addPreset (file);
    EXPECT_EQ ((int) record.getProperty ("id", -1), 7);
    EXPECT_TRUE ((bool) record["owned"]);
    EXPECT_FALSE (record.hasProperty ("tags"));
    EXPECT_EQ (record["product_version"].toString(), "9.09");
}

TEST_F (PresetTest, RepliesOfTheWebClientUpdateTheBookkeeping)
{
    auto& p = make();
    p.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForRestore (p));
    p.getCurrentMetadata().setProperty ("name", "Warm Pad", nullptr);

    // A record by name merges into the presets tree.
    p.refreshPresetMeta (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getMetaForPreset ("Warm Pad").hasProperty ("id"); }, 10000));
    auto record = p.getMetaForPreset ("Warm Pad");
    EXPECT_EQ ((int) record["id"], 1);
    EXPECT_EQ (record["pack"].toString(), "Deep Pads");

    // A known id the service no longer has is dropped and the record asked for by name again.
    service->reset();
    p.getCurrentMetadata().setProperty ("id", 999, nullptr);
    p.refreshPresetMeta (false);
    ASSERT_TRUE (service->waitForRequests ("presets/get_preset/", 2));
    const auto asked = service->requestsTo ("presets/get_preset/");
    EXPECT_EQ (asked[0].field ("preset_id"), "999");
    EXPECT_EQ (asked[1].field ("preset_name"), "Warm Pad");
    EXPECT_FALSE (p.getCurrentMetadata().hasProperty ("id"));

    // A failed call is no answer: the id stays and nothing is asked again.
    runMessageLoopUntil ([&] { return p.webClient.responses.isEmpty(); }, 3000);
    service->reset();
    service->setFailure ("presets/get_preset/", StandInService::Failure::http500);
    p.getCurrentMetadata().setProperty ("id", 1, nullptr);
    p.refreshPresetMeta (false);
    ASSERT_TRUE (service->waitForRequests ("presets/get_preset/", 1));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    EXPECT_EQ ((int) p.getCurrentMetadata()["id"], 1);
    EXPECT_EQ (service->requestsTo ("presets/get_preset/").size(), 1u);

    // A purchase reply: the balance, and the clip of the current preset owned.
    data().getUserData().setProperty ("id", 4, nullptr);
    p.getCurrentMetadata().getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 7, nullptr);
    service->setReply ("clip/purchase/", juce::JSON::parse ("{\"balance\": 120, \"clip_id\": 7}"));
    p.webClient.purchaseAudioClip (7);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return data().getUserBalance() == 120.0f; }, 10000));
    EXPECT_TRUE ((bool) p.getCurrentMetadata().getChildWithName ("asset")["owned"]);
}

// The local Pad is older than the service's record, so loading it fetches the newer file over it. Whatever
// comes back instead of a preset, the file stays byte for byte, the sound stays, and the user is told.
TEST_F (PresetTest, ABrokenDownloadNeitherReplacesNorLoadsAnything)
{
    auto& p = make();
    const auto file = outdatedPad (p);
    const auto before = file.loadFileAsString();
    for (const auto& c : badPadReplies())
    {
        SCOPED_TRACE (c.name);
        service->reset();
        servePad();
        c.arrange();
        clearPopUps();
        InternalPlugin::forgetLastDownloadRequest();
        ASSERT_TRUE (loadAndWait (p, "Pad"));
        ASSERT_TRUE (service->waitForRequests (downloadPath, 1));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.webClient.isDownloading ({}) && p.webClient.getNumQueuedRequests() == 0; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (file.loadFileAsString(), before);
        EXPECT_TRUE (userRootFolder.get().findChildFiles (juce::File::findFiles, true, "*.part").isEmpty());
        EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.3f);
        EXPECT_TRUE (shownPopUps().contains ("Download Failed: Pad"));
    }

    // A missing preset whose download fails leaves no file behind and nothing loaded.
    service->setFailure (downloadPath, StandInService::Failure::truncated);
    p.loadPreset ("Nowhere", false);
    ASSERT_TRUE (service->waitForRequests (downloadPath, 2));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.webClient.isDownloading ({}) && p.webClient.getNumQueuedRequests() == 0; }));
    EXPECT_FALSE (userFile ("Quintara Synth/Core/Nowhere.fx").exists());
    EXPECT_EQ (p.getCurrentPresetName(), "Pad");
}

// The same preset loaded again and again from files that each bring hundreds of attributes never seen
// before: its record (and what every later merge walks) stays the size it had after the first loads,
// while what the system itself keeps in a record still follows each file.
TEST_F (PresetTest, LoadingFilesWithEverNewAttributesKeepsTheRecordTheSameSize)
{
    auto& p = make();
    const auto file = userFile ("Quintara Synth/User/Roomy.fx");
    const auto state = stateWithDrive (0.4f);
    std::vector<int> sizes;
    for (int load = 0; load < 8; ++load)
    {
        auto xml = juce::parseXML (presetText ("Roomy", state));
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("tags", "take " + juce::String (load));
        for (int a = 0; a < 400; ++a)
            xml->setAttribute ("extra_" + juce::String (load) + "_" + juce::String (a), juce::String::repeatedString ("v", 100));
        write (file, xml->toString());
        ASSERT_TRUE (loadAndWait (p, "Roomy"));
        const auto record = p.getMetaForPreset ("Roomy");
        EXPECT_EQ (record["tags"].toString(), "take " + juce::String (load));
        sizes.push_back (record.getNumProperties());
    }
    EXPECT_LE (sizes.back(), 400);
    EXPECT_EQ (sizes.back(), sizes[1]);
}
