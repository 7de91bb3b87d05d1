#include "shared/CrashHandler.h"

#include "shared/globals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
constexpr size_t maxPath = PATH_MAX;

// Resolved by prepare(), read inside the signal handler.
char crashLogPath[maxPath] = {};
char temporaryPath[maxPath] = {};
std::atomic<bool> pathsReady{false};
std::atomic<int> scratchFile{-1}; // receives backtrace_symbols_fd's lines

// The signals a crash raises, and what was installed for each before ours.
constexpr int crashSignals[] = {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS};
constexpr int numCrashSignals = (int) (sizeof (crashSignals) / sizeof (crashSignals[0]));
struct sigaction previousActions[numCrashSignals];
bool installedFor[numCrashSignals] = {}; // by install() and release(), and cleared by a crash
std::atomic<bool> writingCrashLog{false};

// A fault inside the unwinder (a stack it cannot walk) jumps back here instead of ending the process
// with no log: the thread that writes the log is the only one that may take the jump.
sigjmp_buf unwindEscape;
std::atomic<long> unwindingThread{0};

// Inside a crash nothing may allocate: the backtrace is read back into this fixed buffer.
char backtraceText[64 * 1024];

juce::SpinLock prepareLock;

bool copyPath (char* destination, const juce::String& path)
{
    const auto utf8 = path.toRawUTF8();
    const auto length = std::strlen (utf8);
    if (length + 1 > maxPath)
        return false;

    std::memcpy (destination, utf8, length + 1);
    return true;
}

void closeDescriptor (std::atomic<int>& descriptor)
{
    const auto fd = descriptor.exchange (-1);
    if (fd >= 0)
        ::close (fd);
}

/** Removes temporary logs left by processes that were killed before they could clean up. */
void removeStaleTemporaries (const juce::File& crashLogFile)
{
    const auto prefix = "." + crashLogFile.getFileName() + ".";

    for (const auto& file :
         crashLogFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, prefix + "*.tmp"))
    {
        const auto pid =
            file.getFileName().fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf (".", false, false);
        if (pid.containsOnly ("0123456789") && pid.isNotEmpty() && ::kill ((pid_t) pid.getIntValue(), 0) != 0 &&
            errno == ESRCH)
            file.deleteFile();
    }
}

bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool writeAll (int fd, const char* data, size_t length) noexcept
{
    while (length > 0)
    {
        const auto written = ::write (fd, data, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= (size_t) written;
    }
    return true;
}

/** Writes text with every line end (LF, CRLF or a lone CR) as CRLF. */
bool writeWithCrlf (int fd, const char* text, size_t length) noexcept
{
    static const char crlf[] = "\r\n";
    size_t lineStart = 0;

    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '\n' && text[i] != '\r')
            continue;

        if (!writeAll (fd, text + lineStart, i - lineStart) || !writeAll (fd, crlf, 2))
            return false;

        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
            ++i;

        lineStart = i + 1;
    }

    return writeAll (fd, text + lineStart, length - lineStart);
}

/** Hands a crash signal on as if our handler had never been installed: the earlier disposition
    comes back, and a signal that was sent (raise, abort, kill) is sent again; it stays blocked
    until this handler returns and then reaches the earlier handler, or takes the default action.
    A fault of the crashing instruction needs no resending: it recurs when the handler returns. */
void passOn (int signal, const siginfo_t* info) noexcept
{
    for (int i = 0; i < numCrashSignals; ++i)
        if (crashSignals[i] == signal)
        {
            ::sigaction (signal, &previousActions[i], nullptr);
            installedFor[i] = false;
        }

    if (info == nullptr || info->si_code <= 0)
        ::raise (signal);
}

long currentThreadId() noexcept
{
    return (long) ::syscall (SYS_gettid);
}

/** Whether length bytes at address can be read, asked of the kernel: copying them into the scratch
    file fails with EFAULT where reading them would fault. */
bool isReadable (const void* address, size_t length) noexcept
{
    const int scratch = scratchFile.load();
    return scratch >= 0 && ::pwrite (scratch, address, length, 0) == (ssize_t) length;
}

