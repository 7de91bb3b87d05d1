// Installing a downloaded ".zip" pack of presets: whole or not at all, never over a user's file, the
// same pack twice changes nothing, and the window goes on while it unpacks.

#include "PresetTestFixture.h"
#include "support/LoadFreeClock.h"
#include "content/BackgroundCall.h"
#include "support/AllocationCounter.h"
#include "support/CraftedZip.h"
#include "support/TestEnvironment.h"
#include "shared/MySharedData.h"
#include "shared/SafeFiles.h"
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
#include <sys/wait.h>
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
        {
            EXPECT_FALSE (file.exists());
        }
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

    // The time the process's threads waited for a processor on a busy machine is left out.
    const quintara::test::ProcessLoadFreeClock clock;
    const auto start = clock.nowMs();
    BackgroundCall::stopAllCalls();
    EXPECT_LT (clock.nowMs() - start, 1500.0);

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
// An install killed at any moment, and every start after it killed too, any number of times, while the
// user works on their files in between: the pack ends whole or absent, and every file of the user's is
// as they left it.

namespace
{
/** Every file or folder below folder (hidden ones too) whose name says an install left it aside, less
    the user's own files and folders of the names given, that only look so. */
juce::StringArray leftAside (const juce::File& folder, const juce::StringArray& usersOwn = {})
{
    juce::StringArray found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto path = entry.getFile().getFullPathName();
        bool theirs = false;
        for (const auto& own : usersOwn)
            theirs = theirs || path.endsWith ("/" + own) || path.contains ("/" + own + "/");
        if (! theirs && entry.getFile().getFileName().contains (".install-"))
            found.add (path);
    }
    return found;
}

/** The ways a process is killed: at a look whether to stop, or just before a call that changes a folder,
    there on a filesystem as the home's, one without no-replace renames, one without them or hard links,
    or with the staging folders on another filesystem than their files' places. */
enum class Way
{
    look,
    call,
    links,
    plain,
    copying
};

const char* nameOf (Way way)
{
    static const char* names[]{"look", "call", "call with links", "call on a plain filesystem", "call copying"};
    return names[(int) way];
}

/** Runs work in a copy of this process (made by fork: no program start, so that thousands of kills stay
    cheap), killed by the hooks above just before its killAt-th call that changes a folder (work itself kills
    it at a look). Whether work ran to its end; a copy that ended saying work failed is a failure here. */
bool runKilled (int killAt, Way way, const std::function<bool()>& work)
{
    std::fflush (nullptr);
    const auto pid = ::fork();
    if (pid == 0)
    {
        noNoReplaceRenames = way == Way::links;
        plainFilesystem = way == Way::plain;
        stagingElsewhere = way == Way::copying;
        callsBeforeKill = way == Way::look ? 0 : killAt;
        const bool ok = work();
        ::_exit (ok ? 0 : 3);
    }
    // A copy does a few dozen calls; one still running after thousands of times that hangs (on a lock some other
    // thread of this process held at the fork): it is ended, as a failure, rather than waited for.
    int status = 0;
    for (int looks = 0;; ++looks)
    {
        const auto ended = ::waitpid (pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (looks == 120000)
        {
            ADD_FAILURE() << "a copy of this process hung";
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return true;
        }
        ::usleep (1000);
    }
    if (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL)
        return false;
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "a process that was not killed failed";
    return true;
}

/** Every file (not folder) where a pack's files go, by its path below the root, with its bytes: the
    delivered archives left out. */
std::map<juce::String, juce::MemoryBlock> packPlaces()
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& [name, folder] : {std::pair{"Presets/", userPresetsFolder.get()}, std::pair{"Downloads/", userDownloadsFolder.get()}})
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        {
            const auto path = name + entry.getFile().getRelativePathFrom (folder);
            if (path.startsWith ("Downloads/packs/"))
                continue;
            juce::MemoryBlock content;
            entry.getFile().loadFileAsData (content);
            files[path] = content;
        }
    return files;
}

/** The folders where a pack's files go, by path below the root. */
juce::StringArray packFoldersNow()
{
    juce::StringArray folders;
    for (const auto& [name, folder] : {std::pair{"Presets/", userPresetsFolder.get()}, std::pair{"Downloads/", userDownloadsFolder.get()}})
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
            folders.add (name + entry.getFile().getRelativePathFrom (folder));
    return folders;
}
} // namespace

