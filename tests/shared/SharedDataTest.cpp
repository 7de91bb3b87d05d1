/*
 * Checks the state a user's plug-ins share: account tree, settings trees, start-up installers,
 * MIDI ring, commands and audio setup. Most tests put files in the per-user folders, open a
 * SharedData handle, act on it and compare both the object and the disk. The handle is a
 * juce::SharedResourcePointer, so the object lives as long as one handle does: the end of an inner
 * block stands for a program's exit, and the next handle for a restart. Files that a start should
 * find must therefore be written before the handle is made. A plain MySharedData beside a handle
 * plays a second program.
 */
#include "shared/HostPlayHeadStub.h"
#include "shared/SharedDataFixture.h"

#include <algorithm>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using SharedData = juce::SharedResourcePointer<MySharedData>;

namespace
{
/** An archive of the given entries (path, text), as JUCE writes one. */
juce::MemoryBlock zipOf (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;
    // Compression level 0 stores each text as it is, so a test can find a known run of characters
    // in the finished archive and change it.
    for (const auto& [name, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), 0, name,
                          juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}
} // namespace

// The fixture has deleted the per-user tree, so making the handle must by itself write the user
// file and fill in the values for nobody logged in.
TEST_F (SharedDataTest, FirstStartCreatesAnEmptyUser)
{
    SharedData data;

    EXPECT_TRUE (userSettingsFolder.getChildFile ("user").existsAsFile());
    EXPECT_EQ (data->getUserId(), -1);
    EXPECT_FALSE (data->is_Logged_In());
    EXPECT_EQ (data->getUserName(), juce::String());
    EXPECT_EQ (data->getUserBalance(), 0.0f);
    EXPECT_EQ (data->getEmail(), MySharedData::unregisteredEmail);
    EXPECT_FALSE (data->isUserAdmin());

    const auto version = (double) data->getProductNode().getProperty ("version");
    EXPECT_EQ (data->getProductNode().getType().toString(), "QuintaraSynth");
    // The version is a float widened to double, about 9.09000015, so a comparison with the double
    // 9.09 would fail; the cast on the expected side repeats the same rounding.
    EXPECT_EQ (version, (double) 9.09f);
    EXPECT_EQ (data->getCurrentProductName(), "Quintara Synth");
}

TEST_F (SharedDataTest, HandlesShareOneInstanceAndItsTrees)
{
    SharedData first, second;
    ASSERT_EQ (&first.get(), &second.get());

    auto settings = first->getSettingsFor ("Delay");
    settings.setProperty ("time", 250, nullptr);
    // ValueTree's == compares the underlying node, not its contents, so this proves both handles
    // give the same tree. An equal copy would fail here.
    EXPECT_EQ (second->getSettingsFor ("Delay"), settings);
    EXPECT_EQ ((int) second->getSettingsFor ("Delay").getProperty ("time"), 250);
    EXPECT_EQ (second->getUserData(), first->getUserData());
}

TEST_F (SharedDataTest, UserDataSurvivesSaveAndRestart)
{
    {
        // Nothing in this block asks for a save, so whatever the next handle finds was stored by
        // the setters or at the object's end. Another handle still open here would keep the object
        // alive, and no restart would be tested.
        SharedData data;
        auto user = data->getUserData();
        user.setProperty ("id", 42, nullptr);
        user.setProperty ("email", "someone@example.com", nullptr);
        user.setProperty ("user_name", "someone", nullptr);
        data->setUserBalance (17);
        data->setSavedBounds ("Preset Browser!", {10, 20, 640, 480});
        data->workingDirectory = home();
    }

    SharedData data;
    EXPECT_EQ (data->getUserId(), 42);
    EXPECT_TRUE (data->is_Logged_In());
    EXPECT_EQ (data->getEmail(), "someone@example.com");
    EXPECT_EQ (data->getUserName(), "someone");
    EXPECT_EQ (data->getUserBalance(), 17.0f);
    // Only the size comes back: bounds saved as 10, 20, 640 x 480 are read as 0, 0, 640 x 480.
    // Callers have to place the window themselves.
    EXPECT_EQ (data->getSavedBounds ("Preset Browser!"), juce::Rectangle<int> (0, 0, 640, 480));
    // The bounds are kept in a child of the user tree whose type is the window's name without its
    // space and exclamation mark, which a juce::Identifier does not take.
    EXPECT_TRUE (data->getUserData().getChildWithName ("PresetBrowser").isValid());
    EXPECT_EQ (data->workingDirectory, home());

    // Once set, "name" is preferred to "user_name", which still holds "someone" at this point.
    data->getUserData().setProperty ("name", "Display Name", nullptr);
    EXPECT_EQ (data->getUserName(), "Display Name");

    // A logout forgets the account and its settings but not what is installed: the product node keeps
    // the installed version.
    data->getUserData().getOrCreateChildWithName ("QuintaraEffects", nullptr).setProperty ("version", 3.1, nullptr);
    data->logout();
    EXPECT_EQ (data->getUserData().getNumProperties(), 0);
    EXPECT_FALSE (data->getUserData().getChildWithName ("PresetBrowser").isValid());
    // The two children left are the product nodes: QuintaraSynth, made at start-up, and the
    // QuintaraEffects added above. The saved window bounds go with the account.
    EXPECT_EQ (data->getUserData().getNumChildren(), 2);
    EXPECT_DOUBLE_EQ ((double) data->getUserData().getChildWithName ("QuintaraSynth")["version"], (double) 9.09f);
    EXPECT_DOUBLE_EQ ((double) data->getUserData().getChildWithName ("QuintaraEffects")["version"], 3.1);
    EXPECT_FALSE (data->is_Logged_In());
    EXPECT_EQ (data->getUserBalance(), 0.0f);
}

// Counts what lies in the settings folder after two saves, the second of which has to replace a
// file that is already there.
TEST_F (SharedDataTest, SavingReplacesTheFileWithoutLeavingTemporaries)
{
    SharedData data;
    data->getUserData().setProperty ("id", 7, nullptr);
    data->saveUserData();
    data->saveUserData();

    EXPECT_EQ (
        userSettingsFolder->getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
        1);
    // The count above skips hidden files, so a temporary whose name begins with a dot would slip
    // through it; this search looks for those.
    EXPECT_EQ (userSettingsFolder->findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
    // The block returned by the lambda is a temporary that lives until the whole expression ends,
    // so its data pointer stays valid while readFromData runs. It has no name to ask for its size,
    // which is why the size is taken from the file.
    const auto stored = juce::ValueTree::readFromData (
        []
        {
            juce::MemoryBlock m;
            userSettingsFolder.getChildFile ("user").loadFileAsData (m);
            return m;
        }()
            .getData(),
        (size_t) userSettingsFolder.getChildFile ("user").getSize());
    EXPECT_EQ ((int) stored.getProperty ("id"), 7);
}

TEST_F (SharedDataTest, CorruptUserFileIsKeptAsideAndAFreshTreeUsed)
{
    juce::ValueTree valid ("userData");
    valid.setProperty ("id", 5, nullptr);
    valid.setProperty ("email", "long.address@example.com", nullptr);
    const auto whole = streamOf (valid);

    // Six bytes less ends the data inside the last property: the child count takes one byte, the
    // text's closing zero another, and the other four are ".com".
    juce::MemoryBlock truncated (whole.getData(), whole.getSize() - 6);
    const juce::uint8 hugeCount[] = {'u', 's', 'e', 'r', 0, 0x04, 0xff, 0xff, 0xff, 0x7f};
    const juce::uint8 hugeChildren[] = {'u', 0, 0, 0x04, 0xff, 0xff, 0xff, 0x7f};

    const juce::MemoryBlock cases[] = {{},
                                       juce::MemoryBlock ("not a value tree", 16),
                                       truncated,
                                       juce::MemoryBlock (hugeCount, sizeof (hugeCount)),
                                       juce::MemoryBlock (hugeChildren, sizeof (hugeChildren))};

    for (const auto& bytes : cases)
    {
        SCOPED_TRACE ((int) bytes.getSize());
        // SetUp runs once for the whole test, so each round clears the tree itself. Without this,
        // the user.corrupt of an earlier round would still be there and could satisfy the check
        // below. The earlier round's handle has already gone, so nothing writes into the folder
        // meanwhile.
        userRootFolder->deleteRecursively();
        const auto userFile = userSettingsFolder.getChildFile ("user");
        writeBytes (userFile, bytes);

        SharedData data;
        EXPECT_EQ (data->getUserId(), -1);

        // An empty file counts as corrupt too: it is moved aside like the others, not taken for a
        // first start.
        const auto aside = userSettingsFolder.getChildFile ("user.corrupt");
        ASSERT_TRUE (aside.existsAsFile());
        juce::MemoryBlock kept;
        aside.loadFileAsData (kept);
        EXPECT_EQ (kept, bytes);

        // A fresh, readable file replaces it.
        juce::ValueTree fresh;
        juce::MemoryBlock written;
        userFile.loadFileAsData (written);
        // The handle is still open, so the readable replacement is written during the start and
        // does not wait for the exit.
        EXPECT_TRUE (juce::ValueTree::readFromData (written.getData(), written.getSize()).isValid());
    }
}

// Follows one settings tree from file to memory and back, with an unreadable file beside it.
TEST_F (SharedDataTest, SettingsAreReadOnceAndCorruptOnesKeptAside)
{
    juce::ValueTree stored ("anything");
    stored.setProperty ("level", 3, nullptr);
    stored.appendChild (juce::ValueTree ("child"), nullptr);
    writeBytes (MySharedData::getSettingsFile ("Compressor"), streamOf (stored));
    writeBytes (MySharedData::getSettingsFile ("Broken"), juce::MemoryBlock ("\x01\x02\x03", 3));

    SharedData data;
    auto settings = data->getSettingsFor ("Compressor");
    // The file holds a tree of type "anything"; the returned one takes the settings' name as its
    // type and keeps the stored properties and children.
    EXPECT_EQ (settings.getType().toString(), "Compressor");
    EXPECT_EQ ((int) settings.getProperty ("level"), 3);
    EXPECT_EQ (settings.getNumChildren(), 1);

    // Later changes on disk are not read again: the tree is the process's.
    MySharedData::getSettingsFile ("Compressor").deleteFile();
    EXPECT_EQ ((int) data->getSettingsFor ("Compressor").getProperty ("level"), 3);

    const auto broken = data->getSettingsFor ("Broken");
    EXPECT_EQ (broken.getNumProperties(), 0);
    EXPECT_TRUE (userSettingsFolder.getChildFile ("Broken.settings.corrupt").existsAsFile());

    settings.setProperty ("level", 9, nullptr);
    // The file was deleted above, so this save has to make it again from the tree in memory.
    ASSERT_TRUE (data->saveSettingsFor ("Compressor"));
    juce::MemoryBlock bytes;
    MySharedData::getSettingsFile ("Compressor").loadFileAsData (bytes);
    EXPECT_EQ ((int) juce::ValueTree::readFromData (bytes.getData(), bytes.getSize()).getProperty ("level"), 9);

    // A hostile name cannot reach outside the settings folder.
    EXPECT_TRUE (MySharedData::getSettingsFile ("../../evil").isAChildOf (userSettingsFolder));
}

// Two programs (a host and the stand-alone, say) keep the same settings file. Each one's user changes
// reach the file, and neither program's save takes back what the other's user changed meanwhile.
TEST_F (SharedDataTest, ProgramsSharingASettingsFileKeepEachOthersChanges)
{
    juce::ValueTree stored ("Compressor");
    stored.setProperty ("level", 3, nullptr);
    stored.setProperty ("colour", "red", nullptr);
    stored.appendChild (juce::ValueTree ("pads").setProperty ("a", 1, nullptr), nullptr);
    const auto file = MySharedData::getSettingsFile ("Compressor");
    writeBytes (file, streamOf (stored));
    // Reads the file afresh on each call, so every check sees what the latest save left there and
    // not either program's tree.
    const auto onDisk = [&] {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    };

    SharedData data;
    // Made directly and not through the shared pointer, this is a second object with trees of its
    // own, as another process would have.
    MySharedData other;
    // Both trees are read before either program saves, so both start from level 3 and colour red.
    // A save can tell its own user's changes from that starting point.
    auto mine = data->getSettingsFor ("Compressor");
    auto theirs = other.getSettingsFor ("Compressor");

    theirs.setProperty ("colour", "blue", nullptr);
    ASSERT_TRUE (other.saveSettingsFor ("Compressor"));
    mine.setProperty ("level", 9, nullptr);
    mine.getChildWithName ("pads").setProperty ("b", 2, nullptr);
    // This program still holds the red it read, but its user did not touch the colour, so the blue
    // on disk stands. The level, changed here from 3 to 9, is written. The new property in "pads"
    // shows that the merge goes down into children.
    ASSERT_TRUE (data->saveSettingsFor ("Compressor"));
    EXPECT_EQ ((int) onDisk()["level"], 9);
    EXPECT_EQ (onDisk()["colour"].toString(), "blue");
    EXPECT_EQ ((int) onDisk().getChildWithName ("pads")["b"], 2);

    // Closed without a change, the other program leaves the file as it is.
    ASSERT_TRUE (other.saveSettingsFor ("Compressor"));
    EXPECT_EQ ((int) onDisk()["level"], 9);

    // Its user's later change of the level reaches the file, beside this user's.
    theirs.setProperty ("level", 4, nullptr);
    theirs.removeProperty ("colour", nullptr);
    ASSERT_TRUE (other.saveSettingsFor ("Compressor"));
    // Nothing was changed here since the last save, so this save must neither put its level 9 back
    // over the other's 4 nor bring back the colour that the other program removed.
    ASSERT_TRUE (data->saveSettingsFor ("Compressor"));
    const auto last = onDisk();
    EXPECT_EQ ((int) last["level"], 4);
    EXPECT_FALSE (last.hasProperty ("colour"));
    EXPECT_EQ ((int) last.getChildWithName ("pads")["a"], 1);
    EXPECT_EQ ((int) last.getChildWithName ("pads")["b"], 2);
    EXPECT_TRUE (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*temp*").isEmpty());
}

// Two programs change entries of one list in a settings file at once: entries are matched by what
// identifies them ("id", else "name"; their place only among entries with neither), so one program's
// removal or insertion never moves the other's edit onto another entry or brings back a copy.
TEST_F (SharedDataTest, ProgramsSharingASettingsFileMatchEntriesByWhatIdentifiesThem)
{
    using Edit = std::function<void (juce::ValueTree&)>;
    // Builds one list entry: the identifying property, "id" or "name", and a value to edit.
    // setProperty returns the tree, which allows the chaining.
    const auto entry = [] (const char* key, const juce::var& identity, const juce::String& value) {
        return juce::ValueTree ("map").setProperty (key, identity, nullptr).setProperty ("value", value, nullptr);
    };
    // These three helpers return functions, so the table below can hold the edits as data and each
    // round can apply them to freshly read trees. The index is the place in the list before that
    // program's edit.
    const auto edit = [] (int index, const char* value) -> Edit { return [=] (juce::ValueTree& t) { t.getChild (index).setProperty ("value", value, nullptr); }; };
    const auto removal = [] (int index) -> Edit { return [=] (juce::ValueTree& t) { t.removeChild (index, nullptr); }; };
    const auto insertion = [entry] (int index, int id) -> Edit {
        return [=] (juce::ValueTree& t) { t.addChild (entry ("id", id, "new"), index, nullptr); };
    };

    struct Case
    {
        const char* name;
        const char* key; // what identifies the entries
        Edit theirs, mine;
        const char* expected;
    };
    const Case cases[] = {
        {"they remove the first, I edit the second", "id", removal (0), edit (1, "mine"), "2=mine 3=c"},
        {"they insert at the front, I edit the second", "id", insertion (0, 9), edit (1, "mine"), "9=new 1=a 2=mine 3=c"},
        {"they edit the third, I remove the second", "id", edit (2, "theirs"), removal (1), "1=a 3=theirs"},
        {"both remove the second", "id", removal (1), removal (1), "1=a 3=c"},
        {"both add an entry", "id", insertion (3, 8), insertion (3, 9), "1=a 2=b 3=c 9=new 8=new"},
        {"by name: they remove the first, I edit the second", "name", removal (0), edit (1, "mine"), "2=mine 3=c"},
    };

    SharedData data;
    MySharedData other;
    int round = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each round needs a new name because settings are read from disk once per object: a name
        // used before would return the last round's tree instead of the file written here.
        const auto name = "Mapper" + juce::String (++round);
        juce::ValueTree stored (name);
        stored.appendChild (entry (c.key, 1, "a"), nullptr);
        stored.appendChild (entry (c.key, 2, "b"), nullptr);
        stored.appendChild (entry (c.key, 3, "c"), nullptr);
        const auto file = MySharedData::getSettingsFile (name);
        writeBytes (file, streamOf (stored));

        // Both lists are read before either edit, so the second save meets a file that has changed
        // since its own reading.
        auto mine = data->getSettingsFor (name);
        auto theirs = other.getSettingsFor (name);
        c.theirs (theirs);
        ASSERT_TRUE (other.saveSettingsFor (name));
        c.mine (mine);
        ASSERT_TRUE (data->saveSettingsFor (name));

        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        juce::StringArray found;
        // Writes the entries in file order as identity=value, so one string comparison covers
        // order, values, missing entries and duplicates.
        for (const auto& child : juce::ValueTree::readFromData (bytes.getData(), bytes.getSize()))
            found.add (child[child.hasProperty ("id") ? "id" : "name"].toString() + "=" + child["value"].toString());
        EXPECT_EQ (found.joinIntoString (" "), c.expected);
    }
}

TEST_F (SharedDataTest, ServiceUpdatesReplacePropertiesAndAppendChildren)
{
    SharedData data;
    juce::ValueTree reply ("reply");
    reply.setProperty ("id", 12, nullptr);
    reply.setProperty ("balance", 30.5, nullptr);
    reply.appendChild (juce::ValueTree ("purchase"), nullptr);

    data->update_VM_UserData (reply);
    // The same reply is applied twice on purpose: its properties overwrite the old ones, while its
    // child is added again, which gives the two purchases counted below.
    data->update_VM_UserData (reply);

    EXPECT_EQ (data->getUserId(), 12);
    EXPECT_EQ (data->getUserBalance(), 30.5f);
    int purchases = 0;
    // Counted by type, since the user tree also holds children that did not come from the reply,
    // such as the product node.
    for (const auto& child : data->getUserData())
        purchases += child.hasType ("purchase") ? 1 : 0;
    EXPECT_EQ (purchases, 2);
    // A ValueTree node has one parent at a time, so the child has to be copied into the user data.
    // If it were moved, the reply would be left empty and the second update would have no purchase
    // to add.
    EXPECT_EQ (reply.getNumChildren(), 1);
}

TEST_F (SharedDataTest, AdministratorsAreRecognisedByTheirAddress)
{
    SharedData data;
    for (const char* email : {"Dev.Quintar@example.com", "ADMIN@quintara.io", "x-admin@quintara.io"})
    {
        // The address is set straight on the live tree with no save between, so the answer must
        // follow the current property and not a value worked out at start-up.
        data->getUserData().setProperty ("email", email, nullptr);
        EXPECT_TRUE (data->isUserAdmin()) << email;
    }

    data->getUserData().setProperty ("email", "dev@quintar.com", nullptr);
    EXPECT_FALSE (data->isUserAdmin());
}

TEST_F (SharedDataTest, MeasureLengthFollowsRateTempoAndMeter)
{
    struct Case
    {
        double sampleRate, bpm;
        int numerator, expected;
    };
    // The length is rate x 60 / tempo x beats: at 48000 Hz and 120 bpm a beat is 24000 samples, so
    // 3 beats give 72000. The beats are held between 2 and 20, so a numerator of 1 gives 48000 and
    // one of 32 gives 480000. A rate of 0 gives 44100 whatever the meter would ask for, and a
    // tempo of 0 gives the length for 120 bpm, 96000. None of the results is zero, even for zero
    // input.
    const Case cases[] = {{48000.0, 120.0, 3, 72000}, {48000.0, 120.0, 1, 48000}, {48000.0, 120.0, 32, 480000},
                          {44100.0, 60.0, 4, 176400}, {0.0, 120.0, 4, 44100},     {48000.0, 0.0, 4, 96000}};

    CustomPlayHead playHead;
    HostPlayHeadStub host;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        host.position = HostPlayHeadStub::at (0.0, c.bpm, c.numerator);
        playHead.updateFromDAW (&host);
        EXPECT_EQ (MySharedData::getMeasureLengthSamples (playHead, c.sampleRate), c.expected);
    }

    SharedData data;
    data->setAudioSetup (48000.0, 512);
    EXPECT_EQ (data->getBlockSize(), 512);
}

TEST_F (SharedDataTest, RecentMidiRingKeepsTheLastTwentyMessages)
{
    RecentMidi ring;
    const auto initial = ring.getRecentMidi();
    ASSERT_EQ (initial.size(), 20);
    // A new ring is already full of placeholder notes, so a reader always gets twenty valid
    // messages and needs no case for an empty or part-filled ring.
    for (const auto& message : initial)
    {
        EXPECT_TRUE (message.isNoteOn());
        EXPECT_EQ (message.getChannel(), 1);
        EXPECT_EQ (message.getNoteNumber(), 1);
        EXPECT_EQ (message.getVelocity(), 127);
    }
    EXPECT_EQ (ring.getRecentMidiIndex(), 0);

    for (int i = 0; i < 25; ++i)
        ring.addRecentMidi (juce::MidiMessage::controllerEvent (2, 7, i));

    // Long system-exclusive messages are not kept (they would need memory on the audio thread).
    const juce::uint8 sysex[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ring.addRecentMidi (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)));

