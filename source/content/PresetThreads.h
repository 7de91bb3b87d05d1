#pragma once

#include "host/InternalPlugin.h"

/** Keeps a processor's preset bookkeeping in step with its preset folders and the content library,
    on the thread "Preset Searching":
    - job 1, quick refresh (normal priority): walks the shared, then the per-user processor folder,
      gives badly named files their proper names, fills the preset list and hands the processor the
      library's preset list as its presets tree;
    - job 2, deep refresh (background priority, once per master processor, started by the 400 ms
      timer): completes library records without an id from their files and cleans the list;
    - job 0, local search (low priority): appends copies of matching records to a caller's tree.

    The processor owns it and deletes it before anything else of itself; its destructor stops the
    thread by asking, never by force. */
class InternalPlugin::PresetSearcher : public juce::Thread, public juce::Timer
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
    void timerCallback() override;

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
    std::atomic<int> job{quickRefreshJob};
    /** Serialises quick refreshes run here and on the calling thread. */
    juce::CriticalSection walkLock;
    juce::SharedResourcePointer<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE (PresetSearcher)
};

/** Maintenance of the processor's preset folders at background priority (smallest version). */
class InternalPlugin::Preset_Scanner : public juce::Thread
{
public:
    explicit Preset_Scanner (InternalPlugin* ownerToUse);
    ~Preset_Scanner() override;

    void run() override;

    int mode = 0;
    /** Number of preset names the last run found. */
    std::atomic<int> presetsFound{0};

private:
    InternalPlugin* owner;
    JUCE_DECLARE_NON_COPYABLE (Preset_Scanner)
};
