// Downloads of the web client and the mapping of download addresses onto local files.

#include "web/API_Adaptor.h"

#include "shared/globals.h"
#include "ui/DisplayWindow.h"
#include "web/DownloadCheck.h"
#include "web/JsonToJuce.h"
#include "web/ProperName.h"

namespace
{
const juce::String presetDownloadPath ("presets/download_preset/");
const juce::String audioInfoPath ("clip/get_audio_info/");

juce::String parameterOf (const juce::URL& url, const juce::String& name)
{
    const auto index = url.getParameterNames().indexOf (name);
    return index >= 0 ? url.getParameterValues()[index] : juce::String();
}

bool isWebAddress (const juce::URL& url)
{
    const auto text = url.toString (false);
    return text.startsWithIgnoreCase ("http://") || text.startsWithIgnoreCase ("https://");
}

/** A download lands beside its target under a hidden name and replaces it only when complete. */
juce::File temporaryFileFor (const juce::File& target)
{
    // Kept within the 255 bytes a file name may have.
    return target.getSiblingFile ("." + target.getFileName().substring (0, 120) + "." +
                                  juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part");
}

/** The link of an audio-info reply: its "download_link", else its "preview_link". */
juce::String audioLinkOf (const API_Adaptor::RawReply& reply)
{
    if (reply.code != 0)
        return {};

    juce::ValueTree tree ("resp");
    JsonToJuceReader().ReadJsonSynchronous (reply.text, tree);

    if (tree.hasProperty ("download_link"))
        return tree["download_link"].toString();

    return tree["preview_link"].toString();
}
} // namespace

//==================================================================================================
juce::String cleanFilePath (juce::String path)
{
    if (!path.containsChar ('\\'))
        return path;

    path = path.replaceCharacter ('\\', '/');

    if (path.startsWith ("C:"))
        path = path.replace ("C:/", "/");

    return path;
}

juce::String getSafeFileName (const juce::String& name)
{
    // Written into one buffer: appending to a juce::String measures the whole string at every append, which
    // made a hostile name of a few hundred kilobytes (a damaged project's preset name) cost minutes. Each
    // character written takes at most four bytes.
    juce::HeapBlock<char> buffer ((size_t) name.length() * 4 + 1, true);
    juce::CharPointer_UTF8 out (buffer.get());
    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '/' || c == '\\')
            out.write ('_');
        else if (c >= 0x20 && c != 0x7f)
            out.write (c);
    }
    out.writeNull();
    const juce::String safe (juce::CharPointer_UTF8 (buffer.get()));

    if (safe == "." || safe == "..")
        return {};

    return safe;
}

juce::File getSafeChildFile (const juce::File& root, const juce::String& relativePath)
{
    auto path = root.getFullPathName();
    bool hasComponent = false;

    for (const auto& component : juce::StringArray::fromTokens (relativePath, "/", ""))
    {
        const auto name = getSafeFileName (component);
        if (name.isEmpty())
            continue;

        // Built as text: juce::File::getChildFile would take a component such as "~x" for a home folder.
        path << juce::File::getSeparatorString() << name;
        hasComponent = true;
    }

    const juce::File result (path);
    if (!hasComponent || !result.isAChildOf (root))
        return {};

    return result;
}

juce::File getLocalFileForDownload (juce::URL url)
{
    if (url.toString (false) == API_Adaptor::endpointAddress (presetDownloadPath).toString (false))
    {
        const auto product = getSafeFileName (parameterOf (url, "product_name"));
        const auto preset = getSafeFileName (parameterOf (url, "preset_name") + ".fx");
        return getSafeChildFile (userPresetsFolder.get(), product + "/" + preset);
    }

    auto path = juce::URL::removeEscapeChars (cleanFilePath (url.getSubPath (false)));
    path = path.replace ("/5462/", "/1/");

    const auto file = getSafeChildFile (userDownloadsFolder.get(), path);

    if (file.getFullPathName().endsWith ("_p.mp3"))
    {
        const auto stem = file.getFileNameWithoutExtension().dropLastCharacters (2);

        for (const auto& extension : audioFileExtensions)
        {
            const auto fullQuality = file.getSiblingFile (stem + extension);
            if (fullQuality.existsAsFile())
                return fullQuality;
        }
    }

    return file;
}

//==================================================================================================
void API_Adaptor::download (juce::URL url, DownloadNotice notice)
{
    if (url.isEmpty())
        return;

    addDownload (url, getLocalFileForDownload (url), false, notice);
}

void API_Adaptor::addDownload (juce::URL url, juce::File file, bool replaceExisting, DownloadNotice notice)
{
    // Addresses come from the service: only web downloads, and only into the content folders.
    if (!isWebAddress (url) || !file.isAChildOf (userRootFolder.get()))
        return;

    // The whole look (a queued request, the one the worker is starting, a running task, the file) and the
    // queuing happen under the queue's lock, so the worker cannot take the file's request in between: a
    // request it took after the look and before the queuing would be started a second time once the first
    // download had ended. The worker registers a task before it forgets the request it started.
    const juce::ScopedLock sl (requests.getLock());
    const bool underway = file == downloadBeingStarted || isDownloading (file);
    if (!underway && file.existsAsFile() && !replaceExisting)
        return;

    if (notice == DownloadNotice::tellUser)
    {
        const juce::ScopedLock dl (downloadLock);
        targetsToTellAbout.addIfNotAlreadyThere (file);
    }

    if (underway)
        return;

    const auto parent = file.getParentDirectory();
    if (!parent.isDirectory())
        parent.createDirectory();

    addRequest (url, RequestType::download, file);
}

