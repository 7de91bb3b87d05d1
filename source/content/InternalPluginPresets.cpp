// A processor's presets: files, loading, saving, merging records and stepping through the list.

#include "content/PresetFiles.h"
#include "content/PresetThreads.h"
#include "content/ShippedPresets.h"
#include "content/libraryManager.h"
#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "ui/DisplayWindow.h"
#include "shared/SafeFiles.h"
#include "web/ProperName.h"

namespace
{
const juce::Colour enabledGold{0xffffd700};
const juce::Colour liveLightBlue{0xffadd8e6};

/** The name of the last preset download asked for, shared by every processor of the process: two
    requests in a row for one name ask once. */
struct LastDownloadRequest
{
    juce::CriticalSection lock;
    juce::String name;
};

LastDownloadRequest& lastDownloadRequest()
{
    static LastDownloadRequest last;
    return last;
}

/** The presets a processor fetched by itself (nobody asked) during this run, as "processor/name": such
    a fetch is made once per run, whichever instance asks and however often its slot is refreshed, so that
    a store out of reach costs one failed download per preset, not one per instance or refresh. */
struct OwnFetches
{
    juce::CriticalSection lock;
    juce::StringArray asked;
};

OwnFetches& ownFetches()
{
    static OwnFetches fetches;
    return fetches;
}

juce::String ownFetchKey (const juce::String& processorName, const juce::String& presetName)
{
    return processorName + "/" + presetName;
}

bool wasFetchedThisRun (const juce::String& processorName, const juce::String& presetName)
{
    auto& fetches = ownFetches();
    const juce::ScopedLock sl (fetches.lock);
    return fetches.asked.contains (ownFetchKey (processorName, presetName));
}

/** True the first time this run that the preset is fetched by a processor of that name by itself. */
bool firstOwnFetch (const juce::String& processorName, const juce::String& presetName)
{
    auto& fetches = ownFetches();
    const juce::ScopedLock sl (fetches.lock);
    return fetches.asked.addIfNotAlreadyThere (ownFetchKey (processorName, presetName));
}

/** Keys a merge never carries from one record into another. */
const juce::StringArray droppedOnMerge{"presetGroup",   "preset_group", "group", "userEmail", "pluginVersion",
                                       "orvanta_asset_id", "orvanta_producer_name"};

/** Merges the properties of from into to: "state" (and "dirty" when asked) never, empty names never,
    an "id" only where to has none, "owned" only from false to true, a "download_link" of a preset file
    never, anything else when its text differs (a new one only while to holds fewer than
    PresetFiles::maxRecordProperties). */
void mergeProperties (const juce::ValueTree& from, juce::ValueTree& to, bool skipDirty)
{
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto key = from.getPropertyName (i);
        const auto keyText = key.toString();
        const auto& value = from[key];

        if (keyText.equalsIgnoreCase ("state") || (skipDirty && keyText.equalsIgnoreCase ("dirty")))
            continue;
        if ((keyText.equalsIgnoreCase ("name") || keyText.equalsIgnoreCase ("preset_name")) && value.toString().isEmpty())
            continue;
        if (keyText == "download_link" && value.toString().endsWith ("fx"))
            continue;
        if (keyText.equalsIgnoreCase ("id"))
        {
            if (! to.hasProperty (key))
                to.setProperty (key, value, nullptr);
            continue;
        }
        if (keyText.equalsIgnoreCase ("owned"))
        {
            if ((bool) value && ! (bool) to.getProperty (key, false))
                to.setProperty (key, true, nullptr);
            continue;
        }
        if (! to.hasProperty (key) && to.getNumProperties() >= PresetFiles::maxRecordProperties)
            continue;
        if (value.toString() != to[key].toString())
            to.setProperty (key, value, nullptr);
    }
}

int idOf (const juce::ValueTree& record)
{
    return record.hasProperty ("id") ? (int) record["id"] : -1;
}

juce::String resolvedName (const juce::ValueTree& record)
{
    const auto name = record["name"].toString();
    return name.isNotEmpty() ? name : record["preset_name"].toString();
}
/** Whether setStateFromData would take these bytes: the XML form within its limits, or the binary
    value-tree form that passes its check. */
bool isReadableState (const void* data, size_t size)
{
    if (SafeFiles::isXmlStateForm (data, size))
        return SafeFiles::parseXmlStateForm (data, size, SafeFiles::maxTreeDepth) != nullptr;
    return SafeFiles::readValueTree (data, size).isValid();
}
} // namespace

//==================================================================================================
// Preset files

juce::CriticalSection& InternalPlugin::getPresetsLock()
{
    return sharedData->getLibrary()->libraryLock;
}

juce::File InternalPlugin::getPresetFile (juce::String presetName)
{
    return PresetFiles::findPresetFile (getName(), toProperName (presetName));
}

juce::ValueTree InternalPlugin::loadPresetXml (juce::File file)
{
    if (auto xml = PresetFiles::parsePresetXml (file))
        return juce::ValueTree::fromXml (*xml);
    return {};
}

