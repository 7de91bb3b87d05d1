// A preset pack installed from its zip through the library's install entry point: any bytes
// either install or are refused, and never change a preset the user has.

#include "FuzzSupport.h"

#include "content/libraryManager.h"
#include "shared/globals.h"

namespace
{
juce::File archive, keptFile, root;
juce::MemoryBlock keptBytes;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quintara::fuzz::initialise();
    root = userRootFolder.get();
    archive = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("fuzz-pack-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".zip");
    // The user's own preset, named like one the seed packs bring: its text is compared and parsed.
    keptFile = root.getChildFile ("Presets/Quintara Synth/Core/Warm Pad.fx");
    keptFile.getParentDirectory().createDirectory();
    keptFile.replaceWithText (quintara::fuzz::userPresetText ("Warm Pad"));
    keptBytes = quintara::fuzz::bytesOf (keptFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (archive == juce::File())
        LLVMFuzzerInitialize (nullptr, nullptr);

    if (! archive.replaceWithData (data, size))
        quintara::fuzz::finding ("could not write the archive");

    LibraryManager::installPresetArchive (archive);

    if (quintara::fuzz::bytesOf (keptFile) != keptBytes)
        quintara::fuzz::finding ("a pack changed the user's own preset");

    for (const auto& entry : juce::RangedDirectoryIterator (root, false, ".install-*", juce::File::findDirectories))
        quintara::fuzz::finding (("a pack left its unpacking folder behind: " + entry.getFile().getFileName()).toRawUTF8());

    // The next case starts from the user's folders as they were.
    for (const auto* folder : { "Presets", "Downloads" })
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (folder), true, "*", juce::File::findFiles))
            if (entry.getFile() != keptFile)
                entry.getFile().deleteFile();
    return 0;
}
