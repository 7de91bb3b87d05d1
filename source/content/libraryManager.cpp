#include "content/libraryManager.h"

#include "shared/CooperativeStop.h"
#include "shared/MySharedData.h"
#include "shared/SafeFiles.h"
#include "shared/globals.h"

class LibraryManager::LibraryReader : public juce::Thread
{
public:
    explicit LibraryReader (LibraryManager& libraryToFill)
        : juce::Thread ("Library Reader")
        , library (libraryToFill)
    {
        startThread();
    }

    ~LibraryReader() override { stopThreadCooperatively (*this, 2000); }

    void run() override { library.readLists (*this); }

private:
    LibraryManager& library;
};

/** Writes the lists a few seconds after they changed (message thread). It runs only from a change to
    the write: at rest it does not wake the message thread. */
class LibraryManager::SaveTimer : public juce::Timer
{
public:
    explicit SaveTimer (LibraryManager& l)
        : library (l)
    {
    }
    ~SaveTimer() override { stopTimer(); }

    /** Any thread but the audio thread: the lists are written a few seconds from the first change on. Whether a
        write is scheduled is this class's own atomic: the timer's running flag is written under the timer thread's
        lock by the message thread and cannot be read from another. */
    void schedule()
    {
        if (! scheduled.exchange (true))
            startTimer (3000);
    }

    void timerCallback() override
    {
        stopTimer();
        // A change from here on schedules another write; one before is in the lists this write reads.
        scheduled.store (false);
        if (library.dirty.load() && library.isLoaded())
            library.saveLists();
    }

private:
    LibraryManager& library;
    std::atomic<bool> scheduled{false};
};

//==================================================================================================
LibraryManager::LibraryManager()
{
    thumbnailCache = std::make_unique<juce::AudioThumbnailCache> (40);

    for (const auto* folder : {"Samples", "Samples/Downloads"})
    {
        const auto f = userRootFolder.getChildFile (folder);
        if (! f.isDirectory())
            f.createDirectory();
    }

    for (auto list : {tracks, samples, presets, packs})
        libraryTree.addChild (list, 0, nullptr);

    // The timer exists before anything can change the lists on another thread (the reader, a scan), which schedule
    // their write through it; listening starts before the reader touches the trees on its own thread.
    saveTimer = std::make_unique<SaveTimer> (*this);
    libraryTree.addListener (this);
    reader = std::make_unique<LibraryReader> (*this);

    formatManager.registerBasicFormats();

    // A missing settings file starts empty; an empty one holds no paths.
    const auto settingsFile = userLibraryFolder.getChildFile ("Settings");
    if (! settingsFile.existsAsFile())
    {
        userLibraryFolder.get().createDirectory();
        settingsFile.create();
    }
    if (settingsFile.getSize() > 0)
    {
        juce::ValueTree settings;
        if (SafeFiles::readValueTreeFile (settingsFile, settings) == SafeFiles::ReadResult::ok)
            loadSettings (settings);
    }

    webClient.addChangeListener (this);
    packDownloader.webClient.addChangeListener (&packDownloader);
    webClient.getPackList (MySharedData::getCurrentProductName(), false);

    // The first scan: downloaded samples and the per-user downloads (after the lists are read).
    auto downloads = userRootFolder.getChildFile ("Samples/Downloads");
    scanDirectory (downloads);
}

LibraryManager::~LibraryManager()
{
    {
        std::unique_ptr<AudioScanner> running;
        {
            const juce::ScopedLock sl (scannerLock);
            running = std::move (scanner);
        }
    }

    // Nothing may still write into the lists or use a client while they are saved and released.
    packDownloader.stop (1000);
    packDownloader.webClient.removeChangeListener (&packDownloader);
    reader.reset();
    webClient.removeChangeListener (this);
    libraryTree.removeListener (this);
    // Only now that no other thread changes the lists (and so schedules a write) is the timer let go.
    saveTimer.reset();

    saveLists();
}

bool LibraryManager::waitUntilLoaded (int timeoutMs)
{
    return readerFinished.wait (timeoutMs) && isLoaded();
}