bool InternalPlugin::saveCurrentPreset()
{
    if (isLoading())
        return false;

    const juce::ScopedLock sl (loadSaveLock);

    juce::ValueTree preset ("Preset");
    {
        const juce::ScopedLock pl (getPresetsLock());
        // Names are stored in the proper form that every lookup uses.
        for (const auto* key : {"name", "preset_name"})
            if (metaTree.hasProperty (key))
                metaTree.setProperty (key, toProperName (metaTree[key].toString()), nullptr);
        metaTree.setProperty ("product_name", getName(), nullptr);
        metaTree.setProperty ("product_version", juce::String (MySharedData::getCurrentProductVersion(), 2), nullptr);

        auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
        preset.appendChild (asset.createCopy(), nullptr);

        for (int i = 0; i < metaTree.getNumProperties(); ++i)
        {
            const auto key = metaTree.getPropertyName (i);
            if (! key.toString().equalsIgnoreCase ("owned") && ! key.toString().equalsIgnoreCase ("state"))
                preset.setProperty (key, metaTree[key], nullptr);
        }
    }

    juce::MemoryBlock stateBytes;
    getStateInformation (stateBytes);
    const auto hex = PresetFiles::encodeState (stateBytes);
    if (hex.isEmpty())
        return false;

    preset.setProperty ("state", hex, nullptr);
    const auto name = resolvedName (preset);
    if (name.isEmpty())
        return false;
    preset.setProperty ("preset_name", name, nullptr);

    juce::String pack ("User");
    if (sharedData->isUserAdmin())
        pack = preset.getProperty ("pack", "Core").toString();

    const auto fileName = PresetFiles::fileNameFor (name);
    const auto folder = PresetFiles::userProcessorFolder (getName());
    const auto packFolder = getSafeChildFile (folder, getSafeFileName (pack));
    if (fileName.isEmpty() || packFolder == juce::File())
        return false;

    const auto target = packFolder.getChildFile (fileName);
    auto xml = preset.createXml();
    if (xml == nullptr || ! SafeFiles::replaceFileAtomically (target, xml->toString()))
        return false;

    target.setLastModificationTime (juce::Time::getCurrentTime());

    // The new save supersedes older per-user copies of the name in other packs, but the user's own
    // saves in "User" are only ever replaced by a save into "User".
    const auto stray = folder.getChildFile (fileName);
    if (stray.existsAsFile())
        PresetFiles::retire (stray);
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles,
                                                                juce::File::FollowSymlinks::yes))
        {
            const auto& file = entry.getFile();
            const auto packOfFile = file.getParentDirectory().getFileNameWithoutExtension();
            if (file.getFileName() == fileName && file != target && packOfFile != pack && packOfFile != "User")
                PresetFiles::retire (file);
        }

    sendChangeMessage();
    return true;
}

void InternalPlugin::setStateFromData (const void* data, int sizeInBytes, bool fromHost, bool isProject, bool restoreNow)
{
    stateRestored = true;
    stateRestoredTime = juce::Time::getMillisecondCounter();

    if (data == nullptr || sizeInBytes <= 0)
        return;

    // A host's restore is applied here and now (the host reads the parameters right after it);
    // presets go on through the load-save thread.
    storingHostState = fromHost;
    bool stored = false;
    if (SafeFiles::isXmlStateForm (data, (size_t) sizeInBytes))
    {
        // The XML form is parsed only when its nesting and size are within what the parser and the
        // value tree built from it can take; anything else changes nothing.
        if (auto xml = SafeFiles::parseXmlStateForm (data, (size_t) sizeInBytes, SafeFiles::maxTreeDepth))
        {
            if (isProject)
                forgetLoadedPreset();
            LoadXml (xml.get(), fromHost);
            stored = true;
        }
    }
    else
    {
        // Bytes from a file or a host are checked before a tree is built from them.
        auto tree = SafeFiles::readValueTree (data, (size_t) sizeInBytes);
        if (tree.isValid())
        {
            if (isProject)
                forgetLoadedPreset();
            LoadVar (tree, false);
            stored = true;
        }
    }
    storingHostState = false;

    if (fromHost && stored && restorePending.load())
    {
        if (restoreNow)
            restoreStoredStateNow();
        else
            loadRequest.sendChangeMessage();
    }
}

//==================================================================================================
// Loading and downloading

void InternalPlugin::loadPreset (juce::String presetName, bool forceReload)
{
    const UserRequest asked (*this);
    loadPresetFile (presetName, forceReload);
}

void InternalPlugin::loadOwnPreset (juce::String presetName)
{
    loadPresetFile (presetName, false);
}

void InternalPlugin::loadDefaultPreset()
{
    // A default preset that is nowhere (not even built in) and was asked for once this run is not asked
    // again: offline, every slot refresh of every instance would otherwise ask.
    if (wasFetchedThisRun (getName(), toProperName (defaultPresetName)) && ! getPresetFile (defaultPresetName).existsAsFile())
        return;
    loadOwnPreset (defaultPresetName);
}

API_Adaptor::DownloadNotice InternalPlugin::downloadNotice() const
{
    return userRequests.load() > 0 ? API_Adaptor::DownloadNotice::tellUser : API_Adaptor::DownloadNotice::logOnly;
}