/** Appends a number in hexadecimal. */
size_t appendHex (char* out, size_t at, size_t capacity, unsigned long value) noexcept
{
    char digits[2 * sizeof (value)];
    int n = 0;
    do
    {
        digits[n++] = "0123456789abcdef"[value & 15u];
        value >>= 4;
    } while (value != 0 && n < (int) sizeof (digits));
    for (const char c : {'0', 'x'})
        if (at < capacity)
            out[at++] = c;
    while (n > 0 && at < capacity)
        out[at++] = digits[--n];
    return at;
}

size_t appendText (char* out, size_t at, size_t capacity, const char* text) noexcept
{
    while (*text != 0 && at < capacity)
        out[at++] = *text++;
    return at;
}

/** The log of a crash whose stack could not be walked: the signal and where it struck. */
void writeFallbackLog (int signal, const void* faultAddress, unsigned long pc) noexcept
{
    char text[256];
    const size_t capacity = sizeof (text);
    size_t at = appendText (text, 0, capacity, "Crash: signal ");
    at = appendHex (text, at, capacity, (unsigned long) signal);
    at = appendText (text, at, capacity, ", address ");
    at = appendHex (text, at, capacity, (unsigned long) faultAddress);
    at = appendText (text, at, capacity, ", instruction ");
    at = appendHex (text, at, capacity, pc);
    at = appendText (text, at, capacity, "\nThe stack could not be walked.");
    CrashLog::writeCrashLog (text, at);
}

void handleCrashSignal (int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;

    // A fault of the unwinder itself, in the thread that writes the log: back to where it started.
    if (unwindingThread.load() == currentThreadId())
        ::siglongjmp (unwindEscape, 1);

    // A crash while the log is being written (in another thread) is only passed on.
    if (!writingCrashLog.exchange (true))
    {
        auto* uc = static_cast<ucontext_t*> (context);
        // Volatile: what these hold must be read back as written after the unwinder's escape (siglongjmp).
        volatile unsigned long pc = 0;
#if defined(__x86_64__)
        // A jump to a bad address (a call through a freed object's table, say) leaves the
        // instruction pointer where nothing can be read, and the unwinder reads the code there to
        // look for a signal frame: it would fault. The walk starts from the caller instead (the
        // return address the call left on the stack), and the context is put back afterwards so
        // that the fault recurs as it would have.
        volatile greg_t savedPc = 0, savedSp = 0;
        volatile bool patched = false;
        if (uc != nullptr)
        {
            auto& regs = uc->uc_mcontext.gregs;
            pc = (unsigned long) regs[REG_RIP];
            unsigned long returnAddress = 0;
            if (info != nullptr && info->si_code > 0 && !isReadable ((const void*) pc, 16)
                && isReadable ((const void*) regs[REG_RSP], sizeof (returnAddress)))
            {
                std::memcpy (&returnAddress, (const void*) regs[REG_RSP], sizeof (returnAddress));
                if (isReadable ((const void*) returnAddress, 16))
                {
                    savedPc = regs[REG_RIP];
                    savedSp = regs[REG_RSP];
                    regs[REG_RIP] = (greg_t) returnAddress;
                    regs[REG_RSP] += (greg_t) sizeof (returnAddress);
                    patched = true;
                }
            }
        }
#endif
        // The unwinder may still fault on a damaged stack: the crash signals are let through while it
        // runs, and a fault brings this thread back here to leave the short log instead.
        sigset_t crashSet;
        sigemptyset (&crashSet);
        for (const auto s : crashSignals)
            sigaddset (&crashSet, s);

        if (::sigsetjmp (unwindEscape, 1) == 0)
        {
            sigset_t handlerMask;
            unwindingThread = currentThreadId();
            ::pthread_sigmask (SIG_UNBLOCK, &crashSet, &handlerMask);
            myCrashHandlerFunction (nullptr);
            unwindingThread = 0;
            ::pthread_sigmask (SIG_SETMASK, &handlerMask, nullptr);
        }
        else
        {
            unwindingThread = 0;
            writeFallbackLog (signal, info != nullptr ? info->si_addr : nullptr, pc);
        }
#if defined(__x86_64__)
        if (patched)
        {
            uc->uc_mcontext.gregs[REG_RIP] = savedPc;
            uc->uc_mcontext.gregs[REG_RSP] = savedSp;
        }
#endif
        writingCrashLog = false;
    }

    passOn (signal, info);
    errno = savedErrno;
}
} // namespace

