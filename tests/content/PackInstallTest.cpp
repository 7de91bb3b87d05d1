// Installing a downloaded ".zip" pack of presets: whole or not at all, never over a user's file, the
// same pack twice changes nothing, and the window goes on while it unpacks.

#include "PresetTestFixture.h"
#include "content/BackgroundCall.h"
#include "support/AllocationCounter.h"
#include "support/CraftedZip.h"
#include "support/TestEnvironment.h"
#include "shared/MySharedData.h"
#include "shared/ZipCheck.h"
#include "web/StoreTestFixture.h"

#include <map>
#include <string>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quintara::test;

// A filesystem with neither no-replace renames nor hard links (as vfat or some network shares), played within this
// program: while it is switched on, both calls fail as such a filesystem fails them. One with hard links but no
// no-replace renames (older kernels, some network filesystems) likewise. And staging folders that lie on another
// filesystem than the folders their files go to, although the install found them on the same one (as a mount it
// cannot tell apart): every move out of one must copy.
namespace
{
std::atomic<bool> plainFilesystem{false};
std::atomic<bool> noNoReplaceRenames{false};
std::atomic<bool> stagingElsewhere{false};
std::atomic<int> refusedCalls{0};

/** Whether a path lies inside an install's staging folder (not a file of the install's beside others). */
bool isStaged (const char* path)
{
    const auto* at = std::strstr (path, "/.install-");
    return at != nullptr && std::strchr (at + 1, '/') != nullptr;
}

// A process that kills itself just before its nth call that changes a folder (a file or folder made by a
// rename or a link, or removed; a folder made): the child of the killed-install test dies there, between
// any two of the steps an install takes on disk, and not only where the install looks whether to stop.
std::atomic<int> callsBeforeKill{0}; // 0: never

void changingCall()
{
    if (callsBeforeKill.load() > 0 && callsBeforeKill.fetch_sub (1) == 1)
        ::kill (::getpid(), SIGKILL);
}

template <typename Function>
Function realCall (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" int rename (const char* from, const char* to) noexcept
{
    changingCall();
    static const auto real = realCall<int (*) (const char*, const char*)> ("rename");
    return real (from, to);
}

extern "C" int unlink (const char* path) noexcept
{
    changingCall();
    static const auto real = realCall<int (*) (const char*)> ("unlink");
    return real (path);
}

extern "C" int remove (const char* path) noexcept
{
    changingCall();
    static const auto real = realCall<int (*) (const char*)> ("remove");
    return real (path);
}

extern "C" int rmdir (const char* path) noexcept
{
    changingCall();
    static const auto real = realCall<int (*) (const char*)> ("rmdir");
    return real (path);
}

extern "C" int mkdir (const char* path, mode_t mode) noexcept
{
    changingCall();
    static const auto real = realCall<int (*) (const char*, mode_t)> ("mkdir");
    return real (path, mode);
}

extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    changingCall();
    if (stagingElsewhere.load() && isStaged (from))
    {
        errno = EXDEV;
        return -1;
    }
    if (plainFilesystem.load() || noNoReplaceRenames.load())
    {
        ++refusedCalls;
        errno = EINVAL;
        return -1;
    }
    static const auto real = realCall<int (*) (int, const char*, int, const char*, unsigned int)> ("renameat2");
    return real (fromFolder, from, toFolder, to, flags);
}

extern "C" int link (const char* from, const char* to) noexcept
{
    changingCall();
    if (stagingElsewhere.load() && isStaged (from))
    {
        errno = EXDEV;
        return -1;
    }
    if (plainFilesystem.load())
    {
        ++refusedCalls;
        errno = EPERM;
        return -1;
    }
    static const auto real = realCall<int (*) (const char*, const char*)> ("link");
    return real (from, to);
}

namespace
{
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

/** Folders of 200 characters, as many as make a path of at least length characters. */
std::string longPath (size_t length)
{
    std::string path;
    while (path.size() < length)
        path += (path.empty() ? "" : "/") + std::string (200, 'd');
    return path;
}

/** Eight entries, each said to unpack to 500 MB (within the limit of one entry): an archive of a few
    kilobytes that would fill 4 GB. */
juce::MemoryBlock eightHugeEntries()
{
    juce::MemoryOutputStream deflated;
    {
        juce::GZIPCompressorOutputStream zip (deflated, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
        const std::string block (4096, '\0');
        zip.write (block.data(), block.size());
    }
    const std::string bytes (static_cast<const char*> (deflated.getData()), deflated.getDataSize());
    std::vector<StoredEntry> entries;
    for (int i = 0; i < 8; ++i)
        entries.push_back ({"Downloads/API/Media/1/huge" + std::to_string (i) + ".wav", bytes, 0, 500u << 20, 8});
    return zipOf (entries);
}

/** Bytes this process has read from files so far. */
juce::int64 bytesRead()
{
    std::ifstream io ("/proc/self/io");
    for (std::string line; std::getline (io, line);)
        if (line.rfind ("rchar:", 0) == 0)
            return std::atoll (line.c_str() + 6);
    return -1;
}

/** The device a file lies on (a link followed), or 0. */
dev_t deviceOf (const juce::File& file)
{
    struct stat info{};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_dev : 0;
}

/** A folder on a filesystem apart from the test's home, for as long as this lives: in /dev/shm where that
    is a disk of its own, else on a small tmpfs mounted for the test (which takes root). folder is invalid
    when neither can be had. */
class OtherFilesystem
{
public:
    OtherFilesystem()
    {
        userRootFolder->createDirectory();
        const auto home = deviceOf (userRootFolder);
        const auto name = "quintara-presets-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        const juce::File shm ("/dev/shm");
        if (home != 0 && deviceOf (shm) != 0 && deviceOf (shm) != home && shm.getChildFile (name).createDirectory().wasOk())
        {
            folder = shm.getChildFile (name);
            return;
        }
        const auto point = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
        if (point.createDirectory().wasOk() && ::mount ("none", point.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64m") == 0)
        {
            mountPoint = point;
            folder = point.getChildFile ("presets");
            folder.createDirectory();
        }
        else
            point.deleteRecursively();
    }

    ~OtherFilesystem()
    {
        folder.deleteRecursively();
        if (mountPoint != juce::File())
        {
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
            mountPoint.deleteRecursively();
        }
    }

    juce::File folder;

private:
    juce::File mountPoint;
};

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
        const auto told = shown.joinIntoString ("|");
        if (! told.startsWith ("Install Failed"))
            EXPECT_FALSE (file.exists());
        lastArchive = file;
        return told;
    }

    /** An archive as a file of its own, in this process's home beside the user's folder: test programs
        running side by side never install each other's archives. */
    static juce::File archiveFile (const juce::MemoryBlock& archive)
    {
        const auto file = juce::File (juce::String (temporaryHome())).getChildFile ("pack-under-test.zip");
        file.replaceWithData (archive.getData(), archive.getSize());
        return file;
    }

    /** The files a pack may touch (presets and downloads, less the delivered archives), and a check that
        nothing was left unpacked aside. */
    static std::map<juce::String, juce::MemoryBlock> userFiles()
    {
        EXPECT_TRUE (stagingFolders().isEmpty());
        auto files = filesBelow (userPresetsFolder.get());
        for (auto& [path, content] : filesBelow (userDownloadsFolder.get()))
            if (! path.startsWith ("packs"))
                files["Downloads/" + path] = content;
        return files;
    }

    static juce::File packFolder() { return userPresetsFolder.getChildFile ("Quintara Synth/Deep Pads"); }

    /** The folders an install unpacks into: in the user root, or in a pack folder that lies on a disk
        of its own. */
    static juce::Array<juce::File> stagingFolders()
    {
        juce::Array<juce::File> found;
        for (const auto& place : {userRootFolder.get(), userPresetsFolder.get(), userDownloadsFolder.get()})
            found.addArray (place.findChildFiles (juce::File::findDirectories, false, ".install-*"));
        return found;
    }

    std::unique_ptr<LibraryManager> library;
    int delivered = 0;
    juce::File lastArchive; // the archive of the last install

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
        bool forTheArchive = true; // else for this machine: the same archive may install later
        const char* said = "";     // refused for this, before anything is unpacked
    };
    const std::vector<Case> cases{
        {"a file where the pack needs a folder",
         rawZip ({{pads + "One.fx", preset ("One", "01")},
                  {pads + "Two.fx", preset ("Two", "02")},
                  {"Presets/Quintara Synth/Blocked/Three.fx", preset ("Three", "03")}}),
         false},
        {"a damaged entry", spoiled},
        {"an entry name that is not UTF-8", rawZip ({{pads + "One.fx", preset ("One", "01")}, {"Presets/\xff\xfe/x.fx", preset ("x", "04")}})},
        {"two entries of one name", rawZip ({{pads + "One.fx", preset ("One", "01")}, {pads + "One.fx", preset ("One", "05")}})},
        {"one file under several spellings",
         rawZip ({{pads + "Alias.fx", preset ("Alias", "01")},
                  {"Presets/Quintara Synth//Deep Pads/Alias.fx", preset ("Alias", "02")},
                  {"Presets/Quintara Synth/./Deep Pads/Alias.fx", preset ("Alias", "03")}})},
        {"an entry said to unpack to more than any sample", deflatedZeros ("Downloads/API/Media/1/huge.wav", 1000, 600u << 20)},
        {"a preset said to be larger than any preset", deflatedZeros (pads + "Big.fx", 1000, 100u << 20)},
        {"an entry that inflates past what it said", deflatedZeros ("Downloads/API/Media/1/bomb.wav", 8u << 20, 4096)},
        {"a file name of 300 characters", rawZip ({{pads + std::string (297, 'n') + ".fx", preset ("Long", "06")}})},
        {"a folder name of 300 characters", rawZip ({{pads + std::string (300, 'f') + "/A.fx", preset ("A", "07")}})},
        {"a path of 5,000 characters", rawZip ({{pads + longPath (5000) + "/A.fx", preset ("A", "08")}})},
        {"a file and a folder of the same name",
         rawZip ({{pads + "Twin", "a file"}, {pads + "twin/Inside.fx", preset ("Inside", "09")}})},
        {"eight entries that come to 4 GB together", eightHugeEntries(), true, "more than any pack"},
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
        EXPECT_EQ (LibraryManager::failedForTheArchive (result), c.forTheArchive) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().contains (c.said)) << result.getErrorMessage();
        EXPECT_EQ (userFiles(), before);
    }

