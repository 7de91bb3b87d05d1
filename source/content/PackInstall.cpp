// Installing a downloaded ".zip" pack of presets: whole or not at all, off the message thread, and
// never over a file the user has.

#include "content/BackgroundCall.h"
#include "content/libraryManager.h"

#include "shared/SafeFiles.h"
#include "shared/ZipCheck.h"
#include "shared/globals.h"
#include "ui/DisplayWindow.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
/** Moves a file to a name that must be free, in one step: when anything is there by the time of the
    move (another program may have written it since it was looked at), nothing moves. juce::File's
    moveFileTo deletes what is at the target first. */
bool moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto source = from.getFullPathName(), target = to.getFullPathName();
#if JUCE_WINDOWS
    return MoveFileExW (source.toWideCharPointer(), target.toWideCharPointer(), 0) != 0;
#else
 #if JUCE_LINUX && defined(RENAME_NOREPLACE)
    if (::renameat2 (AT_FDCWD, source.toRawUTF8(), AT_FDCWD, target.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
 #endif
    // A hard link is never made over an existing name; then the staged name goes.
    if (::link (source.toRawUTF8(), target.toRawUTF8()) != 0)
        return false;
    ::unlink (source.toRawUTF8());
    return true;
#endif
}

/** The content of a pack's file as it goes under the name of target: a preset takes its file's
    name as its own, so that two presets that share a folder stay apart in the lists. */
juce::MemoryBlock contentUnder (const juce::File& target, const juce::MemoryBlock& content, bool renamed)
{
    if (! renamed || ! target.hasFileExtension (".fx"))
        return content;

    auto xml = SafeFiles::parseXml (content.toString(), 16);
    if (xml == nullptr || ! xml->hasTagName ("Preset"))
        return content;
    const auto name = target.getFileNameWithoutExtension();
    xml->setAttribute ("name", name);
    xml->setAttribute ("preset_name", name);
    const auto text = xml->toString();
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

bool holds (const juce::File& file, const juce::MemoryBlock& content)
{
    if (! file.existsAsFile() || file.getSize() != (juce::int64) content.getSize())
        return false;
    juce::MemoryBlock existing;
    return file.loadFileAsData (existing) && existing == content;
}

/** One file of the pack and where it goes. */
struct Placement
{
    juce::File staged, destination;
};

/** Finds the place of one unpacked file: its own name when that is free; nothing when a file there
    (under its own name or one of the "Name (2)" names an earlier install gave it) already holds it,
    so that installing a pack twice changes nothing; otherwise the first free "Name (n)". Writes the
    renamed content beside the staged file when it needs one. */
juce::Result plan (const juce::File& staged, const juce::File& target, std::vector<Placement>& placements,
                  std::set<juce::String>& destinations)
{
    juce::MemoryBlock content;
    if (! staged.loadFileAsData (content))
        return juce::Result::fail ("a file that cannot be read back");

    for (int n = 1; n < 10000; ++n)
    {
        const auto candidate = n == 1 ? target
                                      : target.getSiblingFile (target.getFileNameWithoutExtension() + " (" + juce::String (n) + ")"
                                                               + target.getFileExtension());
        const auto wanted = contentUnder (candidate, content, n > 1);
        if (destinations.count (candidate.getFullPathName()) != 0)
            continue; // another file of this pack goes there
        if (candidate.exists() || candidate.isSymbolicLink())
        {
            if (holds (candidate, wanted))
                return juce::Result::ok();
            continue;
        }

        auto source = staged;
        if (n > 1 && wanted != content)
        {
            source = staged.getSiblingFile (staged.getFileName() + "-" + juce::String (n));
            if (! source.replaceWithData (wanted.getData(), wanted.getSize()))
                return juce::Result::fail ("a file that cannot be written");
        }
        placements.push_back ({source, candidate});
        destinations.insert (candidate.getFullPathName());
        return juce::Result::ok();
    }
    return juce::Result::fail ("no free name for " + target.getFileName());
}

/** Folders an install made, deepest last, so that a failed one takes back exactly what it added. */
juce::Result createFolder (const juce::File& folder, const juce::File& root, juce::Array<juce::File>& made)
{
    juce::Array<juce::File> missing;
    for (auto f = folder; f != root && ! f.isDirectory(); f = f.getParentDirectory())
    {
        if (f.exists())
            return juce::Result::fail ("a file where the pack needs a folder: " + f.getFileName());
        missing.insert (0, f);
    }
    for (const auto& f : missing)
    {
        if (! f.createDirectory().wasOk() || ! f.isDirectory())
            return juce::Result::fail ("a folder that cannot be made: " + f.getFileName());
        made.add (f);
    }
    return juce::Result::ok();
}

/** Installs are taken one at a time within the process: two at once could pick the same free name. */
juce::CriticalSection& installLock()
{
    static juce::CriticalSection lock;
    return lock;
}

/** Staging folders left by a process that ended half-way through an install (a day old: one of
    another process that is still at work is younger). */
void removeStaleStagingFolders (const juce::File& root)
{
    const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (1);
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, ".install-*"))
        if (folder.getLastModificationTime() < dayAgo)
            folder.deleteRecursively();
}
} // namespace

