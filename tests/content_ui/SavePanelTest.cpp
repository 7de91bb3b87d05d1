/*
 * Drives the preset save form headlessly through its own fields and button, then checks the file
 * on disk, the plugin's metadata and the requests the test service received. Each test logs in and
 * makes a plugin, sets up its metadata or files, and only then builds the panel, which fills its
 * fields from that metadata. A press of save must be followed by a running message loop, since the
 * click, and the upload after it, do not complete inside the call.
 */
#include "content/PresetPanel.h"
#include "content_ui/BrowserTestFixture.h"
#include "editor/Screen.h"
#include "ui/SettingsWindow.h"

namespace quintara::test
{
class SavePanelTest : public BrowserTest
{
protected:
    /** Presses the save button as a click does (the click arrives as a message). */
    static void pressSave (PresetSavePanel& panel)
    {
        panel.saveButton.triggerClick();
        // The condition is never true, so this always spends the full 200 ms, leaving time for the
        // posted click and what it sets off.
        runMessageLoopUntil ([] { return false; }, 200);
    }

    // Passing true sends the change notification, so listeners react as they would to typing.
    static void type (juce::TextEditor& editor, const juce::String& text) { editor.setText (text, true); }
};

TEST_F (SavePanelTest, FormLaysOutItsFieldsAndLooksFinished)
{
    logIn (3, "ann@example.com");
    auto& p = make();
    p.getCurrentMetadata().setProperty ("name", "Warm Pad", nullptr).setProperty ("tags", "warm pad", nullptr);
    auto* panel = new PresetSavePanel (&p);
    EXPECT_EQ (panel->getWidth(), 300);
    EXPECT_EQ (panel->getHeight(), 420);
    // Fields repeat every 45 pixels (30, 75, 120, 165). The comments box ends at 165 + 60 = 225,
    // and the button follows 4 pixels below at 229.
    EXPECT_EQ (panel->titleEditor.getBounds(), juce::Rectangle<int> (0, 30, 300, 20));
    EXPECT_EQ (panel->packBox.getBounds(), juce::Rectangle<int> (0, 75, 300, 20));
    EXPECT_EQ (panel->tagsEditor.getBounds(), juce::Rectangle<int> (0, 120, 300, 20));
    EXPECT_EQ (panel->commentsEditor.getBounds(), juce::Rectangle<int> (0, 165, 300, 60));
    EXPECT_EQ (panel->saveButton.getBounds(), juce::Rectangle<int> (0, 229, 300, 30));
    // A 4 pixel margin surrounds the box: 4 + 292 + 4 = 300 across, and 316 + 100 + 4 = 420 down.
    EXPECT_EQ (panel->userBox->getBounds(), juce::Rectangle<int> (4, 316, 292, 100));
    EXPECT_FALSE (panel->shareToggle.isVisible());
    EXPECT_TRUE (panel->saveButton.isEnabled());
    EXPECT_EQ (panel->titleEditor.getText(), "Warm Pad");
    EXPECT_EQ (panel->commentsEditor.getText(), "comments");
    EXPECT_EQ (panel->packBox.getText(), "User");
    EXPECT_FALSE (panel->packBox.isEnabled());
    saveSnapshot (*panel, "PresetSavePanel");
    delete panel;
}

TEST_F (SavePanelTest, AnUntouchedTitleIsRefusedAndNothingIsWritten)
{
    logIn (3, "ann@example.com");
    auto& p = make();
    PresetSavePanel panel (&p);
    EXPECT_EQ (panel.titleEditor.getText(), "name");
    pressSave (panel);
    settle();
    // Saved titles are capitalised, so a wrongly accepted "name" would land in Name.fx.
    EXPECT_FALSE (userFile ("Quintara Synth/User/Name.fx").exists());
    EXPECT_TRUE (service->requestsTo ("presets/upload_preset/").empty());
    EXPECT_TRUE (panel.isVisible());
}

TEST_F (SavePanelTest, SaveWritesIntoUserAndUploadsTheWrittenFile)
{
    logIn (3, "ann@example.com");
    auto& p = make();
    // A pack folder named "User" already gives the box a first "User" item.
    userFile ("Quintara Synth/Core").createDirectory();
    PresetSavePanel panel (&p);
    type (panel.titleEditor, "my_night drive");
    type (panel.tagsEditor, "dark pad");
    type (panel.commentsEditor, "For late hours");
    pressSave (panel);

    // The underscore becomes a space and each word gets a capital: "my_night drive" is stored as
    // "My Night Drive".
    const auto file = userFile ("Quintara Synth/User/My Night Drive.fx");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_FALSE (panel.isVisible());
    const auto meta = p.getCurrentMetadata();
    EXPECT_EQ (meta["pack"].toString(), "User");
    EXPECT_EQ (meta["tags"].toString(), "dark pad");
    // The type is checked separately because a numeric 9.09 could also pass the text comparison
    // below.
    EXPECT_TRUE (meta["product_version"].isString());
    EXPECT_EQ (meta["product_version"].toString(), "9.09");

    ASSERT_TRUE (service->waitForRequests ("presets/upload_preset/", 1));
    // Settling after the first upload gives a duplicate time to arrive, so the count of one below
    // means something.
    settle();
    const auto uploads = service->requestsTo ("presets/upload_preset/");
    ASSERT_EQ (uploads.size(), 1u);
    ASSERT_NE (uploads[0].part ("preset_file"), nullptr);
    EXPECT_EQ (uploads[0].part ("preset_file")->data.toString(), file.loadFileAsString());
    EXPECT_EQ (uploads[0].field ("product_version"), "9.09");
    EXPECT_EQ (uploads[0].field ("comments"), "For late hours");
}

TEST_F (SavePanelTest, ASaveClosesTheFloatingWindowThatHostsThePanel)
{
    logIn (3, "ann@example.com");
    auto& p = make();
    juce::Component host;
    host.setSize (900, 800);
    auto* panel = new PresetSavePanel (&p);
    juce::Component::SafePointer<juce::Component> window (new SettingsWindow ("Save Preset", panel, 1.25f));
    // Both safe pointers turn null when their component is deleted. After the press the raw panel
    // pointer may dangle, so only these are read.
    juce::Component::SafePointer<juce::Component> content (panel);
    (new Screen (window.getComponent(), {}))->showIn (&host);
    ASSERT_NE (window.getComponent(), nullptr);

    panel->titleEditor.setText ("Window Pad", true);
    pressSave (*panel);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window == nullptr && content == nullptr; }));
    EXPECT_TRUE (userFile ("Quintara Synth/User/Window Pad.fx").existsAsFile());
}

