// Downloads a processor starts by itself (its default preset, a newer version of a file) fail
// quietly, into the log; those the user asks for tell them.

#include "PresetTestFixture.h"
#include "web/StoreTestFixture.h"

using namespace quintara::test;

namespace
{
const juce::String downloadPath ("presets/download_preset/");

/** Keeps the lines the process writes to its log while it lives. */
class LogCapture : public juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        text << message << "\n";
    }

    juce::String get()
    {
        const juce::ScopedLock sl (lock);
        return text;
    }

private:
    juce::CriticalSection lock;
    juce::String text;
};

std::vector<float> valuesOf (InternalPlugin& p)
{
    std::vector<float> values;
    for (auto* parameter : p.params)
        values.push_back (parameter->getParamValue());
    return values;
}

bool downloadsEnded (InternalPlugin& p)
{
    return ! p.webClient.isDownloading ({}) && p.webClient.getNumQueuedRequests() == 0;
}
} // namespace

TEST_F (PresetTest, ADefaultPresetThatCannotComeIsAskedForOnceShowsNothingAndLeavesTheConstructorsValues)
{
    LogCapture log;
    service->setFailure (downloadPath, StandInService::Failure::drop);
    clearPopUps();
    auto& p = make();
    p.drive->setParamValue (0.25f); // as a constructor would set it
    const auto constructed = valuesOf (p);

    // Its first blocks and every refresh of its slot want the default preset.
    for (int i = 0; i < 4; ++i)
    {
        p.loadDefaultPreset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    ASSERT_TRUE (service->waitForRequests (downloadPath, 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return downloadsEnded (p); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    EXPECT_EQ (service->requestsTo (downloadPath).size(), 1u);
    EXPECT_TRUE (shownPopUps().isEmpty()) << shownPopUps().joinIntoString ("|");
    EXPECT_TRUE (log.get().contains ("download of Default.fx failed")) << log.get();
    EXPECT_FALSE (p.isLoading());
    EXPECT_EQ (valuesOf (p), constructed);

    // Just as when the preset is there but holds no sound.
    auto& q = make();
    q.drive->setParamValue (0.25f);
    write (userFile ("Quintara Synth/Core/Default.fx"), presetText ("Default", {}));
    q.loadDefaultPreset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_FALSE (q.isLoading());
    EXPECT_EQ (valuesOf (q), constructed);
}

// A record from the service that knows a newer Pad fetches it over the local file: by itself that
// is the processor's own errand and fails into the log; for a row the user double-clicked, they hear.
TEST_F (PresetTest, ANewerVersionFetchedByItselfFailsQuietlyAndOneTheUserAskedForTellsThem)
{
    LogCapture log;
    auto& p = make();
    outdatedPad (p);
    service->setFailure (downloadPath, StandInService::Failure::http500);

    struct Case
    {
        const char* name;
        bool userAsks;
        double version;
    };
    for (const auto& c : {Case{"by itself", false, 9.2}, Case{"for the user", true, 9.3}})
    {
        SCOPED_TRACE (c.name);
        clearPopUps();
        InternalPlugin::forgetLastDownloadRequest();
        const auto asked = service->requestsTo (downloadPath).size();
        const auto record = treeOf ("preset", {{"name", "Pad"}, {"product_name", "Quintara Synth"}, {"product_version", c.version}, {"pack", "Core"}});
        {
            std::unique_ptr<InternalPlugin::UserRequest> request;
            if (c.userAsks)
                request = std::make_unique<InternalPlugin::UserRequest> (p);
            p.updateLibraryMeta (record);
        }
        ASSERT_TRUE (service->waitForRequests (downloadPath, asked + 1));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return downloadsEnded (p); }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (shownPopUps().contains ("Download Failed: Pad"), c.userAsks) << shownPopUps().joinIntoString ("|");
        if (! c.userAsks)
        {
            EXPECT_TRUE (log.get().contains ("download of Pad.fx failed")) << log.get();
        }
    }
}
