// An audio file checked as a download is, added to the library (with its tags) and decoded as it is
// played (through the same check of its header the program's readers pass): any bytes, under any of
// the names the library reads (the kind taken from the first bytes, as a downloaded or found file
// carries them), are read or refused at a cost in proportion to their size, and the library never
// takes a file of a kind the download check guards that the check refuses.

#include "FuzzSupport.h"

#include "content/libraryManager.h"
#include "shared/MySharedData.h"
#include "shared/SafeMedia.h"
#include "web/DownloadCheck.h"

#include <cmath>

namespace
{
juce::SharedResourcePointer<MySharedData>* shared = nullptr;
juce::File folder;
juce::AudioFormatManager formats;
// An ordinary clip of a few kilobytes is checked, added and read in a few milliseconds.
constexpr quintara::fuzz::Budget budget { 1000.0, 3000.0, 100.0, 30.0 };

const char* extensionFor (const uint8_t* data, size_t size)
{
    auto startsWith = [&] (const char* magic) { return size >= std::strlen (magic) && std::memcmp (data, magic, std::strlen (magic)) == 0; };
    if (startsWith ("RIFF") || startsWith ("RF64"))
        return ".wav";
    if (startsWith ("FORM"))
        return ".aiff";
    if (startsWith ("fLaC"))
        return ".flac";
    if (startsWith ("OggS"))
        return ".ogg";
    if (startsWith ("ID3") || (size > 1 && data[0] == 0xff && (data[1] & 0xe0) == 0xe0))
        return ".mp3";
    static const char* const any[] = { ".wav", ".aiff", ".flac", ".mp3" };
    return size > 0 ? any[data[size - 1] % 4] : ".wav";
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quintara::fuzz::initialise();
    shared = new juce::SharedResourcePointer<MySharedData>();
    (*shared)->getLibrary()->waitUntilLoaded (10000);
    formats.registerBasicFormats();
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("fuzz-audio-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (shared == nullptr)
        LLVMFuzzerInitialize (nullptr, nullptr);
    const quintara::fuzz::CaseBudget caseBudget (size, budget);

    auto file = folder.getChildFile (juce::String ("clip") + extensionFor (data, size));
    if (! file.replaceWithData (data, size))
        quintara::fuzz::finding ("could not write the audio file");

    const auto downloadProblem = DownloadCheck::problemWith (file, file);
    const auto localProblem = DownloadCheck::localAudioProblem (file);

    auto* library = (*shared)->getLibrary();
    const bool added = library->addAudio (file, true).isValid();
    if (added && localProblem.isNotEmpty())
        quintara::fuzz::finding (("the library took audio its check refuses: " + localProblem).toRawUTF8());
    // The two checks are one for every kind but FLAC, which only a download decodes whole.
    if (added && downloadProblem.isNotEmpty() && ! file.hasFileExtension (".flac"))
        quintara::fuzz::finding (("the library took audio the download check refuses: " + downloadProblem).toRawUTF8());
    // Uncompressed audio and FLAC that pass the download check are whole: the library reads them.
    if (! added && downloadProblem.isEmpty() && file.hasFileExtension (".wav;.aiff;.flac"))
        quintara::fuzz::finding ("the library refused audio the download check passes");

    // Played only as the library has it: what its check refuses never reaches a reader.
    if (auto reader = localProblem.isEmpty() ? SafeMedia::checkedReader (formats.createReaderFor (file)) : nullptr)
    {
        // What the download check passes holds every sample it announces.
        const auto bitsPerFrame = (juce::int64) reader->numChannels * (juce::int64) reader->bitsPerSample;
        if (downloadProblem.isEmpty() && file.hasFileExtension (".wav;.aiff")
            && reader->lengthInSamples > (juce::int64) size * 8 / bitsPerFrame)
            quintara::fuzz::finding ("the download check passed audio announcing more samples than the file holds");
        const int channels = (int) juce::jlimit (1u, 8u, reader->numChannels);
        const int length = (int) juce::jlimit ((juce::int64) 0, (juce::int64) 16384, reader->lengthInSamples);
        juce::AudioBuffer<float> buffer (channels, juce::jmax (1, length));
        reader->read (&buffer, 0, length, 0, true, channels > 1);
    }

    {
        const juce::ScopedLock lock (library->libraryLock);
        library->samples.removeAllChildren (nullptr);
        library->tracks.removeAllChildren (nullptr);
    }
    file.deleteFile();
    quintara::fuzz::pump (0);
    return 0;
}