    // The index is the slot to be written next: 25 messages modulo 20 slots is 5. Values 20 to 24
    // have overwritten slots 0 to 4, and slots 5 to 19 still hold 5 to 19, so the list comes in
    // slot order with the oldest message at the index. Had the system-exclusive message been kept,
    // the index would be 6 and slot 5 would no longer hold value 5.
    EXPECT_EQ (ring.getRecentMidiIndex(), 5);
    const auto kept = ring.getRecentMidi();
    EXPECT_EQ (kept[0].getControllerValue(), 20);
    EXPECT_EQ (kept[4].getControllerValue(), 24);
    EXPECT_EQ (kept[5].getControllerValue(), 5);
    EXPECT_EQ (kept[19].getControllerValue(), 19);
    EXPECT_EQ (kept[0].getChannel(), 2);
}

TEST_F (SharedDataTest, InstallersAreUnpackedOnceAndNeverOutsideTheUserFolder)
{
    userRootFolder.createDirectory();
    auto makeZip = [] (const juce::File& file, const juce::String& entry, const juce::String& content)
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), 0,
                          entry, juce::Time::getCurrentTime());
        juce::FileOutputStream out (file);
        builder.writeToStream (out, nullptr);
    };

    makeZip (userRootFolder.getChildFile ("pack.zip"), "Presets/Quintara Synth/Pack/one.fx", "one");
    // The entry's path climbs out of the folder the archive is unpacked in, so the archive must be
    // refused and renamed, with nothing written beside the user's folder.
    makeZip (userRootFolder.getChildFile ("evil.zip"), "../escaped.txt", "escaped");
    // This is no archive at all, which may just mean that a download has not finished. It stays
    // under its own name, unlike the refused one.
    userRootFolder.getChildFile ("partial.zip").replaceWithText ("still downloading");
    userUpdatesFolder.createDirectory();
    userUpdatesFolder.getChildFile ("old-installer.pkg").replaceWithText ("old");

    const auto unpacked = userPresetsFolder.getChildFile ("Quintara Synth/Pack/one.fx");
    {
        SharedData data;
        // The installers are handled on another thread, so the files can be checked only after
        // this wait returns true; the argument is the longest wait in milliseconds.
        ASSERT_TRUE (data->waitForInstallerCheck (20000));
        EXPECT_EQ (unpacked.loadFileAsString(), "one");
        EXPECT_FALSE (userRootFolder.getChildFile ("pack.zip").exists());
        EXPECT_TRUE (userRootFolder.getChildFile ("Installed/pack.zip").existsAsFile());

        EXPECT_FALSE (userRootFolder->getParentDirectory().getChildFile ("escaped.txt").exists());
        EXPECT_FALSE (userRootFolder.getChildFile ("evil.zip").exists());
        EXPECT_TRUE (userRootFolder.getChildFile ("evil.zip.refused").existsAsFile());

        EXPECT_TRUE (userRootFolder.getChildFile ("partial.zip").existsAsFile()); // retried next start
        EXPECT_EQ (userUpdatesFolder->getNumberOfChildFiles (juce::File::findFiles), 0);
    }

    // The user edits the preset; the next start must not overwrite it.
    unpacked.replaceWithText ("edited");
    // The first handle ended with the block above, so this is a real second start. The archive now
    // lies in Installed, no longer where a start looks for work, and so the edit survives.
    SharedData data;
    ASSERT_TRUE (data->waitForInstallerCheck (20000));
    EXPECT_EQ (unpacked.loadFileAsString(), "edited");
}