TEST_F (SavePanelTest, AFailedSaveUploadsNothingAndKeepsThePanelOpen)
{
    logIn (3, "ann@example.com");
    auto& p = make();
    // A file where the "User" pack folder belongs: the preset cannot be written.
    write (userFile ("Quintara Synth/User"), "in the way");
    PresetSavePanel panel (&p);
    type (panel.titleEditor, "Lost Lead");
    pressSave (panel);
    settle();
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (service->requestsTo ("presets/upload_preset/").empty());
}

// The user loads a bought preset and saves the sound under a new name: that is a new preset. The bought
// one keeps its record (name, number, file); the new one is uploaded without the bought one's number.
TEST_F (SavePanelTest, SavingALoadedPresetUnderANewNameLeavesTheLoadedOnesRecord)
{
    logIn (3, "ann@example.com");
    auto& p = make();
    const auto bought = userFile ("Quintara Synth/Core/Warm Pad.fx");
    write (bought, presetText ("Warm Pad", stateWithDrive (0.4f)));
    setLocalPresets (p, {treeOf ("Preset", {{"name", "Warm Pad"}, {"pack", "Core"}, {"product_name", "Quintara Synth"},
                                            {"id", 10}, {"owned", true}, {"price", 7.5}})});
    ASSERT_TRUE (loadAndWait (p, "Warm Pad"));
    // ValueTree equality means the same shared node, not equal contents. The loaded metadata is
    // therefore the list's own record, and a save that renamed it in place would rename the bought
    // preset.
    ASSERT_EQ (p.getCurrentMetadata(), p.getMetaForPreset ("Warm Pad"));
    // A deep copy is needed, as a plain ValueTree copy would follow later changes and the
    // comparison could never fail.
    const auto before = p.getMetaForPreset ("Warm Pad").createCopy();

    PresetSavePanel panel (&p);
    type (panel.titleEditor, "Night Pad");
    pressSave (panel);
    ASSERT_TRUE (userFile ("Quintara Synth/User/Night Pad.fx").existsAsFile());
    EXPECT_TRUE (p.getMetaForPreset ("Warm Pad").isEquivalentTo (before)) << p.getMetaForPreset ("Warm Pad").toXmlString();
    EXPECT_EQ (p.getMetaForPreset ("Warm Pad")["path"].toString(), bought.getFullPathName());
    EXPECT_EQ (p.getCurrentMetadata()["name"].toString(), "Night Pad");

    ASSERT_TRUE (service->waitForRequests ("presets/upload_preset/", 1));
    const auto upload = service->requestsTo ("presets/upload_preset/")[0];
    EXPECT_EQ (upload.field ("name"), "Night Pad");
    // The bought record carries id 10 and price 7.5, plus its file path; none may travel with the
    // new preset.
    for (const auto* key : {"id", "price", "path"})
        EXPECT_EQ (upload.field (key), juce::String()) << key;

    // Saving again under the same name stays with the same record.
    const auto current = p.getCurrentMetadata();
    PresetSavePanel again (&p);
    // Only the tags change; the title is already "Night Pad", taken from the current metadata.
    type (again.tagsEditor, "night");
    pressSave (again);
    EXPECT_EQ (p.getCurrentMetadata(), current);
    EXPECT_EQ (p.getMetaForPreset ("Night Pad")["tags"].toString(), "night");
}
} // namespace quintara::test