    // Downloaded from the news, a pack that breaks off half-way, or one whose archive is refused as it
    // arrives, says so, and why.
    const auto told = install (cases[0].archive);
    EXPECT_TRUE (told.startsWith ("Install Failed: a file where the pack needs a folder")) << told;
    EXPECT_EQ (userFiles(), before);
    EXPECT_TRUE (lastArchive.existsAsFile()); // kept, for the user to try again without a new download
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
                               {pads + "R&B \"Soul\".fx", preset ("R&amp;B", "0b")},
                               {"Downloads/API/Media/1/clip.wav", "RIFF-ish"}});
    put (packFolder().getChildFile ("Warm Pad.fx"), preset ("Warm Pad", "03"));
    put (packFolder().getChildFile ("Same.fx"), preset ("Same", "05"));
    put (packFolder().getChildFile ("R&B \"Soul\".fx"), preset ("R&amp;B", "0a"));

    EXPECT_EQ (install (pack), "New Presets Installed");
    const auto once = userFiles();
    EXPECT_EQ (packFolder().getChildFile ("Warm Pad.fx").loadFileAsString(), juce::String (preset ("Warm Pad", "03")));
    EXPECT_TRUE (packFolder().getChildFile ("Warm Pad (2).fx").loadFileAsString().contains ("name=\"Warm Pad (2)\""));
    EXPECT_TRUE (packFolder().getChildFile ("R&B \"Soul\" (2).fx").loadFileAsString().contains ("name=\"R&amp;B &quot;Soul&quot; (2)\""));
    EXPECT_EQ (packFolder().findChildFiles (juce::File::findFiles, false).size(), 6);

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

