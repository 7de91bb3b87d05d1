// Installing a downloaded ".zip" pack of presets: whole or not at all, off the message thread, and
// never over a file the user has. An install writes down where it unpacks and, before the first of
// its files goes into place, every move it is about to make: a process killed at any moment leaves a
// journal from which the next install or start finishes the pack, or takes it back, and removes
// whatever was unpacked aside, wherever that lies.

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
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

using Outcome = ZipCheck::Outcome;

namespace
{
const juce::String noRoom ("no room to unpack"), cannotWrite ("a file that cannot be written"),
    fileInTheWay ("a file where the pack needs a folder: "), folderNotMade ("a folder that cannot be made: "),
    notPlaced ("a file that cannot be put in place: "), noFreeName ("no free name for ");

/** The largest preset a pack may hold: a preset is a few hundred kilobytes of text, and one that is
    given a new name is read whole and parsed. */
constexpr juce::int64 maxPresetBytes = 64 * 1024 * 1024;

/** Room left free on a disk beyond what a pack takes there: the user's other programs need some too. */
constexpr juce::int64 spareBytes = 16 * 1024 * 1024;

constexpr int copyChunkBytes = 65536;

// A pack may hold tens of thousands of small presets, and every look at the disk is a system call:
// the install asks each name what it needs to know once.

/** Whether anything has the name, a link that leads nowhere included. */
bool nameTaken (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.exists() || file.isSymbolicLink();
#else
    struct stat info{};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
#endif
}

/** Whether the name holds a file (or a link to one). */
bool isFile (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    struct stat info{};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
#endif
}

/** Whether a destination is the empty file an install took its name with, as the install's mark for
    that move says (see reserveThenRename). */
bool isReservedByTheInstall (const juce::File& destination, const juce::File& mark)
{
    return mark.existsAsFile() && destination.existsAsFile() && destination.getSize() == 0;
}

/** Deletes a file that may not be there. */
void deleteFileIfThere (const juce::File& file)
{
#if JUCE_WINDOWS
    file.deleteFile();
#else
    ::unlink (file.getFullPathName().toRawUTF8());
#endif
}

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
    hard links. The mark made first (a name the install's journal knows) tells a start after a kill
    between the two steps that the empty file is the install's own: an empty file without it is
    someone else's, and is never renamed over or removed. */
bool reserveThenRename (const char* source, const char* target, const juce::File& mark)
{
    const auto markPath = mark.getFullPathName();
    const auto unmark = [&markPath] {
        if (markPath.isNotEmpty())
            ::unlink (markPath.toRawUTF8());
    };
    if (markPath.isNotEmpty())
    {
        const auto made = ::open (markPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (made < 0)
            return false;
        ::close (made);
    }
    const auto fd = ::open (target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        unmark();
        return false;
    }
    ::close (fd);
    if (::rename (source, target) == 0)
    {
        unmark();
        return true;
    }
    ::unlink (target);
    unmark();
    return false;
}
#endif

/** Moves a file to a name that must be free, in one step: when anything is there by the time of the
    move (another program may have written it since it was looked at), nothing moves. juce::File's
    moveFileTo deletes what is at the target first. A file on another filesystem is first copied
    beside its target, as copy (a name the install's journal knows), and then moved in there: the copy
    is there only while from is. mark is the name that says the target's empty file is the install's
    own while a move takes it in two steps. */
bool moveWithoutReplacing (const juce::File& from, const juce::File& to, const juce::File& copy, const juce::File& mark,
                           const std::function<bool()>& shouldStop)
{
    const auto source = from.getFullPathName(), target = to.getFullPathName();
#if JUCE_WINDOWS
    juce::ignoreUnused (copy, mark, shouldStop);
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
            return reserveThenRename (source.toRawUTF8(), target.toRawUTF8(), mark);
        if (error != EXDEV)
            return false;
    }
    if (copy == juce::File())
        return false;

    if (! copyFile (from, copy, shouldStop) || ! moveWithoutReplacing (copy, to, {}, mark, shouldStop))
    {
        copy.deleteFile();
        return false;
    }
    from.deleteFile();
    return true;
#endif
}

/** Reads up to size bytes into buffer: fewer only at the end of the stream. */
int readUpTo (juce::InputStream& in, char* buffer, int size)
{
    int done = 0;
    while (done < size)
    {
        const auto got = in.read (buffer + done, size - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

/** The first piece a comparison reads: files that differ mostly do so near their start. */
constexpr int firstPieceBytes = 4096;

/** Whether what is left of a comparison budget pays for another comparison at all: once it does not,
    no file is looked into any more, and trying a name costs no more than looking whether it is free. */
bool canCompare (juce::int64 budget) { return budget >= firstPieceBytes; }

/** Whether a file holds the same bytes as the stream other (of the same length), read piece by piece
    and ended at the first difference: small pieces first, since files that differ mostly do so near
    their start (a renamed preset's name). Every byte read of file is taken from budget; once that is
    spent the file is taken to differ, so that however many same-sized files lie under the names
    tried, one entry costs no more than a few times its size. */
bool sameBytes (const juce::File& file, juce::InputStream& other, juce::int64& budget)
{
    if (! canCompare (budget))
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() != other.getTotalLength())
        return false;
    juce::HeapBlock<char> one (copyChunkBytes), two (copyChunkBytes);
    for (int piece = firstPieceBytes;; piece = copyChunkBytes)
    {
        if (budget < piece)
            return false;
        budget -= piece;
        const auto got = readUpTo (in, one, piece);
        if (readUpTo (other, two, piece) != got || std::memcmp (one, two, (size_t) got) != 0)
            return false;
        if (got < piece)
            return true;
    }
}

bool sameContent (const juce::File& a, const juce::File& b, juce::int64& budget)
{
    if (! a.existsAsFile() || ! b.existsAsFile() || a.getSize() != b.getSize())
        return false;
    juce::FileInputStream second (b);
    return second.openedOk() && sameBytes (a, second, budget);
}

/** A preset of the pack as it reads under other names: a preset takes its file's name as its own, so
    that two presets that share a folder stay apart in the lists. Read and parsed once, however many
    names are tried, and written out once for each length of name: JUCE lays the text out by the
    lengths of its attributes alone (it wraps the attribute list by length), so the text under a name
    is that text with the name put in at the two places its attributes hold. The size under a name is
    known without building anything. */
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

    juce::int64 sizeUnder (const juce::File& target)
    {
        const auto name = escaped (target.getFileNameWithoutExtension());
        return (juce::int64) formFor (name.size()).text.size();
    }

    juce::MemoryBlock under (const juce::File& target)
    {
        const auto name = escaped (target.getFileNameWithoutExtension());
        const auto& form = formFor (name.size());
        if (form.places.empty())
            return build (target.getFileNameWithoutExtension());
        auto text = form.text;
        for (const auto at : form.places)
            text.replace (at, name.size(), name);
        return {text.data(), text.size()};
    }

    /** The text under a name as a stream, to compare with a file there: read from the one text of that length
        of name, with the name put in as it passes, so that trying many names never copies the whole text for
        each (a comparison mostly ends within its first piece). */
    std::unique_ptr<juce::InputStream> readUnder (const juce::File& target)
    {
        auto name = escaped (target.getFileNameWithoutExtension());
        const auto& form = formFor (name.size());
        if (form.places.empty())
            return std::make_unique<juce::MemoryInputStream> (build (target.getFileNameWithoutExtension()), true);
        return std::make_unique<NamedText> (form, std::move (name));
    }

private:
    struct Form
    {
        std::string text;
        std::vector<size_t> places; // where the name goes; none when it could not be found
    };

    class NamedText : public juce::InputStream
    {
    public:
        NamedText (const Form& formToRead, std::string nameToPut)
            : form (formToRead)
            , name (std::move (nameToPut))
        {
        }

        juce::int64 getTotalLength() override { return (juce::int64) form.text.size(); }
        bool isExhausted() override { return position >= form.text.size(); }
        juce::int64 getPosition() override { return (juce::int64) position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = (size_t) juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
            return true;
        }

        int read (void* destination, int maxBytes) override
        {
            const auto n = juce::jmin ((size_t) juce::jmax (0, maxBytes), form.text.size() - position);
            auto* out = static_cast<char*> (destination);
            std::memcpy (out, form.text.data() + position, n);
            for (const auto at : form.places)
            {
                // The part of the name that falls within [position, position + n).
                const auto from = juce::jmax (at, position), to = juce::jmin (at + name.size(), position + n);
                if (from < to)
                    std::memcpy (out + (from - position), name.data() + (from - at), to - from);
            }
            position += n;
            return (int) n;
        }

    private:
        const Form& form;
        const std::string name;
        size_t position = 0;
    };

    /** A name as JUCE writes it in an attribute. */
    static std::string escaped (const juce::String& name)
    {
        juce::XmlElement element ("a");
        element.setAttribute ("v", name);
        const std::string text = element.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()).toStdString();
        // <a v="..."/>
        return text.size() >= 9 ? text.substr (6, text.size() - 9) : std::string();
    }

    juce::MemoryBlock build (const juce::String& name)
    {
        xml->setAttribute ("name", name);
        xml->setAttribute ("preset_name", name);
        const auto text = xml->toString();
        return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
    }

    const Form& formFor (size_t nameBytes)
    {
        if (const auto known = forms.find (nameBytes); known != forms.end())
            return known->second;
        if (forms.size() >= 16)
            forms.clear(); // a few lengths of name come up for one preset: never more than a few texts kept

        const std::string placeholder (nameBytes, 'x');
        const auto built = build (placeholder);
        Form form{std::string (static_cast<const char*> (built.getData()), built.getSize()), {}};
        // The root element's attributes come before anything else that could hold these words, and a
        // value never holds a quote: the first of each is the attribute's.
        for (const std::string key : {" name=\"", " preset_name=\""})
        {
            const auto at = form.text.find (key);
            if (at == std::string::npos || form.text.compare (at + key.size(), nameBytes, placeholder) != 0
                || form.text.size() <= at + key.size() + nameBytes || form.text[at + key.size() + nameBytes] != '"')
            {
                form.places.clear();
                break;
            }
            form.places.push_back (at + key.size());
        }
        return forms.emplace (nameBytes, std::move (form)).first->second;
    }

    std::unique_ptr<juce::XmlElement> xml;
    std::map<size_t, Form> forms;
};

/** One file of the pack and where it goes, with the size and checksum of what it puts there: taking
    an install back removes a file only while it still holds those bytes, never one the user changed. */
struct Placement
{
    juce::File staged, destination;
    juce::int64 size = -1; // unknown: such a file is never taken back
    juce::uint32 crc = 0;
};

/** Finds the place of one unpacked file: its own name when that is free; nothing when a file there
    (under its own name or one of the "Name (2)" names an earlier install gave it) already holds it,
    so that installing a pack twice changes nothing; otherwise the first free "Name (n)". Writes the
    renamed content beside the staged file when it needs one. Its cost is in proportion to the file's
    size, however many names are taken: only a file of the very size is read, and no more of all of
    them than a few times the file's size. */
Outcome plan (const juce::File& staged, juce::int64 stagedSize, juce::uint32 stagedCrc, const juce::File& target, std::vector<Placement>& placements,
              std::unordered_set<juce::String>& destinations, const std::function<bool()>& shouldStop)
{
    std::unique_ptr<RenamedPreset> preset;
    auto budget = 4 * stagedSize + 1024 * 1024;
    for (int n = 1; n < 10000; ++n)
    {
        if (shouldStop())
            return Outcome::stop();

        const auto candidate = n == 1 ? target
                                      : target.getSiblingFile (target.getFileNameWithoutExtension() + " (" + juce::String (n) + ")"
                                                               + target.getFileExtension());
        if (destinations.count (candidate.getFullPathName()) != 0)
            continue; // another file of this pack goes there

        if (n > 1 && preset == nullptr && target.hasFileExtension (".fx"))
            preset = std::make_unique<RenamedPreset> (staged);
        const bool renamed = preset != nullptr && preset->isPreset();

        if (nameTaken (candidate))
        {
            if (! canCompare (budget))
                continue;
            if (renamed)
            {
                if (candidate.existsAsFile() && candidate.getSize() == preset->sizeUnder (candidate))
                    if (const auto wanted = preset->readUnder (candidate); sameBytes (candidate, *wanted, budget))
                        return Outcome::ok();
            }
            else if (sameContent (candidate, staged, budget))
                return Outcome::ok();
            continue;
        }

        Placement placement{staged, candidate, stagedSize, stagedCrc};
        if (renamed)
        {
            const auto wanted = preset->under (candidate);
            placement.staged = staged.getSiblingFile (staged.getFileName() + "-" + juce::String (n));
            placement.size = (juce::int64) wanted.getSize();
            placement.crc = ZipCheck::crc32 (wanted.getData(), wanted.getSize());
            if (! placement.staged.replaceWithData (wanted.getData(), wanted.getSize()))
                return Outcome::machineFault (cannotWrite);
        }
        placements.push_back (placement);
        destinations.insert (candidate.getFullPathName());
        return Outcome::ok();
    }
    return Outcome::machineFault (noFreeName + target.getFileName());
}

/** The folders missing on the way from root down to folder, shallowest first; a fault when a file
    stands where one of them should be. */
Outcome missingFolders (const juce::File& folder, const juce::File& root, juce::Array<juce::File>& missing)
{
    for (auto f = folder; f != root && f.isAChildOf (root) && ! f.isDirectory(); f = f.getParentDirectory())
    {
        if (f.exists())
            return Outcome::machineFault (fileInTheWay + f.getFileName());
        missing.insert (0, f);
    }
    return Outcome::ok();
}

Outcome createFolder (const juce::File& folder, const juce::File& root)
{
    juce::Array<juce::File> missing;
    if (auto result = missingFolders (folder, root, missing); result.failed())
        return result;
    for (const auto& f : missing)
        if (! f.createDirectory().wasOk() || ! f.isDirectory())
            return Outcome::machineFault (folderNotMade + f.getFileName());
    return Outcome::ok();
}

/** Installs are taken one at a time within the process: two at once could pick the same free name. */
juce::CriticalSection& installLock()
{
    static juce::CriticalSection lock;
    return lock;
}

/** Installs into one root are taken one at a time across processes too (several hosts may run the
    plug-in): the lock is the root folder's own, held by an open handle, so that it goes with a process
    that ends in any way. While it is held no other install into the root runs, and every journal
    found is that of one that ended half-way. */
class RootLock
{
public:
    explicit RootLock (const juce::File& root)
    {
#if ! JUCE_WINDOWS
        root.createDirectory();
        fd = ::open (root.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
        juce::ignoreUnused (root);
#endif
    }

    ~RootLock()
    {
#if ! JUCE_WINDOWS
        if (fd >= 0)
            ::close (fd);
#endif
    }

    /** Takes the lock, waiting while another process holds it; false when asked to stop meanwhile.
        Where the folder cannot be opened, installs go on without it. */
    bool enter (const std::function<bool()>& shouldStop)
    {
#if ! JUCE_WINDOWS
        bool unlockable = false;
        const auto taken = [this, &unlockable]
        {
            if (fd < 0 || ::flock (fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            unlockable = errno != EWOULDBLOCK && errno != EINTR;
            return unlockable;
        };
        if (StoppableWait::until (taken, shouldStop) == StoppableWait::Outcome::stopped)
            return false;
        if (unlockable)
            return true;
#endif
        return ! shouldStop();
    }

private:
    int fd = -1;
};

/** Both locks an install holds, the process's and the root's. Another install may hold them for long:
    waiting for them ends as soon as this one is asked to stop. */
class InstallLock
{
public:
    ~InstallLock()
    {
        rootLock.reset();
        if (holdsProcessLock)
            installLock().exit();
    }

    bool enter (const juce::File& root, const std::function<bool()>& shouldStop)
    {
        if (! StoppableWait::enter (installLock(), shouldStop))
            return false;
        holdsProcessLock = true;
        rootLock = std::make_unique<RootLock> (root);
        return rootLock->enter (shouldStop);
    }

private:
    bool holdsProcessLock = false;
    std::unique_ptr<RootLock> rootLock;
};

constexpr const char* stagingPrefix = ".install-";

/** Whether a name is one an install gives what it writes: ".install-", the install's own number in
    hexadecimal, then rest. Anything else with ".install-" in its name is someone else's (the user's
    "my.install-notes.txt") and is never touched. */
bool isInstallName (const juce::String& name, const juce::String& rest)
{
    if (! name.startsWith (stagingPrefix) || ! name.endsWith (rest))
        return false;
    const auto number = name.substring ((int) std::strlen (stagingPrefix), name.length() - rest.length());
    return number.isNotEmpty() && number.length() <= 16 && number.containsOnly ("0123456789abcdef");
}

/** Whether a name is that of the temporary file of a journal write cut short (as juce::TemporaryFile
    names it beside the journal: a dot, the journal's name less its extension, "_temp" and a number). */
bool isJournalWriteCutShort (const juce::String& name)
{
    const auto at = name.lastIndexOf ("_temp");
    if (at < 0 || ! name.startsWithChar ('.') || ! name.endsWith (".journal"))
        return false;
    const auto number = name.substring (at + 5, name.length() - 8);
    return isInstallName (name.substring (1, at), {}) && number.isNotEmpty() && number.length() <= 10
           && number.containsOnly ("0123456789abcdef");
}

/** The folders a pack's files may go below; each may lie on a disk of its own. */
const juce::StringArray& packFolders()
{
    static const juce::StringArray folders{"Presets", "Downloads"};
    return folders;
}

/** Where an install stands, as its journal says. A kill before "committed" leaves nothing among the
    user's files: the next start removes what was unpacked. From "committed" on, the next start puts
    the rest of the pack in place; from "rollingBack" on it takes back what went in. At "done" only
    what was unpacked aside is left to remove. */
namespace JournalState
{
const juce::Identifier staging ("staging"), committed ("committed"), rollingBack ("rollingBack"), done ("done");
}

/** One install's journal: a small file in the root beside nothing of the user's, naming every staging
    folder before it is made and every move before the first is made. */
class Journal
{
public:
    explicit Journal (juce::File fileToUse, juce::ValueTree treeToUse = {})
        : file (std::move (fileToUse)), tree (treeToUse.isValid() ? treeToUse : juce::ValueTree ("Install"))
    {
    }

    static bool isJournal (const juce::File& f) { return isInstallName (f.getFileName(), ".journal"); }

    juce::Identifier state() const { return juce::Identifier (tree.getProperty ("state", JournalState::staging.toString()).toString()); }
    bool isWritten() const { return written; }

    bool setState (const juce::Identifier& newState)
    {
        tree.setProperty ("state", newState.toString(), nullptr);
        return save();
    }

    bool addStagingFolder (const juce::File& folder)
    {
        tree.appendChild (juce::ValueTree ("Stage", {{"path", folder.getFullPathName()}}), nullptr);
        return save();
    }

    /** Writes down every move and the folders they need, then the state "committed". */
    Outcome commit (const std::vector<Placement>& placements, const juce::File& root)
    {
        std::unordered_set<juce::String> seen, looked;
        for (const auto& p : placements)
        {
            const auto folder = p.destination.getParentDirectory();
            if (! looked.insert (folder.getFullPathName()).second)
                continue; // the files of a folder mostly come together
            juce::Array<juce::File> missing;
            if (auto result = missingFolders (folder, root, missing); result.failed())
                return result;
            for (const auto& f : missing)
                if (seen.insert (f.getFullPathName()).second)
                    tree.appendChild (juce::ValueTree ("Folder", {{"path", f.getFullPathName()}}), nullptr);
        }
        for (const auto& p : placements)
            tree.appendChild (juce::ValueTree ("Move", {{"from", p.staged.getFullPathName()},
                                                        {"to", p.destination.getFullPathName()},
                                                        {"size", p.size},
                                                        {"crc", (juce::int64) p.crc}}),
                              nullptr);
        return setState (JournalState::committed) ? Outcome::ok() : Outcome::machineFault (cannotWrite);
    }

    juce::Array<juce::File> paths (const char* type, const char* key = "path") const
    {
        juce::Array<juce::File> found;
        for (const auto& child : tree)
            if (child.hasType (type) && juce::File::isAbsolutePath (child[key].toString()))
                found.add (juce::File (child[key].toString()));
        return found;
    }

    std::vector<Placement> moves() const
    {
        std::vector<Placement> found;
        for (const auto& child : tree)
            if (child.hasType ("Move") && juce::File::isAbsolutePath (child["from"].toString())
                && juce::File::isAbsolutePath (child["to"].toString()))
                found.push_back ({juce::File (child["from"].toString()), juce::File (child["to"].toString()),
                                  child.hasProperty ("size") ? (juce::int64) child["size"] : -1,
                                  (juce::uint32) (juce::int64) child["crc"]});
        return found;
    }

    /** The name under which move number index is copied beside its destination, when it must be
        copied there from another filesystem. */
    juce::File copyFor (const Placement& move, size_t index) const
    {
        return move.destination.getSiblingFile (file.getFileNameWithoutExtension() + "-" + juce::String ((int) index));
    }

    /** The name whose file says that the empty file at move number index's destination is the install's
        own, while that move takes the name in two steps (see reserveThenRename). */
    juce::File markFor (size_t index) const
    {
        return file.getSiblingFile (file.getFileNameWithoutExtension() + ".reserving-" + juce::String ((int) index));
    }

    /** Marks the install done and then removes what it left aside and the journal. Once its moves are
        written down, a journal that cannot be marked done stays as it is: read again by the next
        start, it must not take the staged files' absence for moves made and take them back. */
    void finish()
    {
        const auto was = state();
        if (was != JournalState::done && ! setState (JournalState::done) && was != JournalState::staging)
            return;
        remove();
    }

    /** Removes what was unpacked aside and then the journal. A copy beside a destination is there
        only while its move's staged file is, so only those moves are looked at: once an install has
        put its files in place, none (a pack may hold tens of thousands). */
    void remove()
    {
        std::unordered_set<juce::String> staged;
        for (const auto& folder : paths ("Stage"))
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
                staged.insert (entry.getFile().getFullPathName());
        const auto all = moves();
        for (size_t i = 0; i < all.size(); ++i)
            if (staged.count (all[i].staged.getFullPathName()) != 0)
                deleteFileIfThere (copyFor (all[i], i));
        for (const auto& folder : paths ("Stage"))
            if (isInstallName (folder.getFileName(), {}))
                folder.deleteRecursively();
        const auto marks = file.getFileNameWithoutExtension() + ".reserving-";
        for (const auto& mark : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, marks + "*"))
            if (mark.getFileName().substring (marks.length()).containsOnly ("0123456789"))
                mark.deleteFile();
        file.deleteFile();
        written = false;
    }

    juce::File file;

private:
    bool save()
    {
        const auto saved = SafeFiles::writeValueTree (file, tree);
        written = written || saved;
        return saved;
    }

    juce::ValueTree tree;
    bool written = false;
};

/** Puts every move of a committed journal in place, in order, each under a name that must be free
    then. Resuming after a kill, a move already made is passed over, and one broken off half-way is
    finished, so that the next start takes up where the install ended. Fails (for the caller to take
    everything back) when a move cannot be made, or stops. */
Outcome placeAll (const Journal& journal, const juce::File& root, bool resuming, const std::function<bool()>& shouldStop)
{
    const auto all = journal.moves();
    juce::File folderMade; // the folder the last move went into: the next mostly goes there too
    for (size_t i = 0; i < all.size(); ++i)
    {
        if (shouldStop())
            return Outcome::stop();
        const auto& move = all[i];
        const auto copy = journal.copyFor (move, i), mark = journal.markFor (i);
        // A first try needs no look beforehand: the move itself fails when anything has taken the
        // name meanwhile, or the staged file is gone.
        if (resuming)
        {
            // Every way of moving takes the staged name away only once the file is in place: a move
            // whose staged file is gone was made, and the file there since, or its absence, is the user's.
            if (! isFile (move.staged))
                continue;
            deleteFileIfThere (copy); // a copy broken off by a kill: one is there only while the staged file is
            const bool destinationTaken = nameTaken (move.destination);
            if (destinationTaken)
            {
                // A kill between the two steps of a move: linked but not yet unlinked, copied but the
                // staged file not yet deleted, or the name taken by an empty file of the install's own
                // (its mark says so) but not yet renamed over. Anything else there is someone else's.
                juce::int64 budget = move.staged.getSize() + copyChunkBytes;
                if (sameContent (move.destination, move.staged, budget))
                {
                    move.staged.deleteFile();
                    continue;
                }
#if ! JUCE_WINDOWS
                if (isReservedByTheInstall (move.destination, mark)
                    && ::rename (move.staged.getFullPathName().toRawUTF8(), move.destination.getFullPathName().toRawUTF8()) == 0)
                {
                    mark.deleteFile();
                    continue;
                }
#endif
                return Outcome::machineFault (notPlaced + move.destination.getFileName());
            }
        }
        if (const auto folder = move.destination.getParentDirectory(); folder != folderMade)
        {
            if (auto result = createFolder (folder, root); result.failed())
                return result;
            folderMade = folder;
        }
        if (! moveWithoutReplacing (move.staged, move.destination, copy, mark, shouldStop))
            return shouldStop() ? Outcome::stop() : Outcome::machineFault (notPlaced + move.destination.getFileName());
    }
    return Outcome::ok();
}

/** Whether a file holds the very bytes a move put there: its size, and then its checksum. */
bool holdsWhatWasPlaced (const Placement& move)
{
    if (move.size < 0 || ! move.destination.existsAsFile() || move.destination.getSize() != move.size)
        return false;
    juce::FileInputStream in (move.destination);
    if (! in.openedOk())
        return false;
    juce::HeapBlock<char> buffer (copyChunkBytes);
    juce::uint32 crc = 0;
    for (int got; (got = readUpTo (in, buffer, copyChunkBytes)) > 0;)
        crc = ZipCheck::crc32 (buffer, (size_t) got, crc);
    return crc == move.crc;
}

/** Takes back what the moves of a journal put in place (a file whose staged copy is gone went in) and
    still holds the bytes it was given, the empty files the install took names with, and the folders
    they made, when nothing else is in them. A file the user changed since, or put in a place the pack
    wanted, stays. */
void rollBack (Journal& journal)
{
    journal.setState (JournalState::rollingBack);
    const auto all = journal.moves();
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& move = all[i];
        if (isFile (move.staged) ? isReservedByTheInstall (move.destination, journal.markFor (i)) : holdsWhatWasPlaced (move))
            move.destination.deleteFile();
    }
    const auto folders = journal.paths ("Folder");
    for (int i = folders.size(); --i >= 0;)
        if (folders[i].isDirectory()
            && folders[i].getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles) == 0)
            folders[i].deleteRecursively();
    journal.setState (JournalState::done);
}

/** Ends every install the journals in root tell of: one that was putting its files in place goes on
    doing so (or, should that fail, is taken back), one that was taking them back finishes that, and
    what each unpacked aside goes. Called with the root's lock held. Stopped, it leaves a journal to
    go on from. */
Outcome finishInterruptedInstalls (const juce::File& root, const std::function<bool()>& shouldStop)
{
    for (const auto& f : root.findChildFiles (juce::File::findFiles, false, "*" + juce::String (stagingPrefix) + "*"))
    {
        // Besides journals (and the marks they name), only the temporary file of a journal write cut
        // short is the install's; whatever else has such a name is left as it is.
        if (isJournalWriteCutShort (f.getFileName()))
        {
            f.deleteFile();
            continue;
        }
        juce::MemoryBlock bytes;
        const auto tree = Journal::isJournal (f) && f.loadFileAsData (bytes) ? SafeFiles::readValueTree (bytes.getData(), bytes.getSize())
                                                                              : juce::ValueTree();
        if (! tree.hasType ("Install"))
            continue;
        Journal journal (f, tree);
        const auto state = journal.state();
        if (state == JournalState::committed)
        {
            const auto result = placeAll (journal, root, true, shouldStop);
            if (result.fault == ZipCheck::Fault::stopped)
                return result;
            if (result.failed())
                rollBack (journal);
        }
        else if (state == JournalState::rollingBack)
            rollBack (journal);
        journal.finish();
    }
    return Outcome::ok();
}

/** Which mount a file lies on: a rename between two mounts fails even when one filesystem holds
    both (a bind mount), so a pack is unpacked on the very mount its files go to. */
struct Mount
{
#if ! JUCE_WINDOWS
    juce::uint64 device = 0, id = 0;
#endif
    bool operator== (const Mount& other) const
    {
#if ! JUCE_WINDOWS
        return device == other.device && id == other.id;
#else
        juce::ignoreUnused (other);
        return true;
#endif
    }
    bool operator!= (const Mount& other) const { return ! operator== (other); }

    static Mount of (const juce::File& file)
    {
        Mount mount;
#if JUCE_LINUX && defined(STATX_MNT_ID)
        struct statx extended{};
        if (::statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_MNT_ID, &extended) == 0)
        {
            mount.device = ((juce::uint64) extended.stx_dev_major << 32) | extended.stx_dev_minor;
            mount.id = (extended.stx_mask & STATX_MNT_ID) != 0 ? (juce::uint64) extended.stx_mnt_id : 0;
            return mount;
        }
#endif
#if ! JUCE_WINDOWS
        struct stat info{};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
            mount.device = (juce::uint64) info.st_dev;
#else
        juce::ignoreUnused (file);
#endif
        return mount;
    }
};

/** The hidden folders a pack is unpacked into before any of its files is put in place: one on each
    mount the pack's files go to (the Presets folder may be a link to another disk, or a mount of its
    own), so that putting them in place is a rename that cannot fail half-way for want of room. Each is
    written into the journal before it is made. All of them and the journal go when this does. */
class Staging
{
public:
    explicit Staging (const juce::File& rootToUse)
        : root (rootToUse),
          name (stagingPrefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())),
          journal (root.getChildFile (name + ".journal"))
    {
    }

