// Installing a downloaded ".zip" pack of presets: whole or not at all, off the message thread, and
// never over a file the user has.

#include "content/BackgroundCall.h"
#include "content/libraryManager.h"

#include "shared/SafeFiles.h"
#include "shared/StoppableWait.h"
#include "shared/ZipCheck.h"
#include "shared/globals.h"
#include "ui/DisplayWindow.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
// Why an install fails on this machine rather than for its archive: the same archive may install once
// the cause is gone (ZipCheck says the same of a file it cannot write).
const juce::String noRoom ("no room to unpack"), cannotWrite ("a file that cannot be written"),
    fileInTheWay ("a file where the pack needs a folder: "), folderNotMade ("a folder that cannot be made: "),
    notPlaced ("a file that cannot be put in place: "), noFreeName ("no free name for ");

/** The largest preset a pack may hold: a preset is a few hundred kilobytes of text, and one that is
    given a new name is read whole and parsed. */
constexpr juce::int64 maxPresetBytes = 64 * 1024 * 1024;

constexpr int copyChunkBytes = 65536;

/** Copies a file piece by piece, asking between pieces whether to stop. False, leaving whatever it
    wrote to the caller to delete, when it could not or was asked to stop. */
bool copyFile (const juce::File& from, const juce::File& to, const std::function<bool()>& shouldStop)
{
    juce::FileInputStream in (from);
    if (! in.openedOk())
        return false;
    juce::FileOutputStream out (to, 0);
    if (! out.openedOk())
        return false;
    juce::HeapBlock<char> buffer (copyChunkBytes);
    for (;;)
    {
        if (shouldStop())
            return false;
        const auto got = in.read (buffer, copyChunkBytes);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (! out.write (buffer, (size_t) got))
            return false;
    }
    out.flush();
    return out.getStatus().wasOk();
}

#if ! JUCE_WINDOWS
/** Takes the target's name by creating it (which fails when anything is there) and then renames the
    file over that empty file of its own: for a filesystem that has neither no-replace renames nor
    hard links. */