juce::ValueTree LibraryManager::listNamed (const juce::String& name)
{
    return libraryTree.getOrCreateChildWithName (name, nullptr);
}

void LibraryManager::readLists (juce::Thread& thread)
{
    bool complete = true;
    {
        const juce::ScopedLock lock (libraryLock);

        for (const auto& name : getListNames())
        {
            if (thread.threadShouldExit())
            {
                complete = false;
                break;
            }

            // A file that cannot be read is set aside (never deleted) and its list starts empty;
            // the other lists are still read.
            juce::ValueTree stored;
            const auto result = SafeFiles::readValueTreeFile (userLibraryFolder.getChildFile (name), stored);
            if (result == SafeFiles::ReadResult::ok)
                listNamed (name).copyPropertiesAndChildrenFrom (stored, nullptr);
            readableLists.addIfNotAlreadyThere (name);
        }

        loaded = complete;
    }

    readerFinished.signal();
    if (complete)
        sendChangeMessage();
}

void LibraryManager::listsChanged()
{
    if (loaded.load())
    {
        dirty = true;
        if (saveTimer != nullptr)
            saveTimer->schedule();
    }
    sendChangeMessage();
}

void LibraryManager::saveLists()
{
    juce::StringArray names;
    juce::Array<juce::MemoryBlock> contents;
    juce::MemoryBlock settingsBytes;
    {
        const juce::ScopedLock lock (libraryLock);
        dirty = false;
        for (const auto& name : getListNames())
        {
            // A list that was never read in holds nothing of the user's: writing it would wipe the file.
            if (! readableLists.contains (name))
                continue;
            juce::MemoryOutputStream out;
            listNamed (name).writeToStream (out);
            names.add (name);
            contents.add (out.getMemoryBlock());
        }

        juce::ValueTree settings ("settings");
        saveSettings (settings);
        juce::MemoryOutputStream out;
        settings.writeToStream (out);
        settingsBytes = out.getMemoryBlock();
    }

    const auto folder = userLibraryFolder.get();
    if (folder.existsAsFile())
        SafeFiles::keepAside (folder);
    folder.createDirectory();

    for (int i = 0; i < names.size(); ++i)
        SafeFiles::replaceFileAtomically (folder.getChildFile (names[i]), contents[i].getData(), contents[i].getSize());
    SafeFiles::replaceFileAtomically (folder.getChildFile ("Settings"), settingsBytes.getData(), settingsBytes.getSize());
}

//==================================================================================================
void LibraryManager::loadSettings (juce::ValueTree settings)
{
    settings.getOrCreateChildWithName ("Library", nullptr);
    const auto pathList = settings.getOrCreateChildWithName ("PathList", nullptr);
    for (const auto& child : pathList)
    {
        const auto path = child["path"].toString();
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).exists())
            continue;
        libraryPaths.addIfNotAlreadyThere (juce::File (path));
    }
}

void LibraryManager::saveSettings (juce::ValueTree settings)
{
    settings.getOrCreateChildWithName ("Library", nullptr);
    auto pathList = settings.getOrCreateChildWithName ("PathList", nullptr);
    for (int i = 0; i < libraryPaths.getNumPaths(); ++i)
        pathList.appendChild (juce::ValueTree ("pathType").setProperty ("path", libraryPaths[i].getFullPathName(), nullptr),
                              nullptr);
}

namespace
{
juce::ValueTree findFirst (const juce::ValueTree& node, const juce::Identifier& name, const juce::var& value)
{
    if (node.hasProperty (name) && node[name] == value)
        return node;
    for (const auto& child : node)
        if (auto found = findFirst (child, name, value); found.isValid())
            return found;
    return {};
}

bool listHolds (const juce::ValueTree& libraryTree, const juce::Identifier& key, const juce::var& value)
{
    for (int i = libraryTree.getNumChildren(); --i >= 0;)
        if (libraryTree.getChild (i).getChildWithProperty (key, value).isValid())
            return true;
    return false;
}
} // namespace

