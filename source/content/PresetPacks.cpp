// The library's preset lists, pack records and pack downloads.

#include "content/libraryManager.h"

#include "content/ShippedPresets.h"

#include "shared/CooperativeStop.h"
#include "shared/globals.h"
#include "web/ProperName.h"

namespace
{
const juce::String samplePlayer ("Sample Player");

/** Natural order ignoring case, then exact text: names that differ only in case stay side by side. */
void sortNaturally (juce::StringArray& names)
{
    std::stable_sort (names.begin(), names.end(),
                      [] (const juce::String& a, const juce::String& b) { return a.compareNatural (b) < 0; });
}

// Merges the names found in three roots into one sorted list. A name present in several roots
// appears once, but names that differ in case are both kept.
juce::StringArray namesIn (const juce::String& relativeFolder, int whatToLookFor, const juce::String& pattern,
                           bool followLinks)
{
    juce::StringArray names;
    // The presets built into the plug-in count as the shared folder's (written out first when needed).
    const auto processor = relativeFolder.upToFirstOccurrenceOf ("/", false, false);
    // The parent is taken because the loop appends the relative folder again: for "Synth/Bass" the
    // processor is "Synth", and its folder's parent serves as the root.
    const auto shipped = ShippedPresets::processorFolder (processor).getParentDirectory();
    for (const auto& root : {sharedPresetsFolder.get(), shipped, userPresetsFolder.get()})
    {
        const auto folder = getSafeChildFile (root, relativeFolder);
        if (folder == juce::File() || ! folder.isDirectory())
            continue;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, pattern, whatToLookFor,
                                                                followLinks ? juce::File::FollowSymlinks::yes
                                                                            : juce::File::FollowSymlinks::no))
        {
            const auto name = entry.getFile().getFileNameWithoutExtension();
            if (whatToLookFor == juce::File::findFiles && ! entry.getFile().hasFileExtension (".fx"))
                continue;
            names.addIfNotAlreadyThere (name);
        }
    }
    sortNaturally (names);
    return names;
}
} // namespace

juce::StringArray LibraryManager::listPresetPacks (juce::String processorName)
{
    // An empty relative folder would list the roots themselves, showing processor folders as
    // packs.
    if (getSafeFileName (processorName).isEmpty())
        return {};
    return namesIn (getSafeFileName (processorName), juce::File::findDirectories, "*", true);
}

juce::StringArray LibraryManager::listPresetsInPack (juce::String processorName, juce::String packName)
{
    const auto processor = getSafeFileName (processorName), pack = getSafeFileName (packName);
    if (processor.isEmpty())
        return {};
    // No pack: the presets lying directly in the processor's folder.
    if (packName.isEmpty())
        return namesIn (processor, juce::File::findFiles, "*.fx", false);
    // A pack name that becomes empty when made safe must not end up as "processor/", which would
    // list the loose presets.
    if (pack.isEmpty())
        return {};
    return namesIn (processor + "/" + pack, juce::File::findFiles, "*.fx", false);
}

juce::ValueTree LibraryManager::getPresetsListFor (juce::String processorName)
{
    // The lock is re-entrant, which lets the getPreset overloads hold it while calling in here.
    // The returned tree is a handle on the live list, so changes made through it reach the
    // library.
    const juce::ScopedLock lock (libraryLock);
    if (processorName == samplePlayer)
        return samples;
    if (processorName.isEmpty())
        return {};
    return presets.getOrCreateChildWithName (processorName, nullptr);
}

juce::ValueTree LibraryManager::getPreset (juce::String processorName, int id)
{
    const juce::ScopedLock lock (libraryLock);
    // An empty processor name gives an invalid tree, and searching that finds nothing, so the
    // caller has to test isValid().
    return getPresetsListFor (processorName).getChildWithProperty ("id", id);
}

juce::ValueTree LibraryManager::getPreset (juce::String processorName, juce::String presetName)
{
    const juce::ScopedLock lock (libraryLock);
    return getPresetsListFor (processorName).getChildWithProperty ("name", presetName);
}