void InternalPlugin::loadPresetFile (juce::String presetName, bool forceReload)
{
    stateRestored = true;
    presetName = toProperName (presetName);
    if (presetName.isEmpty())
        return;

    auto file = getPresetFile (presetName);

    if (! forceReload && getCurrentPresetName().equalsIgnoreCase (presetName))
        return;

    if (isLoading() && loadSaveThread->isThreadRunning())
        askLoadSaveThreadToStop (3000);

    if (forceReload)
        forgetLastDownloadRequest();

    pendingPresetName = presetName;
    pendingPresetOverridden = false;
    valuesOfReplacedPreset.clear();

    // A preset on its way is loaded when it arrives (APIAdaptorFinished). Without a file, only the
    // download of this preset counts, not any other download of the client.
    juce::File expected = file;
    if (expected == juce::File())
    {
        auto pack = getMetaForPreset (presetName)["pack"].toString();
        expected = getSafeChildFile (PresetFiles::userProcessorFolder (getName()),
                                     getSafeFileName (pack.isNotEmpty() ? pack : juce::String ("Core")) + "/"
                                         + PresetFiles::fileNameFor (presetName));
    }
    if (expected != juce::File() && webClient.isDownloading (expected))
        return;

    if (! file.existsAsFile())
    {
        if (downloadNotice() == API_Adaptor::DownloadNotice::tellUser)
            downloadPreset (presetName);
        else if (firstOwnFetch (getName(), presetName))
            fetchPreset (presetName, false, API_Adaptor::DownloadNotice::logOnly); // its own errand, asked once
        return;
    }

    // The copy built into the plug-in plays until the store's arrives: that is fetched once per run, by
    // itself, and loaded when it comes, the name being pending (APIAdaptorFinished).
    if (ShippedPresets::isShipped (file) && firstOwnFetch (getName(), presetName))
        fetchPreset (presetName, false, API_Adaptor::DownloadNotice::logOnly);

    // The file is read and its state checked before anything changes: a file that cannot be used
    // leaves the current sound, its name and the metadata as they were, and the user is told why (the
    // default preset, which nobody asked for, fails quietly). The file is the user's: it stays where
    // it is, as it is, for the user to mend or delete.
    const bool firstPreset = getCurrentPresetName().isEmpty();
    const bool quiet = firstPreset && presetName == toProperName (defaultPresetName);
    auto tree = loadPresetXml (file);
    const auto bytes = tree.isValid() ? PresetFiles::decodeState (tree["state"].toString()) : juce::MemoryBlock();

    const char* problem = nullptr;
    if (! tree.isValid())
        problem = "its file is damaged";
    else if (bytes.isEmpty())
        problem = "it holds no settings";
    else if (! isReadableState (bytes.getData(), bytes.getSize()))
        problem = "its settings are damaged";

    if (problem != nullptr)
    {
        if (! quiet)
            displayMessageWindow ("Preset could not be loaded: " + juce::String (problem));
        return;
    }

    auto record = getMetaForPreset (presetName);
    {
        const juce::ScopedLock pl (getPresetsLock());
        record.setProperty ("name", presetName, nullptr);
        record.setProperty ("preset_name", presetName, nullptr);
        record.setProperty ("path", file.getFullPathName(), nullptr);
        record.setProperty ("file", file.getRelativePathFrom (PresetFiles::userProcessorFolder (getName())), nullptr);
        metaTree = record;
    }
    {
        const juce::ScopedLock sl (stateTreeLock);
        stateTree = juce::ValueTree ("state");
    }

    const double fileVersion = tree.getProperty ("product_version", -1.0);
    const auto current = PresetFiles::versionInHundredths (MySharedData::getCurrentProductVersion());
    if (fileVersion == -1.0 || PresetFiles::versionInHundredths (fileVersion) < current)
        refreshPresetMeta (false);

    double recordVersion = 0.0;
    {
        const juce::ScopedLock pl (getPresetsLock());
        recordVersion = record.getProperty ("product_version", 0.0);
    }
    if (recordVersion != 0.0
        && PresetFiles::versionInHundredths (fileVersion) < PresetFiles::versionInHundredths (recordVersion))
        downloadPreset (presetName, true); // loaded again when the newer file arrives

    // A processor's first preset, when it is the one built in, is applied here and now, as a host's
    // restore is: nothing plays from it yet, and whatever the host or the user sets next (right after the
    // instance or the slot is made) must not be undone by a restore that arrives later.
    const bool appliedNow = firstPreset && ShippedPresets::isShipped (file);
    setStateFromData (bytes.getData(), (int) bytes.getSize(), appliedNow);
    // The store's copy of a shipped default, fetched meanwhile, takes over only from values nobody moved.
    if (appliedNow)
        for (auto* p : params)
            valuesOfReplacedPreset.push_back (p->getValue());

    tree.removeProperty ("state", nullptr);
    updateLibraryMeta (tree);

    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
    sendChangeMessage();
}

void InternalPlugin::loadChosenPreset (juce::String presetName)
{
    loadPreset (presetName, getCurrentPresetName().equalsIgnoreCase (toProperName (presetName)));
}

