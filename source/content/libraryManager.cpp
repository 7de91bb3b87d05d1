#include "content/libraryManager.h"

#include "shared/globals.h"
#include "shared/SafeFiles.h"

class LibraryManager::LibraryReader : public juce::Thread
{
public:
    explicit LibraryReader (LibraryManager& libraryToFill)
        : juce::Thread ("Library Reader")
        , library (libraryToFill)
    {
        startThread();
    }

    ~LibraryReader() override { stopThread (10000); }

    void run() override { library.readLists (*this); }

private:
    LibraryManager& library;
};

LibraryManager::LibraryManager()
{
    for (auto list : {tracks, samples, presets, packs})
        libraryTree.addChild (list, 0, nullptr);

    reader = std::make_unique<LibraryReader> (*this);
}

LibraryManager::~LibraryManager()
{
    reader.reset();
    saveLists();
}

bool LibraryManager::waitUntilLoaded (int timeoutMs)
{
    return readerFinished.wait (timeoutMs) && isLoaded();
}

void LibraryManager::readLists (juce::Thread& thread)
{
    {
        const juce::ScopedLock lock (libraryLock);

        for (const auto& name : getListNames())
        {
            if (thread.threadShouldExit())
                break;

            juce::ValueTree stored;
            if (SafeFiles::readValueTreeFile (userLibraryFolder.getChildFile (name), stored) ==
                SafeFiles::ReadResult::ok)
                libraryTree.getOrCreateChildWithName (name, nullptr).copyPropertiesAndChildrenFrom (stored, nullptr);
        }

        loaded = !thread.threadShouldExit();
    }

    readerFinished.signal();
    if (loaded)
        sendChangeMessage();
}

void LibraryManager::saveLists()
{
    // Lists that were never read in hold nothing of the user's: writing them would wipe the files.
    if (!loaded)
        return;

    const juce::ScopedLock lock (libraryLock);
    for (const auto& name : getListNames())
        SafeFiles::writeValueTree (userLibraryFolder.getChildFile (name), libraryTree.getChildWithName (name));
}
