// A preset pack installed from its zip through both ways a pack comes in: the library's install entry
// point (a store download or a pack the user opens) and an installer archive left in the user's root
// folder, unpacked at start-up. Any bytes either install or are refused, at a cost in time, memory and
// disk in proportion to their size; files land only in the folders a pack fills, and no file the user has
// changes.

#include "FuzzSupport.h"

#include "content/libraryManager.h"
#include "shared/MySharedData.h"
#include "shared/globals.h"

#include <map>

namespace
{
juce::File archive, keptFile, root, home;
// A pack of 160 KB installs in tens of milliseconds; its entries inflate to a few times its size.
constexpr quintara::fuzz::Budget budget { 2000.0, 4000.0, 150.0, 40.0 };

/** Bytes this process has written so far (to files, mostly), or -1. */
juce::int64 bytesWritten()
{
    const auto io = juce::File ("/proc/self/io").loadFileAsString();
    const auto at = io.indexOf ("wchar:");
    return at < 0 ? -1 : io.substring (at + 6).trimStart().getLargeIntValue();
}

/** What one case may write to disk: the two installs of the case, each entry unpacked once and a preset
    given a new name twice, and no entry inflating more than deflate can (1,032 times), beyond a floor. */
juce::int64 diskBound (size_t size)
{
    return (juce::int64) 64 * 1024 * 1024 + (juce::int64) 4 * 1032 * (juce::int64) size;
}

/** Every file under the temporary home (the user's root folder and all around it) with its bytes. */
std::map<juce::String, juce::MemoryBlock> filesUnder (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        files[entry.getFile().getFullPathName()] = quintara::fuzz::bytesOf (entry.getFile());
    return files;
}

/** Whether a new file is where a pack's files go: inside one of the folders of the root, or (keptAside)
    the installer archive itself, moved or renamed beside it. */
bool isWithin (const juce::File& file, const juce::StringArray& folders, const juce::String& keptAside)
{
    for (const auto& folder : folders)
        if (file.isAChildOf (root.getChildFile (folder)))
            return true;
    return keptAside.isNotEmpty() && file.getParentDirectory() == root && file.getFileName().startsWith (keptAside);
}

/** Checks what an install did to the user's files against what they were: each one kept byte for byte,
    each new one inside the given folders of the root. */
void checkFiles (const std::map<juce::String, juce::MemoryBlock>& before, const juce::StringArray& packFolders,
                 const juce::String& keptAside, const char* way)
{
    const auto after = filesUnder (home);
    for (const auto& [path, bytes] : before)
    {
        const auto now = after.find (path);
        if (now == after.end() || now->second != bytes)
            quintara::fuzz::finding ((juce::String (way) + " changed or removed a file the user had: " + path).toRawUTF8());
    }
    for (const auto& [path, bytes] : after)
        if (before.count (path) == 0 && ! isWithin (juce::File (path), packFolders, keptAside))
            quintara::fuzz::finding ((juce::String (way) + " put a file where no pack file goes: " + path).toRawUTF8());

    for (const auto& entry : juce::RangedDirectoryIterator (root, false, ".install-*", juce::File::findDirectories))
        quintara::fuzz::finding ((juce::String (way) + " left its unpacking folder behind: " + entry.getFile().getFileName()).toRawUTF8());
}

/** The user's folders as they were before the case: what a pack brought goes. */
void removeNewFiles (const std::map<juce::String, juce::MemoryBlock>& before)
{
    for (const auto& [path, bytes] : filesUnder (home))
        if (before.count (path) == 0)
            juce::File (path).deleteFile();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quintara::fuzz::initialise();
    root = userRootFolder.get();
    home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    archive = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("fuzz-pack-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".zip");
    // The user's own preset, named like one the seed packs bring: its text is compared and parsed.
    keptFile = root.getChildFile ("Presets/Quintara Synth/Core/Warm Pad.fx");
    keptFile.getParentDirectory().createDirectory();
    keptFile.replaceWithText (quintara::fuzz::userPresetText ("Warm Pad"));
    // and a sample of theirs where a pack's downloads go.
    root.getChildFile ("Downloads/Hall.wav").replaceWithText ("RIFF kept");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (archive == juce::File())
        LLVMFuzzerInitialize (nullptr, nullptr);
    quintara::fuzz::CaseBudget caseBudget (size, budget);
    using Pause = quintara::fuzz::CaseBudget::Pause;

    // The checks read every file under the home, before and after each install: their time is not the case's.
    std::map<juce::String, juce::MemoryBlock> before;
    {
        const Pause checking (caseBudget);
        before = filesUnder (home);
    }
    const auto written = bytesWritten();

    if (! archive.replaceWithData (data, size))
        quintara::fuzz::finding ("could not write the archive");
    LibraryManager::installPresetArchive (archive);
    {
        const Pause checking (caseBudget);
        checkFiles (before, { "Presets", "Downloads" }, {}, "the pack's install");
        removeNewFiles (before);
    }

    // The same bytes as an installer archive in the root folder: unpacked, or kept aside, at the next start.
    if (! root.getChildFile ("Installer.zip").replaceWithData (data, size))
        quintara::fuzz::finding ("could not write the installer archive");
    MySharedData::checkForNewInstallers();
    {
        const Pause checking (caseBudget);
        checkFiles (before, { "Presets", "Downloads", "Installed" }, "Installer.zip", "the installer");
        removeNewFiles (before);
    }

    if (written >= 0 && bytesWritten() - written > diskBound (size))
        quintara::fuzz::finding ("the pack's installs wrote more to disk than its entries can unpack to");
    return 0;
}
