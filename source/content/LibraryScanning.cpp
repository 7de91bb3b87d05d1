// Audio scanning of the library's folders, its local and web searches and downloads.

#include "content/ScanForAudio.h"
#include "content/libraryManager.h"

#include "shared/CooperativeStop.h"
#include "shared/SafeFiles.h"
#include "shared/ScreenAccess.h"
#include "shared/globals.h"
#include "shared/SafeMedia.h"
#include "web/DownloadCheck.h"

// Only stores its arguments; startScanner starts the thread. The library is a plain pointer and
// has to outlive the scanner.
AudioScanner::AudioScanner (LibraryManager* l, juce::StringArray foldersToScan)
    : juce::Thread ("Audio Scanner")
    , library (l)
    , folders (std::move (foldersToScan))
{
}

AudioScanner::~AudioScanner()
{
    // Never abandoned half-way: the scan stops between two files.
    stopThreadCooperatively (*this, 1000);
}

bool AudioScanner::isScannable (const juce::File& file)
{
    // Only the immediate parent folder is compared, so files in deeper sub-folders of a folder
    // with that name are still scanned. The "_p" rule is the same as in addAudio.
    return file.getParentDirectory().getFileName() != "Solvane Synth"
           && ! file.getFileNameWithoutExtension().endsWith ("_p");
}

// Waiting in steps of 100 ms lets a stop request through. Leaving the wait that way leads to the
// check at the top of the folder loop, which ends the thread before a file is touched.
void AudioScanner::run()
{
    // The lists read from disk come first: a scan before them would be overwritten by the reader.
    while (! library->waitUntilLoaded (100))
        if (threadShouldExit() || library->isLoaded())
            break;

    const auto wildcard = library->formatManager.getWildcardForAllFormats();

    for (const auto& folder : folders)
    {
        if (threadShouldExit())
            return;
        // A folder that is gone, for example on an unplugged drive, is passed over and the
        // remaining ones are still scanned.
        if (! juce::File::isAbsolutePath (folder) || ! juce::File (folder).isDirectory())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), true, wildcard, juce::File::findFiles,
                                                                juce::File::FollowSymlinks::yes))
        {
            if (threadShouldExit())
                return;

            auto file = entry.getFile();
            if (! isScannable (file) || DownloadCheck::localAudioProblem (file).isNotEmpty())
                continue;

            // The length is read before the lock is taken, so files that turn out unreadable never
            // hold up other users of the library.
            juce::int64 seconds = 0;
            {
                auto reader = SafeMedia::checkedReader (library->formatManager.createReaderFor (file));
                if (reader == nullptr)
                    continue;
                seconds = reader->sampleRate > 0.0 ? (juce::int64) ((double) reader->lengthInSamples / reader->sampleRate) : 0;
            }

            // One file at a time under the library lock: searches and the message thread go on meanwhile.
            const juce::ScopedLock lock (library->libraryLock);
            // Above 59 whole seconds is the same limit as the 60 in addAudio. Both calls take the
            // library lock again, which works because it is re-entrant; holding it around them
            // keeps lookup and append of a path together.
            if (seconds > 59)
                library->addTrack (file, false);
            else
                library->addSample (file, false);
        }
    }
}

//==================================================================================================
void LibraryManager::startScanner (juce::StringArray folders)
{
    // The old scanner is moved out under the lock but destroyed outside it, so isScanning does not
    // have to wait while the old thread stops.
    std::unique_ptr<AudioScanner> previous;
    {
        const juce::ScopedLock sl (scannerLock);
        previous = std::move (scanner);
    }
    previous.reset(); // stops the old scan before the new one touches the lists

    auto next = std::make_unique<AudioScanner> (this, std::move (folders));
    next->startThread (juce::Thread::Priority::low);
    const juce::ScopedLock sl (scannerLock);
    scanner = std::move (next);
}

bool LibraryManager::isScanning() const
{
    const juce::ScopedLock sl (scannerLock);
    // A finished scanner stays stored until the next scan replaces it, so the thread's state
    // decides, not the pointer.
    return scanner != nullptr && scanner->isThreadRunning();
}