juce::ValueTree LibraryManager::getPackMeta (juce::String kind, int id)
{
    juce::ValueTree record;
    {
        const juce::ScopedLock lock (libraryLock);
        if (kind.isEmpty())
            return {};
        record = packs.getOrCreateChildWithName (kind, nullptr).getChildWithProperty ("id", id);
    }
    // Runs after the lock is released so that the request does not hold up the library. This call
    // still returns an invalid tree; a later one finds the record once updatePackMeta has stored
    // it.
    if (! record.isValid())
    {
        if (kind == samplePlayer)
            webClient.getAudioPackInfo (id);
        else
            webClient.getPresetPackInfo (id);
    }
    return record;
}

// Unlike the lookup by id, this one answers a non-empty kind with a valid record: an unknown name
// gets a placeholder holding just its proper name. The missing "id" marks it as unfilled, so each
// call asks the web client again until a record with an id is there.
juce::ValueTree LibraryManager::getPackMeta (juce::String kind, juce::String name)
{
    if (kind.isEmpty())
        return {};

    const auto proper = toProperName (name);
    juce::ValueTree record;
    {
        const juce::ScopedLock lock (libraryLock);
        auto list = packs.getOrCreateChildWithName (kind, nullptr);
        record = list.getChildWithProperty ("name", name);
        if (! record.isValid())
            record = list.getChildWithProperty ("name", proper);
        if (! record.isValid())
        {
            record = juce::ValueTree ("pack");
            record.setProperty ("name", proper, nullptr);
            list.appendChild (record, nullptr);
        }
        if (proper != name)
            record.setProperty ("name", proper, nullptr);
        if (record.hasProperty ("id"))
            return record;
    }

    if (kind == samplePlayer)
        webClient.getAudioPackInfo (name);
    else
        webClient.getPresetPackInfo (kind, name);
    return record;
}

void LibraryManager::updatePackMeta (juce::String kind, juce::ValueTree pack)
{
    if (kind.isEmpty() || ! pack.hasProperty ("id") || ! pack.hasProperty ("name"))
        return;

    const juce::ScopedLock lock (libraryLock);
    auto list = packs.getOrCreateChildWithName (kind, nullptr);
    auto record = list.getChildWithProperty ("id", pack["id"]);
    if (! record.isValid())
    {
        // A placeholder made by name has no id to match, so it is replaced here. Anyone still
        // holding it keeps a detached tree that is not filled in and must look the pack up again.
        auto local = list.getChildWithProperty ("name", pack["name"]);
        if (local.isValid())
            list.removeChild (local, nullptr);
        record = juce::ValueTree ("pack");
        list.appendChild (record, nullptr);
    }

    // This also removes properties the incoming pack lacks, but leaves children alone, so the
    // preset names are merged separately below.
    record.copyPropertiesFrom (pack, nullptr);

    auto known = record.getOrCreateChildWithName ("presets", nullptr);
    const auto listed = pack.getChildWithName ("presets");
    // The incoming names are property values, and the property names are ignored. Each new value
    // becomes a "preset" child; names already known stay, even if the pack no longer lists them.
    for (int i = 0; listed.isValid() && i < listed.getNumProperties(); ++i)
    {
        const auto name = listed[listed.getPropertyName (i)].toString();
        if (name.isNotEmpty() && ! known.getChildWithProperty ("name", name).isValid())
            known.appendChild (juce::ValueTree ("preset").setProperty ("name", name, nullptr), nullptr);
    }
}

void LibraryManager::downloadPack (juce::String kind, int id)
{
    // Comes before the checks, so even a call that starts nothing ends the running download.
    packDownloader.stop (1000);
    if (kind.isEmpty())
        return;

    auto record = getPackMeta (kind, id);
    // For an unknown id getPackMeta has just sent the request, so a later call can succeed.
    if (! record.isValid())
        return;

    // Asked again by name so that the record's preset names are fresh for the next download.
    webClient.getPresetPackInfo (kind, record["name"].toString());
    packDownloader.startDownloading (record);
}

bool LibraryManager::isDownloadingPack (int id)
{
    return packDownloader.isThreadRunning() && packDownloader.getPackId() == id;
}

void LibraryManager::cancelPackDownload()
{
    packDownloader.stop (1000);
}

float LibraryManager::getPackDLProgress()
{
    return packDownloader.getProgress();
}

