// The default presets built into the plug-in, offline: the library lists them (the browser's list, its
// packs, stepping with < and >), a user's or the store's copy of the same name comes first, and a preset
// that cannot come from the store is asked for once in a run, not once per instance or slot refresh.

#include "PresetTestFixture.h"

#include "content/ShippedPresets.h"
#include "host/GainProcessor.h"
#include "host/InternalEffectFactory.h"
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

// The store's copy of a default, served late, replaces the shipped one only where nobody touched it: a value the
// user set through the host, a project a host restored and a preset the user loaded meanwhile all stay.
TEST_F (PresetTest, TheStoresCopyOfADefaultArrivingLateNeverUndoesWhatCameAfterTheShippedOne)
{
    const auto gainState = [] (float decibels) {
        std::unique_ptr<InternalPlugin> source (createInternalEffect (GainProcessor::typeNumber));
        source->loadsDefaultPreset = false;
        source->params[0]->setParamValue (decibels);
        return stateOf (*source);
    };
    const auto storesCopy = presetText ("Default", gainState (6.0f), "9.09", "Gain");
    const auto project = gainState (-12.0f);
    const auto quiet = userFile ("Gain/User/Quiet.fx");

    struct Case
    {
        const char* what;
        std::function<void (InternalPlugin&)> meanwhile;
        float expectedDb;
    };
    const std::vector<Case> cases{
        {"nobody touches it", [] (InternalPlugin&) {}, 6.0f},
        {"the user sets -20 dB through the host",
         [] (InternalPlugin& fx) { fx.params[0]->setValueNotifyingHost (fx.params[0]->convertTo0to1 (-20.0f)); }, -20.0f},
        {"a host restores a project", [&] (InternalPlugin& fx) { fx.setStateInformation (project.getData(), (int) project.getSize()); }, -12.0f},
        {"the user loads another preset",
         [&] (InternalPlugin& fx) {
             write (quiet, presetText ("Quiet", gainState (-30.0f), "9.09", "Gain"));
             fx.loadPreset ("Quiet", true);
         },
         -30.0f},
    };
    clearPopUps();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        userFile ("Gain").deleteRecursively();
        InternalPlugin::forgetOwnFetches();
        InternalPlugin::forgetLastDownloadRequest();
        service->reset();
        service->serveFile ("presets/Gain/Default.fx", WebServiceTest::bytes (storesCopy));
        service->setFailure (downloadPath, StandInService::Failure::slow, 1, 1.0);

        // The slot makes the effect and loads its default: the shipped one plays at once.
        std::unique_ptr<InternalPlugin> fx (createInternalEffect (GainProcessor::typeNumber));
        fx->loadsDefaultPreset = false;
        fx->loadDefaultPreset();
        ASSERT_TRUE (ShippedPresets::isShipped (fx->getPresetFile ("Default")));
        ASSERT_NEAR (fx->params[0]->getParamValue(), 0.0f, 1.0e-3f);
        ASSERT_TRUE (service->waitForRequests (downloadPath, 1));

        c.meanwhile (*fx);
        ASSERT_TRUE (waitForRestore (*fx, 10000));
        const auto before = stateOf (*fx);

        // The store's copy lands, and its reply is handled.
        const auto landed = userFile ("Gain/Core/Default.fx");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return landed.existsAsFile() && fx->webClient.copyOfResponses().isEmpty(); }, 10000));
        // A load it starts is under way by then.
        ASSERT_TRUE (waitForRestore (*fx, 10000));
        runMessageLoopUntil ([&] { return std::abs (fx->params[0]->getParamValue() - c.expectedDb) < 1.0e-3f; }, 2000);
        EXPECT_NEAR (fx->params[0]->getParamValue(), c.expectedDb, 1.0e-3f);
        if (c.expectedDb != 6.0f)
        {
            EXPECT_EQ (stateOf (*fx), before);
        }
        if (juce::String (c.what) == "a host restores a project")
        {
            EXPECT_EQ (before, project);
        }
        EXPECT_EQ (downloadsOf (service->requestsTo (downloadPath), "Gain", "Default"), 1u);
        quiet.deleteFile();
    }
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
