// A small mutation fuzzer for compilers without libFuzzer, driving the same entry point
// (LLVMFuzzerTestOneInput) over the same seed corpus and taking libFuzzer's options:
//
//   fuzz_state -runs=100000 -seed=7 -timeout=5 -max_len=1048576 tests/fuzz_corpus/state
//
// Every seed runs first, unchanged; then `runs` cases, each a seed changed by one to four of: bit
// flips, bytes set to extreme values, numbers written as extreme text or binary, a cut, a deleted
// or a duplicated span (elements repeated), a span repeated hundreds of times (deep nesting), and
// a splice with another seed. The same seed gives the same cases.
//
// A case that crashes (a signal, a sanitizer's abort) or runs longer than -timeout seconds (charged
// as the target's support charges a case: its CPU time, or a twentieth of its wall time) stops
// the run with exit status 1; its input is written to "crash-<n>" (or "timeout-<n>") in
// -artifact_prefix (default: the working folder) and its number and size are printed, so that it
// can be run again alone: fuzz_state crash-12. Each target holds its cases to a time and memory
// budget of its own (quintara::fuzz::CaseBudget). With -ms_per_mb=M, a case that takes more than
// -ms_floor (default 200) plus M milliseconds per megabyte of its input, in wall time or in CPU time
// of all the process's threads, ends the run the same way ("slow-<n>"). The slowest case (in wall
// time or CPU time, whichever is more) is reported at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv) __attribute__ ((weak));
// Whether a case is past a time bound, charged as the targets' own support charges it (quintara::fuzz::pastTimeBound:
// its CPU time, or a twentieth of its wall time where that is more), so that other work on the machine never ends a
// run; where a target lacks it, the case's wall time.
extern "C" bool quintaraFuzzPastTimeBound (double wallMs, double cpuMs, double boundMs) __attribute__ ((weak));

