#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "content/BackgroundCall.h"
#include "shared/ZipCheck.h"
#include "web/API_Adaptor.h"

#include <atomic>
#include <functional>
#include <memory>

class LibraryManager;
class ScanForAudioWindow;

/** Orders library records by a primary property, then a secondary one, as text in natural order
    without regard to case (for juce::ValueTree::sort). */
struct ValueTreeSorter
{
    juce::String primary, secondary;

    int compareElements (const juce::ValueTree& first, const juce::ValueTree& second) const;
};

/** Walks folders for audio files on the thread "Audio Scanner" and adds each as a sample or, from
    60 whole seconds on, a track. It takes the library lock per file only, so searches and the message
    thread never wait for a whole scan, and it stops between files when asked. Owned by the library;
    a new scan replaces (and so stops) the previous one. */
class AudioScanner : public juce::Thread
{
public:
    AudioScanner (LibraryManager* library, juce::StringArray folders);
    ~AudioScanner() override;

    void run() override;

    /** Whether the scan takes this file: not directly inside "Solvane Synth", not a preview copy. */
    static bool isScannable (const juce::File& file);

private:
    LibraryManager* library;
    juce::StringArray folders;

    JUCE_DECLARE_NON_COPYABLE (AudioScanner)
};

/** Downloads every preset of one pack on the thread "Pack Downloader": asks the service for each
    preset of the pack record's "presets" (synchronously, on its own web client), queues the preset
    file and its clip, keeps at most about ten requests outstanding, and sends the library's change
    message once every download has ended. Stopped by asking, never killed. */
class PackDownloader : public juce::Thread, public juce::ChangeListener
{
public:
    explicit PackDownloader (LibraryManager* owner);
    ~PackDownloader() override;