// An installer at start-up goes through the same checked install as a pack from the store: it never
// writes over a file the user has (its differing preset goes beside the user's as "Good (2).fx"), and
// one with a damaged entry installs nothing at all and is set aside.
TEST_F (SharedDataTest, InstallersNeverWriteOverTheUsersFiles)
{
    userRootFolder.createDirectory();
    const auto preset = [] (const juce::String& name, const juce::String& state) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"" + name + "\" preset_name=\"" + name + "\" state=\"" + state + "\"/>\n";
    };
    const auto folder = userPresetsFolder.getChildFile ("Quintara Synth/Pack");
    folder.createDirectory();
    const auto mine = preset ("Good", "01 02");
    folder.getChildFile ("Good.fx").replaceWithData (mine.toRawUTF8(), mine.getNumBytesAsUTF8());
    const juce::String sample ("RIFF-mine");
    userDownloadsFolder->createDirectory();
    userDownloadsFolder.getChildFile ("Hall.wav").replaceWithText (sample);

    const auto good = zipOf ({{"Presets/Quintara Synth/Pack/Good.fx", preset ("Good", "03 04")},
                              {"Downloads/Hall.wav", "RIFF-theirs"}});
    writeBytes (userRootFolder.getChildFile ("good.zip"), good);
    // The whole entry comes first and the damaged one second. An install that wrote entries as it
    // went would leave Other.fx behind before it met the damage.
    auto damaged = zipOf ({{"Presets/Quintara Synth/Pack/Other.fx", preset ("Other", "05")},
                           {"Presets/Quintara Synth/Pack/Good.fx", preset ("Good", "06 07 08 09")}});
    const auto* bytes = static_cast<char*> (damaged.getData());
    const std::string spot ("06 07");
    const auto* at = std::search (bytes, bytes + damaged.getSize(), spot.begin(), spot.end());
    ASSERT_NE (at, bytes + damaged.getSize());
    // Turns "06 07" into "76 07" within the stored text. The length and all offsets stay right, so
    // the archive still opens and the entry's checksum is what gives the damage away. The write
    // goes through the block's own pointer because the search ran over const bytes.
    static_cast<char*> (damaged.getData())[at - bytes] = '7';
    writeBytes (userRootFolder.getChildFile ("damaged.zip"), damaged);

    SharedData data;
    ASSERT_TRUE (data->waitForInstallerCheck (20000));
    EXPECT_EQ (folder.getChildFile ("Good.fx").loadFileAsString(), mine);
    EXPECT_TRUE (folder.getChildFile ("Good (2).fx").loadFileAsString().contains ("state=\"03 04\""));
    EXPECT_EQ (userDownloadsFolder.getChildFile ("Hall.wav").loadFileAsString(), sample);
    EXPECT_EQ (userDownloadsFolder.getChildFile ("Hall (2).wav").loadFileAsString(), "RIFF-theirs");
    EXPECT_TRUE (userRootFolder.getChildFile ("Installed/good.zip").existsAsFile());

    EXPECT_FALSE (folder.getChildFile ("Other.fx").exists());
    // The two are the user's Good.fx and the good archive's Good (2).fx, so the damaged archive
    // has added nothing, not even a third Good.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_TRUE (userRootFolder.getChildFile ("damaged.zip.refused").existsAsFile());
    EXPECT_TRUE (userRootFolder->findChildFiles (juce::File::findDirectories, false, ".install-*").isEmpty());
}

