/*
 * Keeps a processor's preset list up to date and searches it, on one background thread that runs a
 * single job at a time. The starting methods store a job number and launch the thread, and run()
 * picks the work from it. A quick refresh lists the presets found in the folders and those built
 * in, then hands the list to the processor. A deep refresh, driven by a timer until it has
 * completed once, fills gaps in the records from the files and then cleans the list. Long loops
 * check for a stop request, and changes to library records are made under the library lock.
 */
#include "content/PresetThreads.h"

#include "content/PresetFiles.h"
#include "content/ShippedPresets.h"
#include "content/libraryManager.h"
#include "shared/CooperativeStop.h"
#include "shared/SafeFiles.h"
#include "web/ProperName.h"

namespace
{
// Asks the calling thread, not this object's. On a thread that JUCE did not start the answer is
// false, so quickRefreshNow() can run the same code there.
bool shouldStop()
{
    return juce::Thread::currentThreadShouldExit();
}

/** The words of a search text; a quoted phrase stays one word. */
juce::StringArray tokensOf (const juce::String& text)
{
    juce::StringArray tokens;
    // Quotes hold a phrase together: warm "deep bass" gives the two tokens warm and deep bass.
    tokens.addTokens (text, " \t\r\n", "\"");
    for (auto& token : tokens)
        token = token.unquoted().trim();
    // An empty token is contained in any text and would make every record with a searched field
    // match.
    tokens.removeEmptyStrings();
    return tokens;
}
} // namespace

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin* p)
    : juce::Thread ("Preset Searching")
    , processor (p)
{
    processorName = p->getName();
}

void InternalPlugin::PresetSearcher::startDeepRefresh()
{
    // Does nothing once a deep refresh has completed or while the timer already runs; otherwise it
    // ticks every 400 ms.
    if (! done.load() && ! deepRefreshTimer.isRunning())
        deepRefreshTimer.start (400);
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    // The timer goes first, as a tick after the thread has stopped could start it again.
    deepRefreshTimer.stop();
    stopThreadCooperatively (*this, 1000);
}

void InternalPlugin::PresetSearcher::start (int newJob, juce::Thread::Priority threadPriority)
{
    if (auto* p = processor.get())
        processorName = p->getName();
    // The job is stored before the thread starts, because run() reads it straight away. Call this
    // only while the thread is idle: starting a running thread has no effect.
    job = newJob;
    startThread (threadPriority);
}

void InternalPlugin::PresetSearcher::timerCallback()
{
    auto* p = processor.get();
    if (p == nullptr)
        return;
    // A deep refresh that was interrupted leaves this flag false, so a later tick tries again.
    if (done.load())
    {
        deepRefreshTimer.stop();
        return;
    }
    // Only the processor the host talks to looks its presets over; one that is not master by its first
    // tick (an effect in a slot) never will be, and its timer would keep the message thread awake.
    if (! p->isMasterProcessor())
    {
        deepRefreshTimer.stop();
        return;
    }
    if (isThreadRunning())
        return;
    start (deepRefreshJob, juce::Thread::Priority::background);
}

void InternalPlugin::PresetSearcher::startQuickRefresh()
{
    // A request made while the thread is busy is dropped, not queued.
    if (processor.get() == nullptr || isThreadRunning())
        return;
    start (quickRefreshJob, juce::Thread::Priority::normal);
}

void InternalPlugin::PresetSearcher::quickRefreshNow()
{
    if (processor.get() == nullptr || isThreadRunning())
        return;
    processorName = processor->getName();
    // Runs on the caller's thread and returns when the walk is over, so the caller waits for the
    // disk.
    quickRefresh();
}

void InternalPlugin::PresetSearcher::triggerSearch (SearchParameters parameters, juce::ValueTree resultTree)
{
    auto* p = processor.get();
    if (p == nullptr)
        return;

    // The thread reads the parameters and the result tree without a lock, so it must be stopped
    // before they are replaced. This also cuts short a refresh in progress.
    stopThreadCooperatively (*this, 1000);
    parameters.productName = p->getName();
    searchParameters = parameters;
    // A tree handle shares its data, so matches appear in the caller's own tree.
    results = resultTree;
    start (searchJob, juce::Thread::Priority::low);
}