void API_Adaptor::getImage (juce::URL url)
{
    if (!check_image_downloaded (url))
        download (url, DownloadNotice::logOnly);
}

bool API_Adaptor::check_image_downloaded (juce::URL url)
{
    if (!juce::URL::isProbablyAWebsiteURL (url.toString (true)))
        return false;

    const auto path = juce::URL::removeEscapeChars (cleanFilePath (url.getSubPath (false)));
    return getSafeChildFile (userDownloadsFolder.get(), path).existsAsFile();
}

void API_Adaptor::getImageAtUrl (juce::String address)
{
    signalThreadShouldExit();
    download (juce::URL (address), DownloadNotice::logOnly);
}

void API_Adaptor::downloadPreset (juce::String presetName, juce::String productName, juce::String packName,
                                  bool replaceExisting, DownloadNotice notice)
{
    presetName = toProperName (presetName);
    if (productName.startsWith ("VM "))
        productName = productName.substring (3);

    const auto address = endpointAddress (presetDownloadPath)
                             .withParameter ("preset_name", presetName)
                             .withParameter ("product_name", productName);

    const auto product = getSafeFileName (productName);
    const auto pack = getSafeFileName (packName);
    const auto preset = getSafeFileName (presetName + ".fx");
    if (product.isEmpty() || preset.isEmpty())
        return;

    addDownload (address, getSafeChildFile (userPresetsFolder.get(), product + "/" + pack + "/" + preset),
                 replaceExisting, notice);
}

void API_Adaptor::downloadAudio (juce::String fileName, juce::String packName)
{
    if (fileName.isEmpty())
        return;

    auto address = endpointAddress (audioInfoPath);
    if (packName.isNotEmpty())
        address = address.withParameter ("pack", packName);
    address = address.withParameter ("file", fileName);
    if (getUserEmail().isNotEmpty())
        address = address.withParameter ("email", getUserEmail());

    const auto link = audioLinkOf (postRequest (address, audioInfoByNameTimeoutMs));
    if (link.isNotEmpty())
        addDownload (juce::URL (link), getLocalFileForDownload (juce::URL (link)));
}

void API_Adaptor::downloadAudio (int clipId, juce::String packName, bool owned)
{
    if (clipId == -1)
        return;

    auto address = endpointAddress (audioInfoPath).withParameter ("id", juce::String (clipId));
    if (getUserData().hasProperty ("email"))
        address = address.withParameter ("email", getUserEmail());
    if (packName.isNotEmpty())
        address = address.withParameter ("pack", packName);
    if (owned)
        address = address.withParameter ("owned", "1");

    const auto link = audioLinkOf (postRequest (address, audioInfoByIdTimeoutMs));
    if (link.isNotEmpty())
        download (juce::URL (link));
}

//==================================================================================================
void API_Adaptor::startDownload (juce::URL url, juce::File file)
{
    const auto temporary = temporaryFileFor (file);
    auto task = std::make_unique<ServiceDownloadTask> (url, temporary, this, downloadTimeoutMs);
    auto* const connecting = task.get();
    std::vector<DownloadEntry> discarded;
    size_t index = 0;
    {
        const juce::ScopedLock sl (downloadLock);

        // An entry is reused once finished() has dealt with its task; otherwise a new one is added
        // while fewer than maxDownloads exist.
        auto slot = std::find_if (downloadTasks.begin(), downloadTasks.end(),
                                  [] (const DownloadEntry& e) { return e.task == nullptr || e.done; });

        if (slot == downloadTasks.end() && (int) downloadTasks.size() >= maxDownloads)
        {
            saveDownloadResponse (file, downloadRefused);
            return;
        }

        if (slot == downloadTasks.end())
            slot = downloadTasks.emplace (downloadTasks.end());
        else
            discarded.push_back (std::exchange (*slot, DownloadEntry()));

        *slot = {std::move (task), file, temporary, true, false};
        index = (size_t) std::distance (downloadTasks.begin(), slot);

        // The destructor aborts connecting tasks under this lock; one registered after that is
        // aborted here.
        if (destroying)
            connecting->abort();
    }

    // Finished tasks are deleted outside the lock: their thread may still be on its way out of
    // finished(), which takes the lock. The new task connects outside it too, so that
    // isDownloading() never waits for the service.
    discarded.clear();

    const bool started = connecting->start();
    std::unique_ptr<ServiceDownloadTask> ended;
    {
        const juce::ScopedLock sl (downloadLock);
        auto& entry = downloadTasks[index];
        entry.connecting = false;

        if (!started || connecting->wasAborted())
            ended = std::exchange (entry, DownloadEntry()).task;
    }

    if (ended != nullptr)
    {
        const bool cancelled = ended->wasAborted();
        ended.reset();
        temporary.deleteFile();

        if (!cancelled)
            saveDownloadResponse (file, noConnection);
        else
            takeUserRequest (file);
    }
}