namespace CrashLog
{
bool prepare (const juce::File& crashLogFile)
{
    const juce::SpinLock::ScopedLockType lock (prepareLock);
    closeDescriptor (scratchFile);

    if (!crashLogFile.getParentDirectory().createDirectory())
        return false;

    pathsReady = false;
    removeStaleTemporaries (crashLogFile);

    const auto temporary =
        crashLogFile.getSiblingFile ("." + crashLogFile.getFileName() + "." + juce::String ((int) ::getpid()) + ".tmp");
    if (!copyPath (crashLogPath, crashLogFile.getFullPathName()) ||
        !copyPath (temporaryPath, temporary.getFullPathName()))
        return false;
    pathsReady = true;

    // backtrace() loads its unwinder on first use, which allocates: do that now, not in the crash.
    void* frames[4];
    ::backtrace (frames, 4);

    // The scratch file lives in memory; the temporary beside the log is created only by a crash.
    scratchFile = ::memfd_create ("quintara-backtrace", MFD_CLOEXEC);
    return true;
}

void install()
{
    prepare (userRootFolder.getChildFile ("crashLog"));

    // Not juce::SystemStats::setApplicationCrashHandler: its handler ends the process with SIGKILL,
    // which inside a host would take the host's own crash handling away.
    struct sigaction action;
    std::memset (&action, 0, sizeof (action));
    action.sa_sigaction = handleCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    for (int i = 0; i < numCrashSignals; ++i)
        if (!installedFor[i])
            installedFor[i] = ::sigaction (crashSignals[i], &action, &previousActions[i]) == 0;
}

void release()
{
    // Whatever was installed before ours comes back, unless someone has installed a handler over
    // ours since (it may pass crashes on to ours, so ours stays).
    for (int i = 0; i < numCrashSignals; ++i)
    {
        struct sigaction current;
        if (!installedFor[i] || ::sigaction (crashSignals[i], nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == handleCrashSignal)
            installedFor[i] = ::sigaction (crashSignals[i], &previousActions[i], nullptr) != 0;
    }
}

bool isInstalled()
{
    for (const auto installed : installedFor)
        if (installed)
            return true;
    return false;
}

juce::File getCrashLogFile()
{
    return pathsReady ? juce::File (juce::CharPointer_UTF8 (crashLogPath)) : juce::File();
}

void writeCrashLog (const char* text, size_t length) noexcept
{
    if (!pathsReady || text == nullptr)
        return;

    while (length > 0 && isBlank (text[0]))
    {
        ++text;
        --length;
    }
    while (length > 0 && isBlank (text[length - 1]))
        --length;

    if (length == 0)
        return;

    const auto fd = ::open (temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    const bool written = writeWithCrlf (fd, text, length) && ::fsync (fd) == 0;
    ::close (fd);

    if (!written || ::rename (temporaryPath, crashLogPath) != 0)
        ::unlink (temporaryPath);
}

void writeBacktrace() noexcept
{
    void* frames[128];
    const int numFrames = ::backtrace (frames, 128);

    const int scratch = scratchFile.load();
    if (scratch < 0)
        return;

    // backtrace_symbols_fd writes straight to a descriptor without calling malloc.
    if (::ftruncate (scratch, 0) != 0 || ::lseek (scratch, 0, SEEK_SET) != 0)
        return;

    ::backtrace_symbols_fd (frames, numFrames, scratch);

    if (::lseek (scratch, 0, SEEK_SET) != 0)
        return;

    size_t length = 0;
    while (length < sizeof (backtraceText))
    {
        const auto got = ::read (scratch, backtraceText + length, sizeof (backtraceText) - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += (size_t) got;
    }

    writeCrashLog (backtraceText, length);
}
} // namespace CrashLog

void myCrashHandlerFunction (void*)
{
    CrashLog::writeBacktrace();
}