void InternalPlugin::downloadPreset (juce::String presetName, bool replaceOutdated)
{
    {
        auto& last = lastDownloadRequest();
        const juce::ScopedLock sl (last.lock);
        if (presetName == last.name)
        {
            last.name.clear();
            return;
        }
        last.name = presetName;
    }

    fetchPreset (presetName, replaceOutdated,
                 replaceOutdated ? downloadNotice() : API_Adaptor::DownloadNotice::tellUser);
}

void InternalPlugin::fetchPreset (const juce::String& presetName, bool replaceOutdated,
                                  API_Adaptor::DownloadNotice notice)
{
    auto pack = getMetaForPreset (presetName)["pack"].toString();
    webClient.downloadPreset (presetName, getName(), pack.isNotEmpty() ? pack : juce::String ("Core"),
                              replaceOutdated, notice);
}

void InternalPlugin::forgetOwnFetches()
{
    auto& fetches = ownFetches();
    const juce::ScopedLock sl (fetches.lock);
    fetches.asked.clear();
}

void InternalPlugin::forgetLastDownloadRequest()
{
    auto& last = lastDownloadRequest();
    const juce::ScopedLock sl (last.lock);
    last.name.clear();
}

juce::String InternalPlugin::getPendingPresetName() const
{
    return pendingPresetName;
}

bool InternalPlugin::pendingPresetStillWanted() const
{
    if (pendingPresetOverridden.load())
        return false;
    if (valuesOfReplacedPreset.empty())
        return true;
    if ((size_t) params.size() != valuesOfReplacedPreset.size())
        return false;
    for (int i = 0; i < params.size(); ++i)
        if (params[i]->getValue() != valuesOfReplacedPreset[(size_t) i])
            return false;
    return true;
}

//==================================================================================================
// Records

juce::ValueTree InternalPlugin::getMetaForPreset (juce::String presetName)
{
    presetName = toProperName (presetName);
    const auto current = getCurrentPresetName();
    if (current.equalsIgnoreCase (presetName) && current != presetName)
        presetName = toProperName (current);

    const juce::ScopedLock pl (getPresetsLock());
    auto record = presetsTree.getChildWithProperty ("name", presetName);
    if (record.isValid())
        return record;

    record = juce::ValueTree ("Preset");
    record.setProperty ("name", presetName, nullptr);
    presetsTree.appendChild (record, nullptr);
    return record;
}

void InternalPlugin::refreshPresetMeta (bool synchronous)
{
    if (! isMaster)
        return;

    int id = -1;
    juce::String name;
    {
        const juce::ScopedTryLock tl (loadSaveLock);
        if (! tl.isLocked())
            return;
        const juce::ScopedLock pl (getPresetsLock());
        if (! metaTree.isValid())
            return;
        id = idOf (metaTree);
        name = resolvedName (metaTree);
    }

    if (id != -1)
        webClient.getPreset (id, synchronous);
    else if (name.isNotEmpty())
        webClient.getPreset (getName(), name, synchronous);
}

void InternalPlugin::updateLibraryMeta (juce::ValueTree incoming)
{
    if (! incoming.isValid())
        return;

    // The message thread never waits for a job (a job may wait for the message thread). What comes meanwhile
    // (an upload's new number, a purchase's ownership) is not dropped: it waits for the job to end.
    const juce::ScopedTryLock tl (loadSaveLock);
    bool waits = false;
    {
        // Behind records that wait already, so that records are merged in the order they came.
        const juce::ScopedLock dl (deferredMergeLock);
        waits = ! tl.isLocked() || ! deferredRecords.isEmpty();
        if (waits)
            deferredRecords.add (incoming);
    }
    if (! tl.isLocked())
    {
        audioThreadRequests.deferredMerges = true;
        audioThreadRequests.poll.request();
    }
    else if (waits)
        mergeDeferredRecords();
    else
        mergeLibraryRecord (incoming);
}

void InternalPlugin::mergeDeferredRecords()
{
    const juce::ScopedTryLock tl (loadSaveLock);
    if (! tl.isLocked())
    {
        audioThreadRequests.deferredMerges = true;
        audioThreadRequests.poll.request();
        return;
    }
    juce::Array<juce::ValueTree> records;
    {
        const juce::ScopedLock dl (deferredMergeLock);
        records.swapWith (deferredRecords);
    }
    for (const auto& record : records)
        mergeLibraryRecord (record);
}