void InternalPlugin::PresetSearcher::run()
{
    switch (job.load())
    {
        case searchJob:
            search();
            break;
        case quickRefreshJob:
            quickRefresh();
            break;
        case deepRefreshJob:
            deepRefresh();
            break;
        default:
            break;
    }
}

//==================================================================================================
void InternalPlugin::PresetSearcher::search()
{
    auto* p = processor.get();
    const auto tokens = tokensOf (searchParameters.searchText);
    if (p == nullptr || tokens.isEmpty())
        return;

    static const juce::StringArray keys{"name", "group", "comments", "tags", "title", "preset_name", "pack_name"};

    const juce::ScopedLock pl (p->getPresetsLock());
    for (const auto& record : p->presetsTree)
    {
        if (shouldStop())
            return;

        for (const auto& key : keys)
        {
            if (! record.hasProperty (key))
                continue;
            const auto text = record[juce::Identifier (key)].toString();
            // One matching word in one field is enough, as a part of the text and in any case:
            // "bas" finds "Deep Bass".
            if (std::any_of (tokens.begin(), tokens.end(), [&text] (const juce::String& t) { return text.containsIgnoreCase (t); }))
            {
                // A tree node can have only one parent, so the result gets a copy and the original
                // stays in the library's list. Leaving the loop here keeps a record that matches
                // in several fields from being added twice.
                results.appendChild (record.createCopy(), nullptr);
                break;
            }
        }
    }
}

void InternalPlugin::PresetSearcher::quickRefresh()
{
    // Lets one walk run at a time, whether it comes from the thread or from quickRefreshNow().
    const juce::ScopedLock wl (walkLock);

    auto* p = processor.get();
    if (p == nullptr)
        return;
    auto list = sharedData->getLibrary()->getPresetsListFor (processorName);

    if (shouldStop())
        return;

    const auto presetsRoot = userPresetsFolder.get();
    // A plain file with the folder's name would make createDirectory() fail, so it is dealt with
    // first.
    if (presetsRoot.existsAsFile())
        SafeFiles::keepAside (presetsRoot);
    presetsRoot.createDirectory();

    addPresetFromDir (PresetFiles::sharedProcessorFolder (processorName));
    addPresetFromDir (PresetFiles::userProcessorFolder (processorName));
    addShippedPresets (list);

    // A walk that was stopped is incomplete and is not handed over as the processor's list.
    if (! shouldStop())
        p->setPresetsTree (list);
}

void InternalPlugin::PresetSearcher::addShippedPresets (juce::ValueTree list)
{
    // The presets built into the plug-in are listed like those on disk, and the library holds a record
    // of each (the browser lists records) unless it knows the name already, from the store or a file.
    auto* p = processor.get();
    if (p == nullptr)
        return;
    for (auto& record : ShippedPresets::recordsFor (processorName))
    {
        if (shouldStop())
            return;
        const auto name = record["name"].toString();
        {
            const juce::ScopedLock ll (sharedData->getLibrary()->libraryLock);
            if (! list.getChildWithProperty ("name", name).isValid())
                list.appendChild (record, nullptr);
        }
        p->addToPresetList (name, false);
    }
}

void InternalPlugin::PresetSearcher::addPresetFromDir (const juce::File& folder)
{
    auto* p = processor.get();
    if (p == nullptr || ! folder.isDirectory())
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::yes))
    {
        if (shouldStop())
            return;

        const auto& file = entry.getFile();
        // The file may have vanished between being listed and being reached.
        if (! file.existsAsFile())
            continue;

        const auto stem = file.getFileNameWithoutExtension();
        const auto proper = toProperName (stem);
        if (proper.isEmpty())
            continue;

        if (proper != stem)
        {
            // The properly named copy wins the lookups; a badly named one beside it stays untouched.
            const auto properFile = file.getSiblingFile (PresetFiles::fileNameFor (proper));
            if (! properFile.exists())
                file.moveFileTo (properFile);
        }

        p->addToPresetList (proper, false);
    }
}

void InternalPlugin::PresetSearcher::deepRefresh()
{
    if (done.load())
        return;

    auto list = sharedData->getLibrary()->getPresetsListFor (processorName);
    // The lock is held only to collect the handles, not while files are read. The handles refer to
    // the library's own records, so what refreshPreset() fills in lands there.
    juce::Array<juce::ValueTree> incomplete;
    {
        const juce::ScopedLock ll (sharedData->getLibrary()->libraryLock);
        for (const auto& record : list)
            if (! record.hasProperty ("id"))
                incomplete.add (record);
    }

    for (auto& record : incomplete)
    {
        if (shouldStop())
            return;
        refreshPreset (record);
    }

    // Returning before the flag is set leaves the job open for another try.
    if (shouldStop())
        return;
    cleanPresets();
    done = true;
}