// Asked to stop at any point where it looks (before it starts, between files, inside a large file, while
// naming a file beside the user's, while putting files in place), an install returns saying so, leaves
// every file as it was and no staging folder; not asked, the same pack then installs whole.
TEST_F (PackInstallTest, AnInstallStoppedAtAnyPointLeavesNothingBehind)
{
    const std::string pads = "Presets/Quintara Synth/Deep Pads/";
    std::string sample (300000, '\0');
    for (size_t i = 0; i < sample.size(); ++i)
        sample[i] = (char) (i * 7 + 1);
    const auto archive = archiveFile (rawZip ({{pads + "Warm Pad.fx", preset ("Warm Pad", "09")},
                                               {pads + "Night.fx", preset ("Night", "06")},
                                               {"Downloads/API/Media/1/clip.wav", sample},
                                               {pads + "Dawn.fx", preset ("Dawn", "07")}}));
    put (packFolder().getChildFile ("Warm Pad.fx"), preset ("Warm Pad", "03"));
    const auto before = userFiles();

    bool stoppedUnpacking = false, stoppedPlacing = false;
    for (int stopAt = 0;; ++stopAt)
    {
        SCOPED_TRACE (stopAt);
        ASSERT_LT (stopAt, 1000);
        int asked = 0;
        const auto result = LibraryManager::installPresetArchive (archive, [&] {
            if (asked++ < stopAt)
                return false;
            stoppedPlacing = stoppedPlacing || packFolder().getChildFile ("Night.fx").exists();
            for (const auto& folder : stagingFolders())
                stoppedUnpacking = stoppedUnpacking || folder.getNumberOfChildFiles (juce::File::findFiles) > 0;
            return true;
        });
        if (result.wasOk())
            break;
        EXPECT_TRUE (LibraryManager::wasStopped (result)) << result.getErrorMessage();
        EXPECT_EQ (userFiles(), before);
    }
    EXPECT_TRUE (stoppedUnpacking);
    EXPECT_TRUE (stoppedPlacing);
    EXPECT_TRUE (packFolder().getChildFile ("Warm Pad (2).fx").existsAsFile());
    EXPECT_EQ (userDownloadsFolder.getChildFile ("API/Media/1/clip.wav").getSize(), (juce::int64) sample.size());
    EXPECT_TRUE (stagingFolders().isEmpty());
}