// Killed at each look whether to stop (between files, inside a file, while a pack is put in place) and just
// before each call that changes a folder (between the link of a file and the removal of its staged name,
// after a copy onto another disk went in but before its source went, between the empty file that takes a
// name and the rename over it, in a journal's own rename...), with the pack's folders on the home's disk,
// "Presets/Quintara Synth" a link onto another filesystem, and "Presets" a bind mount of a folder of another
// filesystem. Between the kill and the next start the user, by turns, does nothing; edits a file of the pack
// already in place and empties another; and besides those puts an empty file of theirs where a file of the
// pack has yet to go. Then the starts after it are killed, each at one call more than the one before it,
// until one ends (and, where a move takes a link and a removal, a single start killed at each of its calls
// before a last one). Throughout, every file the user had, edited, emptied or named with ".install-"
// holds its bytes; once a start has ended nothing is unpacked aside anywhere, the pack's other files are all
// there or none, and every file there is the user's or the pack's.
TEST_F (PackInstallTest, AnInstallKilledAtAnyPointIsFinishedOrTakenBackByTheNextStart)
{
    // Copies of this process are made by fork: no worker of the library may be holding a lock meanwhile.
    library.reset();
    BackgroundCall::waitForAllCalls (20000);

    const std::string pads = "Presets/Quintara Synth/Deep Pads/";
    // Larger than one piece of a copy or an unpacking, so that a look comes inside it.
    std::string sample (70000, '\0');
    for (size_t i = 0; i < sample.size(); ++i)
        sample[i] = (char) (i * 13 + 5);
    const auto kept = archiveFile (rawZip ({{pads + "Warm Pad.fx", preset ("Warm Pad", "09")},
                                            {pads + "Night.fx", preset ("Night", "06")},
                                            {"Downloads/API/Media/1/clip.wav", sample},
                                            {pads + "Dawn.fx", preset ("Dawn", "07")}}));
    const auto synthFolder = userPresetsFolder.getChildFile ("Quintara Synth");
    const auto root = userRootFolder.get();
    // The user's own files named as an install names what it leaves aside, where an install looks for those.
    const juce::StringArray usersOwn{"my.install-notes.txt", ".install-beef", ".install-cafe", ".install-mine", "Pad.install-2.fx"};
    const std::vector<std::pair<juce::File, std::string>> usersOwnFiles{
        {root.getChildFile ("my.install-notes.txt"), "notes"},
        {root.getChildFile (".install-beef"), "beef"},
        {root.getChildFile (".install-cafe/notes.txt"), "cafe notes"},
        {userPresetsFolder.getChildFile (".install-mine/1"), "mine"},
        {packFolder().getChildFile ("Pad.install-2.fx"), preset ("Pad.install-2", "08")}};
    const juce::ScopeGuard removeUsersOwn{[&] {
        for (const auto& [file, text] : usersOwnFiles)
        {
            file.deleteFile();
            if (file.getParentDirectory().getFileName().startsWith (".install-"))
                file.getParentDirectory().deleteRecursively();
        }
    }};
    // The files of the pack, as the user may find them, in the order the user goes through them.
    const juce::String padsPath (pads);
    const juce::StringArray packPaths{padsPath + "Night.fx", padsPath + "Dawn.fx", "Downloads/API/Media/1/clip.wav", padsPath + "Warm Pad (2).fx"};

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
            for (const auto& [file, text] : usersOwnFiles)
                put (file, text);
        };
        reset();
        // The pack's presets really go to another disk than its clip and the install's journal: a move
        // between them cannot be a rename.
        ASSERT_EQ (deviceOf (packFolder()) != deviceOf (userRootFolder), place != Place::home);

        const auto before = packPlaces();
        const auto foldersBefore = packFoldersNow();
        ASSERT_TRUE (LibraryManager::installPresetArchive (kept).wasOk());
        auto pack = packPlaces();
        for (const auto& [path, bytes] : before)
            pack.erase (path);
        ASSERT_EQ (pack.size(), (size_t) packPaths.size());

        const auto install = [&] (int killAt, Way way) {
            return runKilled (killAt, way, [&] {
                int looks = 0;
                return LibraryManager::installPresetArchive (kept, [&] {
                           if (way == Way::look && ++looks >= killAt)
                               ::kill (::getpid(), SIGKILL);
                           return false;
                       })
                    .wasOk();
            });
        };
        // What the shared data runs on its own thread when the plug-in loads.
        const auto start = [&] (int killAt, Way way) {
            return runKilled (killAt, way == Way::look ? Way::call : way, [] {
                MySharedData::checkForNewInstallers();
                return true;
            });
        };

        /** The user at work after a kill, by turns (turn 0: nothing; 1: a file of the pack in place edited,
            another emptied; 2: besides, an empty file of theirs where a file of the pack has yet to go); the
            files of the pack's places that are theirs from then on, with their bytes. */
        const auto userWorks = [&] (int turn) {
            auto theirs = before;
            bool edited = false, emptied = false, made = turn < 2;
            for (const auto& path : packPaths)
            {
                if (turn == 0)
                    break;
                const auto file = root.getChildFile (path);
                if (file.existsAsFile() && file.getSize() > 0 && (! edited || ! emptied))
                {
                    const std::string text = edited ? "" : preset ("Mine", "ee");
                    if (edited)
                        std::ofstream (file.getFullPathName().toStdString(), std::ios::trunc); // emptied in place
                    else
                        put (file, text); // written anew
                    (edited ? emptied : edited) = true;
                    theirs[path] = juce::MemoryBlock (text.data(), text.size());
                }
                else if (! file.exists() && ! made)
                {
                    file.getParentDirectory().createDirectory();
                    std::ofstream (file.getFullPathName().toStdString());
                    made = true;
                    theirs[path] = juce::MemoryBlock();
                }
            }
            return theirs;
        };
        /** Whether every file of the user's holds their bytes. */
        const auto usersFilesKept = [&] (const std::map<juce::String, juce::MemoryBlock>& theirs) {
            const auto now = packPlaces();
            for (const auto& [path, bytes] : theirs)
            {
                const auto at = now.find (path);
                EXPECT_TRUE (at != now.end() && at->second == bytes) << "the user's " << path;
            }
            for (const auto& [file, text] : usersOwnFiles)
                EXPECT_EQ (file.loadFileAsString().toStdString(), text) << file.getFullPathName();
            return now;
        };
        /** The next start, and what it must leave: the user's files kept, nothing aside anywhere, the pack's
            other files all there or none, nothing else. Whether the pack is there. */
        const auto startAndCheck = [&] (const std::map<juce::String, juce::MemoryBlock>& theirs) {
            MySharedData::checkForNewInstallers();
            EXPECT_TRUE (leftAside (root, usersOwn).isEmpty()) << leftAside (root, usersOwn).joinIntoString ("\n");
            if (elsewhere != juce::File())
            {
                EXPECT_TRUE (leftAside (elsewhere, usersOwn).isEmpty()) << leftAside (elsewhere, usersOwn).joinIntoString ("\n");
            }
            const auto now = usersFilesKept (theirs);
            size_t there = 0, of = 0;
            for (const auto& [path, bytes] : pack)
            {
                if (theirs.count (path) != 0)
                    continue;
                ++of;
                const auto at = now.find (path);
                if (at == now.end())
                    continue;
                ++there;
                EXPECT_TRUE (at->second == bytes) << "the pack's " << path;
            }
            EXPECT_TRUE (there == 0 || there == of) << "a half-installed pack: " << there << " of " << of;
            for (const auto& [path, bytes] : now)
                EXPECT_TRUE (theirs.count (path) != 0 || pack.count (path) != 0) << "a file nobody made: " << path;
            if (there == 0)
                for (const auto& folder : packFoldersNow())
                    if (! foldersBefore.contains (folder))
                    {
                        EXPECT_FALSE (root.getChildFile (folder).findChildFiles (juce::File::findFiles, true).isEmpty())
                            << "an empty folder of the pack taken back: " << folder;
                    }
            return there == of;
        };

        std::vector<Way> ways{Way::call};
        if (place == Place::home)
            ways = {Way::look, Way::call, Way::links, Way::plain, Way::copying}; // the copy's way is the same wherever the folders lie
        for (const auto way : ways)
        {
            SCOPED_TRACE (nameOf (way));
            bool sawStaging = false, sawHalfPlaced = false, sawWhole = false, sawTakenBack = false, sawCopy = false;
            int killAt = 1, startsKilled = 0;
            for (;; ++killAt)
            {
                SCOPED_TRACE (killAt);
                ASSERT_LT (killAt, 500);
                reset();
                const bool ended = install (killAt, way);

                // What the kill left, before the next start.
                const bool journalLeft = ! root.findChildFiles (juce::File::findFiles, false, ".install-*.journal").isEmpty();
                sawStaging = sawStaging || ! leftAside (root, usersOwn).isEmpty()
                             || (elsewhere != juce::File() && ! leftAside (elsewhere, usersOwn).isEmpty());
                if (! ended && packFolder().getChildFile ("Night.fx").existsAsFile() != packFolder().getChildFile ("Dawn.fx").existsAsFile())
                    sawHalfPlaced = true;
                for (const auto& path : leftAside (packFolder(), usersOwn))
                    sawCopy = sawCopy || ! isStaged (path.toRawUTF8());
                if (ended)
                {
                    EXPECT_TRUE (startAndCheck (before));
                    break;
                }

                const auto turn = killAt % 3;
                const auto theirs = userWorks (turn);
                // The starts after it, each killed at one call more than the one before.
                for (int startKillAt = 1;; ++startKillAt)
                {
                    ASSERT_LT (startKillAt, 200);
                    if (start (startKillAt, way))
                        break;
                    ++startsKilled;
                    usersFilesKept (theirs);
                }
                const bool whole = startAndCheck (theirs);
                sawWhole = sawWhole || (whole && turn == 0);
                sawTakenBack = sawTakenBack || ! whole;

                // A single start killed at each of its calls, and then the start after it.
                if (journalLeft && way == Way::links)
                    for (int startKillAt = 1;; ++startKillAt)
                    {
                        SCOPED_TRACE ("start killed at " + juce::String (startKillAt));
                        ASSERT_LT (startKillAt, 200);
                        reset();
                        ASSERT_FALSE (install (killAt, way));
                        const auto same = userWorks (turn);
                        const bool startEnded = start (startKillAt, way);
                        startAndCheck (same);
                        ++startsKilled;
                        if (startEnded)
                            break;
                    }
            }
            std::printf ("place %d: killed at each of %d points (%s), and the starts after them at %d calls\n", (int) place, killAt - 1,
                         nameOf (way), startsKilled);
            EXPECT_TRUE (sawStaging) << "no kill came while the pack was unpacked aside";
            EXPECT_TRUE (sawHalfPlaced) << "no kill came while the pack was put in place";
            EXPECT_TRUE (sawWhole) << "no killed install was finished by the next start";
            EXPECT_TRUE (sawTakenBack) << "no killed install was taken back by the next start";
            if (way == Way::copying)
            {
                EXPECT_TRUE (sawCopy) << "no kill came while a file was copied beside its place";
            }
        }
    }
}

