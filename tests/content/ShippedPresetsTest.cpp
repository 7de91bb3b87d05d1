// The default presets built into the plug-in, offline: the library lists them (the browser's list, its
// packs, stepping with < and >), a user's or the store's copy of the same name comes first, and a preset
// that cannot come from the store is asked for once in a run, not once per instance or slot refresh.

#include "PresetTestFixture.h"

#include "content/ShippedPresets.h"
#include "web/StoreTestFixture.h"

using namespace quintara::test;

namespace
{
const juce::String downloadPath ("presets/download_preset/");

size_t downloadsOf (const std::vector<RecordedRequest>& requests, const juce::String& product, const juce::String& preset)
{
    size_t n = 0;
    for (const auto& request : requests)
        if (request.field ("product_name") == product && request.field ("preset_name") == preset)
            ++n;
    return n;
}
} // namespace

TEST_F (PresetTest, TheShippedDefaultIsListedInTheLibraryItsPackAndTheStepsWithNothingDownloaded)
{
    service->setFailure (downloadPath, StandInService::Failure::drop);
    auto& p = make ("Tremolo");

    p.presetSearcher->quickRefreshNow();
    {
        const juce::ScopedLock sl (p.presetListLock);
        EXPECT_TRUE (p.presetList.contains ("Default")) << p.presetList.joinIntoString ("|");
    }
    {
        const juce::ScopedLock pl (p.getPresetsLock());
        const auto record = p.presetsTree.getChildWithProperty ("name", "Default");
        ASSERT_TRUE (record.isValid()) << p.presetsTree.toXmlString();
        EXPECT_EQ (record["pack"].toString(), "Core");
        EXPECT_EQ (record["product_name"].toString(), "Tremolo");
        EXPECT_FALSE (record.hasProperty ("state"));
        EXPECT_TRUE (juce::File (record["path"].toString()).existsAsFile());
    }
    EXPECT_TRUE (p.getPresetPacks().contains ("Core")) << p.getPresetPacks().joinIntoString ("|");
    EXPECT_TRUE (p.getPresetsInPack ("Core").contains ("Default")) << p.getPresetsInPack ("Core").joinIntoString ("|");

    // > loads it, as the browser's step does.
    p.nextPreset();
    ASSERT_TRUE (waitForRestore (p, 10000));
    EXPECT_EQ (p.getCurrentPresetName(), "Default");
}

TEST_F (PresetTest, AUsersCopyOfADefaultComesBeforeTheShippedOneWhichIsNeverWrittenOverIt)
{
    // The plug-in's own folder is put right whatever was left in it; the user's copy is never touched.
    const auto shipped = ShippedPresets::fileFor ("Tremolo", "Default");
    ASSERT_TRUE (shipped.existsAsFile());
    const auto builtIn = shipped.loadFileAsString();
    ASSERT_TRUE (shipped.replaceWithText ("damaged"));
    EXPECT_EQ (ShippedPresets::fileFor ("Tremolo", "Default").loadFileAsString(), builtIn);

    const auto mine = userFile ("Tremolo/User/Default.fx");
    const auto text = presetText ("Default", stateWithDrive (0.8f, "Tremolo"), "9.09", "Tremolo");
    write (mine, text);
    auto& p = make ("Tremolo");
    EXPECT_EQ (p.getPresetFile ("Default"), mine);
    ASSERT_TRUE (loadAndWait (p, "Default"));
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.8f);
    EXPECT_EQ (mine.loadFileAsString(), text);
    EXPECT_EQ (shipped.loadFileAsString(), builtIn);
}

TEST_F (PresetTest, TheStoresCopyOfADefaultTakesOverFromTheShippedOneWhenItArrives)
{
    // The store answers: the shipped default plays at once, the store's copy is fetched once, by itself, and
    // plays when it lands, where it then is found first.
    service->serveFile ("presets/Tremolo/Default.fx", WebServiceTest::bytes (presetText ("Default", stateWithDrive (0.8f, "Tremolo"), "9.09", "Tremolo")));
    clearPopUps();
    auto& p = make ("Tremolo");
    p.drive->setParamValue (0.25f);
    p.loadDefaultPreset();
    EXPECT_TRUE (ShippedPresets::isShipped (p.getPresetFile ("Default")));
    EXPECT_EQ (p.getCurrentPresetName(), "Default");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.isLoading() && p.drive->getParamValue() == 0.8f; }, 10000))
        << p.drive->getParamValue();
    EXPECT_EQ (p.getCurrentPresetName(), "Default");
    const auto file = p.getPresetFile ("Default");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_FALSE (ShippedPresets::isShipped (file)) << file.getFullPathName();
    EXPECT_EQ (downloadsOf (service->requestsTo (downloadPath), "Tremolo", "Default"), 1u);
    EXPECT_TRUE (shownPopUps().isEmpty()) << shownPopUps().joinIntoString ("|");
}

TEST_F (PresetTest, APresetTheStoreCannotSendIsAskedForOncePerRunHoweverManyInstancesAndRefreshesWantIt)
{
    service->setFailure (downloadPath, StandInService::Failure::drop);
    clearPopUps();

    struct Case
    {
        const char* processor;
        const char* preset;
        bool ships;
    };
    for (const auto& c : {Case{"Tremolo", "Default", true}, Case{"Quintara Synth", "Default", false}})
    {
        SCOPED_TRACE (c.processor);
        // Two instances, each refreshed as its slot is, several times.
        auto& a = make (c.processor);
        auto& b = make (c.processor);
        for (int i = 0; i < 3; ++i)
            for (auto* p : {&a, &b})
            {
                p->loadDefaultPreset();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            }
        ASSERT_TRUE (service->waitForRequests (downloadPath, 1));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        EXPECT_EQ (downloadsOf (service->requestsTo (downloadPath), c.processor, c.preset), 1u);
        // The shipped one plays meanwhile; without one the constructor's values stay.
        for (auto* p : {&a, &b})
        {
            ASSERT_TRUE (waitForRestore (*p, 10000));
            EXPECT_EQ (p->getCurrentPresetName(), c.ships ? juce::String (c.preset) : juce::String());
        }
    }
    EXPECT_TRUE (shownPopUps().isEmpty()) << shownPopUps().joinIntoString ("|");
}