// The plug-in unloading while a large pack installs on a worker: the install stops within its current
// file, the unloading does not wait on it, nothing of the pack is left, the archive stays for another
// try and the user is told nothing.
TEST_F (PackInstallTest, UnloadingStopsARunningInstallPromptly)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 20000; ++i)
        entries.push_back ({"Presets/Quintara Synth/Big/P" + std::to_string (i) + ".fx", preset ("P" + juce::String (i), "0a")});
    const auto archive = archiveFile (rawZip (entries));
    const auto before = userFiles();

    library->installArchiveInBackground (archive);
    ASSERT_TRUE (runMessageLoopUntil (
        [] {
            for (const auto& folder : stagingFolders())
                if (folder.getNumberOfChildFiles (juce::File::findFiles) >= 100)
                    return true;
            return false;
        },
        20000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    BackgroundCall::stopAllCalls();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1500.0);

    EXPECT_TRUE (library->waitForInstalls (5000));
    EXPECT_EQ (userFiles(), before);
    EXPECT_TRUE (archive.existsAsFile());
    EXPECT_TRUE (shownPopUps().isEmpty());
}

// The Presets folder is a link to a folder on another filesystem (a tmpfs): a pack still installs whole,
// renamed beside the user's file there, with nothing left unpacked on either disk. One that fails there
// leaves nothing and keeps its archive; asked for again once the obstacle is gone, the pack is fetched
// again (the kept copy may be what failed) and installs.
TEST_F (PackInstallTest, APackInstallsWholeWherePresetsLieOnAnotherFilesystem)
{
    const OtherFilesystem other;
    const auto elsewhere = other.folder;
    if (elsewhere == juce::File())
        GTEST_SKIP() << "no filesystem apart from the test's home: /dev/shm is missing or lies on the same one, and no tmpfs may be mounted";
    const juce::ScopeGuard unlink{[] { userPresetsFolder->deleteFile(); }};
    userPresetsFolder->deleteRecursively();
    ASSERT_TRUE (elsewhere.createSymbolicLink (userPresetsFolder.get(), true));
    ASSERT_NE (deviceOf (userPresetsFolder), deviceOf (userRootFolder));

    const std::string pads = "Presets/Quintara Synth/Deep Pads/";
    put (packFolder().getChildFile ("Warm Pad.fx"), preset ("Warm Pad", "03"));
    const auto pack = rawZip ({{pads + "Warm Pad.fx", preset ("Warm Pad", "09")},
                               {pads + "Night.fx", preset ("Night", "06")},
                               {"Downloads/API/Media/1/clip.wav", "RIFF-ish"}});
    EXPECT_EQ (install (pack), "New Presets Installed");
    EXPECT_EQ (elsewhere.getChildFile ("Quintara Synth/Deep Pads/Night.fx").loadFileAsString(), juce::String (preset ("Night", "06")));
    EXPECT_TRUE (elsewhere.getChildFile ("Quintara Synth/Deep Pads/Warm Pad (2).fx").loadFileAsString().contains ("name=\"Warm Pad (2)\""));
    EXPECT_EQ (elsewhere.getChildFile ("Quintara Synth/Deep Pads/Warm Pad.fx").loadFileAsString(), juce::String (preset ("Warm Pad", "03")));
    EXPECT_EQ (userDownloadsFolder.getChildFile ("API/Media/1/clip.wav").loadFileAsString(), "RIFF-ish");
    EXPECT_TRUE (elsewhere.findChildFiles (juce::File::findFilesAndDirectories, true, ".install-*").isEmpty());

    // A file where the pack needs a folder, on the other disk.
    put (userPresetsFolder.getChildFile ("Quintara Synth/Blocked"), "my notes");
    const auto blocked = rawZip ({{pads + "Dawn.fx", preset ("Dawn", "07")}, {"Presets/Quintara Synth/Blocked/Three.fx", preset ("Three", "03")}});
    const auto before = userFiles();
    const auto path = "packs/Pack" + juce::String (delivered + 1) + ".zip";
    EXPECT_TRUE (install (blocked).startsWith ("Install Failed: a file where the pack needs a folder"));
    EXPECT_EQ (userFiles(), before);
    EXPECT_TRUE (lastArchive.existsAsFile());
    const auto requests = service->requestsTo (path).size();

    userPresetsFolder.getChildFile ("Quintara Synth/Blocked").deleteFile();
    clearPopUps();
    library->downloadFile (juce::URL (service->baseAddress() + path));
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! shownPopUps().isEmpty(); }, 20000));
    EXPECT_EQ (shownPopUps().joinIntoString ("|"), "New Presets Installed");
    EXPECT_TRUE (elsewhere.getChildFile ("Quintara Synth/Blocked/Three.fx").existsAsFile());
    EXPECT_EQ (service->requestsTo (path).size(), requests + 1);
    EXPECT_TRUE (library->waitForInstalls (20000));
    EXPECT_FALSE (getLocalFileForDownload (juce::URL (service->baseAddress() + path)).exists());
}

