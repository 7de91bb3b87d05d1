// The administrators' maintenance thread: repairs of synthesizer presets, the refresh list on the
// desktop, exports of packs and their zip installers.

#include "PresetTestFixture.h"
#include "content/PresetThreads.h"
#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "synth/QuintaraSynthAP.h"

using namespace quintara::test;

namespace
{
/** An internal effect named "Reverb" with ten plain parameters; p8 runs to 10000, p9 to 10. */
class ReverbStandIn : public InternalPlugin
{
public:
    // All ten parameters start with the range 0 to 1. Those at 8 and 9 get their wider range
    // before their value, because a value such as 3000 lies outside the initial range.
    ReverbStandIn (float p8, float p9)
        : InternalPlugin (BusesProperties()
                              .withInput ("In", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        loadsDefaultPreset = false;
        for (int i = 0; i < 10; ++i)
            params.add (new MidiParam ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));
        params[0]->setParamValue (0.2f);
        params[8]->setMaxRange (0.0f, 10000.0f);
        params[8]->setParamValue (p8);
        params[9]->setMaxRange (0.0f, 10.0f);
        params[9]->setParamValue (p9);
    }
    const juce::String getName() const override { return "Reverb"; }
};

class PresetMaintenanceTest : public PresetTest
{
protected:
    static juce::File desktop() { return juce::File::getSpecialLocation (juce::File::userDesktopDirectory); }

    // The exports and the desktop list are removed before the base fixture is taken down. A list
    // left behind would name presets for a later refresh run.
    void TearDown() override
    {
        InternalPlugin::Preset_Scanner::getExportRoot().deleteRecursively();
        desktop().getChildFile ("broken_to_scan.txt").deleteFile();
        PresetTest::TearDown();
    }
};
} // namespace

TEST_F (PresetMaintenanceTest, OscillatorVolumesAreRaisedUntilTheySumToTwoAndSilentOnesAreLeft)
{
    QuintaraSynthAP synth;
    synth.loadsDefaultPreset = false;
    InternalPlugin::Preset_Scanner scanner (&synth);
    // Constructing the scanner is enough to create the report file, which stays empty until
    // something is reported.
    EXPECT_TRUE (scanner.reportFile.existsAsFile());
    EXPECT_EQ (scanner.reportFile.getSize(), 0);

    // The oscillator volumes sit at consecutive parameter indices, so i from 0 to 2 reaches all
    // three. The values set and read here are normalised, from 0 to 1.
    auto volume = [&] (int i) { return synth.getControlParameter (QuintaraSynthAP::oscVolumeIndex + i); };
    for (int i = 0; i < 3; ++i)
        volume (i)->setValueNotifyingHost (0.3f);
    EXPECT_TRUE (scanner.alterQuintaraPresets());
    // The expected value is 0.3 raised by 1.4 three times: 0.42, 0.588, 0.8232. The sums of three
    // are 1.26, 1.764 and 2.4696, and the last is the first to reach 2.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (volume (i)->getValue(), 0.8232f, 1.0e-4f) << i;

    // All three silent: no end to the scaling, so nothing is changed (and the call returns).
    for (int i = 0; i < 3; ++i)
        volume (i)->setValueNotifyingHost (0.0f);
    // The result of this first call is left open; the second, on a synthesizer already gone
    // through, must report that nothing changed.
    scanner.alterQuintaraPresets();
    EXPECT_FALSE (scanner.alterQuintaraPresets());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (volume (i)->getValue(), 0.0f);

    // Another processor is never repaired.
    InternalPlugin::Preset_Scanner other (&make ("Test Proc"));
    EXPECT_FALSE (other.alterQuintaraPresets());
}

