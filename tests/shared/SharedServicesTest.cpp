// The content library and the look-and-feel as the shared data builds and uses them.
#include "content/libraryManager.h"
#include "host/InternalPlugin.h"
#include "shared/SafeFiles.h"
#include "shared/SharedDataFixture.h"
#include "ui/Style.h"

#include <cstdlib>

TEST_F (SharedDataTest, LibraryReadsItsListsAndSavesThemBack)
{
    juce::ValueTree samples ("whatever");
    samples.appendChild (juce::ValueTree ("Sample").setProperty ("path", "/audio/kick.wav", nullptr), nullptr);
    writeBytes (userLibraryFolder.getChildFile ("Samples"), streamOf (samples));
    writeBytes (userLibraryFolder.getChildFile ("Packs"), juce::MemoryBlock ("garbage", 7));

    {
        juce::SharedResourcePointer<MySharedData> data;
        auto* library = data->getLibrary();
        ASSERT_NE (library, nullptr);
        ASSERT_TRUE (library->waitUntilLoaded (5000));

        const juce::ScopedLock lock (library->libraryLock);
        EXPECT_EQ (library->samples.getNumChildren(), 1);
        EXPECT_EQ (library->samples.getChild (0).getProperty ("path").toString(), "/audio/kick.wav");
        EXPECT_EQ (library->libraryTree.getChild (0).getType().toString(), "Packs");
        EXPECT_EQ (library->libraryTree.getChild (3).getType().toString(), "Tracks");
        EXPECT_TRUE (userLibraryFolder.getChildFile ("Packs.corrupt").existsAsFile());

        library->tracks.appendChild (juce::ValueTree ("Track"), nullptr);
    }

    juce::ValueTree tracks;
    ASSERT_EQ (SafeFiles::readValueTreeFile (userLibraryFolder.getChildFile ("Tracks"), tracks),
               SafeFiles::ReadResult::ok);
    EXPECT_EQ (tracks.getNumChildren(), 1);
}

TEST_F (SharedDataTest, StyleSheetBecomesTheDefaultLookAndFeel)
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::SharedResourcePointer<MySharedData> data;

    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (sheet, nullptr);

    // Another look-and-feel taking over is replaced again; a style sheet in place is kept.
    juce::LookAndFeel_V4 other;
    juce::LookAndFeel::setDefaultLookAndFeel (&other);
    MySharedData::refreshStyleSheet();
    auto* renewed = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (renewed, nullptr);
    MySharedData::refreshStyleSheet();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), renewed);

    const auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_TRUE (laf.isColourSpecified (10006));
    EXPECT_TRUE (laf.isColourSpecified (10020));
    EXPECT_EQ (laf.findColour (10021), StyleSheet::getDefaultBaseColour().withAlpha (1.0f));
}

// A process without a display (a render server, a headless session) never shows an editor: a processor made
// there leaves JUCE's default look-and-feel alone, since asking for it brings up the desktop (whose start runs a
// gsettings process and waits for it), and still takes its icons and colours from the process's style sheet.
// Where a display is, the sheet becomes the default as a processor is made, as before.
TEST_F (SharedDataTest, ProcessorsInstallTheStyleSheetOnlyWhereADisplayIs)
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    const auto muteColour = [] (InternalPlugin& p) { return p.inNode.mute.getParam()->getColor(); };
    juce::LookAndFeel_V4 other;
    juce::LookAndFeel::setDefaultLookAndFeel (&other);

    unsetenv ("DISPLAY");
    {
        InternalPlugin headless;
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &other);
        EXPECT_EQ (muteColour (headless), StyleSheet::getShared().findColour (StyleSheet::muteColourId).withAlpha (1.0f));
    }

    if (display.isNotEmpty())
    {
        setenv ("DISPLAY", display.toRawUTF8(), 1);
        InternalPlugin shown;
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &StyleSheet::getShared());
        EXPECT_EQ (muteColour (shown), StyleSheet::getShared().findColour (StyleSheet::muteColourId).withAlpha (1.0f));
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (StyleSheet, PaletteTakesTheDarkOrLightBranchAndIgnoresAlpha)
{
    const auto dark = StyleSheet::buildPalette (juce::Colours::red.withBrightness (0.4999f).withAlpha (0.3f));
    const auto light = StyleSheet::buildPalette (juce::Colours::red.withBrightness (0.5f));

    EXPECT_EQ (dark.p1.getAlpha(), 255);
    EXPECT_GT (dark.p6.getBrightness(), dark.p2.getBrightness()); // the dark ramp grows brighter
    EXPECT_LT (light.p6.getBrightness(), light.p2.getBrightness());
    EXPECT_NEAR (dark.p8.getFloatAlpha(), 0.9f, 0.01f);
    EXPECT_NEAR (light.p8.getLightness(), 0.95f, 0.02f);
}

TEST (StyleSheet, EveryModulatorTypeHasAnIcon)
{
    StyleSheet sheet;
    for (int type = 0; type <= 7; ++type)
        EXPECT_FALSE (sheet.getModIcon (type).isEmpty()) << type;

    EXPECT_EQ (sheet.getModIcon (2).toString(), sheet.getModIcon (6).toString());
    EXPECT_NE (sheet.getModIcon (1).toString(), sheet.getModIcon (3).toString());
    EXPECT_TRUE (sheet.getModIcon (8).isEmpty());
    EXPECT_TRUE (sheet.getModIcon (-1).isEmpty());
    EXPECT_FALSE (sheet.syncIcon.getPath().isEmpty());
}