// On a filesystem with neither no-replace renames nor hard links a pack installs whole all the same, renamed beside
// the user's file, with nothing left unpacked aside.
TEST_F (PackInstallTest, APackInstallsWholeOnAFilesystemWithoutNoReplaceRenamesOrLinks)
{
    const std::string pads = "Presets/Quintara Synth/Deep Pads/";
    put (packFolder().getChildFile ("Warm Pad.fx"), preset ("Warm Pad", "03"));
    const auto pack = rawZip ({{pads + "Warm Pad.fx", preset ("Warm Pad", "09")}, {pads + "Night.fx", preset ("Night", "06")}});

    plainFilesystem = true;
    const juce::ScopeGuard back{[] { plainFilesystem = false; }};
    EXPECT_EQ (install (pack), "New Presets Installed");
    EXPECT_EQ (packFolder().getChildFile ("Night.fx").loadFileAsString(), juce::String (preset ("Night", "06")));
    EXPECT_TRUE (packFolder().getChildFile ("Warm Pad (2).fx").loadFileAsString().contains ("name=\"Warm Pad (2)\""));
    EXPECT_EQ (packFolder().getChildFile ("Warm Pad.fx").loadFileAsString(), juce::String (preset ("Warm Pad", "03")));
    EXPECT_TRUE (stagingFolders().isEmpty());
    EXPECT_TRUE (packFolder().findChildFiles (juce::File::findFiles, false, ".*").isEmpty());
    EXPECT_GE (refusedCalls.load(), 4) << "the install never met the plain filesystem";
}