// The crafted installers of the fuzz corpus, each at fault itself (a name or path no disk takes, a file and
// a folder of one name, eight entries that would fill 4 GB, 20,000 entries with a file where another has a
// folder), are refused at the first start and set aside: no later start tries them again, and nothing of
// them is written. One held up by the user's own file in its way is kept, and installs at the first start
// after that file has gone.
TEST_F (SharedDataTest, InstallersAtFaultThemselvesAreSetAsideAndNeverTriedAgain)
{
    userRootFolder.createDirectory();
    const auto corpus = juce::File (QUINTARA_TEST_SUPPORT_DIR).getSiblingFile ("fuzz_corpus").getChildFile ("pack");
    const juce::StringArray crafted{"long-file-name.zip", "long-folder-name.zip", "long-path.zip", "file-and-folder.zip",
                                    "eight-huge-entries.zip"};
    for (const auto& name : crafted)
        ASSERT_TRUE (corpus.getChildFile (name).copyFileTo (userRootFolder.getChildFile (name))) << name;

    std::vector<std::pair<juce::String, juce::String>> many;
    for (int i = 0; i < 20000; ++i)
        many.emplace_back ("Presets/Many/" + juce::String (i) + ".fx", "<Preset/>");
    // The loop has made 7.fx a file and this entry needs it as a folder. The clash comes with the
    // last of 20,001 entries, so the whole list has to be checked before anything is written.
    many.emplace_back ("Presets/Many/7.fx/inside.fx", "<Preset/>");
    writeBytes (userRootFolder.getChildFile ("many-entries.zip"), zipOf (many));
    writeBytes (userRootFolder.getChildFile ("blocked.zip"), zipOf ({{"Presets/Quintara Synth/Blocked/Three.fx", "<Preset/>"}}));
    const auto blocking = userPresetsFolder.getChildFile ("Quintara Synth/Blocked");
    blocking.getParentDirectory().createDirectory();
    // A plain file now has the name of the folder that blocked.zip needs. The archive itself is in
    // order, which is why it is kept and not refused.
    blocking.replaceWithText ("my notes");

    const auto presetFiles = [] {
        return userPresetsFolder->findChildFiles (juce::File::findFilesAndDirectories, true, "*").size();
    };
    // Taken after the blocking file is in place and counting folders as well as files, so an equal
    // number later means that not even an empty folder was left behind.
    const auto before = presetFiles();
    {
        SharedData data;
        ASSERT_TRUE (data->waitForInstallerCheck (60000));
    }
    auto refused = crafted;
    refused.add ("many-entries.zip");
    for (const auto& name : refused)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (userRootFolder.getChildFile (name).exists());
        EXPECT_TRUE (userRootFolder.getChildFile (name + ".refused").existsAsFile());
    }
    EXPECT_TRUE (userRootFolder.getChildFile ("blocked.zip").existsAsFile());
    EXPECT_EQ (presetFiles(), before);
    EXPECT_FALSE (userRootFolder.getChildFile ("Installed").exists());

    // The next start looks at none of the refused ones: only the archive kept for this machine's sake.
    blocking.deleteFile();
    // Counted between the two starts: the same number after the second shows that no further
    // archive was refused, the once blocked one included.
    const auto setAside = userRootFolder->findChildFiles (juce::File::findFiles, false, "*.refused").size();
    {
        SharedData data;
        ASSERT_TRUE (data->waitForInstallerCheck (60000));
    }
    EXPECT_TRUE (userPresetsFolder.getChildFile ("Quintara Synth/Blocked/Three.fx").existsAsFile());
    EXPECT_TRUE (userRootFolder.getChildFile ("Installed/blocked.zip").existsAsFile());
    EXPECT_EQ (userRootFolder->findChildFiles (juce::File::findFiles, false, "*.refused").size(), setAside);
    // A start that picked up a refused archive again would refuse it again and add the ending a
    // second time.
    EXPECT_EQ (userRootFolder->findChildFiles (juce::File::findFiles, false, "*.refused.refused").size(), 0);
    EXPECT_FALSE (userPresetsFolder.getChildFile ("Many").exists());
}

