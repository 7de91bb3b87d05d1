// Installing a downloaded ".zip" pack of presets: whole or not at all, never over a user's file, the
// same pack twice changes nothing, and the window goes on while it unpacks.

#include "PresetTestFixture.h"
#include "content/BackgroundCall.h"
#include "shared/ZipCheck.h"
#include "web/StoreTestFixture.h"

#include <map>
#include <string>

using namespace quintara::test;

namespace
{
/** A zip archive written byte by byte (entries stored as they are), so that a test can give an entry
    any name, even bytes that are no text, and spoil an entry after its checksum was taken. */
juce::MemoryBlock rawZip (const std::vector<std::pair<std::string, std::string>>& entries)
{
    juce::MemoryOutputStream out, directory;
    const auto header = [] (juce::MemoryOutputStream& s, juce::uint32 crc, size_t size, const std::string& name) {
        s.writeShort (20);             // version needed
        s.writeShort (0x0800);         // names are UTF-8 (whatever they hold)
        s.writeShort (0);              // stored
        s.writeShort (0);              // time
        s.writeShort ((short) 0x5021); // date
        s.writeInt ((int) crc);
        s.writeInt ((int) size);
        s.writeInt ((int) size);
        s.writeShort ((short) name.size());
        s.writeShort (0);
    };
    for (const auto& [name, data] : entries)
    {
        const auto offset = out.getPosition();
        const auto crc = ZipCheck::crc32 (data.data(), data.size());
        out.writeInt (0x04034b50);
        header (out, crc, data.size(), name);
        out.write (name.data(), name.size());
        out.write (data.data(), data.size());

        directory.writeInt (0x02014b50);
        directory.writeShort (20); // made by
        header (directory, crc, data.size(), name);
        directory.writeShort (0); // comment
        directory.writeShort (0); // disk
        directory.writeShort (0); // internal attributes
        directory.writeInt (0);   // external attributes
        directory.writeInt ((int) offset);
        directory.write (name.data(), name.size());
    }
    const auto start = out.getPosition();
    out << directory.getMemoryBlock();
    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) entries.size());
    out.writeShort ((short) entries.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt ((int) start);
    out.writeShort (0);
    return out.getMemoryBlock();
}

std::string preset (const juce::String& name, const juce::String& state)
{
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"" + name + "\" preset_name=\"" + name
            + "\" state=\"" + state + "\"/>\n")
        .toStdString();
}

void put (const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (text.data(), text.size());
}

/** Every file below a folder with its content, by path relative to it (hidden ones too). */
std::map<juce::String, juce::MemoryBlock> filesBelow (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        juce::MemoryBlock content;
        entry.getFile().loadFileAsData (content);
        files[entry.getFile().getRelativePathFrom (folder)] = content;
    }
    return files;
}

class PackInstallTest : public ContentTest
{
protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        userDownloadsFolder->deleteRecursively();
        clearPopUps();
        library = std::make_unique<LibraryManager>();
        ASSERT_TRUE (library->waitUntilLoaded (5000));
        ASSERT_TRUE (library->waitForScan (10000));
    }

    void TearDown() override
    {
        if (library != nullptr)
            library->waitForInstalls (20000);
        library.reset();
        BackgroundCall::waitForAllCalls (20000);
        ContentTest::TearDown();
    }

    /** Serves an archive from the stand-in and has the library download it, as a pack from the news is. */
    juce::File deliver (const juce::MemoryBlock& archive)
    {
        const auto path = "packs/Pack" + juce::String (++delivered) + ".zip";
        service->serveFile (path, archive);
        library->downloadFile (juce::URL (service->baseAddress() + path));
        EXPECT_TRUE (service->waitForRequests (path, 1));
        return getLocalFileForDownload (juce::URL (service->baseAddress() + path));
    }

    /** Delivers an archive and waits for what the user is told. */
    juce::String install (const juce::MemoryBlock& archive)
    {
        clearPopUps();
        const auto file = deliver (archive);
        juce::StringArray shown;
        runMessageLoopUntil ([&] { return ! (shown = shownPopUps()).isEmpty(); }, 20000);
        EXPECT_TRUE (library->waitForInstalls (20000));
        EXPECT_FALSE (file.exists());
        return shown.joinIntoString ("|");
    }

    /** An archive as a file of its own. */
    static juce::File archiveFile (const juce::MemoryBlock& archive)
    {
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("pack-under-test.zip");
        file.replaceWithData (archive.getData(), archive.getSize());
        return file;
    }

    /** The files a pack may touch (presets and downloads, less the delivered archives), and a check that
        nothing was left unpacked aside. */
    static std::map<juce::String, juce::MemoryBlock> userFiles()
    {
        EXPECT_TRUE (userRootFolder.get().findChildFiles (juce::File::findDirectories, false, ".install-*").isEmpty());
        userDownloadsFolder.getChildFile ("packs").deleteRecursively();
        auto files = filesBelow (userPresetsFolder.get());
        for (auto& [path, content] : filesBelow (userDownloadsFolder.get()))
            files["Downloads/" + path] = content;
        return files;
    }

    static juce::File packFolder() { return userPresetsFolder.getChildFile ("Quintara Synth/Deep Pads"); }

    std::unique_ptr<LibraryManager> library;
    int delivered = 0;
};
} // namespace

