#include "shared/CrashHandler.h"

#include "shared/globals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
constexpr size_t maxPath = PATH_MAX;

// Resolved by prepare(), read inside the signal handler.
char crashLogPath[maxPath] = {};
char temporaryPath[maxPath] = {};
std::atomic<bool> pathsReady{false};
std::atomic<int> preparedOutput{-1}; // temporary file, opened in advance
std::atomic<int> scratchFile{-1};    // receives backtrace_symbols_fd's lines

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
} // namespace

namespace CrashLog
{
bool prepare (const juce::File& crashLogFile)
{
    const juce::SpinLock::ScopedLockType lock (prepareLock);
    release();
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

    scratchFile = ::memfd_create ("quintara-backtrace", MFD_CLOEXEC);
    preparedOutput = ::open (temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return true;
}

void install()
{
    prepare (userRootFolder.getChildFile ("crashLog"));
    juce::SystemStats::setApplicationCrashHandler (myCrashHandlerFunction);
}

void release()
{
    // The scratch file stays open: it takes no disk space and lets a crash after the shared data has
    // gone still leave its backtrace.
    const auto fd = preparedOutput.exchange (-1);
    if (fd >= 0)
    {
        ::close (fd);
        ::unlink (temporaryPath);
    }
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

    auto fd = preparedOutput.exchange (-1);
    if (fd < 0)
        fd = ::open (temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