    ~Staging()
    {
        if (journal.isWritten())
            journal.finish();
    }

    /** The folder, below root, that the staging folder for destination lies in: the highest folder on
        the same mount as the folder the destination goes in. Makes nothing. Worked out once for each
        folder files go in: the install makes none of those folders before its files are all unpacked. */
    juce::File placeFor (const juce::File& destination) const
    {
        const auto folder = destination.getParentDirectory();
        const auto known = places.find (folder.getFullPathName());
        if (known != places.end())
            return known->second;

        auto existing = folder;
        while (existing != root && existing.isAChildOf (root) && ! existing.isDirectory())
            existing = existing.getParentDirectory();

        auto place = root;
        if (const auto mount = Mount::of (existing); existing != root && existing.isAChildOf (root) && mount != Mount::of (root))
        {
            place = existing;
            while (place.getParentDirectory() != root && Mount::of (place.getParentDirectory()) == mount)
                place = place.getParentDirectory();
        }
        places.emplace (folder.getFullPathName(), place);
        return place;
    }

    /** The staging folder for destination; an invalid file when it cannot be made. */
    juce::File folderFor (const juce::File& destination)
    {
        const auto folder = placeFor (destination).getChildFile (name);
        if (std::find (folders.begin(), folders.end(), folder) != folders.end())
            return folder;
        if (! journal.addStagingFolder (folder) || ! folder.createDirectory().wasOk())
            return {};
        folders.push_back (folder);
        return folder;
    }

private:
    juce::File root;
    juce::String name;
    std::vector<juce::File> folders;
    mutable std::unordered_map<juce::String, juce::File> places;

public:
    Journal journal;
};