// Journals as a kill leaves them, or as an install of an older version wrote them (no sizes or checksums of its
// moves): the start after them removes or replaces nothing of the user's. One that was putting its files in place
// and whose staged files are all gone (killed while it removed them) leaves every file as the user has it since,
// edited, as installed, or deleted. One whose staged file's place holds an empty file of the user's (no mark of
// the install's says it took that name) leaves that file empty and takes back what it put in place, unless the
// user changed it since. Files of the user's named with ".install-" stay, whatever they hold.
TEST_F (PackInstallTest, AStartAfterAnInterruptedInstallLeavesEveryFileOfTheUsers)
{
    const auto root = userRootFolder.get();
    const auto stage = root.getChildFile (".install-5eed");
    struct Move
    {
        const char* name;
        std::string pack;
        bool staged;          // its staged file still there
        const char* users;    // what the user has at its place (nullptr: nothing)
        const char* expected; // what must be there after the start (nullptr: nothing)
    };
    struct Case
    {
        const char* what;
        bool recorded; // the journal holds each move's size and checksum
        std::vector<Move> moves;
    };
    const auto a = preset ("A", "0a"), b = preset ("B", "0b"), c3 = preset ("C", "0c"), d = preset ("D", "0d"), e = preset ("E", "0e");
    const std::vector<Case> cases{
        {"killed while its staged files were removed",
         true,
         {{"A.fx", a, false, "edited by the user", "edited by the user"},
          {"B.fx", b, false, b.c_str(), b.c_str()},
          {"C.fx", c3, false, nullptr, nullptr}}},
        {"the same, written by an older version",
         false,
         {{"A.fx", a, false, "edited by the user", "edited by the user"}, {"B.fx", b, false, "", ""}, {"C.fx", c3, false, nullptr, nullptr}}},
        {"a staged file whose place holds the user's empty file",
         true,
         {{"E.fx", e, false, e.c_str(), nullptr}, {"A.fx", a, false, "edited by the user", "edited by the user"}, {"D.fx", d, true, "", ""}}},
        {"the same, written by an older version",
         false,
         {{"A.fx", a, false, "edited by the user", "edited by the user"}, {"D.fx", d, true, "", ""}}},
    };
    // The user's own files that only look like an install's.
    const std::vector<std::pair<juce::File, std::string>> usersOwn{{root.getChildFile ("my.install-notes.txt"), "notes"},
                                                                  {root.getChildFile (".install-notes.journal"), "more notes"},
                                                                  {root.getChildFile (".install-abc.journal"), "not a journal"},
                                                                  {root.getChildFile ("..install-abc_tempnotes.journal"), "notes"},
                                                                  {root.getChildFile (".install-cafe/notes.txt"), "cafe notes"},
                                                                  {userPresetsFolder.getChildFile (".install-beef/1"), "beef"},
                                                                  {packFolder().getChildFile (".install-5eed-0"), "mine"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        packFolder().deleteRecursively();
        stage.deleteRecursively();
        for (const auto& [file, text] : usersOwn)
            put (file, text);

        juce::ValueTree journal ("Install");
        journal.setProperty ("state", "committed", nullptr);
        journal.appendChild (juce::ValueTree ("Stage", {{"path", stage.getFullPathName()}}), nullptr);
        stage.createDirectory();
        for (size_t i = 0; i < c.moves.size(); ++i)
        {
            const auto& m = c.moves[i];
            const auto staged = stage.getChildFile (juce::String ((int) i));
            if (m.staged)
                put (staged, m.pack);
            if (m.users != nullptr)
            {
                // (An empty text given to juce::File deletes the file.)
                packFolder().createDirectory();
                std::ofstream (packFolder().getChildFile (m.name).getFullPathName().toStdString(), std::ios::binary) << m.users;
            }
            juce::ValueTree move ("Move", {{"from", staged.getFullPathName()}, {"to", packFolder().getChildFile (m.name).getFullPathName()}});
            if (c.recorded)
            {
                move.setProperty ("size", (juce::int64) m.pack.size(), nullptr);
                move.setProperty ("crc", (juce::int64) ZipCheck::crc32 (m.pack.data(), m.pack.size()), nullptr);
            }
            journal.appendChild (move, nullptr);
        }
        ASSERT_TRUE (SafeFiles::writeValueTree (root.getChildFile (".install-5eed.journal"), journal));

        MySharedData::checkForNewInstallers();

        for (const auto& m : c.moves)
        {
            const auto file = packFolder().getChildFile (m.name);
            EXPECT_EQ (file.existsAsFile(), m.expected != nullptr) << m.name;
            if (m.expected != nullptr)
            {
                EXPECT_EQ (file.loadFileAsString().toStdString(), m.expected) << m.name;
            }
        }
        EXPECT_FALSE (root.getChildFile (".install-5eed.journal").exists());
        EXPECT_FALSE (stage.exists());
        for (const auto& [file, text] : usersOwn)
            EXPECT_EQ (file.loadFileAsString().toStdString(), text) << file.getFullPathName();
    }
    for (const auto& [file, text] : usersOwn)
    {
        file.deleteFile();
        if (file.getParentDirectory().getFileName().startsWith (".install-"))
            file.getParentDirectory().deleteRecursively();
    }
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
