// What input from outside costs for its size: a long preset name turned into its display form, a store
// reply with one object of many members, a pack naming one file under many spellings, and a pack entry
// that inflates far past what it says (or says it is larger than any sample). Each runs at sizes a factor
// of two apart, with the fitted growth printed (Big O): every one should grow in proportion to its input
// or less. Runs with a private temporary HOME; nothing reaches the network or a display.
#include <benchmark/benchmark.h>

#include "content/libraryManager.h"
#include "shared/ZipCheck.h"
#include "shared/globals.h"
#include "web/JsonToJuce.h"
#include "web/ProperName.h"

#include "../tests/support/CraftedZip.h"

#include <string>
#include <vector>

namespace
{
using namespace quintara::test;

std::string presetText (const juce::String& name)
{
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"" + name + "\" preset_name=\"" + name
            + "\" state=\"" + juce::String::repeatedString ("0a ", 20000) + "\"/>\n")
        .toStdString();
}

/** Installs an archive once per iteration, emptying the pack folders before each. */
void installEach (benchmark::State& state, const juce::MemoryBlock& pack)
{
    const auto archive = juce::File::createTempFile (".zip");
    archive.replaceWithData (pack.getData(), pack.getSize());
    bool ok = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        userPresetsFolder->deleteRecursively();
        userDownloadsFolder->deleteRecursively();
        state.ResumeTiming();
        ok = LibraryManager::installPresetArchive (archive).wasOk();
    }
    state.counters["installed"] = ok ? 1 : 0;
    state.counters["archive_KB"] = (double) pack.getSize() / 1024.0;
    archive.deleteFile();
}

void properNameOfALongName (benchmark::State& state)
{
    const auto name = juce::String::repeatedString ("long_presetName ", (int) state.range (0) / 16);
    for (auto _ : state)
        benchmark::DoNotOptimize (toProperName (name));
    state.SetComplexityN (state.range (0));
}

void replyWithManyMembers (benchmark::State& state)
{
    juce::MemoryOutputStream text;
    text << "{";
    for (int i = 0; i < state.range (0); ++i)
        text << (i > 0 ? "," : "") << "\"k" << i << "\":" << i;
    text << "}";
    const auto reply = text.toString();
    for (auto _ : state)
    {
        juce::ValueTree tree ("response");
        benchmark::DoNotOptimize (JsonToJuceReader().ReadJsonSynchronous (reply, tree));
    }
    state.SetComplexityN (state.range (0));
}

void packOfOneFileUnderManySpellings (benchmark::State& state)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::string path = "Presets/Quintara Synth/x";
    for (int i = 0; i < state.range (0); ++i)
    {
        entries.push_back ({path + "/Alias.fx", presetText ("Alias")});
        path += i % 2 == 0 ? "/." : "/";
    }
    installEach (state, rawZip (entries));
    state.SetComplexityN (state.range (0));
}

/** One entry of zeros, deflated, that says it unpacks to 4 KB (or, with lying off, to what it does). */
juce::MemoryBlock bomb (size_t zeros, bool lying)
{
    return deflatedZeros ("Downloads/API/Media/1/bomb.wav", zeros, lying ? (juce::uint32) 4096 : (juce::uint32) zeros);
}

void packEntryInflatingPastWhatItSays (benchmark::State& state)
{
    installEach (state, bomb ((size_t) state.range (0) << 20, true));
    state.SetComplexityN (state.range (0));
}

void packEntryLargerThanAnySample (benchmark::State& state)
{
    installEach (state, bomb ((size_t) state.range (0) << 20, false));
    state.SetComplexityN (state.range (0));
}

BENCHMARK (properNameOfALongName)->RangeMultiplier (2)->Range (50000, 800000)->Complexity()->Unit (benchmark::kMillisecond);
BENCHMARK (replyWithManyMembers)->RangeMultiplier (2)->Range (25000, 400000)->Complexity()->Unit (benchmark::kMillisecond);
BENCHMARK (packOfOneFileUnderManySpellings)->RangeMultiplier (2)->Range (30, 480)->Complexity()->Unit (benchmark::kMillisecond);
BENCHMARK (packEntryInflatingPastWhatItSays)->RangeMultiplier (4)->Range (16, 256)->Complexity()->Unit (benchmark::kMillisecond);
BENCHMARK (packEntryLargerThanAnySample)->Arg (600)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const auto home = juce::File::createTempFile ("outside_input_home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
