// Installing a downloaded ".zip" pack of presets: the time it costs the message thread, which receives
// the finished download, the time of the install itself, and the files it writes and leaves, for a pack
// of 2,000 presets and for one that names an entry in bytes that are no UTF-8 text ("Presets/\xff\xfe/x.fx").
// Needs a display (xvfb-run). Runs with a private temporary HOME; nothing reaches the network.
#include "OfflineRun.h"

#include <benchmark/benchmark.h>

#include "content/libraryManager.h"
#include "shared/globals.h"

#include <string>
#include <type_traits>

void installXErrorHandler();

namespace
{
constexpr int presetsInPack = 2000;

std::string presetText (int i)
{
    // About the size of a saved preset: its state is a few kilobytes of hexadecimal digits.
    juce::String state;
    juce::Random random (i);
    for (int k = 0; k < 1500; ++k)
        state << juce::String::toHexString (random.nextInt (256)).paddedLeft ('0', 2);
    const auto name = "Preset " + juce::String (i);
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"" + name + "\" preset_name=\"" + name
            + "\" state=\"" + state + "\"/>\n")
        .toStdString();
}

/** A zip of stored entries written byte by byte, so that an entry can be named in any bytes. */
juce::MemoryBlock storedZip (const std::vector<std::pair<std::string, std::string>>& entries)
{
    juce::MemoryOutputStream out, directory;
    const auto crcOf = [] (const std::string& data) {
        juce::uint32 crc = 0xffffffffu;
        for (const char byte : data)
        {
            crc ^= (juce::uint8) byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    const auto fields = [] (juce::MemoryOutputStream& s, juce::uint32 crc, size_t size, const std::string& name) {
        for (int v : {20, 0x0800, 0, 0, 0x5021})
            s.writeShort ((short) v);
        s.writeInt ((int) crc);
        s.writeInt ((int) size);
        s.writeInt ((int) size);
        s.writeShort ((short) name.size());
        s.writeShort (0);
    };
    for (const auto& [name, data] : entries)
    {
        const auto offset = (int) out.getPosition();
        const auto crc = crcOf (data);
        out.writeInt (0x04034b50);
        fields (out, crc, data.size(), name);
        out.write (name.data(), name.size());
        out.write (data.data(), data.size());
        directory.writeInt (0x02014b50);
        directory.writeShort (20);
        fields (directory, crc, data.size(), name);
        for (int v : {0, 0, 0})
            directory.writeShort ((short) v);
        directory.writeInt (0);
        directory.writeInt (offset);
        directory.write (name.data(), name.size());
    }
    const auto start = (int) out.getPosition();
    out << directory.getMemoryBlock();
    out.writeInt (0x06054b50);
    for (int v : {0, 0, (int) entries.size(), (int) entries.size()})
        out.writeShort ((short) v);
    out.writeInt ((int) directory.getDataSize());
    out.writeInt (start);
    out.writeShort (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock bigPack()
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < presetsInPack; ++i)
        entries.emplace_back ("Presets/Quintara Synth/Big Pack/Preset " + std::to_string (i) + ".fx", presetText (i));
    return storedZip (entries);
}

juce::MemoryBlock oddNamePack()
{
    return storedZip ({{"Presets/Quintara Synth/Odd/a.fx", presetText (1)}, {"Presets/\xff\xfe/x.fx", presetText (2)}});
}

int filesBelow (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*") + [&] {
        int n = 0;
        for (const auto& sub : folder.findChildFiles (juce::File::findDirectories, false))
            n += filesBelow (sub);
        return n;
    }();
}

void clearPresets()
{
    userPresetsFolder->deleteRecursively();
    userPresetsFolder->createDirectory();
}

template <typename T, typename = void>
struct InstallsInBackground : std::false_type
{
};
template <typename T>
struct InstallsInBackground<T, std::void_t<decltype (std::declval<T&>().waitForInstalls (0))>> : std::true_type
{
};

/** What the message thread does with a finished download of a pack: hands it to a worker where the
    library does so, else (as the library did) installs it in place. */
template <typename Library>
void handOverOnce (Library& library, const juce::File& archive, double& seconds)
{
    const auto start = juce::Time::getHighResolutionTicks();
    if constexpr (InstallsInBackground<Library>::value)
        library.installArchiveInBackground (archive);
    else
        benchmark::DoNotOptimize (Library::installPresetArchive (archive));
    seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
    if constexpr (InstallsInBackground<Library>::value)
        library.waitForInstalls (600000);
}

/** The message thread's time per pack delivered. */
void handOver (benchmark::State& state, const juce::MemoryBlock& pack)
{
    LibraryManager library;
    library.waitUntilLoaded (10000);
    library.waitForScan (10000);
    const auto archive = userDownloadsFolder.getChildFile ("packs/Pack.zip");
    double total = 0;
    int written = 0;
    for (auto _ : state)
    {
        clearPresets();
        archive.getParentDirectory().createDirectory();
        archive.replaceWithData (pack.getData(), pack.getSize());

        double seconds = 0;
        handOverOnce (library, archive, seconds);
        state.SetIterationTime (seconds);
        total += seconds;
        written = filesBelow (userPresetsFolder.get());
    }
    const auto seconds = total;
    const auto megabytes = (double) pack.getSize() / (1024.0 * 1024.0);
    state.counters["pack_MB"] = megabytes;
    state.counters["message_thread_ms"] = 1000.0 * seconds / (double) state.iterations();
    state.counters["message_thread_ms_per_MB"] = 1000.0 * seconds / (double) state.iterations() / megabytes;
    state.counters["files_left"] = written;
    clearPresets();
}

/** Whether an install went through (the library said so with a bool before it said why with a result). */
template <typename Result>
bool succeeded (const Result& result)
{
    if constexpr (std::is_same_v<Result, bool>)
        return result;
    else
        return result.wasOk();
}

/** The install itself, wherever it runs. */
void install (benchmark::State& state, const juce::MemoryBlock& pack)
{
    const auto archive = juce::File::createTempFile (".zip");
    archive.replaceWithData (pack.getData(), pack.getSize());
    int written = 0;
    bool ok = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        clearPresets();
        state.ResumeTiming();
        ok = succeeded (LibraryManager::installPresetArchive (archive));
        state.PauseTiming();
        written = filesBelow (userPresetsFolder.get());
        state.ResumeTiming();
    }
    state.counters["installed"] = ok ? 1 : 0;
    state.counters["files_left"] = written;
    state.counters["pack_MB"] = (double) pack.getSize() / (1024.0 * 1024.0);
    archive.deleteFile();
    clearPresets();
}

