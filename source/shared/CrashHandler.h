#pragma once

#include <juce_core/juce_core.h>

/** Leaves the stack backtrace of a crash in "crashLog" in the per-user root, for the web client to
    upload at the next start.

    Everything that allocates or resolves paths happens in prepare(): inside the signal handler only
    async-signal-safe calls remain (backtrace into a pre-opened scratch file, read, write, rename).
    The log is written to a temporary file that then replaces "crashLog", so a crash during the
    write never leaves half a log, and a crash whose backtrace is empty leaves the previous log.
*/
namespace CrashLog
{
/** Resolves the file locations and opens the scratch files; safe to call again (for instance
    after the per-user folder moved). Returns false when the folder cannot be created. */
bool prepare (const juce::File& crashLogFile);

/** Prepares "crashLog" in the per-user root and installs myCrashHandlerFunction as the process's
    crash handler. */
void install();

/** Closes and removes the temporary file prepared in advance; the handler stays installed and then
    opens its output only when a crash happens. */
void release();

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
