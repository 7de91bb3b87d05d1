// What a synthesizer instance costs to have: the time to make and prepare the first instance of the process,
// resident memory of the process once one instance is made and prepared at 96 kHz / 1024, what that first
// instance added and what a second one adds (in all, and the
// process's own data alone, without code pages), and the time to make and prepare further
// instances while one exists (their wave tables are shared, so they render none).

#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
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

/** Resident memory that is the process's own data (heap and stacks), without the pages of the program's code and
    read-only data, which every instance shares and the system can drop and read back at will. */
double anonymousResidentMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("RssAnon:", 0) == 0)
            return std::stod (line.substr (8)) / 1024.0;
    return 0.0;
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
        const double before = residentMegabytes(), anonymousBefore = anonymousResidentMegabytes();
        const auto start = std::chrono::steady_clock::now();
        auto synth = makePrepared();
        // The first instance of a process, made and prepared: what the process sets up once is in it.
        state.counters["first_create_prepare_ms"] =
            1000.0 * std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        waitUntilSettled (*synth);
        const double after = residentMegabytes(), anonymousAfter = anonymousResidentMegabytes();
        state.counters["resident_MB"] = after;
        // What the first instance adds includes what the process sets up once: code paged in, the typefaces, the
        // shared wave tables.
        state.counters["instance_MB"] = after - before;
        state.counters["instance_data_MB"] = anonymousAfter - anonymousBefore;

        // A further instance, next to the first: what each instance of a session costs.
        const double secondBefore = residentMegabytes(), secondAnonymousBefore = anonymousResidentMegabytes();
        auto second = makePrepared();
        waitUntilSettled (*second);
        state.counters["next_instance_MB"] = residentMegabytes() - secondBefore;
        state.counters["next_instance_data_MB"] = anonymousResidentMegabytes() - secondAnonymousBefore;
    }
}

void laterInstanceCreation (benchmark::State& state)
{
    auto first = makePrepared();
    waitUntilSettled (*first);
    double seconds = 0.0, settledSeconds = 0.0;
    const int rendersBefore = WaveGenerator::getNumRenderRequests();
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
    state.counters["renders_per_instance"] = (double) (WaveGenerator::getNumRenderRequests() - rendersBefore) / (double) state.iterations();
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