juce::ValueTree LibraryManager::getNodeWithProp (juce::Identifier name, juce::var value)
{
    return findFirst (libraryTree, name, value);
}

juce::ValueTree LibraryManager::getItemWithPath (juce::String path)
{
    auto found = getNodeWithProp ("path", path);
    return found.isValid() ? found : getNodeWithProp ("audioFile", path);
}

void LibraryManager::copyMeta (juce::ValueTree record)
{
    juce::ValueTree target;
    if (record.hasProperty ("audioFile"))
        target = getNodeWithProp ("audioFile", record["audioFile"]);
    if (! target.isValid() && record.hasProperty ("id"))
        target = getNodeWithProp ("id", record["id"]);
    if (! target.isValid())
        return;

    for (int i = 0; i < record.getNumProperties(); ++i)
        target.setProperty (record.getPropertyName (i), record[record.getPropertyName (i)], nullptr);
}

void LibraryManager::deleteItem (juce::ValueTree item)
{
    const auto content = userRootFolder.get();
    const auto path = item["path"].toString();
    if (juce::File::isAbsolutePath (path))
        if (const juce::File file (path); file.existsAsFile() && file.isAChildOf (content))
            file.deleteFile();

    if (item.hasProperty ("preview_link"))
        if (const auto preview = getLocalFileForDownload (juce::URL (item["preview_link"].toString()));
            preview.existsAsFile())
            preview.deleteFile();

    auto parent = item.getParent();
    if (parent.isValid())
        parent.removeChild (item, nullptr);
    sendChangeMessage();
}

bool LibraryManager::existsInLibrary (juce::String title)
{
    return listHolds (libraryTree, "title", title);
}

bool LibraryManager::existsInLibrary (juce::File file)
{
    return listHolds (libraryTree, "path", file.getFullPathName());
}

bool LibraryManager::existsInLibrary (juce::File file, juce::String)
{
    const juce::ScopedLock lock (libraryLock);
    return existsInLibrary (file);
}

//==================================================================================================
void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &webClient)
        return;

    // copyOfResponses drops the old replies first when the client holds more than nine.
    const auto replies = webClient.copyOfResponses();
    const auto path = [] (const char* endpoint) { return API_Adaptor::endpointAddress (endpoint).toString (false); };

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        const auto address = reply.url.toString (false);
        const auto& tree = reply.tree;

        if (address.startsWith ("file"))
        {
            const juce::File file (reply.text);
            if (! reply.failed() && file.hasFileExtension (".zip") && file.existsAsFile())
            {
                // Unpacking a large pack takes seconds: the window goes on meanwhile.
                webClient.removeResponse (reply);
                installArchiveInBackground (file);
            }
            webClient.removeOldResponses();
            continue;
        }

        if (reply.failed() || tree.hasProperty ("error_message"))
            continue;

        if (address == path ("audioclip/search_audio/") || address == path ("presets/get_preset/"))
            continue;

        if (address == path ("clip/get_pack_info/"))
        {
            updatePackMeta ("Sample Player", tree.createCopy());
        }
        else if (address == path ("presets/get_pack/"))
        {
            if (tree.hasProperty ("plugin"))
                updatePackMeta (tree["plugin"].toString(), tree.createCopy());
        }
        else if (address == path ("clip/get_audio_info/"))
        {
            continue;
        }
        else if (address == path ("presets/list_packs/"))
        {
            const auto& names = reply.url.getParameterNames();
            const auto index = names.indexOf ("product");
            const auto product = index >= 0 ? reply.url.getParameterValues()[index] : juce::String();
            if (product.isEmpty())
                return;
            for (const auto& pack : tree.getChildWithName ("packs"))
                updatePackMeta (product, pack.createCopy());
        }
        else if (address == path ("clip/purchase/"))
        {
            if (tree.hasProperty ("clip_id"))
            {
                auto clip = getAsset ((int) tree["clip_id"]);
                const juce::ScopedLock lock (libraryLock);
                if (clip.isValid())
                    clip.setProperty ("owned", 1, nullptr);
            }
        }
    }

    sendChangeMessage();
}