// A pack that fails anywhere (a file it cannot put in place after others went in, an entry whose bytes are
// not those its checksum was taken of, an entry name that is no text) installs nothing: every file the user
// had is as it was, none of the pack's is left, nothing is left unpacked aside, and the user is told why.
TEST_F (PackInstallTest, APackThatFailsAnywhereInstallsNothing)
{
    const std::string pads = "Presets/Quintara Synth/Deep Pads/";
    const auto one = preset ("One", "01"), two = preset ("Two", "02");
    auto spoiled = rawZip ({{pads + "One.fx", one}, {pads + "Two.fx", two}});
    const auto secondData = 2 * 30 + 2 * (pads.size() + 6) + one.size(); // two local headers and names, then the first data
    static_cast<char*> (spoiled.getData())[secondData + 10] ^= 0x20;

    struct Case
    {
        const char* name;
        juce::MemoryBlock archive;
    };
    const std::vector<Case> cases{
        {"a file where the pack needs a folder",
         rawZip ({{pads + "One.fx", preset ("One", "01")},
                  {pads + "Two.fx", preset ("Two", "02")},
                  {"Presets/Quintara Synth/Blocked/Three.fx", preset ("Three", "03")}})},
        {"a damaged entry", spoiled},
        {"an entry name that is not UTF-8", rawZip ({{pads + "One.fx", preset ("One", "01")}, {"Presets/\xff\xfe/x.fx", preset ("x", "04")}})},
        {"two entries of one name", rawZip ({{pads + "One.fx", preset ("One", "01")}, {pads + "One.fx", preset ("One", "05")}})},
    };

    // The user's own files, one of them where the pack wants a folder.
    put (packFolder().getChildFile ("Mine.fx"), preset ("Mine", "aa"));
    put (userPresetsFolder.getChildFile ("Quintara Synth/Blocked"), "my notes");
    const auto before = userFiles();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = LibraryManager::installPresetArchive (archiveFile (c.archive));
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
        EXPECT_EQ (userFiles(), before);
    }

    // Downloaded from the news, a pack that breaks off half-way, or one whose archive is refused as it
    // arrives, says so, and why.
    const auto told = install (cases[0].archive);
    EXPECT_TRUE (told.startsWith ("Install Failed: a file where the pack needs a folder")) << told;
    EXPECT_EQ (userFiles(), before);
    const auto oddName = install (cases[2].archive);
    EXPECT_EQ (oddName, "Install Failed: a file name in the archive that is not text");
    EXPECT_EQ (userFiles(), before);
}

// The user already has a differing "Warm Pad" and an identical "Same": the pack's Warm Pad goes beside
// theirs. Installing the very same pack again finds each of its files in place and changes nothing.
TEST_F (PackInstallTest, InstallingThePackAgainChangesNothing)
{
    const std::string pads = "Presets/Quintara Synth/Deep Pads/";
    const auto pack = rawZip ({{pads + "Warm Pad.fx", preset ("Warm Pad", "09")},
                               {pads + "Same.fx", preset ("Same", "05")},
                               {pads + "Night.fx", preset ("Night", "06")},
                               {"Downloads/API/Media/1/clip.wav", "RIFF-ish"}});
    put (packFolder().getChildFile ("Warm Pad.fx"), preset ("Warm Pad", "03"));
    put (packFolder().getChildFile ("Same.fx"), preset ("Same", "05"));

    EXPECT_EQ (install (pack), "New Presets Installed");
    const auto once = userFiles();
    EXPECT_EQ (packFolder().getChildFile ("Warm Pad.fx").loadFileAsString(), juce::String (preset ("Warm Pad", "03")));
    EXPECT_TRUE (packFolder().getChildFile ("Warm Pad (2).fx").loadFileAsString().contains ("name=\"Warm Pad (2)\""));
    EXPECT_EQ (packFolder().findChildFiles (juce::File::findFiles, false).size(), 4);

    for (int again = 0; again < 2; ++again)
    {
        EXPECT_EQ (install (pack), "New Presets Installed");
        EXPECT_EQ (userFiles(), once);
    }
}

// The pack is unpacked on a worker: while every worker is busy the message thread has already gone on,
// and the library can go meanwhile without waiting; the pack still arrives whole and the user hears of it.
TEST_F (PackInstallTest, ThePackIsInstalledOffTheMessageThread)
{
    const auto pack = rawZip ({{"Presets/Quintara Synth/Deep Pads/Night.fx", preset ("Night", "06")}});

    for (const bool libraryGoes : {false, true})
    {
        SCOPED_TRACE (libraryGoes ? "library gone meanwhile" : "library stays");
        clearPopUps();
        packFolder().deleteRecursively();
        if (library == nullptr)
        {
            library = std::make_unique<LibraryManager>();
            ASSERT_TRUE (library->waitUntilLoaded (5000));
        }

        // Every worker of the process held until the test lets go.
        juce::WaitableEvent release (true);
        std::vector<std::unique_ptr<BackgroundCall>> blockers;
        for (int i = 0; i < 16; ++i)
        {
            blockers.push_back (std::make_unique<BackgroundCall>());
            blockers.back()->start ([&release] { release.wait (20000); return juce::var(); }, [] (juce::var) {});
        }

        const auto archive = deliver (pack);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! library->waitForInstalls (0); }, 10000)); // handed over
        EXPECT_FALSE (packFolder().getChildFile ("Night.fx").exists());
        EXPECT_TRUE (archive.existsAsFile());
        if (libraryGoes)
            library.reset(); // returns at once: it neither waits for the install nor stops it

        release.signal();
        ASSERT_TRUE (BackgroundCall::waitForAllCalls (20000));
        EXPECT_TRUE (packFolder().getChildFile ("Night.fx").existsAsFile());
        EXPECT_FALSE (archive.exists());
        EXPECT_TRUE (shownPopUps().contains ("New Presets Installed"));
    }
}