void InternalPlugin::mergeLibraryRecord (juce::ValueTree incoming)
{
    const auto name = incoming["name"].toString();
    if (name.isEmpty() || incoming["product_name"].toString() != getName())
        return;

    auto record = getMetaForPreset (name);
    bool downloadNewer = false;
    {
        const juce::ScopedLock pl (getPresetsLock());
        if (record == incoming)
            return;

        const int recordId = idOf (record), incomingId = idOf (incoming);

        // The service renumbered the preset of this name: its record is the service's now, whole, so
        // that nothing of the old number (tags, comments, links, ownership) stays behind.
        if (recordId != -1 && incomingId != -1 && recordId != incomingId)
        {
            // Where the file lies on this machine, and the name every lookup uses, stay as they were.
            if (record["name"].toString().equalsIgnoreCase (name))
            {
                juce::NamedValueSet local;
                for (const auto* key : {"name", "path", "file"})
                    if (record.hasProperty (key))
                        local.set (key, record[key]);

                record.copyPropertiesAndChildrenFrom (incoming, nullptr);
                record.removeProperty ("state", nullptr);
                for (const auto& value : local)
                    record.setProperty (value.name, value.value, nullptr);
            }
            return;
        }
        if (recordId != -1 && recordId != incomingId)
            return;

        if (incoming.getType().toString().equalsIgnoreCase ("asset"))
            return;

        const double mine = record.getProperty ("product_version", 0.0);
        const double theirs = incoming.getProperty ("product_version", 0.0);
        const auto t = PresetFiles::versionInHundredths (mine), o = PresetFiles::versionInHundredths (theirs);
        if (mine > 1.0 && o < t)
            return;
        downloadNewer = mine > 1.0 && o > t;

        mergeProperties (incoming, record, true);

        for (const auto& key : droppedOnMerge)
            record.removeProperty (key, nullptr);
    }

    // The service knows a newer version: it replaces the local file when it arrives.
    if (downloadNewer)
        downloadPreset (name, true);

    sendChangeMessage();
}

void InternalPlugin::setMetadata (juce::ValueTree record)
{
    const juce::ScopedTryLock tl (loadSaveLock);
    if (! tl.isLocked() || ! record.isValid())
        return;

    const juce::ScopedLock pl (getPresetsLock());
    metaTree.copyPropertiesFrom (record, nullptr);
    auto asset = record.getChildWithName ("asset");
    if (asset.isValid())
        metaTree.addChild (asset.createCopy(), 0, nullptr);
    auto state = metaTree.getChildWithName ("state");
    if (state.isValid())
        metaTree.removeChild (state, nullptr);
}

void InternalPlugin::copyPresetMeta (juce::ValueTree from, juce::ValueTree to)
{
    if (from == to)
        return;

    {
        const juce::ScopedLock pl (getPresetsLock());
        // Ids and ownership are read from and written to the destination record, like every other key.
        mergeProperties (from, to, false);
    }
    sendChangeMessage();
}

juce::ValueTree InternalPlugin::getCurrentMetadata()
{
    const juce::ScopedLock pl (getPresetsLock());
    return metaTree;
}

void InternalPlugin::forgetLoadedPreset()
{
    // A project's state names the preset it came from (its "loaded_preset"), or none: the preset this instance
    // had loaded before is no part of it, and would otherwise be shown and saved with it.
    pendingPresetOverridden = true;
    const juce::ScopedLock pl (getPresetsLock());
    metaTree = juce::ValueTree ("meta");
}

void InternalPlugin::clearMetaAndState()
{
    {
        const juce::ScopedLock pl (getPresetsLock());
        metaTree = juce::ValueTree ("meta");
    }
    const juce::ScopedLock sl (stateTreeLock);
    stateTree = juce::ValueTree ("state");
}

