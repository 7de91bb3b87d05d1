#include "shared/CrashHandler.h"
#include "shared/SharedDataFixture.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
juce::String readLog()
{
    juce::MemoryBlock bytes;
    CrashLog::getCrashLogFile().loadFileAsData (bytes);
    return bytes.toString();
}

void write (const char* text)
{
    CrashLog::writeCrashLog (text, std::strlen (text));
}
} // namespace

TEST_F (SharedDataTest, CrashLogIsTrimmedWithCrlfLineEnds)
{
    ASSERT_TRUE (CrashLog::prepare (userRootFolder.getChildFile ("crashLog")));

    struct Case
    {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"frame 0\nframe 1\n", "frame 0\r\nframe 1"},
        {"  \n frame 0\r\nframe 1\rframe 2\n\n", "frame 0\r\nframe 1\r\nframe 2"},
        {"single", "single"},
    };

    for (const auto& c : cases)
    {
        write (c.text);
        EXPECT_EQ (readLog(), c.written);
        EXPECT_EQ (userRootFolder->findChildFiles (juce::File::findFiles, false, ".crashLog*").size(), 0);
    }

    // A crash without a backtrace leaves the last log; the next crash replaces it whole.
    write (" \r\n\t");
    EXPECT_EQ (readLog(), "single");
    write ("second crash");
    EXPECT_EQ (readLog(), "second crash");

    EXPECT_EQ (userRootFolder.getChildFile ("crashLog"), CrashLog::getCrashLogFile());
    CrashLog::release();
    EXPECT_EQ (userRootFolder->findChildFiles (juce::File::findFiles, false, ".crashLog*").size(), 0);
}

TEST_F (SharedDataTest, CrashLogTemporariesOfDeadProcessesAreRemoved)
{
    userRootFolder.createDirectory();
    const auto stale = userRootFolder.getChildFile (".crashLog.999999999.tmp");
    stale.replaceWithText ("left by a killed process");

    ASSERT_TRUE (CrashLog::prepare (userRootFolder.getChildFile ("crashLog")));
    EXPECT_FALSE (stale.exists());
    CrashLog::release();
}

namespace
{
juce::Array<juce::File> crashLogTemporaries()
{
    return userRootFolder->findChildFiles (juce::File::findFiles, false, ".crashLog*");
}

// Handlers a host might have installed before the plug-in: each ends the (forked) process with an
// exit code of its own, so that the test sees which one ran and with what.
void hostInfoHandler (int signal, siginfo_t* info, void*)
{
    // 40 for a sent signal, 41 for the fault of the crashing instruction itself.
    ::_exit (signal == SIGSEGV ? (info->si_code > 0 ? 41 : 40) : 50);
}

void hostPlainHandler (int signal)
{
    ::_exit (signal == SIGABRT ? 60 : 61);
}

void installHostHandler (int signal, bool withInfo)
{
    struct sigaction action;
    std::memset (&action, 0, sizeof (action));
    sigemptyset (&action.sa_mask);
    if (withInfo)
    {
        action.sa_sigaction = hostInfoHandler;
        action.sa_flags = SA_SIGINFO;
    }
    else
    {
        action.sa_handler = hostPlainHandler;
    }
    ::sigaction (signal, &action, nullptr);
}

// The write is the crash the handler is tested with: the undefined-behaviour sanitizer would
// otherwise report it and exit before the signal is raised.
__attribute__ ((no_sanitize ("undefined"))) void crashWithANullWrite()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// A call through a pointer to nowhere, as a call through a freed object's table makes: the fault is
// at an instruction address where nothing can be read, which the unwinder tripped over.
__attribute__ ((noinline, no_sanitize ("undefined"))) void crashWithAJumpToNowhere()
{
    void (*volatile nowhere)() = reinterpret_cast<void (*)()> (std::uintptr_t{0x10});
    nowhere();
}
} // namespace

// Real crashes in forked copies of this process. The handler leaves the stack backtrace behind and
// then hands the signal on, as if it had not been there: to the handler the host installed before
// the plug-in, or to the default action (never SIGKILL).
TEST_F (SharedDataTest, CrashHandlerWritesTheBacktraceAndPassesTheCrashOn)
{
    GTEST_FLAG_SET (death_test_style, "fast");

    struct Case
    {
        const char* name;
        int signal;
        int hostHandler; // 0: none, 1: with signal information, 2: plain
        std::function<void()> crash;
        std::function<bool (int)> exited;
    };
    const std::vector<Case> cases{
        {"raised, no host handler", SIGSEGV, 0, [] { std::raise (SIGSEGV); }, ::testing::KilledBySignal (SIGSEGV)},
        {"faulted, no host handler", SIGSEGV, 0, crashWithANullWrite, ::testing::KilledBySignal (SIGSEGV)},
        {"aborted, no host handler", SIGABRT, 0, [] { std::abort(); }, ::testing::KilledBySignal (SIGABRT)},
        {"raised, host handler", SIGSEGV, 1, [] { std::raise (SIGSEGV); }, ::testing::ExitedWithCode (40)},
        {"faulted, host handler", SIGSEGV, 1, crashWithANullWrite, ::testing::ExitedWithCode (41)},
        {"jumped to nowhere, no host handler", SIGSEGV, 0, crashWithAJumpToNowhere, ::testing::KilledBySignal (SIGSEGV)},
        {"jumped to nowhere, host handler", SIGSEGV, 1, crashWithAJumpToNowhere, ::testing::ExitedWithCode (41)},
        {"aborted, plain host handler", SIGABRT, 2, [] { std::abort(); }, ::testing::ExitedWithCode (60)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        userRootFolder->deleteRecursively();
        const auto log = userRootFolder.getChildFile ("crashLog");
        userRootFolder->createDirectory();
        log.replaceWithText ("previous crash");

        EXPECT_EXIT (
            {
                if (c.hostHandler != 0)
                    installHostHandler (c.signal, c.hostHandler == 1);
                juce::SharedResourcePointer<MySharedData> data;
                c.crash();
            },
            c.exited, "");

        const auto text = log.loadFileAsString();
        EXPECT_NE (text, "previous crash");
        EXPECT_TRUE (text.contains ("tests_shared")) << text;
        EXPECT_TRUE (text.contains ("\r\n"));
        EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
        EXPECT_EQ (text, text.trim());
        EXPECT_TRUE (crashLogTemporaries().isEmpty());
    }
}

// The shared data owns the handler: while it lives no temporary lies beside the user's files, and
// when it goes the crash handling that was there before comes back.
TEST_F (SharedDataTest, CrashHandlerLeavesNoFilesAndIsRemovedWithTheSharedData)
{
    struct sigaction before;
    ASSERT_EQ (::sigaction (SIGSEGV, nullptr, &before), 0);

    {
        juce::SharedResourcePointer<MySharedData> data;
        EXPECT_TRUE (CrashLog::isInstalled());
        EXPECT_TRUE (crashLogTemporaries().isEmpty());

        struct sigaction during;
        ASSERT_EQ (::sigaction (SIGSEGV, nullptr, &during), 0);
        EXPECT_NE ((void*) during.sa_sigaction, (void*) before.sa_sigaction);
    }

    EXPECT_FALSE (CrashLog::isInstalled());
    struct sigaction after;
    ASSERT_EQ (::sigaction (SIGSEGV, nullptr, &after), 0);
    EXPECT_EQ ((void*) after.sa_sigaction, (void*) before.sa_sigaction);
    EXPECT_EQ (after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
    EXPECT_TRUE (crashLogTemporaries().isEmpty());
}