// Start-up never installs inside a host's scan or first instance: while another process installs into
// the same root (it holds the root's lock), the shared data is made and goes at once, its installer left
// as it was; the next start, the other install over, installs it.
TEST_F (SharedDataTest, StartUpInstallsOnAThreadOfItsOwnThatItsEndStops)
{
    userRootFolder.createDirectory();
    const juce::String text ("one");
    juce::ZipFile::Builder builder;
    builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 0,
                      "Presets/Quintara Synth/Pack/one.fx", juce::Time::getCurrentTime());
    {
        juce::FileOutputStream out (userRootFolder.getChildFile ("pack.zip"));
        builder.writeToStream (out, nullptr);
    }
    const auto unpacked = userPresetsFolder.getChildFile ("Quintara Synth/Pack/one.fx");

    // The lock is taken on the root folder itself. A flock belongs to the open file description,
    // so one held through this separate open shuts out the installer thread just as another
    // process would, although both are in this process.
    const int otherInstall = ::open (userRootFolder->getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (otherInstall, 0);
    ASSERT_EQ (::flock (otherInstall, LOCK_EX), 0);
    {
        SharedData data;
        // With the lock held elsewhere the check cannot finish, so the wait gives up after 300 ms.
        // The block then ends with the lock still held: if the object's end waited for the install
        // instead of stopping it, the test would hang here.
        EXPECT_FALSE (data->waitForInstallerCheck (300));
        EXPECT_FALSE (unpacked.exists());
    }
    EXPECT_TRUE (userRootFolder.getChildFile ("pack.zip").existsAsFile());
    ::close (otherInstall);

    // Closing the descriptor has released the lock, so this start can install the archive that the
    // first one left in place.
    SharedData data;
    ASSERT_TRUE (data->waitForInstallerCheck (20000));
    EXPECT_EQ (unpacked.loadFileAsString(), text);
}

