// What a synthesizer instance costs to have: resident memory of the process once one instance is made and
// prepared at 96 kHz / 1024 (and what that instance added), and the time to make and prepare further
// instances while one exists (their wave tables are shared, so they render none).

#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace
{
double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/** Made as a host makes it, prepared, and with its tables in place (the state it plays from). */
std::unique_ptr<QuintaraSynthAP> makePrepared()
{
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    synth->loadsDefaultPreset = false;
    synth->prepareToPlay (96000.0, 1024);
    return synth;
}

void waitUntilSettled (QuintaraSynthAP& synth)
{
    while (synth.getLoadSaveThread()->isThreadRunning() || ! synth.areVoiceTablesCurrent())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

void firstInstanceMemory (benchmark::State& state)
{
    for (auto _ : state)
    {
        const double before = residentMegabytes();
        auto synth = makePrepared();
        waitUntilSettled (*synth);
        const double after = residentMegabytes();
        state.counters["resident_MB"] = after;
        state.counters["instance_MB"] = after - before;
    }
}

void laterInstanceCreation (benchmark::State& state)
{
    auto first = makePrepared();
    waitUntilSettled (*first);
    double seconds = 0.0, settledSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto synth = makePrepared();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        waitUntilSettled (*synth);
        settledSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        synth.reset();
        state.ResumeTiming();
    }
    state.counters["create_prepare_ms"] = 1000.0 * seconds / (double) state.iterations();
    state.counters["until_tables_ms"] = 1000.0 * settledSeconds / (double) state.iterations();
    state.counters["table_sets"] = WaveGenerator::getNumLiveTableSets();
}
} // namespace

// One iteration: the first instance of a process is only made once.
BENCHMARK (firstInstanceMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (laterInstanceCreation)->Iterations (5)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