// A preset installed beside hundreds of earlier "Big (n)" files of the very size its text would have
// under their names (the worst case: each differs only near its end) costs what it costs beside a few:
// neither the bytes read nor the memory it takes to compare grow with the files already there. (Measured
// as work done, not as time, which follows the load of the machine.)
TEST_F (PackInstallTest, APackInstallsInTimeInProportionToItsSizeWhateverIsInstalled)
{
    const std::string pads = "Presets/Quintara Synth/Deep Pads/";
    const auto state = juce::String::toHexString (std::string (120000, 'q').data(), 120000, 1);
    const auto text = juce::String (preset ("Big", state));
    const auto pack = archiveFile (rawZip ({{pads + "Big.fx", text.toStdString()}}));

    struct Cost
    {
        long long allocated;
        juce::int64 read;
    };
    const auto installBeside = [&] (int earlier) {
        packFolder().deleteRecursively();
        put (packFolder().getChildFile ("Big.fx"), preset ("Big", "00"));
        for (int n = 2; n < earlier + 2; ++n)
        {
            const auto name = "Big (" + juce::String (n) + ")";
            auto xml = juce::parseXML (text);
            xml->setAttribute ("name", name);
            xml->setAttribute ("preset_name", name);
            auto spoiled = xml->toString().toStdString();
            spoiled[spoiled.size() - 10] ^= 1;
            put (packFolder().getChildFile (name + ".fx"), spoiled);
        }
        const auto read = bytesRead();
        const ScopedAllocationCounter allocations;
        EXPECT_TRUE (LibraryManager::installPresetArchive (pack).wasOk());
        return Cost{allocations.bytes(), bytesRead() - read};
    };

    const auto few = installBeside (20), many = installBeside (400);
    const auto placed = packFolder().getChildFile ("Big (402).fx");
    ASSERT_TRUE (placed.existsAsFile());
    EXPECT_TRUE (placed.loadFileAsString().contains ("name=\"Big (402)\""));
    EXPECT_LT (many.read, few.read + 4 * (juce::int64) text.length() + (2 << 20)) << few.read;
    // Each name tried costs its path and a few small objects; the preset's text is built a few times at most.
    EXPECT_LT (many.allocated, few.allocated + 4 * (juce::int64) text.length() + (2 << 20)) << few.allocated;
}

//==================================================================================================
// An install killed at any moment, in a child process of this program: the next start finishes the pack
// or takes it back, and leaves nothing unpacked aside anywhere.

namespace
{
constexpr const char* killVariable = "QUINTARA_INSTALL_KILLED_AT";

/** Every file or folder below folder (hidden ones too) whose name says an install left it aside. */
juce::StringArray leftAside (const juce::File& folder)
{
    juce::StringArray found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName().contains (".install-"))
            found.add (entry.getFile().getFullPathName());
    return found;
}

} // namespace