bool LibraryManager::waitForScan (int timeoutMs)
{
    // Blocks the calling thread, polling every 10 ms. Running out of time returns false and leaves
    // the scan going; with no scan running the result is true at once.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (isScanning())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

void LibraryManager::scanDirectory (juce::File& folder)
{
    juce::StringArray folders;
    {
        const juce::ScopedLock lock (libraryLock);
        auto directories = libraryTree.getOrCreateChildWithName ("directories", nullptr);
        if (! directories.getChildWithProperty ("path", folder.getFullPathName()).isValid())
            directories.appendChild (juce::ValueTree ("dir").setProperty ("path", folder.getFullPathName(), nullptr), nullptr);

        // A new scan replaces the running one, so all remembered folders are handed over, not just
        // the new one. Folders that no longer exist stay remembered but are left out of this scan.
        for (const auto& dir : directories)
        {
            const auto path = dir["path"].toString();
            if (juce::File::isAbsolutePath (path) && juce::File (path).exists())
                folders.add (path);
        }
    }
    if (userDownloadsFolder.exists())
        folders.add (userDownloadsFolder.getFullPathName());

    // Called with the library lock released: startScanner waits for the old scan to stop, and that
    // scan may itself be waiting for this lock.
    startScanner (folders);
}

void LibraryManager::rescanLibrary (juce::FileSearchPath paths)
{
    // The running scan ends before the lists are emptied, so that it never writes into them afterwards.
    std::unique_ptr<AudioScanner> previous;
    {
        const juce::ScopedLock sl (scannerLock);
        previous = std::move (scanner);
    }
    previous.reset();

    juce::StringArray folders;
    {
        const juce::ScopedLock lock (libraryLock);
        libraryPaths = paths;
        samples.removeAllChildren (nullptr);
        tracks.removeAllChildren (nullptr);

        // Folders remembered earlier stay in this list although this scan covers only the given
        // paths; a later scanDirectory includes them again.
        auto directories = libraryTree.getOrCreateChildWithName ("directories", nullptr);
        for (int i = 0; i < paths.getNumPaths(); ++i)
        {
            const auto path = paths[i].getFullPathName();
            folders.addIfNotAlreadyThere (path);
            if (! directories.getChildWithProperty ("path", path).isValid())
                directories.appendChild (juce::ValueTree ("dir").setProperty ("path", path, nullptr), nullptr);
        }
    }

    startScanner (folders);
}

ScanForAudioWindow* LibraryManager::selectLibraryPaths()
{
    // The caller has to expect null, which means that no window can be shown here.
    if (! ScreenAccess::canShow ("Window", "Scan for Audio"))
        return nullptr;
    return new ScanForAudioWindow (this);
}

//==================================================================================================
juce::ValueTree LibraryManager::searchAudio (SearchParameters parameters)
{
    // Without this flag the result is an invalid tree and the previous hits stay; a search that
    // finds nothing returns a valid tree without children.
    if (! parameters.extraFlag)
        return {};

    juce::ValueTree results ("results");
    const auto& text = parameters.searchText;

    const juce::ScopedLock lock (libraryLock);
    // Only the last search's hits are kept.
    searchResults.removeAllChildren (nullptr);
    for (const auto& list : {samples, tracks})
        for (const auto& record : list)
        {
            // Tempo is compared as text like the rest, so "12" finds both 120 and 128. An empty
            // search text matches every record.
            static const char* const keys[] = {"title", "artist", "album", "tempo"};
            const bool hit = text.isEmpty()
                             || std::any_of (std::begin (keys), std::end (keys),
                                             [&] (const char* key) { return record[key].toString().containsIgnoreCase (text); });
            if (! hit)
                continue;
            // A tree can have only one parent, so each result list gets its own copy, and changing
            // a hit does not change the library.
            results.appendChild (record.createCopy(), nullptr);
            searchResults.appendChild (record.createCopy(), nullptr);
        }
    return results;
}

juce::ValueTree LibraryManager::searchForPlugs (SearchParameters)
{
    return juce::ValueTree ("results");
}

void LibraryManager::searchOnline (SearchParameters parameters)
{
    if (parameters.searchOnline)
        webClient.searchAudio (parameters);
}

void LibraryManager::downloadFile (juce::URL address)
{
    if (! juce::URL::isProbablyAWebsiteURL (address.toString (false)))
        return;

    // A pack whose install failed on this machine keeps its archive, but asked for again it is fetched
    // again: the copy kept may be what failed, and only the store's copy is known to be whole.
    if (const auto kept = getLocalFileForDownload (address); kept.hasFileExtension (".zip") && kept.existsAsFile())
    {
        // An archive still being fetched or unpacked is in use: the request is dropped, since
        // deleting the file would break that work.
        if (webClient.isDownloading (kept) || isInstalling (kept))
            return;
        kept.deleteFile();
    }
    webClient.download (address);
}

SearchParameters LibraryManager::getLastSearchParams()
{
    return webClient.lastSearch;
}