TEST_F (PresetMaintenanceTest, AReverbSlotWithALongTailIsShortenedOnlyAboveItsLimit)
{
    struct Case
    {
        // The starting p9 of the case; p8 starts at 3000 in both.
        float p9;
        float expectedP8, expectedP9;
    };
    // At 6.0 the slot is repaired: p9 drops to 1 and p8 rises from 3000 to 5000. At 5.5 both keep
    // their values, so the limit lies at 5.5 or above, but not beyond 6.
    for (const auto& c : {Case{6.0f, 5000.0f, 1.0f}, Case{5.5f, 3000.0f, 5.5f}})
    {
        SCOPED_TRACE (c.p9);
        QuintaraSynthAP synth;
        synth.loadsDefaultPreset = false;
        auto* reverb = new ReverbStandIn (3000.0f, c.p9);
        synth.getEffectsHost()->getEffect (0)->setPlugin (reverb);
        InternalPlugin::Preset_Scanner scanner (&synth);
        scanner.alterQuintaraPresets();
        // The tolerances fit the ranges: 0.5 within 10000 for p8, 0.001 within 10 for p9.
        EXPECT_NEAR (reverb->getControlParameter (8)->getParamValue(), c.expectedP8, 0.5f);
        EXPECT_NEAR (reverb->getControlParameter (9)->getParamValue(), c.expectedP9, 1.0e-3f);
    }
}

TEST_F (PresetMaintenanceTest, ExportsCopyPackPresetsIntoInstallerFoldersAndZipThem)
{
    auto& p = make();
    write (userFile ("Quintara Synth/Core/Lead.fx"), presetText ("Lead", stateWithDrive (0.4f)));
    write (userFile ("Quintara Synth/User/Mine.fx"), presetText ("Mine", stateWithDrive (0.4f)));
    // The records get the same packs as the folders holding the files: "Core" is to be exported,
    // "User" is not.
    p.getMetaForPreset ("Lead").setProperty ("pack", "Core", nullptr);
    p.getMetaForPreset ("Mine").setProperty ("pack", "User", nullptr);

    InternalPlugin::Preset_Scanner scanner (&p);
    EXPECT_TRUE (scanner.exportRoot.getFileName().endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x81\xa9"))));
    scanner.exportPreset ("Lead");
    scanner.exportPreset ("Mine");

    const auto product = scanner.exportRoot.getChildFile ("Quintara_Synth");
    // The product's top folder has an underscore for the space, while the path inside the pack
    // keeps the plain product name.
    EXPECT_TRUE (product.getChildFile ("Core/Presets/Quintara Synth/Core/Lead.fx").existsAsFile());
    EXPECT_FALSE (product.getChildFile ("User").exists());

    // Zipping works on the folders the exports left, so it has to come after them. The archive
    // lands beside its pack folder, and entry names begin below that folder, at "Presets".
    scanner.zip_all_packs();
    juce::ZipFile zip (product.getChildFile ("Core.zip"));
    // This has to stop the test on failure, since getEntry (0) gives null for an empty archive and
    // the next line dereferences it.
    ASSERT_EQ (zip.getNumEntries(), 1);
    EXPECT_EQ (zip.getEntry (0)->filename, "Presets/Quintara Synth/Core/Lead.fx");
}

TEST_F (PresetMaintenanceTest, TheDesktopListRefreshesSavesAndUploadsExactlyItsPresets)
{
    API_Adaptor client;
    // The account is registered first so that the login returns a "userId", which the user data
    // needs before the scanner starts its uploads.
    client.customerRegistration ("admin@example.com", "Admin", "secret");
    const auto account = client.customer_Login ("admin@example.com", "secret");
    ASSERT_TRUE (account.hasProperty ("userId"));
    userData.setProperty ("id", account["userId"], nullptr).setProperty ("email", "admin@example.com", nullptr);

    auto& p = make();
    // All three presets exist on disk, but "Third" is missing from the list below, so an upload of
    // it would show that the list was not respected.
    for (const auto* name : {"First", "Second One", "Third"})
        write (userFile (juce::String ("Quintara Synth/User/") + name + ".fx"), presetText (name, stateWithDrive (0.6f)));
    // A machine may have no desktop folder yet, and the list is written into it.
    desktop().createDirectory();
    // Names are separated by commas; the quotes around a name with a space are not part of it.
    desktop().getChildFile ("broken_to_scan.txt").replaceWithText ("First, \"Second One\"");

    p.launchPresetScanner (InternalPlugin::Preset_Scanner::refreshAllJob);
    // Waiting this way keeps the message loop running, so work the thread passes to the message
    // thread can still be done.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.presetScanner->isThreadRunning(); }, 30000));

    juce::StringArray uploaded;
    for (const auto& request : service->requestsTo ("presets/upload_preset/"))
        uploaded.add (request.field ("name"));
    // The comparison covers order and number too, so a preset uploaded twice would fail it.
    EXPECT_EQ (uploaded, juce::StringArray ({"First", "Second One"}));
}