namespace
{
using Bytes = std::vector<uint8_t>;

// What the signal handler and the watchdog write out: set before each case, read only by them.
std::atomic<const Bytes*> currentInput{nullptr};
std::atomic<long> currentCase{-1};
std::atomic<int64_t> caseStartedMs{0};
std::atomic<double> caseCpuStartedMs{0.0};
std::string artifactPrefix;
char crashPath[4096];
char timeoutPath[4096];

/** CPU time of every thread of the process: work a case hands to another thread counts too. */
double processCpuMs()
{
    timespec t{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

/** Writes the current input to path with plain system calls (safe in a signal handler). */
void writeCurrentInput (const char* path)
{
    const auto* input = currentInput.load();
    if (input == nullptr)
        return;
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < input->size())
    {
        const auto n = ::write (fd, input->data() + done, input->size() - done);
        if (n <= 0)
            break;
        done += (size_t) n;
    }
    ::close (fd);
}

void say (const char* text) { [[maybe_unused]] auto n = ::write (2, text, std::strlen (text)); }

void onCrash (int signal)
{
    writeCurrentInput (crashPath);
    say ("\n==fuzz== case crashed (signal ");
    char number[16];
    std::snprintf (number, sizeof (number), "%d", signal);
    say (number);
    say ("); input written to ");
    say (crashPath);
    say ("\n");
    ::_exit (1);
}

void setArtifactPaths (long caseNumber)
{
    std::snprintf (crashPath, sizeof (crashPath), "%scrash-%ld", artifactPrefix.c_str(), caseNumber);
    std::snprintf (timeoutPath, sizeof (timeoutPath), "%stimeout-%ld", artifactPrefix.c_str(), caseNumber);
}

Bytes readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return Bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

//==================================================================================================
class Mutator
{
public:
    Mutator (uint32_t seed, size_t maxLength)
        : random (seed)
        , maxLen (maxLength)
    {
    }

    Bytes mutate (const std::vector<Bytes>& seeds)
    {
        auto data = seeds[below (seeds.size())];
        const auto steps = 1 + below (4);
        for (size_t i = 0; i < steps; ++i)
            step (data, seeds);
        if (data.size() > maxLen)
            data.resize (maxLen);
        return data;
    }

private:
    size_t below (size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t> (0, n - 1) (random); }

    /** A span of data: short ones mostly, sometimes up to a quarter. */
    std::pair<size_t, size_t> span (const Bytes& data)
    {
        const auto start = below (data.size());
        const auto longest = std::max<size_t> (1, below (4) == 0 ? data.size() / 4 : 16);
        return {start, std::min (data.size() - start, 1 + below (longest))};
    }

    void insert (Bytes& data, size_t at, const Bytes& what)
    {
        if (data.size() + what.size() <= maxLen)
            data.insert (data.begin() + (std::ptrdiff_t) at, what.begin(), what.end());
    }

    void step (Bytes& data, const std::vector<Bytes>& seeds)
    {
        static const char* const extremeTexts[] = { "2147483647", "-2147483648", "4294967295", "9223372036854775807",
                                                    "-1", "0", "1e308", "-1e308", "1e-320", "nan", "inf", "-inf",
                                                    "99999999999999999999999", "0x7fffffff", "" };
        static const uint32_t extremeWords[] = { 0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff,
                                                 0x80000000, 0xffffffff, 0x21324356 };

        if (data.empty())
        {
            data.push_back ((uint8_t) below (256));
            return;
        }

        switch (below (12))
        {
            case 0: // bit flips
                for (size_t n = 1 + below (8); n-- > 0;)
                    data[below (data.size())] ^= (uint8_t) (1u << below (8));
                break;
            case 1: // bytes set to interesting values
                for (size_t n = 1 + below (4); n-- > 0;)
                {
                    static const uint8_t values[] = { 0, 1, 0x7f, 0x80, 0xff, '<', '>', '/', '"', '[', '{', '&', '-', '\\' };
                    data[below (data.size())] = values[below (sizeof (values))];
                }
                break;
            case 2: // a cut
                data.resize (below (data.size()));
                break;
            case 3: // a span deleted
            {
                const auto [at, length] = span (data);
                data.erase (data.begin() + (std::ptrdiff_t) at, data.begin() + (std::ptrdiff_t) (at + length));
                break;
            }
            case 4: // a span duplicated in place (elements repeated)
            {
                const auto [at, length] = span (data);
                const Bytes copy (data.begin() + (std::ptrdiff_t) at, data.begin() + (std::ptrdiff_t) (at + length));
                insert (data, at, copy);
                break;
            }
            case 5: // a short span repeated many times (nesting, long lists)
            {
                const auto at = below (data.size());
                const auto length = std::min (data.size() - at, 1 + below (12));
                const Bytes unit (data.begin() + (std::ptrdiff_t) at, data.begin() + (std::ptrdiff_t) (at + length));
                const auto times = below (2) == 0 ? 100 + below (400) : 1000 + below (60000);
                Bytes repeated;
                repeated.reserve (unit.size() * times);
                for (size_t i = 0; i < times && repeated.size() + unit.size() <= maxLen; ++i)
                    repeated.insert (repeated.end(), unit.begin(), unit.end());
                insert (data, at, repeated);
                break;
            }
            case 6: // an extreme number as text, over a number or anywhere
            {
                const std::string text = extremeTexts[below (std::size (extremeTexts))];
                auto at = below (data.size());
                auto end = at;
                while (end < data.size() && (std::isdigit (data[end]) || data[end] == '.' || data[end] == '-'))
                    ++end;
                data.erase (data.begin() + (std::ptrdiff_t) at, data.begin() + (std::ptrdiff_t) end);
                insert (data, at, Bytes (text.begin(), text.end()));
                break;
            }
            case 7: // an extreme 32-bit number in binary (counts, sizes, chunk lengths)
            {
                const auto word = extremeWords[below (std::size (extremeWords))];
                const auto at = below (data.size());
                for (size_t i = 0; i < 4 && at + i < data.size(); ++i)
                    data[at + i] = (uint8_t) (word >> (8 * i));
                break;
            }
            case 8: // a compressed count of a value tree made huge or negative
            {
                const auto at = below (data.size());
                static const uint8_t counts[][5] = { { 4, 0xff, 0xff, 0xff, 0x7f }, { 0x81, 1, 0, 0, 0 }, { 5, 0, 0, 0, 0 },
                                                     { 2, 0xff, 0xff, 0, 0 } };
                const auto& count = counts[below (std::size (counts))];
                for (size_t i = 0; i < 5 && at + i < data.size(); ++i)
                    data[at + i] = count[i];
                break;
            }
            case 9: // spliced with another seed
            {
                const auto& other = seeds[below (seeds.size())];
                if (other.empty())
                    break;
                const auto cut = below (data.size());
                const auto from = below (other.size());
                data.resize (cut);
                data.insert (data.end(), other.begin() + (std::ptrdiff_t) from, other.end());
                break;
            }
            case 10: // a span copied elsewhere
            {
                const auto [at, length] = span (data);
                const Bytes copy (data.begin() + (std::ptrdiff_t) at, data.begin() + (std::ptrdiff_t) (at + length));
                insert (data, below (data.size()), copy);
                break;
            }
            default: // random bytes
                for (size_t n = 1 + below (8); n-- > 0;)
                    data[below (data.size())] = (uint8_t) below (256);
                break;
        }
    }

    std::mt19937 random;
    size_t maxLen;
};

struct Options
{
    long runs = 1000;
    uint32_t seed = 1;
    double timeoutSeconds = 10.0;
    size_t maxLen = 1 << 20;
    double msPerMegabyte = 0.0;
    double msFloor = 200.0;
    std::vector<std::string> inputs;
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto valueOf = [&] (const char* name) -> const char* {
            const auto prefix = std::string ("-") + name + "=";
            return arg.rfind (prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        const char* v = nullptr;
        if ((v = valueOf ("runs")) != nullptr)
            o.runs = std::atol (v);
        else if ((v = valueOf ("seed")) != nullptr)
            o.seed = (uint32_t) std::strtoul (v, nullptr, 10);
        else if ((v = valueOf ("timeout")) != nullptr)
            o.timeoutSeconds = std::atof (v);
        else if ((v = valueOf ("max_len")) != nullptr)
            o.maxLen = (size_t) std::atol (v);
        else if ((v = valueOf ("ms_per_mb")) != nullptr)
            o.msPerMegabyte = std::atof (v);
        else if ((v = valueOf ("ms_floor")) != nullptr)
            o.msFloor = std::atof (v);
        else if ((v = valueOf ("artifact_prefix")) != nullptr)
            artifactPrefix = v;
        else if (! arg.empty() && arg[0] == '-')
            std::fprintf (stderr, "==fuzz== ignoring option %s\n", arg.c_str());
        else
            o.inputs.push_back (arg);
    }
    return o;
}
} // namespace

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    const auto options = parse (argc, argv);

    std::vector<Bytes> seeds;
    std::vector<std::string> seedNames;
    for (const auto& input : options.inputs)
    {
        if (std::filesystem::is_directory (input))
        {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator (input))
                if (entry.is_regular_file())
                    files.push_back (entry.path());
            std::sort (files.begin(), files.end()); // the same order everywhere, for the same cases
            for (const auto& f : files)
            {
                seeds.push_back (readFile (f));
                seedNames.push_back (f.string());
            }
        }
        else if (std::filesystem::is_regular_file (input))
        {
            seeds.push_back (readFile (input));
            seedNames.push_back (input);
        }
    }
    if (seeds.empty())
        seeds.emplace_back();

