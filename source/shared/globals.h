#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

/** One folder of the per-user or the machine-wide content tree.

    The location is resolved each time it is asked for, so that it follows the environment of the
    process (the per-user root depends on HOME and XDG_CONFIG_HOME) instead of freezing whatever
    it was while the library was being loaded. Use it wherever a juce::File is expected:
    `userSettingsFolder.getChildFile ("user")`, `juce::File f = userRootFolder;` or, for any other
    juce::File member, `userRootFolder->findChildFiles (...)`.
*/
class ContentFolder
{
public:
    enum class Root
    {
        perUser,
        shared
    };

    constexpr ContentFolder (Root rootToUse, const char* pathBelowRoot) noexcept
        : root (rootToUse)
        , relativePath (pathBelowRoot)
    {
    }

    /** The folder as it resolves now (not created). */
    juce::File get() const;
    operator juce::File() const { return get(); }

    juce::File getChildFile (juce::StringRef relativePathOfChild) const
    {
        return get().getChildFile (relativePathOfChild);
    }
    juce::String getFullPathName() const { return get().getFullPathName(); }
    bool exists() const { return get().exists(); }
    bool isDirectory() const { return get().isDirectory(); }
    juce::Result createDirectory() const { return get().createDirectory(); }

    /** Gives `folder->anyFileMember()` access to the whole juce::File interface. */
    struct FileHolder
    {
        juce::File file;
        const juce::File* operator->() const noexcept { return &file; }
    };
    FileHolder operator->() const { return {get()}; }

    bool operator== (const juce::File& other) const { return get() == other; }
    bool operator!= (const juce::File& other) const { return get() != other; }

    /** The per-user root: the user's application-data folder / "Application Support" / company. */
    static juce::File getUserRoot();

    /** The machine-wide root: the common application-data folder / "Application Support" / company,
        unless it was redirected with setSharedRoot(). */
    static juce::File getSharedRoot();

    /** Redirects the machine-wide root (tests, portable installs); a default juce::File restores
        the platform's location. */
    static void setSharedRoot (const juce::File& newRoot);

private:
    Root root;
    const char* relativePath;
};

inline constexpr const char* companyFolderName = "Zidudov Ezadudar";

inline constexpr ContentFolder sharedRootFolder{ContentFolder::Root::shared, ""};
inline constexpr ContentFolder sharedPresetsFolder{ContentFolder::Root::shared, "Presets"};
inline constexpr ContentFolder sharedDownloadsFolder{ContentFolder::Root::shared, "Downloads"};
inline constexpr ContentFolder sharedSampleBanksFolder{ContentFolder::Root::shared, "SampleBanks"};

inline constexpr ContentFolder userRootFolder{ContentFolder::Root::perUser, ""};
inline constexpr ContentFolder userDownloadsFolder{ContentFolder::Root::perUser, "Downloads"};
inline constexpr ContentFolder userMediaFolder{ContentFolder::Root::perUser, "Downloads/API/Media"};
inline constexpr ContentFolder userSettingsFolder{ContentFolder::Root::perUser, "Settings"};
inline constexpr ContentFolder userLayoutsFolder{ContentFolder::Root::perUser, "Layouts"};
inline constexpr ContentFolder userMidiMapsFolder{ContentFolder::Root::perUser, "Midi Maps"};
inline constexpr ContentFolder userTestsFolder{ContentFolder::Root::perUser, "Tests"};
inline constexpr ContentFolder userUpdatesFolder{ContentFolder::Root::perUser, "Updates"};
inline constexpr ContentFolder userLibraryFolder{ContentFolder::Root::perUser, "Library"};
inline constexpr ContentFolder userPresetsFolder{ContentFolder::Root::perUser, "Presets"};
inline constexpr ContentFolder userSampleBanksFolder{ContentFolder::Root::perUser, "SampleBanks"};

/** The letters, digits and "_" of a text: what value-tree identifiers made from names keep. */
inline juce::String identifierCharactersOf (const juce::String& text)
{
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

inline const juce::StringArray audioFileExtensions{".wav", ".aif", ".aiff", ".flac", ".mp3"};
inline const juce::StringArray imageFileExtensions{".jpg", ".jpeg", ".png"};

/** Base address of the vendor web service; every endpoint is this followed by its path. */
inline const juce::String serviceBaseAddress{"https://service.quintarasynth.com/"};

//==============================================================================
// Frequency controls run on a mel scale from 20 Hz to 20 kHz, skewed so that 800 Hz sits in the
// middle of the control (mel = 2595 * log10 (1 + f / 700)).
inline constexpr double spectrumMelLow = 31.748414402145066;   // 20 Hz
inline constexpr double spectrumMelHigh = 3816.913632623705;   // 20000 Hz
inline constexpr double spectrumMelCentre = 858.9274034124963; // 800 Hz
inline constexpr float spectrumMelSkew = 0.45577088f;

/** Proportion 0..1 to frequency in Hz (the range arguments are ignored: the range is fixed). */
float convertSpectrumFullRange_Mel (float rangeStart, float rangeEnd, float proportion);

/** Frequency in Hz to proportion 0..1, clamped. */
float convertSpectrumNormalized_Mel (float rangeStart, float rangeEnd, float frequency);

/** Snaps a switch value to 0 or 1. */
float buttonSnap (float rangeStart, float rangeEnd, float value);

inline const juce::NormalisableRange<float> spectrumRange{20.0f, 20000.0f, convertSpectrumFullRange_Mel,
                                                          convertSpectrumNormalized_Mel};

/** 0 to 1, linear, snapped to 0 or 1. */
inline const juce::NormalisableRange<float> buttonRange{
    0.0f, 1.0f, [] (float start, float end, float proportion) { return start + proportion * (end - start); },
    [] (float start, float end, float value) { return (value - start) / (end - start); }, buttonSnap};
