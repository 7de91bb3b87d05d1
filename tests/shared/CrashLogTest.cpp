#include "shared/CrashHandler.h"
#include "shared/SharedDataFixture.h"

#include <csignal>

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

// A real crash in a forked copy of this process: the handler that the shared data installs must
// leave the stack backtrace behind.
TEST_F (SharedDataTest, CrashHandlerWritesTheBacktraceOfARealCrash)
{
    GTEST_FLAG_SET (death_test_style, "fast");
    juce::SharedResourcePointer<MySharedData> data;
    const auto log = userRootFolder.getChildFile ("crashLog");
    log.replaceWithText ("previous crash");

    EXPECT_EXIT (std::raise (SIGSEGV), ::testing::KilledBySignal (SIGKILL), "");

    const auto text = log.loadFileAsString();
    EXPECT_NE (text, "previous crash");
    EXPECT_TRUE (text.contains ("tests_shared")) << text;
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_EQ (text, text.trim());
}