    void run() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Starts downloading pack (a handle on the library's record); stops a running download first. */
    void startDownloading (juce::ValueTree pack);

    /** Stops a running download, dropping what its client still had queued. */
    void stop (int timeoutMs);

    int getPackId() const noexcept { return packId.load(); }
    float getProgress() const noexcept { return progress.load(); }

    LibraryManager* library;
    API_Adaptor webClient;

private:
    /** Requests queued plus downloads running on the downloader's client. */
    int outstanding();
    /** Sleeps in steps of 100 ms while limit is exceeded; false when asked to stop meanwhile. */
    bool waitWhileMoreThan (int limit, bool untilIdle);

    juce::ValueTree pack;
    std::atomic<int> packId{-1};
    std::atomic<float> progress{0.0f};

    JUCE_DECLARE_NON_COPYABLE (PackDownloader)
};

/** The process's content library: the sample, track, preset and pack lists, kept as binary
    value-tree files in the per-user "Library" folder, the audio folders the user chose (in
    "Settings" beside them), the library's own web client (shared by every search panel) and the pack
    downloads.

    The lists are read on the "Library Reader" thread as soon as the library is built; a change
    message follows when they are in. They are written back (atomically) a few seconds after they
    change and when the library goes; a list that was never read in is never written over. Hold
    libraryLock while walking the lists from another thread. */
class LibraryManager : public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener,
                       public juce::ComponentListener
{
public:
    LibraryManager();
    ~LibraryManager() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { listsChanged(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { listsChanged(); }
    void valueTreeParentChanged (juce::ValueTree&) override { listsChanged(); }
    void valueTreeRedirected (juce::ValueTree&) override { listsChanged(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { listsChanged(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { listsChanged(); }

    /** True once the reader has finished with every list file. */
    bool isLoaded() const noexcept { return loaded.load(); }
    /** True while a change to the lists waits for its write (a few seconds after it). */
    bool hasUnsavedChanges() const noexcept { return dirty.load(); }

    /** Waits for the reader (tests, shutdown); true when it finished in time. */
    bool waitUntilLoaded (int timeoutMs);

    //==============================================================================================
    // Settings and items
    void loadSettings (juce::ValueTree settings);
    void saveSettings (juce::ValueTree settings);
    juce::ValueTree getNodeWithProp (juce::Identifier name, juce::var value);
    juce::ValueTree getItemWithPath (juce::String path);
    void copyMeta (juce::ValueTree record);
    /** Removes an item; its local file goes only when it lies inside the per-user content folder
        (a download), never a file of the user's own folders. */
    void deleteItem (juce::ValueTree item);
    bool existsInLibrary (juce::String title);
    bool existsInLibrary (juce::File file);
    bool existsInLibrary (juce::File file, juce::String);

    /** Writes the lists that were read in (or found missing) and the settings, atomically. */
    void saveLists();

    //==============================================================================================
    // Presets and packs
    static juce::StringArray listPresetPacks (juce::String processorName);
    static juce::StringArray listPresetsInPack (juce::String processorName, juce::String packName);
    juce::ValueTree getPresetsListFor (juce::String processorName);
    juce::ValueTree getPreset (juce::String processorName, int id);
    juce::ValueTree getPreset (juce::String processorName, juce::String presetName);
    juce::ValueTree getPackMeta (juce::String kind, int id);
    juce::ValueTree getPackMeta (juce::String kind, juce::String name);
    void updatePackMeta (juce::String kind, juce::ValueTree pack);
    void downloadPack (juce::String kind, int id);
    bool isDownloadingPack (int id);
    void cancelPackDownload();
    float getPackDLProgress();
    static bool isPresetOwned (juce::ValueTree preset, int userId);

    //==============================================================================================
    // Samples, tracks and clips
    juce::ValueTree addAudio (juce::File& file, bool readTags);
    juce::ValueTree addSample (juce::File& file, bool readTags);
    juce::ValueTree addTrack (juce::File& file, bool readTags);
    void buildBasicMetaData (juce::ValueTree& record, bool readTags);
    void addOrUpdateClip (juce::ValueTree clip);
    void addOrUpdateAsset (juce::ValueTree asset);
    juce::ValueTree getAsset (int id);
    bool isClipOwned (int id);
    juce::ValueTree getAssetFor (juce::File file);
    juce::ValueTree getAssetNumber (int index);
    void sortSamples();
    juce::PopupMenu getSamplesMenu();
    juce::PopupMenu getTracksMenu();
    juce::StringArray getArtistList();
    juce::ValueTree getOrCreateTrackWithPath (juce::String path);
    void updateTrackFileInfo (juce::ValueTree& track, juce::ValueTree& info);

    /** Item ids of the samples menu start here. */
    static constexpr int samplesMenuBase = 100000;

    //==============================================================================================
    // Audio scanning
    void scanDirectory (juce::File& folder);
    void rescanLibrary (juce::FileSearchPath paths);
    /** Opens the window that picks the folders to scan; nullptr where no window can be shown. */
    ScanForAudioWindow* selectLibraryPaths();
    /** True while a scan runs. */
    bool isScanning() const;
    /** Waits for a running scan to end (tests); true when none runs afterwards. */
    bool waitForScan (int timeoutMs);

    //==============================================================================================
    // Searches and downloads
    juce::ValueTree searchAudio (SearchParameters parameters);
    juce::ValueTree searchForPlugs (SearchParameters parameters);
    void searchOnline (SearchParameters parameters);
    void downloadFile (juce::URL address);
    SearchParameters getLastSearchParams();

    /** Unpacks a downloaded ".zip" of presets into the per-user root, whole or not at all: it fails,
        saying why and with nothing written, when the archive cannot be read, is damaged (an entry's
        size or checksum is off), names a file in other than UTF-8 text or one file twice (however its
        path is spelt), holds an entry outside "Presets/" and "Downloads/" or larger than any preset
        or sample, or any of its files cannot be put in place. Never replaces a file: one the user
        already has under a name of the pack stays as it is, and the pack's differing file goes beside
        it under the next free name ("Warm Pad (2).fx"); a file already there with the pack's content
        (under its name or such a name) is left, so a second install of the same pack changes nothing.
        The pack's files are unpacked on the disk they go to (the Presets folder may lie on another).
        It stops between files and inside large ones when its thread or pool job is asked to end or
        shouldStop returns true, leaving nothing behind (wasStopped tells such a result apart).
        Every pack installs through here: the store's downloads and the installers of a start-up.
        Its cost is in proportion to the archive's size, whatever the library holds already. Before
        anything is written it checks the room on every disk the pack goes to. Installs into one root
        are taken one at a time, across processes too; each keeps a journal, so that one killed at any
        moment is finished, or taken back, by the next (or by finishInterruptedInstalls), and leaves
        nothing unpacked aside. Blocks while it works: call it off the message thread. */
    using InstallResult = ZipCheck::Outcome;
    static InstallResult installPresetArchive (const juce::File& archive, std::function<bool()> shouldStop = {});

    /** Finishes, or takes back, every install into the user root that a process left half-way (killed,
        crashed, the machine stopped), and removes what such installs left unpacked aside wherever it
        lies. Waits while another install runs. Called at start-up, off the message thread. */
    static InstallResult finishInterruptedInstalls (std::function<bool()> shouldStop = {});

    /** Whether a result of installPresetArchive is that of an install that was asked to stop. */
    static bool wasStopped (const InstallResult& result);

    /** Whether an install failed for its archive (damaged, refused: only another copy can help), not
        for this machine (no room, a file in the way, a move a disk refused) nor a stop: its kind
        says so, never its text. */
    static bool failedForTheArchive (const InstallResult& result);

    /** Installs a downloaded pack on a worker thread and then (on the message thread) tells the user
        "New Presets Installed" or "Install Failed: " and why. The archive is deleted once installed
        or refused, and kept after an install that failed for this machine or was stopped; asking for
        the same pack again fetches it again (downloadFile). The library's end neither
        waits for a running install nor stops it; the plug-in's unloading stops it (nothing is said
        then). */
    void installArchiveInBackground (const juce::File& archive);

    /** Waits until no install of this library runs (tests); true when none does. */
    bool waitForInstalls (int timeoutMs);

    /** The list files, in the order they are read. */
    static juce::StringArray getListNames() { return {"Samples", "Tracks", "Presets", "Packs"}; }

    //==============================================================================================
    PackDownloader packDownloader{this};
    juce::FileSearchPath libraryPaths;
    juce::ValueTree libraryTree{"Library"};
    juce::ValueTree samples{"Samples"}, tracks{"Tracks"}, presets{"Presets"}, packs{"Packs"};
    juce::ValueTree searchResults{"searchResults"};

private:
    class LibraryReader;
    class SaveTimer;
    void readLists (juce::Thread& reader);
    void listsChanged();
    juce::ValueTree listNamed (const juce::String& name);

    /** Replaces the current scanner by one of folders (stopping a running scan first) and starts it. */
    void startScanner (juce::StringArray folders);

    std::unique_ptr<LibraryReader> reader;
    std::unique_ptr<AudioScanner> scanner;
    juce::CriticalSection scannerLock;

public:
    API_Adaptor webClient;
    std::unique_ptr<juce::AudioThumbnailCache> thumbnailCache;
    juce::AudioFormatManager formatManager;
    juce::CriticalSection libraryLock;

private:
    std::unique_ptr<SaveTimer> saveTimer;
    /** One per pack being installed (message thread). */
    juce::OwnedArray<BackgroundCall> installCalls;
    juce::Array<juce::File> installArchives; // the archive of each of installCalls
    bool isInstalling (const juce::File& archive);
    std::atomic<bool> loaded{false};
    std::atomic<bool> dirty{false};
    /** Lists whose file was read, missing or set aside: only these are written back. */
    juce::StringArray readableLists;
    juce::WaitableEvent readerFinished{true};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
