// Journeys through the windows that must never cost the user a preset: installing a pack from the news,
// saving presets while the service is out of reach, and going back to a preset's saved sound.

#include "content/AccountUI.h"
#include "content/PresetPanel.h"
#include "content_ui/BrowserTestFixture.h"
#include "web/StoreTestFixture.h"

namespace quintara::test
{
namespace
{
juce::MemoryBlock zipOf (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 5, name,
                          juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}
} // namespace

class KeepingUserPresetsTest : public BrowserTest
{
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        clearPopUps();
    }

    static SearchCols::PresetColumn::PresetItem* rowNamed (SearchLayout& panel, const juce::String& name)
    {
        for (auto* row : panel.searchCols.presetColumn.presetItems)
            if (row->row["name"].toString() == name)
                return row;
        return nullptr;
    }

    static juce::String fx (const juce::String& name, float drive) { return presetText (name, stateWithDrive (drive)); }
};

// The news offer a pack as a ".zip". The user already has a "Warm Pad" of their own in that pack's folder
// and an identical "Same": after the install both are byte for byte as they were, the pack's own Warm Pad
// lies beside the user's under a free name, and the pack's new presets are in the library.
TEST_F (KeepingUserPresetsTest, InstallingAPackFromTheNewsKeepsEveryFileTheUserHas)
{
    auto& p = make();
    const auto folder = userFile ("Quintara Synth/Deep Pads");
    const auto mine = folder.getChildFile ("Warm Pad.fx");
    write (mine, fx ("Warm Pad", 0.3f));
    write (folder.getChildFile ("Same.fx"), fx ("Same", 0.5f));
    const auto myBytes = mine.loadFileAsString();

    service->serveFile ("media/news/Deep_Pads.zip",
                        zipOf ({{"Presets/Quintara Synth/Deep Pads/Warm Pad.fx", fx ("Warm Pad", 0.9f)},
                                {"Presets/Quintara Synth/Deep Pads/Night Drive.fx", fx ("Night Drive", 0.6f)},
                                {"Presets/Quintara Synth/Deep Pads/Same.fx", fx ("Same", 0.5f)}}));

    NewsList news;
    news.setSize (400, 300);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return news.items.size() == 3; }));
    news.items[0]->buttonClicked (&news.items[0]->actionButton);
    ASSERT_TRUE (runMessageLoopUntil ([] { return shownPopUps().contains ("New Presets Installed"); }, 10000));

    EXPECT_EQ (mine.loadFileAsString(), myBytes);
    const auto beside = folder.getChildFile ("Warm Pad (2).fx");
    ASSERT_TRUE (beside.existsAsFile());
    EXPECT_EQ (PresetFiles::decodeState (InternalPlugin::loadPresetXml (beside)["state"].toString()), stateWithDrive (0.9f));
    EXPECT_EQ (InternalPlugin::loadPresetXml (beside)["name"].toString(), "Warm Pad (2)");
    EXPECT_FALSE (folder.getChildFile ("Same (2).fx").exists());
    EXPECT_TRUE (userRootFolder.get().findChildFiles (juce::File::findDirectories, false, ".install-*").isEmpty());
    EXPECT_TRUE (userDownloadsFolder.get().findChildFiles (juce::File::findFiles, true, "*.zip").isEmpty());

    EXPECT_EQ (LibraryManager::listPresetsInPack ("Quintara Synth", "Deep Pads"),
               juce::StringArray ({"Night Drive", "Same", "Warm Pad", "Warm Pad (2)"}));
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        const auto names = p.getPresetsList();
        return names.contains ("Night Drive") && names.contains ("Warm Pad (2)");
    }));

    // Loading either gives its own sound.
    ASSERT_TRUE (loadAndWait (p, "Warm Pad"));
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.3f);
    ASSERT_TRUE (loadAndWait (p, "Warm Pad (2)"));
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.9f);
}