    for (int s : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
        std::signal (s, onCrash);

    // The watchdog: a case over the time limit writes its input and ends the run.
    std::thread ([timeoutMs = (int64_t) (options.timeoutSeconds * 1000.0)] {
        for (;;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            const auto started = caseStartedMs.load();
            if (started == 0)
                continue;
            const auto wall = nowMs() - started;
            if (quintaraFuzzPastTimeBound != nullptr ? quintaraFuzzPastTimeBound ((double) wall, processCpuMs() - caseCpuStartedMs.load(), (double) timeoutMs)
                                                     : wall > timeoutMs)
            {
                writeCurrentInput (timeoutPath);
                std::fprintf (stderr, "\n==fuzz== case %ld ran over %lld ms; input written to %s\n", currentCase.load(),
                              (long long) timeoutMs, timeoutPath);
                ::_exit (1);
            }
        }
    }).detach();

    int64_t slowestMs = -1;
    size_t slowestSize = 0;
    long slowestCase = -1;
    const auto runStarted = nowMs();

    auto runCase = [&] (long number, const Bytes& input) {
        setArtifactPaths (number);
        currentCase = number;
        currentInput = &input;
        const auto started = nowMs();
        const auto cpuStarted = processCpuMs();
        caseCpuStartedMs = cpuStarted;
        caseStartedMs = started;
        LLVMFuzzerTestOneInput (input.data(), input.size());
        caseStartedMs = 0;
        currentInput = nullptr;
        const auto took = std::max (nowMs() - started, (int64_t) (processCpuMs() - cpuStarted));
        if (options.msPerMegabyte > 0.0 && (double) took > options.msFloor + options.msPerMegabyte * (double) input.size() / 1048576.0)
        {
            char path[4096];
            std::snprintf (path, sizeof (path), "%sslow-%ld", artifactPrefix.c_str(), number);
            currentInput = &input;
            writeCurrentInput (path);
            std::fprintf (stderr, "\n==fuzz== case %ld took %lld ms for %zu bytes; input written to %s\n", number,
                          (long long) took, input.size(), path);
            std::exit (1);
        }
        if (took > slowestMs)
        {
            slowestMs = took;
            slowestSize = input.size();
            slowestCase = number;
        }
    };

    // Seeds (or inputs given one by one, to run a saved case again) first, unchanged.
    for (size_t i = 0; i < seeds.size(); ++i)
        runCase (-(long) i - 1, seeds[i]);

    Mutator mutator (options.seed, options.maxLen);
    for (long n = 0; n < options.runs; ++n)
    {
        const auto input = mutator.mutate (seeds);
        runCase (n, input);
        if ((n + 1) % 10000 == 0)
            std::fprintf (stderr, "==fuzz== %ld cases, %lld s\n", n + 1, (long long) ((nowMs() - runStarted) / 1000));
    }

    std::fprintf (stderr, "==fuzz== done: %zu seeds and %ld cases (seed %u) in %lld ms, no crash or timeout; "
                          "slowest case %ld: %lld ms for %zu bytes\n",
                  seeds.size(), options.runs, options.seed, (long long) (nowMs() - runStarted), slowestCase,
                  (long long) slowestMs, slowestSize);
    std::fflush (stderr);
    // The targets keep JUCE's singletons until exit; leave without running their destructors
    // on a half-shut message thread.
    std::_Exit (0);
}
