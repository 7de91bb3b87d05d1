#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** The process's content library: the sample, track, preset and pack lists, kept as binary
    value-tree files in the per-user "Library" folder.

    The lists are read on the "Library Reader" thread as soon as the library is built; a change
    message follows when they are in. Hold libraryLock while walking the lists from another thread.
*/
class LibraryManager : public juce::ChangeBroadcaster
{
public:
    LibraryManager();
    ~LibraryManager() override;

    /** True once the reader has finished with every list file. */
    bool isLoaded() const noexcept { return loaded.load(); }

    /** Waits for the reader (tests, shutdown); true when it finished in time. */
    bool waitUntilLoaded (int timeoutMs);

    juce::ValueTree libraryTree{"Library"};
    juce::ValueTree samples{"Samples"}, tracks{"Tracks"}, presets{"Presets"}, packs{"Packs"};
    juce::CriticalSection libraryLock;

    /** The list files, in the order they are read. */
    static juce::StringArray getListNames() { return {"Samples", "Tracks", "Presets", "Packs"}; }

private:
    class LibraryReader;
    void readLists (juce::Thread& reader);
    void saveLists();

    std::unique_ptr<LibraryReader> reader;
    std::atomic<bool> loaded{false};
    juce::WaitableEvent readerFinished{true};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
