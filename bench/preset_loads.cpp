// The synthesizer loading one preset of the user's again and again (100 and 400 times), its file rewritten before each load with
// 4,000 attributes never seen before (a file another program wrote, or a crafted one): the time of the first
// loads and of the last, the memory the process holds after each, and the size of the preset's record. Every
// figure should stay flat however many loads went before. Needs a display (xvfb-run). Runs with a private
// temporary HOME; nothing reaches the network.
#include "OfflineRun.h"

#include <benchmark/benchmark.h>

#include "content/PresetFiles.h"
#include "synth/QuintaraSynthAP.h"

#include <fstream>
#include <string>
#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
constexpr int newAttributesPerLoad = 4000;

/** What the process holds, in megabytes, once freed memory went back to the system. */
double heldMb()
{
#if defined(__GLIBC__)
    ::malloc_trim (0);
#endif
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1024.0;
    return -1.0;
}

bool waitForLoad (QuintaraSynthAP& synth)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (synth.isLoading() || synth.getLoadSaveThread()->isThreadRunning())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

void repeatedLoadsOfEverNewAttributes (benchmark::State& state)
{
    const auto loads = (int) state.range (0);
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    if (synth == nullptr || ! waitForLoad (*synth))
    {
        state.SkipWithError ("no synthesizer");
        return;
    }
    synth->loadsDefaultPreset = false;
    synth->prepareToPlay (48000.0, 256);

    juce::MemoryBlock saved;
    synth->getStateInformation (saved);
    const auto file = PresetFiles::userProcessorFolder (synth->getName()).getChildFile ("User/Roomy.fx");
    file.getParentDirectory().createDirectory();

    double firstMs = 0, lastMs = 0, heldAfterFirst = 0, heldAfterLast = 0, heldAfterCollection = 0;
    int recordSize = 0;
    for (auto _ : state)
    {
        for (int load = 0; load < loads; ++load)
        {
            state.PauseTiming();
            juce::XmlElement preset ("Preset");
            preset.setAttribute ("name", "Roomy");
            preset.setAttribute ("preset_name", "Roomy");
            preset.setAttribute ("product_name", "Quintara Synth");
            preset.setAttribute ("product_version", "9.09");
            preset.setAttribute ("pack", "User");
            preset.setAttribute ("state", PresetFiles::encodeState (saved));
            for (int a = 0; a < newAttributesPerLoad; ++a)
                preset.setAttribute ("extra_" + juce::String (load) + "_" + juce::String (a), "value " + juce::String (a));
            file.replaceWithText (preset.toString());
            state.ResumeTiming();

            const auto start = juce::Time::getMillisecondCounterHiRes();
            synth->loadPreset ("Roomy", true);
            if (! waitForLoad (*synth))
            {
                state.SkipWithError ("a load did not finish");
                return;
            }
            const auto ms = juce::Time::getMillisecondCounterHiRes() - start;

            state.PauseTiming();
            if (load < 10)
                firstMs += ms / 10.0;
            else if (load >= loads - 10)
                lastMs += ms / 10.0;
            if (load == 0)
                heldAfterFirst = heldMb();
            state.ResumeTiming();
        }
        state.PauseTiming();
        heldAfterLast = heldMb();
        // Every attribute name read becomes an identifier in JUCE's shared pool of strings, which lets go
        // of those no longer used at most every 30 seconds: what is held once it has.
        juce::StringPool::getGlobalPool().garbageCollect();
        heldAfterCollection = heldMb();
        recordSize = synth->getMetaForPreset ("Roomy").getNumProperties();
        state.ResumeTiming();
    }
    state.counters["first_10_loads_ms_each"] = firstMs;
    state.counters["last_10_loads_ms_each"] = lastMs;
    state.counters["held_MB_after_load_1"] = heldAfterFirst;
    state.counters["held_MB_after_last"] = heldAfterLast;
    state.counters["held_MB_after_last_names_collected"] = heldAfterCollection;
    state.counters["record_properties"] = recordSize;
    synth->releaseResources();
    synth.reset();
}

BENCHMARK (repeatedLoadsOfEverNewAttributes)->Arg (100)->Arg (400)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksOffline (argc, argv, "preset_loads_home");
}