/** One preset of range(1) kilobytes (a saved preset is about half a megabyte; a large one a few) installed
    beside range(0) earlier "Beside (n)" presets of its own size under their names (they differ only near
    their end, so that each must be compared to the last bytes): its cost should follow its own size, not
    the number of copies already there. */
void installBesideEarlierCopies (benchmark::State& state)
{
    std::string digits;
    juce::Random random (7);
    const auto stateBytes = (int) state.range (1) * 512; // two digits a byte
    for (int k = 0; k < stateBytes; ++k)
    {
        const auto byte = random.nextInt (256);
        digits += "0123456789abcdef"[byte >> 4];
        digits += "0123456789abcdef"[byte & 15];
    }
    const auto hex = juce::String (digits);
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"Beside\" preset_name=\"Beside\" state=\"" + hex + "\"/>\n";
    const auto archive = juce::File::createTempFile (".zip");
    const auto pack = storedZip ({{"Presets/Quintara Synth/Copies/Beside.fx", text.toStdString()}});
    archive.replaceWithData (pack.getData(), pack.getSize());

    const auto folder = userPresetsFolder.getChildFile ("Quintara Synth/Copies");
    auto xml = juce::parseXML (text);
    const auto earlier = [&] {
        folder.deleteRecursively();
        folder.createDirectory();
        folder.getChildFile ("Beside.fx").replaceWithText ("<Preset name=\"Beside\"/>");
        for (int n = 2; n < (int) state.range (0) + 2; ++n)
        {
            // Laid out as the install lays out the pack's preset under this name.
            const auto name = "Beside (" + juce::String (n) + ")";
            xml->setAttribute ("name", name);
            xml->setAttribute ("preset_name", name);
            auto bytes = xml->toString().toStdString();
            bytes[bytes.size() - 10] ^= 1;
            folder.getChildFile (name + ".fx").replaceWithData (bytes.data(), bytes.size());
        }
    };
    double seconds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        earlier();
        state.ResumeTiming();
        const auto start = juce::Time::getHighResolutionTicks();
        const bool installed = LibraryManager::installPresetArchive (archive).wasOk()
                               && folder.getChildFile ("Beside (" + juce::String (state.range (0) + 2) + ").fx").existsAsFile();
        seconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        if (! installed)
            state.SkipWithError ("the preset did not install beside its copies");
    }
    const auto megabytes = (double) text.getNumBytesAsUTF8() / (1024.0 * 1024.0);
    state.counters["earlier_copies"] = (double) state.range (0);
    state.counters["preset_MB"] = megabytes;
    state.counters["ms_per_MB"] = 1000.0 * seconds / (double) state.iterations() / megabytes;
    archive.deleteFile();
    clearPresets();
}

void handOverBigPack (benchmark::State& state) { handOver (state, bigPack()); }
void handOverOddNamePack (benchmark::State& state) { handOver (state, oddNamePack()); }
void installBigPack (benchmark::State& state) { install (state, bigPack()); }
void installOddNamePack (benchmark::State& state) { install (state, oddNamePack()); }

BENCHMARK (handOverBigPack)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (handOverOddNamePack)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (installBigPack)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (installOddNamePack)->Iterations (3)->Unit (benchmark::kMillisecond);
// Copies already there, preset kilobytes: half a megabyte beside none to 2,000 copies, 4.5 MB beside none and 500.
BENCHMARK (installBesideEarlierCopies)
    ->Args ({0, 500})
    ->Args ({100, 500})
    ->Args ({500, 500})
    ->Args ({1000, 500})
    ->Args ({2000, 500})
    ->Args ({0, 4500})
    ->Args ({500, 4500})
    ->Iterations (2)
    ->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    installXErrorHandler(); // the library tells the user how an install went in a pop-up
    return runBenchmarksOffline (argc, argv, "pack_install_home");
}

// Kept at the end: Xlib's macros (None, Bool) clash with names above.
#include <X11/Xlib.h>

// Without a window manager (Xvfb) putting the pop-up on the screen raises X errors that would end the process.
void installXErrorHandler()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
