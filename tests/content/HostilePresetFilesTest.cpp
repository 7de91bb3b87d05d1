// Preset files and packs shaped to break their readers (found by the fuzz targets and the nesting
// reports): whatever the file holds, loading it leaves the sound, its name and the user's files as
// they were and tells the user; a pack never changes a preset the user has.

#include "PresetTestFixture.h"
#include "web/StoreTestFixture.h"

using namespace quintara::test;

namespace
{
juce::String repeated (const char* text, int times) { return juce::String::repeatedString (text, times); }

/** A processor state in the XML form, nested levels deep under its root. */
juce::MemoryBlock xmlStateNested (int levels)
{
    const auto text = "<QuintaraSynth numOfMods=\"4\">" + repeated ("<a>", levels);
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    return out.getMemoryBlock();
}

class HostilePresetTest : public PresetTest
{
protected:
    void SetUp() override
    {
        PresetTest::SetUp();
        clearPopUps();
    }
    void TearDown() override
    {
        clearPopUps();
        PresetTest::TearDown();
    }
};
} // namespace

TEST_F (HostilePresetTest, AFileThatCannotBeUsedLeavesTheSoundTheNameAndTheUsersFilesAndSaysSo)
{
    auto& p = make();
    write (userFile ("Quintara Synth/User/Current.fx"), presetText ("Current", stateWithDrive (0.6f)));
    p.loadPreset ("Current", true);
    ASSERT_TRUE (waitForRestore (p));
    ASSERT_FLOAT_EQ (p.drive->getParamValue(), 0.6f);
    ASSERT_EQ (p.getCurrentPresetName(), "Current");

    const auto good = presetText ("Hostile", stateWithDrive (0.1f));
    const auto mine = userFile ("Quintara Synth/User/Mine.fx");
    write (mine, presetText ("Mine", stateWithDrive (0.3f)));
    const auto mineBefore = mine.loadFileAsString();

    struct Case
    {
        const char* name;
        juce::String text;
        const char* why;
    };
    const auto hexOfGoodState = PresetFiles::encodeState (stateWithDrive (0.1f));
    const char* damagedFile = "Preset could not be loaded: its file is damaged";
    const char* damagedState = "Preset could not be loaded: its settings are damaged";
    const char* noState = "Preset could not be loaded: it holds no settings";
    const Case cases[] = {
        { "a state holding the XML form nested 100,000 deep",
          presetText ("Hostile", xmlStateNested (100000)), damagedState },
        // "/>" after a tag's '>' is text: every "<b>" opens a level the old nesting count did not see.
        { "elements written as <b>/> 200,000 times",
          "<Preset name=\"Hostile\" state=\"" + hexOfGoodState + "\">" + repeated ("<b>/>", 200000) + repeated ("</b>", 200000)
              + "</Preset>", damagedFile },
        { "the file cut in half", good.substring (0, good.length() / 2), damagedFile },
        { "the file cut inside its last closing tag", good.trimEnd().dropLastCharacters (2), damagedFile },
        { "its state cut in half",
          "<Preset name=\"Hostile\" product_version=\"9.09\" state=\"" + hexOfGoodState.substring (0, hexOfGoodState.length() / 2)
              + "\"><asset/></Preset>", damagedState },
        { "no state", "<Preset name=\"Hostile\" product_version=\"9.09\"><asset/></Preset>", noState },
        { "an empty state", "<Preset name=\"Hostile\" product_version=\"9.09\" state=\"\"><asset/></Preset>", noState },
        { "a state without one hexadecimal pair", "<Preset name=\"Hostile\" state=\"zz\"><asset/></Preset>", noState },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = stateOf (p);
        const auto file = userFile ("Quintara Synth/User/Hostile.fx");
        write (file, c.text);

        p.loadPreset ("Hostile", true);
        EXPECT_TRUE (waitForRestore (p));

        EXPECT_EQ (stateOf (p), before);
        EXPECT_EQ (p.getCurrentPresetName(), "Current");
        EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.6f);
        EXPECT_EQ (mine.loadFileAsString(), mineBefore);
        EXPECT_EQ (shownPopUps().joinIntoString ("|"), juce::String (c.why));
        clearPopUps();

        // The file is the user's: it stays where it is, as it is, for the user to mend or delete.
        EXPECT_EQ (file.loadFileAsString(), c.text);
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 3) << "Current, Mine and Hostile alone";
        file.deleteFile();
    }
}

TEST_F (HostilePresetTest, APackEntryNamedLikeTheUsersOwnPresetAndNestedPastTheOldCountChangesNothing)
{
    const auto mine = userRootFolder.getChildFile ("Presets/Quintara Synth/Core/Warm Pad.fx");
    write (mine, presetText ("Warm Pad", stateWithDrive (0.3f)));
    const auto mineBefore = mine.loadFileAsString();

    const auto source = juce::File::createTempFile ("entry");
    source.replaceWithText ("<Preset name=\"Warm Pad\">" + repeated ("<b>/>", 200000) + repeated ("</b>", 200000) + "</Preset>");
    const auto archive = juce::File::createTempFile (".zip");
    {
        juce::ZipFile::Builder builder;
        builder.addFile (source, 9, "Presets/Quintara Synth/Core/Warm Pad.fx");
        juce::FileOutputStream out (archive);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }

    LibraryManager::installPresetArchive (archive);
    EXPECT_EQ (mine.loadFileAsString(), mineBefore);
    source.deleteFile();
    archive.deleteFile();
}

// Found by the pack fuzz target: an entry name that is not UTF-8 ("Presets/\xff\xfe/x.fx") overran
// the heap while the archive's names were checked, and the process fell over.
TEST_F (HostilePresetTest, APackWithANameThatIsNotUtf8InstallsNothing)
{
    const auto source = juce::File::createTempFile ("entry");
    source.replaceWithText ("<Preset name=\"x\" state=\"00\"><asset/></Preset>");
    juce::MemoryBlock zip;
    {
        juce::ZipFile::Builder builder;
        builder.addFile (source, 0, "Presets/Quintara Synth/Core/Fine.fx");
        builder.addFile (source, 0, "Presets/AB/x.fx");
        juce::MemoryOutputStream out (zip, false);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    // The name's "AB", in the entry's own header and in the archive's directory, becomes two bytes
    // that are not UTF-8.
    auto* bytes = static_cast<char*> (zip.getData());
    int replaced = 0;
    for (size_t i = 0; i + 14 <= zip.getSize(); ++i)
        if (std::memcmp (bytes + i, "Presets/AB/x.fx", 15) == 0)
        {
            bytes[i + 8] = (char) 0xff;
            bytes[i + 9] = (char) 0xfe;
            ++replaced;
        }
    ASSERT_EQ (replaced, 2);
    const auto archive = juce::File::createTempFile (".zip");
    ASSERT_TRUE (archive.replaceWithData (zip.getData(), zip.getSize()));

    const auto presets = userRootFolder.getChildFile ("Presets");
    presets.deleteRecursively();
    EXPECT_FALSE (LibraryManager::installPresetArchive (archive));
    EXPECT_FALSE (presets.exists());
    for (const auto& entry : juce::RangedDirectoryIterator (userRootFolder.get(), false, ".install-*", juce::File::findDirectories))
        ADD_FAILURE() << "left behind: " << entry.getFile().getFileName();
    source.deleteFile();
    archive.deleteFile();
}