/** Whether every disk the pack's files are unpacked on has room for them (a preset that takes a new
    name is written twice), before anything is written. */
Outcome checkRoom (const std::vector<ZipCheck::Entry>& entries, const juce::File& root, const Staging& staging)
{
    std::map<juce::String, std::pair<juce::File, juce::int64>> needs;
    for (const auto& entry : entries)
    {
        if (entry.isFolder)
            continue;
        const auto place = staging.placeFor (root.getChildFile (entry.path));
        auto& need = needs[place.getFullPathName()];
        need.first = place;
        need.second += entry.size + 4096;
        if (entry.path.endsWithIgnoreCase (".fx"))
            need.second += entry.size;
    }
    for (const auto& [path, need] : needs)
    {
        // Nothing known (0) where the system cannot say: the writes themselves tell then.
        const auto free = need.first.getBytesFreeOnVolume();
        if (free > 0 && free < need.second + spareBytes)
            return Outcome::machineFault (noRoom);
    }
    return Outcome::ok();
}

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

bool LibraryManager::wasStopped (const InstallResult& result)
{
    return result.fault == ZipCheck::Fault::stopped;
}

bool LibraryManager::failedForTheArchive (const InstallResult& result)
{
    return result.fault == ZipCheck::Fault::ofTheArchive;
}