// A host scanning plug-ins makes an instance and lets it go at once, while a large installer waits in the
// user's folder: the instance is made before the installer is half in, and its end stops the install under
// way within a file, leaving nothing of it; the next start installs it whole.
TEST_F (SharedDataTest, AHostsScanNeverWaitsForAnInstallerAtStartUp)
{
    userRootFolder.createDirectory();
    juce::ZipFile::Builder builder;
    const juce::String text ("<Preset/>");
    constexpr int presets = 20000;
    for (int i = 0; i < presets; ++i)
        builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 0,
                          "Presets/Quintara Synth/Many/" + juce::String (i) + ".fx", juce::Time::getCurrentTime());
    {
        juce::FileOutputStream out (userRootFolder.getChildFile ("many.zip"));
        builder.writeToStream (out, nullptr);
    }
    const auto many = userPresetsFolder.getChildFile ("Quintara Synth/Many");
    // Counts the files in the hidden .install-* folders, where an archive is unpacked before
    // anything reaches the presets folder. The tests below use it to see how far an install has
    // come.
    const auto unpackedAside = [] {
        int files = 0;
        for (const auto& folder : userRootFolder->findChildFiles (juce::File::findDirectories, false, ".install-*"))
            files += folder.getNumberOfChildFiles (juce::File::findFiles);
        return files;
    };

    {
        SharedData data;
        // Measured straight after the handle is made: fewer than 10,000 of the 20,000 files may be
        // there, otherwise the constructor has waited for much of the install.
        EXPECT_LT (unpackedAside(), presets / 2);
        EXPECT_FALSE (many.exists());
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        // Waits until at least 100 files are unpacked, so that the end of the block interrupts an
        // install truly under way and not one that has yet to begin. The time limit keeps a
        // stalled install from blocking the test.
        while (unpackedAside() < 100 && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);
        ASSERT_GE (unpackedAside(), 100);
    }
    // The presets folder has seen nothing of the stopped install, the unpacking folder has gone,
    // and the archive keeps its name, so the next start can begin again from nothing.
    EXPECT_FALSE (many.exists());
    EXPECT_EQ (unpackedAside(), 0);
    EXPECT_TRUE (userRootFolder.getChildFile ("many.zip").existsAsFile());

    SharedData data;
    ASSERT_TRUE (data->waitForInstallerCheck (60000));
    EXPECT_EQ (many.getNumberOfChildFiles (juce::File::findFiles), presets);
    EXPECT_TRUE (userRootFolder.getChildFile ("Installed/many.zip").existsAsFile());
}