// Killed at each look whether to stop (between files, inside a file, while a pack is put in place) and just
// before each call that changes a folder (between the link of a file and the removal of its staged name,
// after a copy onto another disk went in but before its source went, in a journal's own rename...), with
// the pack's folders on the home's disk, "Presets/Quintara Synth" a link onto another filesystem, and
// "Presets" a bind mount of a folder of another filesystem: once the next start has run there is nothing
// unpacked aside anywhere, and the user's files are as before the install or as after it, never between.
TEST_F (PackInstallTest, AnInstallKilledAtAnyPointIsFinishedOrTakenBackByTheNextStart)
{
    const std::string pads = "Presets/Quintara Synth/Deep Pads/";
    std::string sample (300000, '\0');
    for (size_t i = 0; i < sample.size(); ++i)
        sample[i] = (char) (i * 13 + 5);
    const auto archive = archiveFile (rawZip ({{pads + "Warm Pad.fx", preset ("Warm Pad", "09")},
                                               {pads + "Night.fx", preset ("Night", "06")},
                                               {"Downloads/API/Media/1/clip.wav", sample},
                                               {pads + "Dawn.fx", preset ("Dawn", "07")}}));
    const auto kept = archive.getSiblingFile ("pack-killed.zip");
    ASSERT_TRUE (archive.copyFileTo (kept));
    const auto synthFolder = userPresetsFolder.getChildFile ("Quintara Synth");

    enum class Place
    {
        home,          // all on the home's disk
        linkedFolder,  // "Presets/Quintara Synth" a link onto another filesystem
        boundPresets   // "Presets" a bind mount of a folder of another filesystem
    };
    for (const auto place : {Place::home, Place::linkedFolder, Place::boundPresets})
    {
        SCOPED_TRACE ((int) place);
        userPresetsFolder->deleteRecursively();
        userDownloadsFolder->deleteRecursively();
        std::unique_ptr<OtherFilesystem> other;
        juce::File elsewhere;
        bool mounted = false;
        if (place != Place::home)
        {
            other = std::make_unique<OtherFilesystem>();
            elsewhere = other->folder;
            if (elsewhere == juce::File())
            {
                std::printf ("no filesystem apart from the test's home (/dev/shm, or a tmpfs of its own): the other places are not tried\n");
                break;
            }
        }
        const juce::ScopeGuard cleanUp{[&] {
            if (mounted)
                ::umount2 (userPresetsFolder->getFullPathName().toRawUTF8(), MNT_DETACH);
            if (place == Place::linkedFolder)
                synthFolder.deleteFile();
        }};
        if (place == Place::linkedFolder)
        {
            userPresetsFolder->createDirectory();
            ASSERT_TRUE (elsewhere.createSymbolicLink (synthFolder, true));
        }
        else if (place == Place::boundPresets)
        {
            userPresetsFolder->createDirectory();
            mounted = ::mount (elsewhere.getFullPathName().toRawUTF8(), userPresetsFolder->getFullPathName().toRawUTF8(), nullptr,
                               MS_BIND, nullptr)
                      == 0;
            if (! mounted)
            {
                std::printf ("no bind mount allowed here (it takes root): Presets bound onto another filesystem is not tried\n");
                continue;
            }
        }

        const auto reset = [&] {
            packFolder().deleteRecursively();
            userDownloadsFolder.getChildFile ("API").deleteRecursively();
            put (packFolder().getChildFile ("Warm Pad.fx"), preset ("Warm Pad", "03"));
        };
        reset();
        // The pack's presets really go to another disk than its clip and the install's journal: a move
        // between them cannot be a rename.
        ASSERT_EQ (deviceOf (packFolder()) != deviceOf (userRootFolder), place != Place::home);

        const auto before = userFiles();
        ASSERT_TRUE (LibraryManager::installPresetArchive (kept).wasOk());
        const auto whole = userFiles();
        ASSERT_NE (whole, before);
        ASSERT_EQ (deviceOf (userDownloadsFolder), deviceOf (userRootFolder));

        // Killed at a call also where a move takes two calls: a link and then the staged name's removal,
        // or the name taken by an empty file and then a rename over it.
        /** Runs the child killed at the given look or call (the mode says which, and what it runs); whether
            it ran to its end instead. */
        const auto runKilled = [&] (int killAt, const juce::String& mode) {
            ::setenv (killVariable, (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + "\n"
                                     + kept.getFullPathName() + "\n" + juce::String (killAt) + "\n" + mode)
                                        .toRawUTF8(),
                      1);
            juce::ChildProcess child;
            EXPECT_TRUE (child.start (juce::StringArray{juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                        "--gtest_filter=PackInstallKilledChild.*"}));
            const auto output = child.readAllProcessOutput();
            EXPECT_TRUE (child.waitForProcessToFinish (60000));
            ::unsetenv (killVariable);
            return output.contains ("ran to its end");
        };
        /** The next start, and what it must leave: nothing aside anywhere, the user's files as before the
            install or as after it. */
        const auto startAndCheck = [&] {
            // What the shared data runs on its own thread when the plug-in loads.
            MySharedData::checkForNewInstallers();
            EXPECT_TRUE (leftAside (userRootFolder).isEmpty()) << leftAside (userRootFolder).joinIntoString ("\n");
            if (elsewhere != juce::File())
            {
                EXPECT_TRUE (leftAside (elsewhere).isEmpty()) << leftAside (elsewhere).joinIntoString ("\n");
            }
            const auto now = userFiles();
            EXPECT_TRUE (now == before || now == whole) << "a half-installed pack";
            return now;
        };

        for (const juce::String killedAt : {"look", "call", "call with links", "call on a plain filesystem", "call copying"})
        {
            SCOPED_TRACE (killedAt);
            if (killedAt == "call copying" && place != Place::home)
                continue; // the copy's way is the same wherever the folders lie
            bool sawStaging = false, sawHalfPlaced = false, sawWhole = false, sawCopy = false;
            int killAt = 1, startsKilled = 0;
            for (;; ++killAt)
            {
                SCOPED_TRACE (killAt);
                ASSERT_LT (killAt, 2000);
                reset();
                const bool ended = runKilled (killAt, killedAt);

                // What the kill left, before the next start.
                const bool journalLeft = ! userRootFolder->findChildFiles (juce::File::findFiles, false, "*.journal").isEmpty();
                sawStaging = sawStaging || ! leftAside (userRootFolder).isEmpty()
                             || (elsewhere != juce::File() && ! leftAside (elsewhere).isEmpty());
                if (! ended && packFolder().getChildFile ("Night.fx").existsAsFile() != packFolder().getChildFile ("Dawn.fx").existsAsFile())
                    sawHalfPlaced = true;
                for (const auto& path : leftAside (packFolder()))
                    sawCopy = sawCopy || ! isStaged (path.toRawUTF8());

                const auto now = startAndCheck();
                sawWhole = sawWhole || (! ended && now == whole);
                if (ended)
                {
                    EXPECT_EQ (now, whole);
                    break;
                }

                // The next start killed too, at each call it makes while it finishes or takes back the
                // install, and then the start after it.
                if (journalLeft && killedAt == "call with links")
                    for (int startKillAt = 1;; ++startKillAt)
                    {
                        SCOPED_TRACE ("start killed at " + juce::String (startKillAt));
                        ASSERT_LT (startKillAt, 500);
                        reset();
                        ASSERT_FALSE (runKilled (killAt, killedAt));
                        const bool startEnded = runKilled (startKillAt, "start with links");
                        startAndCheck();
                        ++startsKilled;
                        if (startEnded)
                            break;
                    }
            }
            std::printf ("place %d: killed at each of %d times (%s)%s\n", (int) place, killAt - 1, killedAt.toRawUTF8(),
                         startsKilled > 0 ? (", and the next start at " + juce::String (startsKilled) + " calls").toRawUTF8() : "");
            EXPECT_TRUE (sawStaging) << "no kill came while the pack was unpacked aside";
            EXPECT_TRUE (sawHalfPlaced) << "no kill came while the pack was put in place";
            EXPECT_TRUE (sawWhole) << "no killed install was finished by the next start";
            if (killedAt == "call copying")
            {
                EXPECT_TRUE (sawCopy) << "no kill came while a file was copied beside its place";
            }
        }
    }
}