int API_Adaptor::getNumQueuedRequests()
{
    const juce::ScopedLock sl (requests.getLock());
    return requests.size();
}

int API_Adaptor::getNumRunningDownloads()
{
    const juce::ScopedLock sl (downloadLock);
    return (int) std::count_if (downloadTasks.begin(), downloadTasks.end(),
                                [] (const DownloadEntry& e) { return e.isRunning(); });
}

bool API_Adaptor::isDownloading (juce::File file)
{
    const juce::ScopedLock sl (downloadLock);

    return std::any_of (downloadTasks.begin(), downloadTasks.end(),
                        [&file] (const DownloadEntry& e)
                        { return e.isRunning() && (file == juce::File() || file == e.target); });
}

void API_Adaptor::cancelDownload (juce::File file)
{
    std::vector<DownloadEntry> cancelled;
    {
        const juce::ScopedLock sl (downloadLock);

        for (auto& entry : downloadTasks)
        {
            if (!entry.isRunning() || (file != juce::File() && file != entry.target))
                continue;

            // A task that is still connecting belongs to the worker, which deletes it once aborted.
            if (entry.connecting)
            {
                entry.task->abort();
                entry.done = true;
            }
            else
                cancelled.push_back (std::exchange (entry, DownloadEntry()));
        }
    }

    for (auto& entry : cancelled)
        takeUserRequest (entry.target);
    discardDownloads (cancelled);
}

bool API_Adaptor::takeUserRequest (const juce::File& target)
{
    const juce::ScopedLock sl (downloadLock);
    const bool asked = targetsToTellAbout.contains (target);
    targetsToTellAbout.removeAllInstancesOf (target);
    return asked;
}

void API_Adaptor::abortConnectingDownloads()
{
    const juce::ScopedLock sl (downloadLock);

    for (auto& entry : downloadTasks)
        if (entry.connecting)
            entry.task->abort();
}

void API_Adaptor::discardDownloads (std::vector<DownloadEntry>& entries)
{
    for (auto& entry : entries)
    {
        const bool wasRunning = entry.isRunning();
        entry.task.reset(); // ends the download and waits for its thread

        if (wasRunning)
            entry.temporary.deleteFile();
    }

    entries.clear();
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    // The task's running entry; the caller holds downloadLock.
    auto runningEntry = [this, task]
    {
        return std::find_if (downloadTasks.begin(), downloadTasks.end(),
                             [task] (const DownloadEntry& e) { return e.isRunning() && e.task.get() == task; });
    };

    juce::File target, temporary;
    {
        const juce::ScopedLock sl (downloadLock);

        auto entry = runningEntry();
        if (entry == downloadTasks.end())
            return;

        // The entry counts as running until its file is in place: marked done before, it would let a request
        // made in between find neither a running download nor the file, and download it a second time.
        target = entry->target;
        temporary = entry->temporary;
    }

    int code = 0;
    juce::String problem;
    const auto status = task->statusCode();

    if (status <= 0)
        code = noConnection;
    else if (!isSuccessStatus (status))
        code = status;
    else if (!success)
        code = incompleteDownload;
    else if ((problem = DownloadCheck::problemWith (temporary, target)).isNotEmpty())
        code = unexpectedContent; // a success status with an error page or a broken file in it
    else if (!temporary.replaceFileIn (target)) // an older copy stays until the new one is whole
        code = incompleteDownload;

    if (code != 0)
        temporary.deleteFile();

    {
        const juce::ScopedLock sl (downloadLock);
        if (auto entry = runningEntry(); entry != downloadTasks.end())
            entry->done = true;
    }

    downloadProgress = 0;
    saveDownloadResponse (target, code, problem);
    sendChangeMessage();
}

void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    if (totalLength == 0)
        downloadProgress = 100;
    else if (totalLength > 0)
        downloadProgress = (int) juce::jlimit (0.0, 100.0, (double) bytesDownloaded * 100.0 / (double) totalLength);
}

API_Adaptor::Response API_Adaptor::saveDownloadResponse (const juce::File& target, int code, const juce::String& problem)
{
    const bool userAsked = takeUserRequest (target);

    // Whatever the user had under that name is still there; they learn that the new one did not come.
    // A pack that never arrived is a pack that could not be installed; one that came damaged says how.
    if (code != 0 && userAsked && DownloadCheck::isUserContent (target))
        displayMessageWindow (target.hasFileExtension (".zip") ? (problem.isEmpty() ? juce::String ("Install Failed") : "Install Failed: " + problem)
                                                               : "Download Failed: " + target.getFileNameWithoutExtension());
    else if (code != 0)
        juce::Logger::writeToLog ("Quintara Synth: download of " + target.getFileName() + " failed ("
                                  + juce::String (code) + ")");

    Response response;
    response.code = code;
    response.text = target.getFullPathName();
    response.url = juce::URL (target);
    return storeResponse (response);
}
