// Presets as the service and other machines hand them over: names that would leave their folder or that
// hold characters a wildcard pattern reads as its own, and records the service renumbered.

#include "PresetTestFixture.h"

#include "content/ShippedPresets.h"
#include "content/PresetPanel.h"

using namespace quintara::test;

namespace
{
const juce::String downloadPath ("presets/download_preset/");

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

class UserFilesTest : public PresetTest
{
protected:
    /** Registers and logs in a user of the stand-in, as the login form leaves the user data. */
    void logIn (const juce::String& email)
    {
        API_Adaptor client;
        client.customerRegistration (email, "Ann", "secret");
        const auto account = client.customer_Login (email, "secret");
        ASSERT_TRUE (account.hasProperty ("userId"));
        for (auto tree : {data().getUserData(), userData})
            tree.setProperty ("id", account["userId"], nullptr).setProperty ("email", email, nullptr);
    }

    /** Waits until the client has no download queued or running. */
    static bool waitForDownloads (InternalPlugin& p)
    {
        return runMessageLoopUntil ([&] { return ! p.webClient.isDownloading ({}) && p.webClient.getNumQueuedRequests() == 0; },
                                    10000);
    }
};
} // namespace

// Names from the service or another machine cannot reach a file outside the presets folder, nor a
// preset of another name inside it.
TEST_F (UserFilesTest, APresetNameThatLeavesItsFolderLandsInsideIt)
{
    auto& p = make();
    const auto pad = userFile ("Quintara Synth/Core/Pad.fx");
    write (pad, presetText ("Pad", stateWithDrive (0.3f)));
    const auto before = bytesOf (pad);
    service->setRawReply (downloadPath, 200, presetText ("Pad", stateWithDrive (0.9f)));

    p.webClient.downloadPreset ("../../../Core/Pad", "Quintara Synth", "../Core");
    p.webClient.downloadPreset ("../../../../../escaped", "../..", "Core");
    ASSERT_TRUE (waitForDownloads (p));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    EXPECT_EQ (bytesOf (pad), before);
    // (The presets built into the plug-in lie in a folder of its own, written by nothing downloaded.)
    for (const auto& f : userRootFolder.get().getParentDirectory().findChildFiles (juce::File::findFiles, true, "*.fx"))
        EXPECT_TRUE (f.isAChildOf (userPresetsFolder.get()) || ShippedPresets::isShipped (f)) << f.getFullPathName();
}

// A file name may hold ",", ";", brackets, "*", "?" and any letter: such a preset is saved, found for its
// upload, uploaded, listed, and loaded on a machine that has to download it, like any other.
TEST_F (UserFilesTest, PresetNamesWithAnyFileNameCharacterSaveUploadListAndLoad)
{
    logIn ("ann@example.com");
    const juce::StringArray names{"Soft, Pad", "Bass; Deep", "[Lead] (Wide)", "What*", "Why?", "Café Ümlaut Œuvre"};

    // Files a wildcard reading of those names would match instead.
    for (const auto* decoy : {"Whatever", "Whyx", "Soft", "Lead W"})
        write (userFile (juce::String ("Quintara Synth/User/") + decoy + ".fx"), presetText (decoy, stateWithDrive (0.1f)));

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        auto& p = make();
        p.drive->setValueNotifyingHost (0.8f);
        p.getCurrentMetadata().setProperty ("name", name, nullptr);

        InternalPlugin::Preset_Scanner scanner (&p);
        scanner.saveSync (true);

        const auto saved = userFile ("Quintara Synth/User/" + name + ".fx");
        ASSERT_TRUE (saved.existsAsFile());
        const auto uploads = service->requestsTo ("presets/upload_preset/");
        ASSERT_FALSE (uploads.empty());
        EXPECT_EQ (uploads.back().field ("name"), name);
        const auto* part = uploads.back().part ("preset_file");
        ASSERT_NE (part, nullptr);
        EXPECT_EQ (part->data, bytesOf (saved));

        EXPECT_TRUE (LibraryManager::listPresetsInPack ("Quintara Synth", "User").contains (name));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return p.getPresetsList().contains (name); }));

        // Another machine has only the service's copy.
        saved.deleteFile();
        auto& other = make();
        other.loadPreset (name, false);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return other.getCurrentPresetName() == name; }, 10000)) << name;
        ASSERT_TRUE (waitForRestore (other));
        EXPECT_FLOAT_EQ (other.drive->getParamValue(), 0.8f);
        EXPECT_EQ (service->requestsTo (downloadPath).back().field ("preset_name"), name);
    }

    for (const auto* decoy : {"Whatever", "Whyx", "Soft", "Lead W"})
        EXPECT_TRUE (userFile (juce::String ("Quintara Synth/User/") + decoy + ".fx").existsAsFile()) << decoy;
}

// The service answers a record under a new number: the record becomes the service's, whole; the old
// number's tags and comments are gone. A record of the same number only merges.
TEST_F (UserFilesTest, ARenumberedPresetTakesTheServicesRecordWhole)
{
    struct Case
    {
        const char* name;
        int replyId;
        const char* tags;     // expected afterwards
        bool keepsComments;
        bool bySavePanel;     // the record is asked for by opening the save panel
    };
    const Case cases[] = {{"renumbered", 11, "bright", false, false},
                          {"same number", 10, "bright", true, false},
                          {"renumbered, save panel opened", 12, "bright", false, true}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();
        auto& p = make();
        p.setAsMasterProcessor (true);
        ASSERT_TRUE (waitForRestore (p));
        const auto file = userFile ("Quintara Synth/Core/Warm Pad.fx");
        write (file, presetText ("Warm Pad", stateWithDrive (0.4f)));
        ASSERT_TRUE (loadAndWait (p, "Warm Pad"));

        auto record = p.getMetaForPreset ("Warm Pad");
        ASSERT_EQ (record, p.getCurrentMetadata());
        record.setProperty ("id", 10, nullptr).setProperty ("tags", "dark", nullptr).setProperty ("comments", "old notes", nullptr);

        service->setReply ("presets/get_preset/",
                           juce::JSON::parse (R"({"name": "Warm Pad", "id": )" + juce::String (c.replyId)
                                              + R"(, "product_name": "Quintara Synth", "product_version": 9.09, "tags": "bright", "pack": "Core"})"));
        std::unique_ptr<PresetSavePanel> panel;
        if (c.bySavePanel)
            panel = std::make_unique<PresetSavePanel> (&p);
        else
            p.refreshPresetMeta (false);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getCurrentMetadata()["tags"].toString() == c.tags; }, 10000));

        const auto meta = p.getCurrentMetadata();
        EXPECT_EQ ((int) meta["id"], c.replyId);
        EXPECT_EQ (meta.hasProperty ("comments"), c.keepsComments);
        EXPECT_EQ (meta["name"].toString(), "Warm Pad");
        EXPECT_EQ (meta["path"].toString(), file.getFullPathName());
        EXPECT_EQ (p.getMetaForPreset ("Warm Pad"), meta);
        const auto asked = service->requestsTo ("presets/get_preset/");
        EXPECT_TRUE (std::any_of (asked.begin(), asked.end(), [] (const RecordedRequest& r) { return r.field ("preset_id") == "10"; }));
    }
}
