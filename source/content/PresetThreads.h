#pragma once

#include "host/InternalPlugin.h"

/** Keeps a processor's preset bookkeeping in step with its preset folders and the content library,
    on the thread "Preset Searching":
    - job 1, quick refresh (normal priority): walks the shared, then the per-user processor folder,
      gives badly named files their proper names, fills the preset list and hands the processor the
      library's preset list as its presets tree;
    - job 2, deep refresh (background priority, once per master processor, started by the 400 ms
      timer, which runs from the master's publication on): completes library records without an id
      from their files and cleans the list;
    - job 0, local search (low priority): appends copies of matching records to a caller's tree.

    The processor owns it and deletes it before anything else of itself; its destructor stops the
    thread by asking, never by force. */
class InternalPlugin::PresetSearcher : public juce::Thread
{
public:
    enum Job
    {
        searchJob = 0,
        quickRefreshJob = 1,
        deepRefreshJob = 2
    };

    explicit PresetSearcher (InternalPlugin* processor);
    ~PresetSearcher() override;

    void run() override;
    /** Message thread: starts the deep refresh once the thread is free (every 400 ms until done). */
    void timerCallback();
    /** Message thread or the one that publishes the processor: starts the timer of the deep refresh unless it
        runs or has run. The processor is whole by then: the timer reads it. */
    void startDeepRefresh();
    /** Whether the deep refresh still waits to run. */
    bool isWaitingForDeepRefresh() const noexcept { return deepRefreshTimer.isRunning(); }

    /** Starts a quick refresh unless the thread is busy (a request while busy is dropped). */
    void startQuickRefresh();

    /** Runs a quick refresh on the calling thread when the searcher thread is idle. */
    void quickRefreshNow();

    /** Stops whatever runs and searches the presets tree for the text of parameters. */
    void triggerSearch (SearchParameters parameters, juce::ValueTree results);

    /** True once the deep refresh has run. */
    bool isDone() const noexcept { return done.load(); }

    // The jobs; they end early when the thread running them is asked to exit.
    void search();
    void quickRefresh();
    void addPresetFromDir (const juce::File& folder);
    /** Lists the presets built into the plug-in and gives the library's list a record of each. */
    void addShippedPresets (juce::ValueTree list);
    void deepRefresh();
    void refreshPreset (juce::ValueTree record);
    void cleanPresets();

private:
    /** Starts job at priority, remembering the processor's name on this (the message) thread. */
    void start (int job, juce::Thread::Priority threadPriority);

    SearchParameters searchParameters;
    juce::ValueTree results;
    juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject> processor;
    juce::String processorName;
    std::atomic<bool> done{false};
    /** On the process's poller, not a timer of its own. */
    PolledTimer deepRefreshTimer{[this] { timerCallback(); }};
    std::atomic<int> job{quickRefreshJob};
    /** Serialises quick refreshes run here and on the calling thread. */
    juce::CriticalSection walkLock;
    juce::SharedResourcePointer<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE (PresetSearcher)
};

/** The administrators' maintenance of a processor's preset content, on the thread "VM Content
    RESCANNER" at background priority: each start runs one job to its end, driving the processor's
    own preset operations synchronously (load, wait, repair, save, upload, export).

    Jobs: 0 refresh the current preset, 1 refresh all presets, 2 download every preset of the
    current pack, 3 export the current preset, 4 export every pack and zip them. The walks never
    hold the library lock while they wait for a load, and the pop-ups are posted without waiting. */
class InternalPlugin::Preset_Scanner : public juce::Thread
{
public:
    enum Job
    {
        refreshCurrentJob = 0,
        refreshAllJob = 1,
        downloadPackJob = 2,
        exportCurrentJob = 3,
        exportAllJob = 4
    };

    explicit Preset_Scanner (InternalPlugin* ownerToUse);
    ~Preset_Scanner() override;

    void run() override;

    /** Loads a preset and waits until the processor is idle and its downloads have ended. */
    void loadSync (juce::String presetName);
    /** Saves the current preset and, when uploading, uploads it synchronously. */
    void saveSync (bool upload);
    /** Repairs the current preset of the synthesizer; true when it changed something. Does nothing
        on any other processor. */
    bool alterQuintaraPresets();
    void refreshAllPresets (bool upload);
    void downloadPresetsInAllPacks();
    void exportPreset (juce::String presetName);
    void exportAllPacks();
    void zip_all_packs();

    /** Ascending order of "product_version", compared as exact text. */
    struct MyVersionSorter
    {
        int compareElements (const juce::ValueTree& first, const juce::ValueTree& second) const
        {
            return first["product_version"].toString().compare (second["product_version"].toString());
        }
    };

    /** The administrator's export folder on the desktop (its name ends in an invisible U+2069). */
    static juce::File getExportRoot();
    /** export root / processor name with "_" for spaces. */
    juce::File getProductFolder() const;

    std::atomic<int> mode{refreshCurrentJob};
    API_Adaptor webClient;
    juce::File reportFile, exportRoot;

private:
    /** Waits in steps of stepMs until the processor neither loads nor saves; false when asked to stop. */
    bool waitUntilIdle (int stepMs);
    /** Refresh, repair and, when repaired, save and upload the current preset. */
    void refreshCurrent (bool alwaysSave);

    InternalPlugin* owner;
    JUCE_DECLARE_NON_COPYABLE (Preset_Scanner)
};