// Whatever comes back instead of the pack's archive, or an archive whose entries climb out of the library,
// the user's presets stay byte for byte, nothing of the reply lands, and the window says the install failed.
TEST_F (KeepingUserPresetsTest, ABadPackFromTheNewsChangesNoFileAndSaysSo)
{
    const auto folder = userFile ("Quintara Synth/Deep Pads");
    const auto mine = folder.getChildFile ("Warm Pad.fx");
    write (mine, fx ("Warm Pad", 0.3f));
    const auto myBytes = mine.loadFileAsString();
    const auto good = zipOf ({{"Presets/Quintara Synth/Deep Pads/Night Drive.fx", fx ("Night Drive", 0.6f)}});
    const juce::String path ("media/news/Deep_Pads.zip");

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"404", [&] { service->setRawReply (path, 404, "Not found"); }},
        {"500", [&] { service->setFailure (path, StandInService::Failure::http500); }},
        {"HTML page with 200", [&] { service->setRawReply (path, 200, "<!DOCTYPE html><html><body>Sold out</body></html>", "text/html"); }},
        {"empty", [&] { service->setRawReply (path, 200, ""); }},
        {"truncated", [&] { service->serveFile (path, juce::MemoryBlock (good.getData(), good.getSize() / 2)); }},
        {"wrong type", [&] { service->serveFile (path, packPicture (juce::Colours::blue)); }},
        {"entries that leave the library",
         [&] {
             service->serveFile (path, zipOf ({{"Presets/Quintara Synth/Deep Pads/Night Drive.fx", fx ("Night Drive", 0.6f)},
                                               {"Presets/../../../escaped.fx", fx ("Escaped", 0.9f)},
                                               {"Presets/Quintara Synth/Deep Pads/Warm Pad.fx", fx ("Warm Pad", 0.9f)}}));
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();
        c.arrange();
        clearPopUps();
        NewsList news;
        news.setSize (400, 300);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return news.items.size() == 3; }));
        news.items[0]->buttonClicked (&news.items[0]->actionButton);
        // A pack that arrived but cannot be installed also says why after the words.
        ASSERT_TRUE (runMessageLoopUntil ([] { return shownPopUps().joinIntoString ("|").contains ("Install Failed"); }, 10000))
            << shownPopUps().joinIntoString ("|");

        EXPECT_EQ (mine.loadFileAsString(), myBytes);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1);
        EXPECT_TRUE (userRootFolder.get().findChildFiles (juce::File::findDirectories, false, ".install-*").isEmpty());
        EXPECT_TRUE (userDownloadsFolder.get().findChildFiles (juce::File::findFiles, true, "*.zip").isEmpty());
        EXPECT_TRUE (userRootFolder.get().getParentDirectory().findChildFiles (juce::File::findFiles, true, "escaped.fx").isEmpty());
    }
}

// Saved while the service is out of reach, two presets have no number from it: the browser lists each
// in its own row.
TEST_F (KeepingUserPresetsTest, PresetsSavedOfflineEachKeepTheirOwnRow)
{
    logIn (3, "ann@example.com");
    API_Adaptor::setServiceAddress (StandInService::refusedAddress());
    auto& p = make();

    for (const auto* name : {"Night One", "Night Two"})
    {
        PresetSavePanel panel (&p);
        panel.titleEditor.setText (name, true);
        panel.saveButton.triggerClick();
        runMessageLoopUntil ([] { return false; }, 200);
        ASSERT_TRUE (userFile (juce::String ("Quintara Synth/User/") + name + ".fx").existsAsFile());
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.webClient.isThreadRunning() && p.webClient.getNumQueuedRequests() == 0; }, 10000));
    EXPECT_FALSE (p.getMetaForPreset ("Night One").hasProperty ("id"));

    SearchLayout panel (&p);
    panel.setBounds (0, 0, 442, 566);
    ASSERT_TRUE (waitForLocalSearch (panel));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowNamed (panel, "Night Two") != nullptr; }));
    EXPECT_NE (rowNamed (panel, "Night One"), nullptr);
    auto user = namesIn (itemsOf (panel, "User"));
    user.sort (true);
    EXPECT_EQ (user, juce::StringArray ({"Night One", "Night Two"}));
    saveSnapshot (panel, "PresetBrowser_OfflineSaves");
}

// The user double-clicks a preset, turns a knob, and double-clicks it again: the saved sound comes back.
TEST_F (KeepingUserPresetsTest, DoubleClickingTheCurrentPresetGoesBackToItsSavedSound)
{
    auto& p = make();
    service->setReply ("presets/get_presets/", juce::JSON::parse (R"({"presets": []})"));
    write (userFile ("Quintara Synth/User/My Pluck.fx"), fx ("My Pluck", 0.6f));
    setLocalPresets (p, {treeOf ("Preset", {{"name", "My Pluck"}, {"pack", "User"}, {"product_name", "Quintara Synth"}})});

    SearchLayout panel (&p);
    panel.setBounds (0, 0, 442, 566);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowNamed (panel, "My Pluck") != nullptr; }, 10000));
    const auto doubleClick = [&] {
        auto* row = rowNamed (panel, "My Pluck");
        ASSERT_NE (row, nullptr);
        panel.searchCols.mouseDoubleClick (mouseEventAt (*row, {30.0f, 10.0f}));
    };

    doubleClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getCurrentPresetName() == "My Pluck"; }));
    ASSERT_TRUE (waitForRestore (p));
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.6f);

    p.drive->setValueNotifyingHost (0.1f);
    doubleClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.drive->getParamValue() == 0.6f; }, 10000));
    ASSERT_TRUE (waitForRestore (p));
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.6f);
}
} // namespace quintara::test
