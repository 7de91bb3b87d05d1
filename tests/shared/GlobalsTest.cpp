/*
 * Checks the global conversions and paths that other code reads as constants. The spectrum and
 * button ranges are tried both through their free functions and through the range objects built on
 * them, so the two routes must agree. The folder tests compare each path with one put together by
 * hand from the temporary home. One of them changes the process-wide shared root and has to put it
 * back before it ends.
 */
#include <gtest/gtest.h>

#include "shared/globals.h"
#include "support/TestEnvironment.h"

// A plain mel scale would put the middle near 3160 Hz, as 700 + hertz runs from 720 to 20700 and
// their geometric mean is about 3860. The expected 800 Hz therefore needs a skew on top of the mel
// curve.
TEST (SpectrumRange, MelScaleFrom20HzTo20kHzWith800HzInTheMiddle)
{
    struct Case
    {
        float proportion, hertz, tolerance;
    };
    const Case cases[] = {{0.0f, 20.0f, 0.01f},
                          {0.25f, 145.0f, 1.0f},
                          {0.5f, 800.0f, 0.5f},
                          {0.75f, 3598.0f, 2.0f},
                          {1.0f, 20000.0f, 0.5f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.proportion);
        EXPECT_NEAR (convertSpectrumFullRange_Mel (0.0f, 1.0f, c.proportion), c.hertz, c.tolerance);
        EXPECT_NEAR (spectrumRange.convertFrom0to1 (c.proportion), c.hertz, c.tolerance);
        // The way back is measured in proportion, so one tolerance fits the whole range, while an
        // error in hertz grows towards the top.
        EXPECT_NEAR (convertSpectrumNormalized_Mel (20.0f, 20000.0f, c.hertz), c.proportion, 1.0e-3f);
        EXPECT_NEAR (spectrumRange.convertTo0to1 (c.hertz), c.proportion, 1.0e-3f);
    }
}

TEST (SpectrumRange, ClampsOutsideTheRange)
{
    // In the usual mel formula the logarithm takes 1 + hertz / 700, which is zero at -700 and
    // negative at -5000. Without a clamp the result would be infinite or NaN instead of exactly 0.
    // The zero range arguments show that the limits of 20 and 20000 Hz don't come from the caller.
    for (float hertz : {0.0f, 10.0f, -100.0f, -700.0f, -5000.0f})
        EXPECT_EQ (convertSpectrumNormalized_Mel (0.0f, 0.0f, hertz), 0.0f) << hertz;

    EXPECT_EQ (convertSpectrumNormalized_Mel (0.0f, 0.0f, 30000.0f), 1.0f);
    EXPECT_NEAR (convertSpectrumFullRange_Mel (0.0f, 0.0f, -1.0f), 20.0f, 0.01f);
    EXPECT_NEAR (convertSpectrumFullRange_Mel (0.0f, 0.0f, 2.0f), 20000.0f, 0.5f);
}

TEST (ButtonRange, SnapsToZeroOrOne)
{
    EXPECT_EQ (buttonSnap (0.0f, 1.0f, 0.4999f), 0.0f);
    EXPECT_EQ (buttonSnap (0.0f, 1.0f, 0.5f), 1.0f);
    EXPECT_EQ (buttonRange.snapToLegalValue (0.3f), 0.0f);
    EXPECT_EQ (buttonRange.snapToLegalValue (0.7f), 1.0f);
    // Only snapping rounds, with 0.5 going up to 1; the conversions leave values between the ends
    // alone.
    EXPECT_FLOAT_EQ (buttonRange.convertFrom0to1 (0.25f), 0.25f);
    EXPECT_FLOAT_EQ (buttonRange.convertTo0to1 (0.75f), 0.75f);
}

TEST (ContentFolders, PerUserTreeFollowsTheUsersConfigFolder)
{
    const auto config = juce::File (juce::String (quintara::test::temporaryHome())).getChildFile (".config");
    const auto root = config.getChildFile ("Application Support").getChildFile ("Zidudov Ezadudar");
    EXPECT_EQ (userRootFolder.get(), root);

    struct Case
    {
        // A reference, so each path is asked of the global folder object itself.
        const ContentFolder& folder;
        const char* path;
    };
    const Case cases[] = {{userDownloadsFolder, "Downloads"}, {userMediaFolder, "Downloads/API/Media"},
                          {userSettingsFolder, "Settings"},   {userLayoutsFolder, "Layouts"},
                          {userMidiMapsFolder, "Midi Maps"},  {userTestsFolder, "Tests"},
                          {userUpdatesFolder, "Updates"},     {userLibraryFolder, "Library"},
                          {userPresetsFolder, "Presets"},     {userSampleBanksFolder, "SampleBanks"}};
    for (const auto& c : cases)
        EXPECT_EQ (c.folder.get(), root.getChildFile (c.path)) << c.path;

    // Usable wherever a juce::File is expected.
    const juce::File asFile = userSettingsFolder;
    EXPECT_EQ (asFile.getChildFile ("user"), userSettingsFolder.getChildFile ("user"));
    EXPECT_EQ (userPresetsFolder->getFileName(), "Presets");
}

TEST (ContentFolders, SharedRootCanBeRedirected)
{
    EXPECT_EQ (sharedRootFolder.get(), juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                                           .getChildFile ("Application Support/Zidudov Ezadudar"));

    const auto redirected = juce::File (juce::String (quintara::test::temporaryHome())).getChildFile ("machine");
    // The folders below the shared root already exist as objects here, so they must work out their
    // paths from the current root at each call.
    ContentFolder::setSharedRoot (redirected);
    EXPECT_EQ (sharedRootFolder.get(), redirected);
    EXPECT_EQ (sharedPresetsFolder.get(), redirected.getChildFile ("Presets"));
    EXPECT_EQ (sharedDownloadsFolder.get(), redirected.getChildFile ("Downloads"));
    EXPECT_EQ (sharedSampleBanksFolder.get(), redirected.getChildFile ("SampleBanks"));

    // An empty file ends the redirection. Left in place, it would reach later tests in the same
    // process.
    ContentFolder::setSharedRoot ({});
    EXPECT_FALSE (sharedRootFolder.get().isAChildOf (juce::File (juce::String (quintara::test::temporaryHome()))));
}

TEST (FileExtensions, AudioAndImageListsInOrder)
{
    // String arrays compare element by element, so a changed order fails as well.
    EXPECT_EQ (audioFileExtensions, juce::StringArray ({".wav", ".aif", ".aiff", ".flac", ".mp3"}));
    EXPECT_EQ (imageFileExtensions, juce::StringArray ({".jpg", ".jpeg", ".png"}));
    EXPECT_TRUE (serviceBaseAddress.startsWith ("https://"));
    EXPECT_TRUE (serviceBaseAddress.endsWith ("/"));
}
