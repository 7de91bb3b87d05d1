// Preset files: where a save lands, what it holds, how a preset is found and what happens to files
// that cannot be read.

#include "PresetTestFixture.h"

using namespace quintara::test;

TEST_F (PresetTest, ASaveOfAUserLandsInUserAndLoadsBackToTheSameState)
{
    auto& p = make();
    p.getCurrentMetadata().setProperty ("name", "my_cool preset", nullptr);
    p.getCurrentMetadata().setProperty ("owned", true, nullptr);
    p.drive->setParamValue (0.8f);

    ASSERT_TRUE (p.saveCurrentPreset());
    const auto file = userFile ("Quintara Synth/User/My Cool Preset.fx");
    ASSERT_TRUE (file.existsAsFile());
    const auto saved = stateOf (p);

    // The file: no "owned", this version, the state as spaced lower-case hex, always an asset.
    auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_EQ (xml->getTagName(), "Preset");
    EXPECT_FALSE (xml->hasAttribute ("owned"));
    EXPECT_EQ (xml->getStringAttribute ("product_version"), "9.09");
    EXPECT_EQ (xml->getStringAttribute ("product_name"), "Quintara Synth");
    EXPECT_EQ (xml->getStringAttribute ("preset_name"), "My Cool Preset");
    EXPECT_NE (xml->getChildByName ("asset"), nullptr);
    const auto hex = xml->getStringAttribute ("state");
    EXPECT_EQ (hex, hex.toLowerCase());
    EXPECT_EQ (hex.substring (2, 3), " ");
    EXPECT_EQ (PresetFiles::decodeState (hex), saved);

    // Loading restores the saved state byte for byte, also from one unbroken upper-case run.
    for (const bool rewritten : {false, true})
    {
        if (rewritten)
        {
            xml->setAttribute ("state", hex.removeCharacters (" ").toUpperCase());
            ASSERT_TRUE (xml->writeTo (file));
        }
        p.drive->setParamValue (0.1f);
        ASSERT_TRUE (loadAndWait (p, "my_cool preset"));
        EXPECT_EQ (p.getCurrentPresetName(), "My Cool Preset");
        EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.8f);
        EXPECT_EQ (stateOf (p), saved) << "rewritten: " << rewritten;
    }
}

TEST_F (PresetTest, SavesFollowTheUsersRoleAndNeverTouchSharedOrUserFiles)
{
    auto& p = make();
    const auto text = presetText ("Pad", stateWithDrive (0.3f));
    write (userFile ("Quintara Synth/Core/Pad.fx"), text);
    write (userFile ("Quintara Synth/User/Lead.fx"), text);
    write (sharedFile ("Quintara Synth/Core/Pad.fx"), text);

    // A user's save of a preset of another pack: the new file in "User" supersedes the per-user copy.
    p.getCurrentMetadata().setProperty ("name", "Pad", nullptr);
    p.getCurrentMetadata().setProperty ("pack", "Core", nullptr);
    ASSERT_TRUE (p.saveCurrentPreset());
    EXPECT_TRUE (userFile ("Quintara Synth/User/Pad.fx").existsAsFile());
    EXPECT_FALSE (userFile ("Quintara Synth/Core/Pad.fx").existsAsFile());
    EXPECT_TRUE (sharedFile ("Quintara Synth/Core/Pad.fx").existsAsFile());

    // An administrator files by the record's pack, "Core" without one, and leaves the user's own save.
    data().getUserData().setProperty ("email", "admin@quintara.io", nullptr);
    p.getCurrentMetadata().setProperty ("name", "Lead", nullptr);
    p.getCurrentMetadata().removeProperty ("pack", nullptr);
    ASSERT_TRUE (p.saveCurrentPreset());
    EXPECT_TRUE (userFile ("Quintara Synth/Core/Lead.fx").existsAsFile());
    EXPECT_TRUE (userFile ("Quintara Synth/User/Lead.fx").existsAsFile());
}

TEST_F (PresetTest, ASaveThatCannotBeWrittenSaysSoAndLeavesTheOldFile)
{
    auto& p = make();
    p.getCurrentMetadata().setProperty ("name", "Pad", nullptr);
    write (userFile ("Quintara Synth/User"), "not a folder");
    EXPECT_FALSE (p.saveCurrentPreset());
    EXPECT_EQ (userFile ("Quintara Synth/User").loadFileAsString(), "not a folder");

    // Nothing to name it by: nothing written.
    p.getCurrentMetadata().removeProperty ("name", nullptr);
    EXPECT_FALSE (p.saveCurrentPreset());
}

TEST_F (PresetTest, LookupsPreferThePerUserFolderAndTheNewestCopyAndDeleteNothing)
{
    auto& p = make();
    const auto text = presetText ("Pad", stateWithDrive (0.3f));
    const auto sharedCopy = sharedFile ("Quintara Synth/Core/Warm Pad.fx");
    write (sharedCopy, text);
    EXPECT_EQ (p.getPresetFile ("warm_pad"), sharedCopy);

    const auto older = userFile ("Quintara Synth/Core/Warm Pad.fx");
    const auto newer = userFile ("Quintara Synth/User/Warm Pad.fx");
    write (older, text);
    write (newer, text);
    older.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    EXPECT_EQ (p.getPresetFile ("Warm Pad"), newer);
    EXPECT_TRUE (older.existsAsFile());
    EXPECT_TRUE (sharedCopy.existsAsFile());
    EXPECT_EQ (p.getPresetFile ("Nothing Here"), juce::File());
}

TEST_F (PresetTest, UnreadablePresetFilesAreReadAsNothingAndLeftAsTheyAre)
{
    struct Case
    {
        const char* content;
        bool readable;
    };
    const Case cases[] = {{"", false},
                          {"<Preset/>", false},
                          {"not xml at all", false},
                          {"<Preset name=\"A\"><asset/></Preset>", true}};

    for (const auto& c : cases)
    {
        const auto file = userFile ("Quintara Synth/User/Case.fx");
        write (file, c.content);
        const auto tree = InternalPlugin::loadPresetXml (file);
        EXPECT_EQ (tree.isValid(), c.readable) << c.content;
        // The file is the user's: reading it moves nothing.
        EXPECT_EQ (file.loadFileAsString(), juce::String (c.content));
        EXPECT_FALSE (file.getSiblingFile ("Case.fx.corrupt").exists()) << c.content;
    }

    // A document nested far deeper than any preset is refused before the parser recurses into it.
    juce::String deep;
    for (int i = 0; i < 100000; ++i)
        deep << "<a>";
    const auto file = userFile ("Quintara Synth/User/Deep.fx");
    write (file, "<Preset name=\"Deep\">" + deep);
    EXPECT_FALSE (InternalPlugin::loadPresetXml (file).isValid());
}

TEST_F (PresetTest, APresetWithoutStateStaysWhereItIsAndLoadsNothing)
{
    auto& p = make();
    const juce::String text ("<Preset name=\"Empty\" state=\"zz\"><asset/></Preset>");
    write (userFile ("Quintara Synth/User/Empty.fx"), text);
    p.drive->setParamValue (0.25f);
    p.loadPreset ("Empty", true);
    EXPECT_EQ (userFile ("Quintara Synth/User/Empty.fx").loadFileAsString(), text);
    EXPECT_FALSE (p.isRestorePending());
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.25f);
}
