#pragma once

#include "content/PresetFiles.h"
#include "content/PresetThreads.h"
#include "content/libraryManager.h"
#include "host/HostTestHelpers.h"
#include "web/WebTestFixture.h"

#include <memory>

namespace quintara::test
{
/** The test processor under any name: "Quintara Synth" files its presets like the synthesizer. */
class NamedProcessor : public TestProcessor
{
public:
    explicit NamedProcessor (juce::String processorName = "Quintara Synth")
        : name (std::move (processorName))
    {
    }
    const juce::String getName() const override { return name; }

private:
    juce::String name;
};

using Properties = std::initializer_list<std::pair<const char*, juce::var>>;

/** A tree of type with these properties. */
inline juce::ValueTree treeOf (const char* type, Properties values)
{
    juce::ValueTree t (type);
    for (const auto& [key, value] : values)
        t.setProperty (key, value, nullptr);
    return t;
}

/** Tests of the content folders against the stand-in service: fresh per-user presets, library and
    samples folders, and a shared root of their own. */
class ContentTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        ContentFolder::setSharedRoot (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                          .getChildFile ("quintara-shared-" + juce::String (juce::Random::getSystemRandom().nextInt64())));
        for (const juce::File& folder : {userPresetsFolder.get(), sharedPresetsFolder.get(), userLibraryFolder.get(),
                                         userRootFolder.getChildFile ("Samples")})
            folder.deleteRecursively();
    }

    void TearDown() override
    {
        ContentFolder::getSharedRoot().deleteRecursively();
        ContentFolder::setSharedRoot ({});
        WebServiceTest::TearDown();
    }
};

/** Preset tests: fresh folders and a fresh content library in the shared state. */
class PresetTest : public ContentTest
{
protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        shared = std::make_unique<juce::SharedResourcePointer<MySharedData>>();
        InternalPlugin::forgetLastDownloadRequest();
        InternalPlugin::forgetOwnFetches();
        library()->waitUntilLoaded (5000);
        (*shared)->logout();
        // Another holder of the shared state may have kept it (and its lists) alive.
        const juce::ScopedLock lock (library()->libraryLock);
        library()->presets.removeAllChildren (nullptr);
        library()->packs.removeAllChildren (nullptr);
    }

    void TearDown() override
    {
        processors.clear();
        (*shared)->logout();
        shared.reset();
        ContentTest::TearDown();
    }

    MySharedData& data() { return **shared; }
    LibraryManager* library() { return (*shared)->getLibrary(); }

    /** A processor owned by the test, deleted before the shared state. */
    NamedProcessor& make (const juce::String& name = "Quintara Synth")
    {
        processors.push_back (std::make_unique<NamedProcessor> (name));
        processors.back()->loadsDefaultPreset = false;
        return *processors.back();
    }

    /** The text of a preset file holding state: what a save of another instance would write. */
    static juce::String presetText (const juce::String& name, const juce::MemoryBlock& state,
                                    const juce::String& version = "9.09", const juce::String& product = "Quintara Synth")
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        preset.setProperty ("product_name", product, nullptr);
        preset.setProperty ("product_version", version, nullptr);
        preset.setProperty ("state", PresetFiles::encodeState (state), nullptr);
        preset.appendChild (juce::ValueTree ("asset"), nullptr);
        return preset.createXml()->toString();
    }

    /** State bytes of a processor whose "Drive" is at value. */
    static juce::MemoryBlock stateWithDrive (float value, const juce::String& name = "Quintara Synth")
    {
        NamedProcessor source (name);
        source.loadsDefaultPreset = false;
        source.drive->setParamValue (value);
        return stateOf (source);
    }

    static juce::File userFile (const juce::String& relative) { return userPresetsFolder.getChildFile (relative); }
    static juce::File sharedFile (const juce::String& relative) { return sharedPresetsFolder.getChildFile (relative); }

    static void write (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** The 9.09 file of Pad (its "Drive" at 0.7) on the service. */
    static void servePad()
    {
        service->serveFile ("presets/Quintara Synth/Pad.fx",
                            WebServiceTest::bytes (presetText ("Pad", stateWithDrive (0.7f))));
    }

    /** Replies to the download of Pad that are not its preset file, each set up on the stand-in by
        arrange after servePad: errors, a dropped connection, pages, nothing, a cut file, another kind
        of file, and a preset without its sound. */
    struct BadReply
    {
        const char* name;
        std::function<void()> arrange;
    };
    static std::vector<BadReply> badPadReplies()
    {
        static const juce::String path ("presets/download_preset/");
        const auto good = presetText ("Pad", stateWithDrive (0.7f));
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 8, 8, true), png);
        const auto picture = png.getMemoryBlock();
        return {
            {"404", [] { service->setRawReply (path, 404, "Not found"); }},
            {"500", [] { service->setFailure (path, StandInService::Failure::http500); }},
            {"dropped", [] { service->setFailure (path, StandInService::Failure::drop); }},
            {"HTML page with 200",
             [] { service->setRawReply (path, 200, "<!DOCTYPE html><html><body>Down for maintenance</body></html>", "text/html"); }},
            {"empty", [] { service->setRawReply (path, 200, ""); }},
            {"truncated by the connection", [] { service->setFailure (path, StandInService::Failure::truncated); }},
            {"truncated by the service", [good] { service->setRawReply (path, 200, good.substring (0, good.length() / 2)); }},
            {"wrong type", [picture] { service->serveFile ("presets/Quintara Synth/Pad.fx", picture); }},
            {"a preset without its sound",
             [] { service->setRawReply (path, 200, R"(<Preset name="Pad" product_name="Quintara Synth" product_version="9.09"/>)"); }},
        };
    }

    /** A local Pad of version 9.00 (its "Drive" at 0.3) whose record knows version 9.09, and the
        newer file on the service. */
    static juce::File outdatedPad (InternalPlugin& p)
    {
        const auto file = userFile ("Quintara Synth/Core/Pad.fx");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (presetText ("Pad", stateWithDrive (0.3f), "9.00"));
        p.getMetaForPreset ("Pad").setProperty ("product_version", 9.09, nullptr).setProperty ("pack", "Core", nullptr);
        servePad();
        return file;
    }

    /** Loads a preset and lets its restore finish. */
    static bool loadAndWait (InternalPlugin& p, const juce::String& name, bool force = true)
    {
        p.loadPreset (name, force);
        return waitForRestore (p, 10000);
    }

    std::unique_ptr<juce::SharedResourcePointer<MySharedData>> shared;
    std::vector<std::unique_ptr<NamedProcessor>> processors;
};
} // namespace quintara::test