bool reserveThenRename (const char* source, const char* target)
{
    const auto fd = ::open (target, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    ::close (fd);
    if (::rename (source, target) == 0)
        return true;
    ::unlink (target);
    return false;
}
#endif

/** Moves a file to a name that must be free, in one step: when anything is there by the time of the
    move (another program may have written it since it was looked at), nothing moves. juce::File's
    moveFileTo deletes what is at the target first. A file on another filesystem is first copied
    beside its target and then moved in there. */
bool moveWithoutReplacing (const juce::File& from, const juce::File& to, const std::function<bool()>& shouldStop,
                           bool mayCopy = true)
{
    const auto source = from.getFullPathName(), target = to.getFullPathName();
#if JUCE_WINDOWS
    juce::ignoreUnused (shouldStop, mayCopy);
    return MoveFileExW (source.toWideCharPointer(), target.toWideCharPointer(), MOVEFILE_COPY_ALLOWED) != 0;
#else
    int error = 0;
 #if JUCE_LINUX && defined(RENAME_NOREPLACE)
    if (::renameat2 (AT_FDCWD, source.toRawUTF8(), AT_FDCWD, target.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EXDEV)
        return false;
 #endif
    if (error != EXDEV)
    {
        // A hard link is never made over an existing name; then the staged name goes.
        if (::link (source.toRawUTF8(), target.toRawUTF8()) == 0)
        {
            ::unlink (source.toRawUTF8());
            return true;
        }
        error = errno;
        if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS)
            return reserveThenRename (source.toRawUTF8(), target.toRawUTF8());
        if (error != EXDEV)
            return false;
    }
    if (! mayCopy)
        return false;

    const auto copy = to.getSiblingFile ("." + to.getFileName() + ".install-"
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    if (! copyFile (from, copy, shouldStop) || ! moveWithoutReplacing (copy, to, shouldStop, false))
    {
        copy.deleteFile();
        return false;
    }
    from.deleteFile();
    return true;
#endif
}

/** Whether two files hold the same bytes, read piece by piece. */
bool sameContent (const juce::File& a, const juce::File& b)
{
    if (! a.existsAsFile() || ! b.existsAsFile() || a.getSize() != b.getSize())
        return false;
    juce::FileInputStream first (a), second (b);
    if (! first.openedOk() || ! second.openedOk())
        return false;
    juce::HeapBlock<char> one (copyChunkBytes), other (copyChunkBytes);
    for (;;)
    {
        const auto got = first.read (one, copyChunkBytes);
        if (got <= 0)
            return got == 0;
        if (second.read (other, got) != got || std::memcmp (one, other, (size_t) got) != 0)
            return false;
    }
}

bool holds (const juce::File& file, const juce::MemoryBlock& content)
{
    if (! file.existsAsFile() || file.getSize() != (juce::int64) content.getSize())
        return false;
    juce::MemoryBlock existing;
    return file.loadFileAsData (existing) && existing == content;
}

/** A preset of the pack as it reads under other names: a preset takes its file's name as its own, so
    that two presets that share a folder stay apart in the lists. Read and parsed once, however many
    names are tried. */
class RenamedPreset
{
public:
    explicit RenamedPreset (const juce::File& staged)
    {
        juce::MemoryBlock content;
        if (staged.loadFileAsData (content))
            xml = SafeFiles::parseXml (content.toString(), 16);
        if (xml != nullptr && ! xml->hasTagName ("Preset"))
            xml = nullptr;
    }

    /** False for a file that is no preset: it keeps its bytes under any name. */
    bool isPreset() const { return xml != nullptr; }

    juce::MemoryBlock under (const juce::File& target)
    {
        const auto name = target.getFileNameWithoutExtension();
        xml->setAttribute ("name", name);
        xml->setAttribute ("preset_name", name);
        const auto text = xml->toString();
        return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
    }

private:
    std::unique_ptr<juce::XmlElement> xml;
};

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
                   std::set<juce::String>& destinations, const std::function<bool()>& shouldStop)
{
    std::unique_ptr<RenamedPreset> preset;
    for (int n = 1; n < 10000; ++n)
    {
        if (shouldStop())
            return juce::Result::fail (ZipCheck::stoppedMessage);

        const auto candidate = n == 1 ? target
                                      : target.getSiblingFile (target.getFileNameWithoutExtension() + " (" + juce::String (n) + ")"
                                                               + target.getFileExtension());
        if (destinations.count (candidate.getFullPathName()) != 0)
            continue; // another file of this pack goes there

        if (n > 1 && preset == nullptr && target.hasFileExtension (".fx"))
            preset = std::make_unique<RenamedPreset> (staged);
        const bool renamed = preset != nullptr && preset->isPreset();

        if (candidate.exists() || candidate.isSymbolicLink())
        {
            if (renamed ? holds (candidate, preset->under (candidate)) : sameContent (candidate, staged))
                return juce::Result::ok();
            continue;
        }

        auto source = staged;
        if (renamed)
        {
            const auto wanted = preset->under (candidate);
            source = staged.getSiblingFile (staged.getFileName() + "-" + juce::String (n));
            if (! source.replaceWithData (wanted.getData(), wanted.getSize()))
                return juce::Result::fail (cannotWrite);
        }
        placements.push_back ({source, candidate});
        destinations.insert (candidate.getFullPathName());
        return juce::Result::ok();
    }
    return juce::Result::fail (noFreeName + target.getFileName());
}

/** Folders an install made, deepest last, so that a failed one takes back exactly what it added. */
juce::Result createFolder (const juce::File& folder, const juce::File& root, juce::Array<juce::File>& made)
{
    juce::Array<juce::File> missing;
    for (auto f = folder; f != root && ! f.isDirectory(); f = f.getParentDirectory())
    {
        if (f.exists())
            return juce::Result::fail (fileInTheWay + f.getFileName());
        missing.insert (0, f);
    }
    for (const auto& f : missing)
    {
        if (! f.createDirectory().wasOk() || ! f.isDirectory())
            return juce::Result::fail (folderNotMade + f.getFileName());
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

constexpr const char* stagingPrefix = ".install-";

/** The folders a pack's files may go below; each may lie on a disk of its own. */
const juce::StringArray& packFolders()
{
    static const juce::StringArray folders{"Presets", "Downloads"};
    return folders;
}

/** Staging folders left by a process that ended half-way through an install (a day old: one of
    another process that is still at work is younger). */
void removeStaleStagingFolders (const juce::File& root)
{
    const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (1);
    juce::Array<juce::File> places{root};
    for (const auto& name : packFolders())
        places.add (root.getChildFile (name));
    for (const auto& place : places)
        for (const auto& folder : place.findChildFiles (juce::File::findDirectories, false, juce::String (stagingPrefix) + "*"))
            if (folder.getLastModificationTime() < dayAgo)
                folder.deleteRecursively();
}

/** The hidden folders a pack is unpacked into before any of its files is put in place: one on each
    filesystem the pack's files go to (the Presets folder may be a link to another disk), so that
    putting them in place is a rename that cannot fail half-way for want of room. All of them go
    when this does. */
class Staging
{
public:
    explicit Staging (const juce::File& rootToUse)
        : root (rootToUse), name (stagingPrefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()))
    {
    }

    ~Staging()
    {
        for (const auto& folder : folders)
            folder.deleteRecursively();
    }

    /** The staging folder on the filesystem of destination (a file below root); an invalid file when
        it cannot be made. */
    juce::File folderFor (const juce::File& destination)
    {
        auto existing = destination.getParentDirectory();
        while (existing != root && existing.isAChildOf (root) && ! existing.isDirectory())
            existing = existing.getParentDirectory();

        auto place = root;
#if ! JUCE_WINDOWS
        // The highest folder below root on the same filesystem as what the destination lies in.
        if (const auto device = deviceOf (existing); existing != root && device != deviceOf (root))
        {
            place = existing;
            while (place.getParentDirectory() != root && deviceOf (place.getParentDirectory()) == device)
                place = place.getParentDirectory();
        }
#endif
        const auto folder = place.getChildFile (name);
        if (std::find (folders.begin(), folders.end(), folder) != folders.end())
            return folder;
        if (! folder.createDirectory().wasOk())
            return {};
        folders.push_back (folder);
        return folder;
    }

private:
#if ! JUCE_WINDOWS
    static dev_t deviceOf (const juce::File& file)
    {
        struct stat info{};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_dev : dev_t{};
    }
#endif

    juce::File root;
    juce::String name;
    std::vector<juce::File> folders;
};

/** Whether the install should end now: the thread or pool job it runs on was asked to end (the plug-in
    is unloading), or the caller asks. */
std::function<bool()> stopCheck (std::function<bool()> callers)
{
    return [callers = std::move (callers)] {
        if (juce::Thread::currentThreadShouldExit())
            return true;
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
            return true;
        return callers != nullptr && callers();
    };
}
} // namespace

bool LibraryManager::wasStopped (const juce::Result& result)
{
    return result.failed() && result.getErrorMessage() == ZipCheck::stoppedMessage;
}

bool LibraryManager::failedForTheArchive (const juce::Result& result)
{
    if (result.wasOk() || wasStopped (result))
        return false;
    const auto why = result.getErrorMessage();
    for (const auto& local : {noRoom, cannotWrite, fileInTheWay, folderNotMade, notPlaced, noFreeName})
        if (why.startsWith (local))
            return false;
    return true;
}

juce::Result LibraryManager::installPresetArchive (const juce::File& archive, std::function<bool()> callersStop)
{
    const auto root = userRootFolder.get();
    const auto shouldStop = stopCheck (std::move (callersStop));
    const auto stopped = juce::Result::fail (ZipCheck::stoppedMessage);

    std::vector<ZipCheck::Entry> entries;
    if (const auto problem = ZipCheck::listEntries (archive, entries); problem.isNotEmpty())
        return juce::Result::fail (problem);

    juce::ZipFile zip (archive);
    // Only presets and their downloads: never the library lists, settings or user data beside them.
    if (! SafeFiles::isArchiveSafe (zip, root, packFolders()))
        return juce::Result::fail ("files outside the pack's folders");
    for (const auto& entry : entries)
        if (! entry.isFolder && entry.path.endsWithIgnoreCase (".fx") && entry.size > maxPresetBytes)
            return juce::Result::fail ("a preset larger than any preset: " + entry.path);

    // Another install may hold the lock for long: waiting for it ends as soon as this one is asked to stop.
    if (! StoppableWait::enter (installLock(), shouldStop))
        return stopped;
    const struct Unlock
    {
        ~Unlock() { installLock().exit(); }
    } unlock;
    if (shouldStop())
        return stopped;
    removeStaleStagingFolders (root);

    // Every file is unpacked and checked in a hidden folder before any of them is put in place, so that
    // a pack that breaks off half-way, or is stopped, leaves nothing among the user's files.
    Staging staging (root);
    std::vector<Placement> placements;
    std::set<juce::String> destinations;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        if (shouldStop())
            return stopped;
        if (entry.isFolder)
            continue;

        const auto destination = root.getChildFile (entry.path);
        const auto folder = staging.folderFor (destination);
        if (folder == juce::File())
            return juce::Result::fail (noRoom);
        const auto staged = folder.getChildFile (juce::String ((int) i));
        {
            // Unbuffered, so that every failed write is seen; not synced one by one (thousands of syncs
            // would take most of the time): a file cut short by a crash is in the pack still.
            juce::FileOutputStream out (staged, 0);
            if (! out.openedOk())
                return juce::Result::fail (noRoom);
            if (const auto problem = ZipCheck::unpackEntry (zip, (int) i, entry, &out, shouldStop); problem.isNotEmpty())
                return juce::Result::fail (problem);
        }
        if (const auto planned = plan (staged, destination, placements, destinations, shouldStop); planned.failed())
            return planned;
    }

    // Then into place, each file under a name that is free at that moment; should any fail, or the
    // install be stopped, what this install put down is taken back, and the user's files never moved.
    juce::Array<juce::File> madeFolders;
    std::vector<juce::File> placed;
    auto result = juce::Result::ok();
    for (const auto& p : placements)
    {
        if (shouldStop())
        {
            result = stopped;
            break;
        }
        result = createFolder (p.destination.getParentDirectory(), root, madeFolders);
        if (result.failed())
            break;
        if (! moveWithoutReplacing (p.staged, p.destination, shouldStop))
        {
            result = shouldStop() ? stopped : juce::Result::fail (notPlaced + p.destination.getFileName());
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

bool LibraryManager::isInstalling (const juce::File& archive)
{
    for (int i = installCalls.size(); --i >= 0;)
        if (! installCalls[i]->busy())
        {
            installCalls.remove (i);
            installArchives.remove (i);
        }
    return installArchives.contains (archive);
}

void LibraryManager::installArchiveInBackground (const juce::File& archive)
{
    if (isInstalling (archive))
        return;

    // The user asked for the pack: they hear how it went even when the library is gone by then; an
    // install stopped because the plug-in is unloading is not news.
    const auto tell = [] (const juce::var& problem) {
        if (problem.toString() == ZipCheck::stoppedMessage)
            return;
        displayMessageWindow (problem.isVoid() ? juce::String ("New Presets Installed") : "Install Failed: " + problem.toString());
    };

    installArchives.add (archive);
    installCalls.add (new BackgroundCall())
        ->start (
            [archive] {
                const auto result = installPresetArchive (archive);
                if (result.wasOk() || failedForTheArchive (result))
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