juce::Result LibraryManager::installPresetArchive (const juce::File& archive)
{
    const auto root = userRootFolder.get();

    std::vector<ZipCheck::Entry> entries;
    if (const auto problem = ZipCheck::listEntries (archive, entries); problem.isNotEmpty())
        return juce::Result::fail (problem);

    juce::ZipFile zip (archive);
    // Only presets and their downloads: never the library lists, settings or user data beside them.
    if (! SafeFiles::isArchiveSafe (zip, root, {"Presets", "Downloads"}))
        return juce::Result::fail ("files outside the pack's folders");

    const juce::ScopedLock lock (installLock());
    removeStaleStagingFolders (root);

    // Every file is unpacked and checked in a hidden folder on the same disk before any of them is put
    // in place, so that a pack that breaks off half-way leaves nothing among the user's files.
    const auto staging = root.getChildFile (".install-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup{staging};
    if (! staging.createDirectory().wasOk())
        return juce::Result::fail ("no room to unpack");

    std::vector<Placement> placements;
    std::set<juce::String> destinations;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        if (entry.isFolder)
            continue;

        const auto staged = staging.getChildFile (juce::String ((int) i));
        {
            // Unbuffered, so that every failed write is seen; not synced one by one (thousands of syncs
            // would take most of the time): a file cut short by a crash is in the pack still.
            juce::FileOutputStream out (staged, 0);
            if (! out.openedOk())
                return juce::Result::fail ("no room to unpack");
            if (const auto problem = ZipCheck::unpackEntry (zip, (int) i, entry, &out); problem.isNotEmpty())
                return juce::Result::fail (problem);
        }
        if (const auto planned = plan (staged, root.getChildFile (entry.name), placements, destinations); planned.failed())
            return planned;
    }

    // Then into place, each file under a name that is free at that moment; should any fail, what this
    // install put down is taken back, and the user's files never moved.
    juce::Array<juce::File> madeFolders;
    std::vector<juce::File> placed;
    auto result = juce::Result::ok();
    for (const auto& p : placements)
    {
        result = createFolder (p.destination.getParentDirectory(), root, madeFolders);
        if (result.failed())
            break;
        if (! moveWithoutReplacing (p.staged, p.destination))
        {
            result = juce::Result::fail ("a file that cannot be put in place: " + p.destination.getFileName());
            break;
        }
        placed.push_back (p.destination);
    }

    if (result.failed())
    {
        for (const auto& f : placed)
            f.deleteFile();
        for (int i = madeFolders.size(); --i >= 0;)
            if (madeFolders[i].getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles) == 0)
                madeFolders[i].deleteRecursively();
    }
    return result;
}

void LibraryManager::installArchiveInBackground (const juce::File& archive)
{
    for (int i = installCalls.size(); --i >= 0;)
        if (! installCalls[i]->busy())
            installCalls.remove (i);

    // The user asked for the pack: they hear how it went even when the library is gone by then.
    const auto tell = [] (const juce::var& problem) {
        displayMessageWindow (problem.isVoid() ? juce::String ("New Presets Installed") : "Install Failed: " + problem.toString());
    };

    installCalls.add (new BackgroundCall())
        ->start (
            [archive] {
                const auto result = installPresetArchive (archive);
                archive.deleteFile();
                return result.wasOk() ? juce::var() : juce::var (result.getErrorMessage());
            },
            [this, tell] (juce::var problem) {
                tell (problem);
                sendChangeMessage();
            },
            tell);
}

bool LibraryManager::waitForInstalls (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        bool busy = false;
        for (auto* call : installCalls)
            busy = busy || call->busy();
        if (! busy)
            return true;
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        else
            juce::Thread::sleep (10);
    }
}
