#pragma once

#include <juce_core/juce_core.h>

/** Leaves the stack backtrace of a crash in "crashLog" in the per-user root, for the web client to
    upload at the next start.

    Everything that allocates or resolves paths happens in prepare(): inside the signal handler only
    async-signal-safe calls remain (backtrace into a pre-opened scratch file in memory, open, read,
    write, rename). The log is written to a temporary file beside it, created only then, that
    replaces "crashLog", so a crash during the write never leaves half a log, and a crash whose
    backtrace is empty leaves the previous log.

    The process may be a host that has crash handling of its own: once the log is written, the
    signal goes on to the handler that was installed before ours (or takes its default action).
*/
namespace CrashLog
{
/** Resolves the file locations and opens the scratch files; safe to call again (for instance
    after the per-user folder moved). Returns false when the folder cannot be created. */
bool prepare (const juce::File& crashLogFile);

/** Prepares "crashLog" in the per-user root and installs the handler of the crash signals (SIGFPE,
    SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS), which calls myCrashHandlerFunction and then passes the
    signal on to what was installed before. Installing again only prepares again. */
void install();

/** Puts back the crash handling that was there before install(), for each signal whose handler is
    still ours (a handler installed over ours since may pass signals on to it, and stays). Called
    when the last user of the shared data goes, since the code of the handler may be unloaded then. */
void release();

/** Whether the handler is installed for at least one crash signal. */
bool isInstalled();

/** The location prepared last. */
juce::File getCrashLogFile();

/** Writes text as the new crash log: leading and trailing white space removed, every line end
    written as CRLF, no byte-order mark. An empty (or all white space) text leaves the old log.
    Async-signal-safe once prepare() has run. */
void writeCrashLog (const char* text, size_t length) noexcept;

/** Writes the current thread's stack backtrace with writeCrashLog. Async-signal-safe once
    prepare() has run. */
void writeBacktrace() noexcept;
} // namespace CrashLog

/** The crash handler given to juce::SystemStats::setApplicationCrashHandler. */
void myCrashHandlerFunction (void*);