bool LibraryManager::isPresetOwned (juce::ValueTree preset, int userId)
{
    // Free and "Core" presets count as owned by this rule only when "dirty" is present and false.
    // A missing price reads as 1, so it is not taken for free.
    if (preset.hasProperty ("dirty") && ! (bool) preset["dirty"])
    {
        if ((double) preset.getProperty ("price", 1) == 0.0 || preset["pack"].toString() == "Core")
            return true;
    }
    if ((bool) preset.getProperty ("owned", false))
        return true;

    const auto asset = preset.getChildWithName ("asset");
    if ((bool) asset.getProperty ("owned", false))
        return true;
    return userId == (int) asset.getProperty ("producer_id", -11);
}

//==================================================================================================
PackDownloader::PackDownloader (LibraryManager* owner)
    : juce::Thread ("Pack Downloader")
    , library (owner)
{
}

PackDownloader::~PackDownloader()
{
    stop (1000);
}

void PackDownloader::startDownloading (juce::ValueTree packRecord)
{
    // The old run must end before the fields it reads are replaced.
    stop (1000);
    pack = packRecord;
    packId = pack.isValid() ? (int) pack.getProperty ("id", -1) : -1;
    progress = 0.0f;
    startThread();
}

void PackDownloader::stop (int timeoutMs)
{
    if (! isThreadRunning())
        return;
    stopThreadCooperatively (*this, timeoutMs);
}

int PackDownloader::outstanding()
{
    return webClient.getNumQueuedRequests() + webClient.getNumRunningDownloads();
}

bool PackDownloader::waitWhileMoreThan (int limit, bool untilIdle)
{
    // Polls at intervals of up to 100 ms. A limit of 10 lets the caller go on with ten still
    // outstanding; untilIdle also waits for the web client's own thread to finish. False means a
    // stop was requested.
    while (outstanding() > limit || (untilIdle && webClient.isThreadRunning()))
    {
        if (threadShouldExit())
            return false;
        wait (100);
    }
    return ! threadShouldExit();
}

void PackDownloader::run()
{
    juce::String processor;
    juce::ValueTree presetNames;
    int id = -1;
    {
        // Takes a deep copy of the names under the lock, so that updatePackMeta can add to the
        // record while the loop runs without it.
        const juce::ScopedLock lock (library->libraryLock);
        if (! pack.isValid())
            return;
        processor = pack["plugin"].toString();
        id = pack.getProperty ("id", -1);
        presetNames = pack.getChildWithName ("presets").createCopy();
    }
    progress = 0.0f;

    const int count = presetNames.getNumChildren();
    for (int i = 0; i < count; ++i)
    {
        // Counts presets started, not finished: four give 0, 0.25, 0.5 and 0.75. It never reaches
        // 1 here, so the end of a download shows in isDownloadingPack instead.
        progress = (float) i / (float) count;
        if (threadShouldExit())
        {
            webClient.reset();
            return;
        }

        const auto name = presetNames.getChild (i)["name"].toString();
        const auto reply = webClient.getPreset (processor, name, true);
        const auto record = reply.tree.getChild (0);
        // A preset of the same name may come from another pack, so the ids must agree before
        // anything is downloaded.
        if (record.isValid() && ! reply.failed() && (int) record.getProperty ("pack_id", -1) == id)
        {
            webClient.downloadPreset (name, processor, record["pack"].toString());
            webClient.downloadAudio ((int) record.getProperty ("asset_id", -1), {}, false);
        }

        if (! waitWhileMoreThan (10, false))
        {
            webClient.reset();
            return;
        }
    }

    // Every queued request and every download has ended before the library tells its listeners.
    if (! waitWhileMoreThan (0, true))
    {
        webClient.reset();
        return;
    }

    // Reached only by a run that was not stopped, so a cancelled download sends no message from
    // here.
    library->sendChangeMessage();
    webClient.reset();
}

void PackDownloader::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto replies = webClient.copyOfResponses();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        if (reply.failed() || ! reply.url.toString (false).startsWith ("file"))
            continue;
        const auto fileName = juce::File (reply.text).getFileName();
        // The suffix "_sample.flac" has 12 characters, so "Piano_sample.flac" asks for the preset
        // "Piano".
        if (fileName.endsWith ("_sample.flac"))
            webClient.downloadPreset (fileName.dropLastCharacters (12), "SFZ", "User");
    }
}
