#include "FuzzSupport.h"

#include "support/TestEnvironment.h"
#include "synth/QuintaraSynthAP.h"
#include "web/API_Adaptor.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#if defined(__GLIBC__)
 #include <malloc.h>
#endif
#include <fcntl.h>
#include <unistd.h>


namespace quintara::fuzz
{
namespace
{
/** A port this process keeps bound and never listens on: a connection to it is refused. */
juce::String refusedAddress()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return "http://127.0.0.1:9/";
    return "http://127.0.0.1:" + juce::String (ntohs (address.sin_port)) + "/";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
 #else
constexpr bool sanitized = false;
 #endif
#else
constexpr bool sanitized = false;
#endif

double wallMs()
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

/** CPU time of every thread of the process. */
double processCpuMs()
{
    timespec t{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** A line of /proc/self/status in megabytes ("VmRSS", "VmHWM"), or -1. */
double statusMb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    const auto prefix = std::string (field) + ":";
    for (std::string line; std::getline (status, line);)
        if (line.rfind (prefix, 0) == 0)
            return std::atof (line.c_str() + prefix.size()) / 1024.0;
    return -1.0;
}

/** Lowers the process's peak resident size to what it holds now, so that the next peak read is the
    case's own; false where the kernel does not let it. */
bool resetPeakResident()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

/** What the process holds once a case has ended and freed what it could (glibc keeps freed memory
    for reuse: that is handed back first, so that only what is still held counts), in megabytes. */
double heldMb()
{
#if defined(__GLIBC__)
    if (! sanitized)
        ::malloc_trim (0);
#endif
    return statusMb ("VmRSS");
}

/** What the process held after its first case: later cases must not add to it without limit. */
double firstHeldMb = -1.0;

/** CPU time of the calling thread. */
double threadCpuMs()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** One unit of the reference work, in the mix a case mostly does: a small file written, renamed, read
    back and removed, and a little arithmetic over its bytes. The CPU time it took this thread, in
    milliseconds. */
double referenceUnitCpuMs()
{
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("quintara-fuzz-reference-" + juce::String (::getpid()));
    folder.createDirectory();
    // Names of its own for each unit: two watchdogs may measure at once.
    static std::atomic<int> units{0};
    const auto unit = juce::String (++units);
    const auto one = folder.getChildFile ("one-" + unit).getFullPathName().toStdString(),
               two = folder.getChildFile ("two-" + unit).getFullPathName().toStdString();
    char block[4096];
    uint32_t sum = 0;
    const auto start = threadCpuMs();
    for (size_t k = 0; k < sizeof (block); ++k)
        block[k] = (char) (sum += (uint32_t) (k * 31));
    const int out = ::open (one.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0)
    {
        [[maybe_unused]] const auto wrote = ::write (out, block, sizeof (block));
        ::close (out);
    }
    ::rename (one.c_str(), two.c_str());
    const int in = ::open (two.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0)
    {
        [[maybe_unused]] const auto read = ::read (in, block, sizeof (block));
        ::close (in);
    }
    ::unlink (two.c_str());
    for (int round = 0; round < 16; ++round)
        for (const char byte : block)
            sum = sum * 33u + (uint8_t) byte;
    static std::atomic<uint32_t> sink;
    sink = sum;
    return threadCpuMs() - start;
}

/** The least CPU time a unit of the reference work took in this run. */
std::atomic<double> quickestUnitMs{0.0};

/** The CPU time of units of the reference work now, over the least seen in this run (at least 1): what
    other work on the machine adds to the CPU time of the same work (a core's other hyperthread busy,
    caches shared). */
double cpuStretchNow()
{
    double sum = 0.0, quickest = quickestUnitMs.load();
    constexpr int units = 8;
    for (int i = 0; i < units; ++i)
    {
        const auto took = referenceUnitCpuMs();
        sum += took;
        quickest = quickest <= 0.0 ? took : juce::jmin (quickest, took);
    }
    quickestUnitMs = quickest;
    return juce::jlimit (1.0, 4.0, sum / units / juce::jmax (quickest, 0.0001));
}

/** A case's wall time may run this many times its CPU time before it is charged for more than its CPU
    time: however busy the machine, a case gets a share of a core larger than this much, and a case
    that waits on something that never comes (a hang) is still found. */
constexpr double wallPerCpu = 20.0;
} // namespace

/** Whether a case that has taken wallMs and cpuMs (all the process's threads) is past boundMs, a bound
    for the machine unloaded. A case is charged its CPU time, which other work on the machine mostly
    leaves as it is (and as much as it stretches the CPU time of a reference work measured now
    besides), or a twentieth of its wall time where that is more. A wall-clock bound alone would make
    every busy machine a finding. */
bool pastTimeBound (double wallMs, double cpuMs, double boundMs)
{
    const auto charged = juce::jmax (cpuMs, wallMs / wallPerCpu);
    return charged > boundMs && charged > boundMs * cpuStretchNow();
}

namespace
{
/** Times the reference work while the process starts, before any case. */
void measureReference()
{
    for (int i = 0; i < 4; ++i)
        cpuStretchNow();
}

/** The running case's start in wall and CPU milliseconds, less the time its checks took (wall 0: no
    case, or its checks running), and its time bound: for the watchdog. */
std::atomic<double> caseStartMs{0.0}, caseCpuStartMs{0.0}, caseBoundMs{0.0};

void startWatchdog()
{
    static const bool started = [] {
        std::thread ([] {
            for (;;)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                const auto start = caseStartMs.load(), cpuStart = caseCpuStartMs.load();
                if (start > 0.0 && pastTimeBound (wallMs() - start, processCpuMs() - cpuStart, caseBoundMs.load())
                    && caseStartMs.load() == start)
                    finding ("a case ran past its time bound (a hang, or a cost out of proportion to its size)");
            }
        }).detach();
        return true;
    }();
    (void) started;
}
} // namespace

CaseBudget::CaseBudget (size_t inputSize, Budget budget)
    : megabytes ((double) inputSize / 1048576.0)
{
    const double timeScale = sanitized ? 6.0 : 1.0;
    timeBoundMs = timeScale * (budget.msFloor + budget.msPerMegabyte * megabytes);
    // The address sanitizer puts a red zone around every block and keeps freed blocks (256 MB by default).
    memoryBoundMb = sanitized ? 3.0 * (budget.mbFloor + budget.mbPerMegabyte * megabytes) + 256.0
                              : budget.mbFloor + budget.mbPerMegabyte * megabytes;
    heldGrowthBoundMb = sanitized ? 3.0 * budget.mbFloor + 256.0 : budget.mbFloor;
    startWatchdog();
    residentStartMb = resetPeakResident() ? statusMb ("VmRSS") : statusMb ("VmHWM");
    cpuStartMs = processCpuMs();
    wallStartMs = wallMs();
    caseBoundMs = timeBoundMs;
    caseCpuStartMs = cpuStartMs;
    caseStartMs = wallStartMs;
}

CaseBudget::Pause::Pause (CaseBudget& budgetToPause)
    : budget (budgetToPause), wallAtStart (wallMs()), cpuAtStart (processCpuMs())
{
    caseStartMs = 0.0;
}

CaseBudget::Pause::~Pause()
{
    budget.wallStartMs += wallMs() - wallAtStart;
    budget.cpuStartMs += processCpuMs() - cpuAtStart;
    caseCpuStartMs = budget.cpuStartMs;
    caseStartMs = budget.wallStartMs;
}

CaseBudget::~CaseBudget()
{
    caseStartMs = 0.0;
    const auto wall = wallMs() - wallStartMs;
    const auto cpu = processCpuMs() - cpuStartMs;
    const auto grown = statusMb ("VmHWM") - residentStartMb;
    char what[256];
    if (pastTimeBound (wall, cpu, timeBoundMs))
    {
        std::snprintf (what, sizeof (what), "a case of %.3f MB took %.0f ms (%.0f ms of CPU); its bound is %.0f ms of CPU",
                       megabytes, wall, cpu, timeBoundMs);
        finding (what);
    }
    if (residentStartMb >= 0.0 && grown > memoryBoundMb)
    {
        std::snprintf (what, sizeof (what), "a case of %.3f MB took %.0f MB of memory at its peak; its bound is %.0f MB",
                       megabytes, grown, memoryBoundMb);
        finding (what);
    }

    // Across cases: what each leaves held (a record that gains every new attribute of every file
    // loaded, a cache without a bound) must stay within the floor of one case's memory of what the
    // first left, however many cases ran; each case alone may look ordinary.
    const auto held = heldMb();
    if (firstHeldMb < 0.0)
        firstHeldMb = held;
    else if (held >= 0.0 && held - firstHeldMb > heldGrowthBoundMb)
    {
        std::snprintf (what, sizeof (what), "the memory held after the cases grew by %.0f MB since the first; its bound is %.0f MB",
                       held - firstHeldMb, heldGrowthBoundMb);
        finding (what);
    }
}

void initialise()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    quintara::test::installTemporaryHome();
    quintara::test::installXErrorHandler();
    measureReference();
    // Kept for the whole process: the targets' objects live until exit.
    new juce::ScopedJuceInitialiser_GUI();
    API_Adaptor::setServiceAddress (refusedAddress());
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump (1);
    }
    return true;
}

void finding (const char* what)
{
    std::fprintf (stderr, "\n==fuzz== finding: %s\n", what);
    std::fflush (stderr);
    std::abort();
}

QuintaraSynthAP& synthesizer (int blockSize)
{
    initialise();
    static QuintaraSynthAP* synth = [blockSize] {
        auto* made = dynamic_cast<QuintaraSynthAP*> (createPluginFilter());
        if (made == nullptr)
            finding ("the plug-in entry made no synthesizer");
        pumpUntil ([made] { return ! made->getLoadSaveThread()->isThreadRunning(); }, 20000);
        made->loadsDefaultPreset = false;
        made->prepareToPlay (48000.0, blockSize);
        return made;
    }();
    return *synth;
}

juce::String userPresetText (const juce::String& name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"" + name + "\" preset_name=\"" + name
           + "\" product_name=\"Quintara Synth\" product_version=\"9.09\" pack=\"User\" state=\"\">\n  <asset/>\n</Preset>\n";
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace quintara::fuzz

extern "C" bool quintaraFuzzPastTimeBound (double wallMs, double cpuMs, double boundMs)
{
    return quintara::fuzz::pastTimeBound (wallMs, cpuMs, boundMs);
}