void InternalPlugin::PresetSearcher::refreshPreset (juce::ValueTree record)
{
    auto* p = processor.get();
    auto& libraryLock = sharedData->getLibrary()->libraryLock;
    juce::String name;
    {
        const juce::ScopedLock ll (libraryLock);
        name = record["name"].toString();
    }
    if (p == nullptr || name.isEmpty())
        return;

    const auto file = PresetFiles::findPresetFile (processorName, toProperName (name));
    if (! file.existsAsFile())
        return;
    auto xml = SafeFiles::parseXml (file.loadFileAsString(), PresetFiles::maxElementDepth);
    if (xml == nullptr)
        return;

    auto fileTree = juce::ValueTree::fromXml (*xml);
    // The folder the file lies in replaces any pack named inside it: Bass/Lead.fx gives "Bass".
    fileTree.setProperty ("pack", file.getParentDirectory().getFileName(), nullptr);

    {
        const juce::ScopedLock ll (libraryLock);
        record.removeProperty ("state", nullptr);
        // Only gaps are filled: a value the record already has wins over the file's. The property
        // limit keeps a file with very many attributes from swelling the record.
        for (int i = 0; i < fileTree.getNumProperties(); ++i)
        {
            if (shouldStop())
                return;
            const auto key = fileTree.getPropertyName (i);
            // The pack is the library's own word on where the file lies: it is taken however many
            // attributes the file brought before it.
            if (key.toString() != "state" && ! record.hasProperty (key)
                && (record.getNumProperties() < PresetFiles::maxRecordProperties || key.toString() == "pack"))
                record.setProperty (key, fileTree[key].toString(), nullptr);
        }
        record.getOrCreateChildWithName ("asset", nullptr);
    }

    // Passed on after the library lock is released, so it is not held during the processor's own
    // work.
    const auto asset = fileTree.getChildWithName ("asset");
    if (asset.isValid())
        p->addAssetMetaData (asset, false);
}

void InternalPlugin::PresetSearcher::cleanPresets()
{
    auto* library = sharedData->getLibrary();
    const juce::ScopedLock ll (library->libraryLock);

    auto list = library->getPresetsListFor (processorName);
    const auto userFolder = PresetFiles::userProcessorFolder (processorName);
    juce::StringArray seen;

    // Counts down so that removing a record does not shift those still to be visited. Of several
    // duplicates, the one nearest the end of the list is kept.
    for (int i = list.getNumChildren(); --i >= 0;)
    {
        if (shouldStop())
            return;

        auto record = list.getChild (i);
        const auto name = toProperName (record["name"].toString());
        if (name.isEmpty())
        {
            list.removeChild (record, nullptr);
            continue;
        }

        record.removeProperty ("state", nullptr);

        // A file lying directly in the processor folder: the record goes, the file is put into
        // "User" (unless one of that name is there) instead of being deleted.
        if (record["pack"].toString().equalsIgnoreCase (processorName))
        {
            const juce::File file (record["path"].toString());
            // The path is merely text in the record, so a file is moved only if the path is
            // absolute and leads directly into the user's processor folder. The record is removed
            // either way.
            if (juce::File::isAbsolutePath (record["path"].toString()) && file.existsAsFile()
                && file.getParentDirectory() == userFolder)
            {
                const auto target = userFolder.getChildFile ("User").getChildFile (file.getFileName());
                if (! target.exists() && target.getParentDirectory().createDirectory().wasOk())
                    file.moveFileTo (target);
            }
            list.removeChild (record, nullptr);
            continue;
        }

        // With neither an id nor a path, the record leads to no entry at the service and no file.
        if (! record.hasProperty ("id") && ! record.hasProperty ("path"))
        {
            list.removeChild (record, nullptr);
            continue;
        }

        // Name and pack together identify a preset, so "Lead" in two packs stays twice while a
        // second "Lead" in the same pack is removed.
        const auto key = name + record["pack"].toString();
        if (seen.contains (key))
            list.removeChild (record, nullptr);
        else
            seen.add (key);
    }
}

//==================================================================================================