LibraryManager::InstallResult LibraryManager::finishInterruptedInstalls (std::function<bool()> callersStop)
{
    const auto root = userRootFolder.get();
    const auto shouldStop = stopCheck (std::move (callersStop));
    if (! root.isDirectory())
        return Outcome::ok();
    InstallLock lock;
    if (! lock.enter (root, shouldStop))
        return Outcome::stop();
    return ::finishInterruptedInstalls (root, shouldStop);
}

LibraryManager::InstallResult LibraryManager::installPresetArchive (const juce::File& archive, std::function<bool()> callersStop)
{
    const auto root = userRootFolder.get();
    const auto shouldStop = stopCheck (std::move (callersStop));

    std::vector<ZipCheck::Entry> entries;
    if (auto problem = ZipCheck::listEntries (archive, entries); problem.failed())
        return problem;

    const auto archiveReader = ZipCheck::openArchive (archive);
    auto& zip = *archiveReader;
    // Only presets and their downloads: never the library lists, settings or user data beside them.
    if (! SafeFiles::isArchiveSafe (zip, root, packFolders()))
        return Outcome::archiveFault ("files outside the pack's folders");
    for (const auto& entry : entries)
        if (! entry.isFolder && entry.path.endsWithIgnoreCase (".fx") && entry.size > maxPresetBytes)
            return Outcome::archiveFault ("a preset larger than any preset: " + entry.path);

    InstallLock lock;
    if (! lock.enter (root, shouldStop))
        return Outcome::stop();
    if (auto finished = ::finishInterruptedInstalls (root, shouldStop); finished.failed())
        return finished;

    // Every file is unpacked and checked in a hidden folder before any of them is put in place, so that
    // a pack that breaks off half-way, or is stopped, leaves nothing among the user's files.
    Staging staging (root);
    if (auto room = checkRoom (entries, root, staging); room.failed())
        return room;
    std::vector<Placement> placements;
    std::unordered_set<juce::String> destinations;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        if (shouldStop())
            return Outcome::stop();
        if (entry.isFolder)
            continue;

        const auto destination = root.getChildFile (entry.path);
        const auto folder = staging.folderFor (destination);
        if (folder == juce::File())
            return Outcome::machineFault (noRoom);
        const auto staged = folder.getChildFile (juce::String ((int) i));
        {
            // Unbuffered, so that every failed write is seen; not synced one by one (thousands of syncs
            // would take most of the time): a file cut short by a crash is in the pack still.
            juce::FileOutputStream out (staged, 0);
            if (! out.openedOk())
                return Outcome::machineFault (noRoom);
            if (auto problem = ZipCheck::unpackEntry (zip, (int) i, entry, &out, shouldStop); problem.failed())
                return problem;
        }
        // Unpacked whole, the staged file holds the entry's very bytes.
        if (auto planned = plan (staged, entry.size, entry.crc, destination, placements, destinations, shouldStop); planned.failed())
            return planned;
    }
    if (shouldStop())
        return Outcome::stop();

    // Then into place, each file under a name that is free at that moment; should any fail, or the
    // install be stopped, what this install put down is taken back, and the user's files never moved.
    // From the journal's commit on, a kill leaves the next start to finish the pack.
    if (auto committed = staging.journal.commit (placements, root); committed.failed())
        return committed;
    auto result = placeAll (staging.journal, root, false, shouldStop);
    if (result.failed())
        rollBack (staging.journal);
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
    // install stopped because the plug-in is unloading is not news (its outcome is undefined).
    const auto tell = [] (const juce::var& problem) {
        if (problem.isUndefined())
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
                if (wasStopped (result))
                    return juce::var::undefined();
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
