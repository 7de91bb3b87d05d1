// What a synthesizer instance costs to have, made through the plug-in's entry as a host makes it and prepared at
// 96 kHz / 1024:
// - the first instance of the process: the time to create, prepare and (once a second has come and gone) destroy it,
//   which includes what the process sets up once and tears down with the last instance; resident memory of the
//   process with it, what it added and what a second one adds (in all, and the process's own data alone, without
//   code pages);
// - later instances, made while one exists: the time to create, prepare and destroy each (their wave tables are
//   shared, so they render none);
// - the same through the built VST3 as JUCE's VST3 host loads it (when the build made one): the module's load and
//   scan, the first instance of the module and later ones next to it (made once the first one's tables are in
//   place: argument 1500, the milliseconds waited; or straight after it: 0), and the page faults each of four
//   instances held side by side takes, and the process's CPU while they are held and the host does nothing, with no
//   editor open ("idle_cpu_percent", of one core): what the plug-in's own message thread costs until a host hands
//   an editor its run loop.

#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <time.h>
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

void waitUntilSettled (QuintaraSynthAP& synth)
{
    while (synth.getLoadSaveThread()->isThreadRunning() || ! synth.areVoiceTablesCurrent())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** Made as a host makes it, through the plug-in's entry. */
std::unique_ptr<QuintaraSynthAP> make()
{
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    synth->loadsDefaultPreset = false;
    return synth;
}

/** Made and prepared at 96 kHz / 1024 (the state it plays from once its tables are in place). */
std::unique_ptr<QuintaraSynthAP> makePrepared()
{
    auto synth = make();
    synth->prepareToPlay (96000.0, 1024);
    return synth;
}

using Clock = std::chrono::steady_clock;

/** The page faults the process has taken that needed no reading from disk (a page touched for the first time). */
long minorFaults()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double cpuMilliseconds (clockid_t clock)
{
    timespec t{};
    clock_gettime (clock, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** CPU time this thread has used, in milliseconds: the work itself, whatever else the machine runs meanwhile. */
double threadCpuMilliseconds() { return cpuMilliseconds (CLOCK_THREAD_CPUTIME_ID); }

/** CPU time the whole process has used, in milliseconds. */
double processCpuMilliseconds() { return cpuMilliseconds (CLOCK_PROCESS_CPUTIME_ID); }

double millisecondsSince (Clock::time_point start)
{
    return 1000.0 * std::chrono::duration<double> (Clock::now() - start).count();
}

/** The times of one instance's life, each step timed on its own. */
struct Lifetime
{
    double create = 0.0, prepare = 0.0, destroy = 0.0;
};

/** Creates, prepares and destroys an instance, timing each step (the tables it asks for are in place before it goes,
    as in a session, so that its destruction does not wait for a render). */
Lifetime timeOneInstance()
{
    Lifetime times;
    auto start = Clock::now();
    auto synth = make();
    times.create = millisecondsSince (start);
    start = Clock::now();
    synth->prepareToPlay (96000.0, 1024);
    times.prepare = millisecondsSince (start);
    waitUntilSettled (*synth);
    start = Clock::now();
    synth.reset();
    times.destroy = millisecondsSince (start);
    return times;
}

void firstInstanceMemory (benchmark::State& state)
{
    for (auto _ : state)
    {
        const double before = residentMegabytes(), anonymousBefore = anonymousResidentMegabytes();
        // The first instance of a process: what the process sets up once is in its figures.
        auto start = Clock::now();
        auto synth = make();
        state.counters["first_create_ms"] = millisecondsSince (start);
        start = Clock::now();
        synth->prepareToPlay (96000.0, 1024);
        state.counters["first_prepare_ms"] = millisecondsSince (start);
        state.counters["first_create_prepare_ms"] = state.counters["first_create_ms"] + state.counters["first_prepare_ms"];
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
        second.reset();

        // The last instance of the process takes what the process shares with it.
        start = Clock::now();
        synth.reset();
        state.counters["last_destroy_ms"] = millisecondsSince (start);
    }
}

void laterInstanceCreation (benchmark::State& state)
{
    auto first = makePrepared();
    waitUntilSettled (*first);
    Lifetime total;
    const int rendersBefore = WaveGenerator::getNumRenderRequests();
    for (auto _ : state)
    {
        const auto times = timeOneInstance();
        total.create += times.create;
        total.prepare += times.prepare;
        total.destroy += times.destroy;
    }
    const auto n = (double) state.iterations();
    state.counters["create_ms"] = total.create / n;
    state.counters["prepare_ms"] = total.prepare / n;
    state.counters["create_prepare_ms"] = (total.create + total.prepare) / n;
    state.counters["destroy_ms"] = total.destroy / n;
    state.counters["table_sets"] = WaveGenerator::getNumLiveTableSets();
    state.counters["renders_per_instance"] = (double) (WaveGenerator::getNumRenderRequests() - rendersBefore) / n;
}

#ifdef QUINTARA_SYNTH_VST3_PATH
/** The built plug-in as a host sees it: created through its VST3 factory, then prepared at 96 kHz / 1024. */
void builtVst3Instances (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        // QUINTARA_BENCH_VST3 names another build of the plug-in to compare with.
        const auto* other = std::getenv ("QUINTARA_BENCH_VST3");
        const juce::File bundle (other != nullptr ? juce::String (other) : juce::String (QUINTARA_SYNTH_VST3_PATH));
        auto start = Clock::now();
        format.findAllTypesForFile (found, bundle.getFullPathName());
        state.counters["scan_ms"] = millisecondsSince (start);
        if (found.isEmpty())
        {
            state.SkipWithError ("the built VST3 was not found");
            return;
        }

        double cpu = 0.0;
        const auto createAndPrepare = [&] (Lifetime& times)
        {
            juce::String error;
            const auto cpuStart = threadCpuMilliseconds();
            auto begin = Clock::now();
            auto instance = format.createInstanceFromDescription (*found.getFirst(), 96000.0, 1024, error);
            times.create = millisecondsSince (begin);
            begin = Clock::now();
            if (instance != nullptr)
                instance->prepareToPlay (96000.0, 1024);
            times.prepare = millisecondsSince (begin);
            cpu = threadCpuMilliseconds() - cpuStart;
            return instance;
        };

        const double residentBefore = residentMegabytes();
        Lifetime first;
        auto firstInstance = createAndPrepare (first);
        if (firstInstance == nullptr)
        {
            state.SkipWithError ("the built VST3 made no instance");
            return;
        }
        state.counters["first_create_ms"] = first.create;
        state.counters["first_prepare_ms"] = first.prepare;
        state.counters["first_create_prepare_ms"] = first.create + first.prepare;
        state.counters["first_cpu_ms"] = cpu;
        // Its wave tables are rendered in the background: later instances share them once they are there.
        // With no wait (argument 0), the later ones come straight after it, as a host opening a project
        // makes its tracks' instances.
        if (state.range (0) > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) state.range (0));
        state.counters["first_MB"] = residentMegabytes() - residentBefore;

        constexpr int laterInstances = 10;
        Lifetime total;
        double totalCpu = 0.0;
        for (int i = 0; i < laterInstances; ++i)
        {
            Lifetime times;
            auto instance = createAndPrepare (times);
            totalCpu += cpu;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            const auto begin = Clock::now();
            instance.reset();
            total.create += times.create;
            total.prepare += times.prepare;
            total.destroy += millisecondsSince (begin);
        }
        state.counters["create_ms"] = total.create / laterInstances;
        state.counters["prepare_ms"] = total.prepare / laterInstances;
        state.counters["create_prepare_ms"] = (total.create + total.prepare) / laterInstances;
        state.counters["cpu_ms"] = totalCpu / laterInstances;
        state.counters["destroy_ms"] = total.destroy / laterInstances;

        // What each further instance of a session adds to the process, held side by side as a session holds them.
        constexpr int heldInstances = 4;
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> held;
        const double heldBefore = residentMegabytes();
        double heldTime = 0.0;
        const auto faultsBefore = minorFaults();
        for (int i = 0; i < heldInstances; ++i)
        {
            Lifetime times;
            held.push_back (createAndPrepare (times));
            heldTime += times.create + times.prepare;
        }
        state.counters["held_create_prepare_ms"] = heldTime / heldInstances;
        // Each page an instance touches first costs a fault, which is most of a held instance's time here.
        state.counters["held_page_faults"] = (double) (minorFaults() - faultsBefore) / heldInstances;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        state.counters["instance_MB"] = (residentMegabytes() - heldBefore) / heldInstances;
        // The host's thread sleeps: what runs meanwhile is the plug-in's (its message thread, its timers).
        const auto idleStart = Clock::now();
        const double idleCpuBefore = processCpuMilliseconds();
        std::this_thread::sleep_for (std::chrono::seconds (2));
        state.counters["idle_cpu_percent"] = 100.0 * (processCpuMilliseconds() - idleCpuBefore) / millisecondsSince (idleStart);
        held.clear();
        firstInstance.reset();
    }
}
#endif
} // namespace

// One iteration: the first instance of a process is only made once.
BENCHMARK (firstInstanceMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (laterInstanceCreation)->Iterations (10)->Unit (benchmark::kMillisecond);
#ifdef QUINTARA_SYNTH_VST3_PATH
BENCHMARK (builtVst3Instances)->Arg (1500)->Arg (0)->Iterations (1)->Unit (benchmark::kMillisecond);
#endif

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