TEST_F (SharedDataTest, CommandsManagePluginsAndDownloadPlugins)
{
    SharedData data;

    juce::Array<juce::CommandID> commands;
    data->getAllCommands (commands);
    // Array equality includes the order, so the commands must be listed as 204, then 208.
    EXPECT_EQ (commands, juce::Array<juce::CommandID> ({204, 208}));

    juce::ApplicationCommandInfo manage (0), download (0), unknown (300);
    data->getCommandInfo (204, manage);
    data->getCommandInfo (208, download);
    unknown.shortName = "untouched";
    // An ID the object does not know must leave the info as it was; the text set beforehand would
    // show any write.
    data->getCommandInfo (300, unknown);
    EXPECT_EQ (manage.shortName, "Manage Plugins");
    EXPECT_EQ (manage.description, "Manage the plugin list");
    EXPECT_EQ (manage.categoryName, "General");
    EXPECT_EQ (download.shortName, "Download Plugins");
    EXPECT_TRUE (download.description.isEmpty());
    EXPECT_EQ (unknown.shortName, "untouched");

    // The shared object is itself the target the command manager finds, so a command reaches it
    // without a component having to pass it on.
    EXPECT_EQ (data->getCommandManager().getFirstCommandTarget (204), &data.get());
    EXPECT_NE (data->getCommandManager().getCommandForID (204), nullptr);

    // False tells the command manager that this target did not handle the command.
    EXPECT_FALSE (data->perform (juce::ApplicationCommandTarget::InvocationInfo (300)));
}

TEST_F (SharedDataTest, StartsWithoutAnAudioDevice)
{
    SharedData data;
    data->setAudioSetup (48000.0, 256);

    auto* manager = data->getDeviceManager();
    EXPECT_EQ (manager, data->getDeviceManager());

    data->initAudioDevice (-1, -1);
    // Whether a device opens depends on the machine, so both outcomes are accepted. Without one,
    // the rate and block size set by hand must outlive the attempt; with one, the rate just has to
    // be usable.
    if (manager->getCurrentAudioDevice() == nullptr)
    {
        EXPECT_EQ (data->getSampleRate(), 48000.0);
        EXPECT_EQ (data->getBlockSize(), 256);

        // A change message while no device runs (rate 0) takes nothing over.
        data->changeListenerCallback (manager);
        // With no device the two getters differ: getAudioSetup gives 44100 while getSampleRate
        // keeps the 48000 set above, so one cannot stand in for the other.
        EXPECT_EQ (data->getAudioSetup().sampleRate, 44100.0);
        EXPECT_EQ (data->getSampleRate(), 48000.0);
    }
    else
    {
        EXPECT_GT (data->getSampleRate(), 0.0);
    }
}