TEST (PackInstallKilledChild, InstallsUntilItIsKilled)
{
    // Runs only as the child of the test above, which names the home, the archive, the look or the call
    // at which the install (or the start after it) is killed; ctest never runs it on its own.
    const auto spec = juce::SystemStats::getEnvironmentVariable (killVariable, {});
    if (spec.isEmpty())
        GTEST_SKIP() << "run by PackInstallTest.AnInstallKilledAtAnyPointIsFinishedOrTakenBackByTheNextStart";
    juce::StringArray parts;
    parts.addTokens (spec, "\n", {});
    ASSERT_EQ (parts.size(), 4);
    quintara::test::removeTemporaryHome();
    ::setenv ("HOME", parts[0].toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", (parts[0] + "/.config").toRawUTF8(), 1);

    const auto killAt = parts[2].getIntValue();
    const bool atCall = parts[3].startsWith ("call");
    noNoReplaceRenames = parts[3].endsWith ("with links");
    plainFilesystem = parts[3] == "call on a plain filesystem";
    stagingElsewhere = parts[3] == "call copying";
    if (parts[3].startsWith ("start"))
    {
        // The start after a killed install, itself killed at a call.
        callsBeforeKill = killAt;
        MySharedData::checkForNewInstallers();
        callsBeforeKill = 0;
        std::printf ("ran to its end\n");
        return;
    }
    int looks = 0;
    if (atCall)
        callsBeforeKill = killAt;
    const auto result = LibraryManager::installPresetArchive (juce::File (parts[1]), [&] {
        if (! atCall && ++looks >= killAt)
            ::kill (::getpid(), SIGKILL);
        return false;
    });
    callsBeforeKill = 0;
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    std::printf ("ran to its end\n");
}

// A pack whose files would not fit on the disk they go to (here "Presets" a small tmpfs of its own) is
// refused before anything is unpacked there: for this machine (the archive is kept for another try),
// with nothing written on either disk.
TEST_F (PackInstallTest, APackLargerThanTheRoomOnItsDiskIsRefusedBeforeAnythingIsWritten)
{
    userPresetsFolder->deleteRecursively();
    userPresetsFolder->createDirectory();
    if (::mount ("none", userPresetsFolder->getFullPathName().toRawUTF8(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no tmpfs mount allowed here (it takes root)";
    const juce::ScopeGuard unmount{[] { ::umount2 (userPresetsFolder->getFullPathName().toRawUTF8(), MNT_DETACH); }};

    const auto big = preset ("Big", juce::String::repeatedString ("7f ", 1000000)); // 3 MB
    const auto pack = rawZip ({{"Presets/Quintara Synth/Deep Pads/Big.fx", big}, {"Downloads/API/Media/1/clip.wav", "RIFF-ish"}});
    const auto before = userFiles();
    const auto result = LibraryManager::installPresetArchive (archiveFile (pack));
    EXPECT_TRUE (result.failed());
    EXPECT_FALSE (LibraryManager::failedForTheArchive (result));
    EXPECT_EQ (result.getErrorMessage(), "no room to unpack");
    EXPECT_EQ (userFiles(), before);
    EXPECT_TRUE (leftAside (userRootFolder).isEmpty());
}