void InternalPlugin::newProgram()
{
    clearMetaAndState();
    sendChangeMessage();
    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

//==================================================================================================
// The preset list

void InternalPlugin::addToPresetList (const juce::String& name, bool ignoringCase)
{
    if (name.isEmpty())
        return;
    const juce::ScopedLock sl (presetListLock);
    if (presetList.indexOf (name, ignoringCase) < 0)
        presetList.add (name);
}

juce::StringArray InternalPlugin::getPresetsList()
{
    presetSearcher->startQuickRefresh();
    const juce::ScopedLock sl (presetListLock);
    return presetList;
}

void InternalPlugin::refreshPresetsTree()
{
    presetSearcher->startQuickRefresh();
}

void InternalPlugin::setPresetsTree (juce::ValueTree list)
{
    juce::StringArray names;
    {
        const juce::ScopedLock pl (getPresetsLock());
        presetsTree = list;
        for (const auto& record : presetsTree)
        {
            if (juce::Thread::currentThreadShouldExit())
                break;
            names.add (toProperName (record["name"].toString()));
        }
    }

    for (const auto& name : names)
        addToPresetList (name, true);

    const juce::ScopedLock sl (presetListLock);
    presetList.sort (true);
}

void InternalPlugin::addPreset (juce::File file)
{
    if (! PresetFiles::hasRootElement (file))
    {
        // Not listed; the file stays where it is (it is the user's, or shared and never written).
        const juce::ScopedLock pl (getPresetsLock());
        auto stale = presetsTree.getChildWithProperty ("name", file.getFileNameWithoutExtension());
        if (stale.isValid())
            presetsTree.removeChild (stale, nullptr);
        return;
    }

    auto xml = SafeFiles::parseXml (file.loadFileAsString(), PresetFiles::maxElementDepth);
    if (xml == nullptr || xml->getNumAttributes() == 0)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    auto name = toProperName (resolvedName (tree));
    if (name.isEmpty())
        name = toProperName (file.getFileNameWithoutExtension());

    auto record = getMetaForPreset (name);
    {
        const juce::ScopedLock pl (getPresetsLock());
        // A file never carries what only the service knows: the number it gave the preset (a saved preset is
        // written before its upload is answered, and fetched back as it was uploaded) and whether the user
        // owns it. Reading the file again keeps them.
        const auto serviceId = record.getProperty ("id"), owned = record.getProperty ("owned");
        record.copyPropertiesAndChildrenFrom (tree, nullptr);
        if (! record.hasProperty ("id") && ! serviceId.isVoid())
            record.setProperty ("id", serviceId, nullptr);
        if (! record.hasProperty ("owned") && ! owned.isVoid())
            record.setProperty ("owned", owned, nullptr);
        record.removeProperty ("state", nullptr);
        if (! record.hasProperty ("name"))
            record.setProperty ("name", name, nullptr);
    }

    // A preset belongs in a pack folder; one lying directly in the processor folder moves into its
    // pack unless a file of that name is there already.
    const auto folder = PresetFiles::userProcessorFolder (getName());
    if (file.getParentDirectory() == folder)
    {
        const auto pack = getSafeFileName (tree.getProperty ("pack", "User").toString());
        const auto target = folder.getChildFile (pack.isNotEmpty() ? pack : juce::String ("User"))
                                .getChildFile (file.getFileName());
        if (! target.exists() && target.getParentDirectory().createDirectory().wasOk())
            file.moveFileTo (target);
    }

    addToPresetList (name, false);
    const juce::ScopedLock sl (presetListLock);
    presetList.sortNatural();
}

void InternalPlugin::refreshPresetFromFile (juce::String presetName)
{
    const auto file = getPresetFile (presetName);
    if (file.existsAsFile())
    {
        addPreset (file);
        sendChangeMessage();
    }
}

void InternalPlugin::refreshPreset()
{
    const auto name = getCurrentPresetName();
    if (name.isEmpty())
        return;

    // Fetched again over the local copy: the user's file stays until a newer one has arrived.
    const UserRequest asked (*this);
    const bool haveFile = getPresetFile (name).existsAsFile();
    clearMetaAndState();
    loadPreset (name, true);
    if (haveFile)
        downloadPreset (name, true);
}

void InternalPlugin::removePreset (juce::String presetName)
{
    const auto name = toProperName (presetName);
    {
        const juce::ScopedLock pl (getPresetsLock());
        const auto type = presetName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
        if (type.isNotEmpty())
        {
            auto typed = presetsTree.getChildWithName (type);
            if (typed.isValid())
                presetsTree.removeChild (typed, nullptr);
        }
        auto named = presetsTree.getChildWithProperty ("name", name);
        if (named.isValid())
            presetsTree.removeChild (named, nullptr);
    }
    {
        const juce::ScopedLock sl (presetListLock);
        presetList.removeString (name);
    }

    // Only per-user files are taken away, and into the trash: shared files are never written.
    const auto file = getPresetFile (name);
    if (file.isAChildOf (userPresetsFolder.get()))
        PresetFiles::retire (file);

    presetSearcher->startQuickRefresh();
}

void InternalPlugin::renamePreset (juce::String oldName, juce::String newFilePath)
{
    addPreset (juce::File (newFilePath));
    if (oldName != newFilePath)
        removePreset (oldName);
    presetSearcher->startQuickRefresh();
}

void InternalPlugin::setPreset (int index)
{
    juce::String name;
    {
        const juce::ScopedLock sl (presetListLock);
        name = presetList[index];
    }
    loadPreset (name, false);
}

namespace
{
/** Loads the preset step places after the current one in the list, wrapping around; a current preset
    that is not in the list counts as the place before the first. */
void stepThroughPresets (InternalPlugin& p, int step)
{
    // Before the searcher has walked the folders the list is filled here, so that the first step
    // after opening does something.
    bool empty;
    {
        const juce::ScopedLock sl (p.presetListLock);
        empty = p.presetList.isEmpty();
    }
    if (empty)
        p.presetSearcher->quickRefreshNow();

    int n = 0, i = -1;
    {
        const juce::ScopedLock sl (p.presetListLock);
        n = p.presetList.size();
        i = p.presetList.indexOf (p.getCurrentPresetName(), true);
    }
    if (n > 0)
        p.setPreset ((n + i + step) % n);
}
} // namespace

void InternalPlugin::nextPreset()
{
    stepThroughPresets (*this, 1);
}

void InternalPlugin::prevPreset()
{
    stepThroughPresets (*this, -1);
}

bool InternalPlugin::hasStateChangedSincePreset()
{
    const juce::ScopedLock sl (stateTreeLock);
    return ! stateTree.isEquivalentTo (presetTree);
}

juce::StringArray InternalPlugin::getPresetPacks()
{
    return LibraryManager::listPresetPacks (getName());
}

juce::StringArray InternalPlugin::getPresetsInPack (juce::String packName)
{
    return LibraryManager::listPresetsInPack (getName(), packName);
}

//==================================================================================================
// Favourites, state properties, live mode

juce::String InternalPlugin::getFavorite (int slot)
{
    if (! juce::isPositiveAndBelow (slot, 10))
        return {};
    const auto name = favorites[slot];
    // The base's program name (none), as for the settings' empty slots: a host's program is no favourite.
    return name.isNotEmpty() ? name : InternalPlugin::getProgramName (slot);
}

void InternalPlugin::setCurrentAsFavorite (int slot)
{
    setFavorite (slot, getCurrentPresetName());
}

void InternalPlugin::setFavorite (int slot, juce::String presetName)
{
    if (! juce::isPositiveAndBelow (slot, 10))
        return;
    while (favorites.size() < 10)
        favorites.add ({});
    favorites.set (slot, presetName);
}

juce::var InternalPlugin::getPresetProperty (juce::String propertyName, juce::var defaultValue)
{
    if (propertyName.isEmpty())
        return defaultValue;
    const juce::ScopedLock sl (stateTreeLock);
    return stateTree.getProperty (propertyName, defaultValue);
}

void InternalPlugin::setPresetProperty (juce::String propertyName, juce::var value)
{
    if (propertyName.isEmpty())
        return;
    const juce::ScopedLock sl (stateTreeLock);
    stateTree.setProperty (propertyName, value, nullptr);
}

// The message thread, or the thread that makes the processor (its settings). Only what differs is written: the
// audio thread and the host's thread read these parameter objects meanwhile (the range with every value, the colour
// with every paint), and the "Live" switch's change message brings each setting here a second time.
void InternalPlugin::setLiveMode (bool live)
{
    auto* enabled = enabledParam.getParam();
    const auto colour = live ? liveLightBlue : enabledGold;
    if (enabled->colour != colour)
        enabled->setColor (colour, false);
    if (liveParam.getValue() != (live ? 1.0f : 0.0f))
        liveParam.setValue (live ? 1.0f : 0.0f);
    if (const int mode = live ? 2 : 1; enabledParam.buttonMode != mode)
        enabledParam.buttonMode = mode;
    const auto& range = enabled->getMaxRange();
    const auto& current = enabled->getCurrentRange();
    if (range.start != 0.0f || range.end != 1.0f || current.start != 0.0f || current.end != 1.0f)
        enabledParam.setMaxRange (0.0f, 1.0f);
    if (! enabled->integerSteps)
        enabled->integerSteps = true;
}

//==================================================================================================
// Searches

void InternalPlugin::getPresetsMatching (SearchParameters parameters, juce::ValueTree results)
{
    presetSearcher->triggerSearch (parameters, results);
}

void InternalPlugin::checkOnlineForPresets()
{
    webClient.checkOnlineForPresets (getName());
}

void InternalPlugin::searchForPresets (juce::ValueTree query)
{
    webClient.searchForPresets (getName(), query);
}

//==================================================================================================
// Ownership and the clip record of the current preset

namespace
{
/** Clips whose "audio-market" address has been asked for again in this process: each only once, or
    every merge of the reply would ask for it anew. */
struct AudioMarketRequests
{
    juce::CriticalSection lock;
    juce::Array<int> asked;

    bool firstTimeFor (int id)
    {
        const juce::ScopedLock sl (lock);
        if (asked.contains (id))
            return false;
        asked.add (id);
        return true;
    }
};

AudioMarketRequests& audioMarketRequests()
{
    static AudioMarketRequests requests;
    return requests;
}

/** The newest reply the client stored, under its reply lock; the empty reply when there is none. */
API_Adaptor::Response newestReplyOf (API_Adaptor& client)
{
    const juce::ScopedLock sl (client.responses.getLock());
    return client.responses.isEmpty() ? API_Adaptor::Response() : client.responses.getLast();
}
} // namespace

bool InternalPlugin::isPresetOwned()
{
    const juce::ScopedLock pl (getPresetsLock());
    return LibraryManager::isPresetOwned (metaTree, sharedData->getUserId());
}

void InternalPlugin::setPresetOwned (bool owned)
{
    const juce::ScopedLock pl (getPresetsLock());
    if ((bool) metaTree.getProperty ("owned", false) != owned)
        metaTree.setProperty ("owned", owned, nullptr);
}

bool InternalPlugin::isAssetOwned()
{
    const auto id = getAssetId();
    if (id == -1)
        return true;

    bool recordOwned = false;
    {
        const juce::ScopedLock pl (getPresetsLock());
        recordOwned = (bool) metaTree.getOrCreateChildWithName ("asset", nullptr).getProperty ("owned", false);
    }
    auto* library = sharedData->getLibrary();
    const bool libraryOwned = library->isClipOwned (id);

    if (! recordOwned && ! libraryOwned)
        return false;
    if (libraryOwned && ! recordOwned)
        setAssetOwned (true);
    else if (recordOwned && ! libraryOwned)
    {
        // The library's record changes under its own lock (the maintenance thread calls this too).
        auto clip = library->getAsset (id);
        const juce::ScopedLock ll (library->libraryLock);
        if (clip.isValid())
            clip.setProperty ("owned", true, nullptr);
    }
    return true;
}

void InternalPlugin::setAssetOwned (bool owned)
{
    const juce::ScopedLock pl (getPresetsLock());
    auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
    if ((bool) asset.getProperty ("owned", false) != owned)
        asset.setProperty ("owned", owned, nullptr);
}

juce::String InternalPlugin::getCurrentPresetDebug()
{
    const juce::ScopedLock pl (getPresetsLock());
    const auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
    return metaTree.getProperty ("plugin_version", 0).toString() + " " + asset.getProperty ("plugin_version", 0).toString();
}

int InternalPlugin::getAssetId()
{
    const juce::ScopedLock pl (getPresetsLock());
    for (const auto& value : {metaTree.getChildWithName ("asset")["id"], metaTree["asset_id"], metaTree["asset_clip"]})
        if (! value.isVoid() && value.toString().isNotEmpty() && (int) value != -1)
            return (int) value;
    return -1;
}

bool InternalPlugin::purchaseCurrentPreset()
{
    bool hasId = false;
    int id = -1;
    {
        const juce::ScopedLock pl (getPresetsLock());
        hasId = metaTree.hasProperty ("id");
        id = metaTree.getProperty ("id", -1);
    }
    if (! hasId)
        refreshPresetMeta (true);

    const bool bought = webClient.purchase_preset (id);
    setPresetOwned (bought);
    return bought;
}

void InternalPlugin::refreshAssetMeta (bool synchronous)
{
    const auto id = getAssetId();
    bool ownedPreset = false;
    juce::var assetId, bankName;
    {
        const juce::ScopedLock pl (getPresetsLock());
        if (! metaTree.isValid())
            return;
        assetId = metaTree["asset_id"];
        bankName = metaTree["SampleBankName"];
        if (id != -1)
            metaTree.getOrCreateChildWithName ("asset", nullptr).removeAllProperties (nullptr);
    }

    auto mergeNewestFor = [this] (int number)
    {
        const auto reply = newestReplyOf (webClient);
        if (! reply.failed() && reply.tree.hasProperty ("id") && (int) reply.tree["id"] == number)
            addAssetMetaData (reply.tree.createCopy(), false);
    };

    if (id != -1)
    {
        ownedPreset = isPresetOwned();
        webClient.getClipInfo (id, synchronous, ownedPreset);
        if (synchronous)
            mergeNewestFor (id);
    }
    else if (! assetId.isVoid())
    {
        const int n = assetId;
        if (n == 0)
            return;
        webClient.getClipInfo (n, true, false);
        mergeNewestFor (n);
    }
    else if (! bankName.isVoid())
    {
        addAssetMetaData (webClient.getClipInfoForFilename (bankName.toString() + "_sample.flac", true, {}), false);
    }
}

void InternalPlugin::addAssetMetaData (juce::ValueTree record, bool force)
{
    const juce::ScopedTryLock tl (loadSaveLock);
    if (! tl.isLocked() || ! record.isValid())
        return;

    sharedData->getLibrary()->addOrUpdateAsset (record.createCopy());

    if (! record.hasProperty ("id"))
        return;

    const bool presetOwnedNow = isPresetOwned();
    {
        const juce::ScopedLock pl (getPresetsLock());
        auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
        const int c = idOf (record), d = idOf (asset);
        if (c == -1 || ! (force || d == -1 || c == d))
            return;

        for (int i = 0; i < record.getNumProperties(); ++i)
        {
            const auto key = record.getPropertyName (i);
            if (key.toString() == "owned")
            {
                if (presetOwnedNow || (bool) record[key])
                    asset.setProperty (key, true, nullptr);
                continue;
            }
            asset.setProperty (key, record[key], nullptr);
        }
    }

    if (! getAssetFile().existsAsFile())
        webClient.download (getAssetURL(), downloadNotice());

    sendChangeMessage();
}

juce::URL InternalPlugin::getAssetURL()
{
    juce::String address;
    int id = -1;
    {
        const juce::ScopedLock pl (getPresetsLock());
        const auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
        for (const auto* key : {"download_link", "audio_link", "preview_link"})
            if (asset[key].toString().isNotEmpty())
            {
                address = asset[key].toString();
                break;
            }
        id = idOf (asset);
    }

    address = address.replace ("/API/Media/5462/", "/API/Media/1/");

    // Such an address is asked for again, once per clip while the process runs.
    if (address.contains ("audio-market") && audioMarketRequests().firstTimeFor (id))
        refreshAssetMeta (false);

    return juce::URL (address);
}

juce::File InternalPlugin::getAssetFile()
{
    const auto url = getAssetURL();
    return url.isEmpty() ? juce::File() : getLocalFileForDownload (url);
}

juce::ValueTree InternalPlugin::getAssetMetaData (juce::ValueTree)
{
    const juce::ScopedLock pl (getPresetsLock());
    if (! metaTree.isValid())
        return {};
    return metaTree.getOrCreateChildWithName ("asset", nullptr);
}

juce::ValueTree InternalPlugin::getAssetForPreset (juce::String presetName)
{
    auto record = getMetaForPreset (presetName);
    const juce::ScopedLock pl (getPresetsLock());
    return record.getOrCreateChildWithName ("asset", nullptr);
}

juce::ValueTree InternalPlugin::getPackTree (bool)
{
    auto* library = sharedData->getLibrary();
    juce::StringArray packNames;
    {
        const juce::ScopedLock pl (getPresetsLock());
        for (const auto& record : presetsTree)
            packNames.addIfNotAlreadyThere (record["pack"].toString());
    }
    packNames.removeEmptyStrings();
    for (const auto& pack : packNames)
    {
        auto packRecord = library->getPackMeta (getName(), pack);
        const juce::ScopedLock ll (library->libraryLock);
        if (packRecord.isValid())
            packRecord.getOrCreateChildWithName ("presets", nullptr);
    }
    return packsTree;
}
