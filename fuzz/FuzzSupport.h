#pragma once

#include <juce_events/juce_events.h>

class QuintaraSynthAP;

#include <cstddef>
#include <cstdint>
#include <functional>

/** What every fuzz target shares: a process of its own set up as the test programs are (a temporary
    HOME and XDG_CONFIG_HOME, JUCE's GUI initialiser on this thread, the store's address refusing
    connections), and the checks that end a case as a finding. */
namespace quintara::fuzz
{
/** Sets the process up once; later calls do nothing. */
void initialise();

/** Runs the message loop for up to ms milliseconds. */
void pump (int ms);

/** Runs the message loop until done() holds or timeoutMs passes; whether it held. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs);

/** Ends the process as a finding (the driver or libFuzzer saves the input): what failed, on stderr. */
[[noreturn]] void finding (const char* what);

/** The synthesizer as the plug-in entry makes it, its settings job done, with no default preset to
    wait for, prepared at 48 kHz for blocks of blockSize; it lives until the process ends. */
QuintaraSynthAP& synthesizer (int blockSize);

/** What one case may cost, each bound a floor plus so much per megabyte of its input: time, as wall time
    and as CPU time of all the process's threads (work handed to another thread counts), and the peak
    memory the process reaches above what it held when the case began. An input that costs more than
    an ordinary one of its size times a small constant is a finding, as a crash is. Time is charged as
    pastTimeBound says, so that other work on the machine never makes a finding, and a hang still does. */
struct Budget
{
    double msFloor, msPerMegabyte, mbFloor, mbPerMegabyte;
};

/** Whether a case that has taken wallMs of wall time and cpuMs of CPU time (all the process's threads) is
    past boundMs. A case is charged its CPU time, which other work on the machine mostly leaves as it is,
    stretched by as much as the CPU time of a reference work (small files written, renamed, read and
    removed) is now over its least in this run; or a twentieth of its wall time, where that is more. */
bool pastTimeBound (double wallMs, double cpuMs, double boundMs);

/** Holds one case to its budget from construction to destruction: a case still running past its time
    bound is ended then by a watchdog (a hang is not waited out), one over its time or memory bound when
    it ends is a finding. So is growth across cases: once a case has ended, the memory the process still
    holds may exceed what it held after the first case by no more than the budget's memory floor. Under the sanitizers, which slow code down several times and keep freed memory
    for a while, the bounds are scaled up. */
class CaseBudget
{
public:
    CaseBudget (size_t inputSize, Budget budget);
    ~CaseBudget();

    CaseBudget (const CaseBudget&) = delete;
    CaseBudget& operator= (const CaseBudget&) = delete;

    /** Leaves the time from its construction to its destruction out of the case's time, for a target's
        own checks: reading back every file a case wrote can take longer than writing them did. */
    class Pause
    {
    public:
        explicit Pause (CaseBudget& budgetToPause);
        ~Pause();

        Pause (const Pause&) = delete;
        Pause& operator= (const Pause&) = delete;

    private:
        CaseBudget& budget;
        double wallAtStart, cpuAtStart;
    };

private:
    double megabytes, timeBoundMs, memoryBoundMb, heldGrowthBoundMb, wallStartMs, cpuStartMs, residentStartMb;
};

/** The text of a small preset file of the user's, named name. */
juce::String userPresetText (const juce::String& name);

/** A file's bytes, or empty. */
juce::MemoryBlock bytesOf (const juce::File& file);
} // namespace quintara::fuzz
