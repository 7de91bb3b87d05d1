#include "shared/MySharedData.h"
#include "WebTestFixture.h"

using namespace quintara::test;

namespace
{
class UsageAndCrashLog : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        // A log left behind would be picked up by the first client a test makes, even in tests
        // that expect none.
        crashLog.deleteFile();
    }

    void TearDown() override
    {
        crashLog.deleteFile();
        WebServiceTest::TearDown();
    }

    void writeCrashLog()
    {
        crashLog.getParentDirectory().createDirectory();
        crashLog.replaceWithText ("0 quintara crashed\r\n1 in a test\r\n");
    }

    /** Runs the message loop long enough for a posted upload to have been made. */
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (300); }

    // Initialised when the fixture is constructed, before SetUp runs, so the root folder must be
    // settled by then.
    const juce::File crashLog = userRootFolder.get().getChildFile ("crashLog");
};

TEST_F (UsageAndCrashLog, UsagePingIsSentOncePerProcessWithItsFieldsInOrder)
{
    // Two clients and three calls have to give one request, which shows that the limit is not kept
    // per client.
    API_Adaptor first, second;
    first.pingUsageStats();
    second.pingUsageStats();
    first.pingUsageStats();

    ASSERT_TRUE (service->waitForRequests ("usage/start_session/", 1));
    // The wait above returns at the first ping; this gives a second one time to arrive and be
    // counted.
    settle();
    const auto pings = service->requestsTo ("usage/start_session/");
    ASSERT_EQ (pings.size(), 1u);
    EXPECT_EQ (pings[0].fieldNames(),
               (std::vector<juce::String>{"user_email", "product_name", "version", "OS", "host", "region"}));
    EXPECT_EQ (pings[0].field ("user_email"), "");
    EXPECT_EQ (pings[0].field ("product_name"), "Quintara Synth");
    EXPECT_EQ (pings[0].field ("version"), juce::String (9.09f));
    EXPECT_TRUE (pings[0].field ("OS").endsWith (" (64)") || pings[0].field ("OS").endsWith (" (32)"));
    EXPECT_TRUE (pings[0].field ("region").containsChar (' '));
}

// A crash log is left by a process that ended: the first web client of a process looks for it, and the
// many clients every instance makes after it do not look again (each look was a file-system call).
TEST_F (UsageAndCrashLog, OnlyTheFirstClientOfAProcessLooksForACrashLog)
{
    {
        // Uses up the one look of the process while there is no log yet.
        API_Adaptor first;
    }
    writeCrashLog();
    {
        API_Adaptor second;
        // Runs while the second client is alive, because a client destroyed early uploads nothing
        // and would hide a second look.
        settle();
    }
    EXPECT_TRUE (service->requestsTo ("crashlogs/report_crash/").empty());
    EXPECT_TRUE (crashLog.existsAsFile());
}

TEST_F (UsageAndCrashLog, CrashLogIsUploadedOnceAsCrashFileAndThenDeleted)
{
    writeCrashLog();
    {
        API_Adaptor first;
        ASSERT_TRUE (service->waitForRequests ("crashlogs/report_crash/", 1));
        // The request arrives before its reply has been handled, so the client is kept alive until
        // the file is gone.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return !crashLog.exists(); }));
    }

    const auto uploads = service->requestsTo ("crashlogs/report_crash/");
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0].fieldNames(), (std::vector<juce::String>{"product_name", "version", "OS", "user_email"}));
    // With no user logged in the report carries this address, where the usage ping sends an empty
    // text.
    EXPECT_EQ (uploads[0].field ("user_email"), juce::String (MySharedData::unregisteredEmail));
    const auto* file = uploads[0].part ("crash_file");
    ASSERT_NE (file, nullptr);
    EXPECT_EQ (file->contentType, "text/plain");
    EXPECT_EQ (file->data.toString(), "0 quintara crashed\r\n1 in a test\r\n");

    // Once per process, even when a new crash log appears.
    writeCrashLog();
    API_Adaptor second;
    settle();
    EXPECT_EQ (service->requestsTo ("crashlogs/report_crash/").size(), 1u);
    EXPECT_TRUE (crashLog.existsAsFile());
}

TEST_F (UsageAndCrashLog, CrashLogStaysWhenTheServiceDidNotTakeIt)
{
    struct Case
    {
        const char* name;
        // Called for each case after the service and its address have been reset; set up any
        // earlier, the failure would be wiped out.
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"HTTP 500", [] { service->setFailure ("crashlogs/report_crash/", StandInService::Failure::http500); }},
        {"error reply", [] { service->setFailure ("crashlogs/report_crash/", StandInService::Failure::errorMessage); }},
        {"dropped", [] { service->setFailure ("crashlogs/report_crash/", StandInService::Failure::drop); }},
        {"nested too deeply", [] { service->setFailure ("crashlogs/report_crash/", StandInService::Failure::deepNesting); }},
        {"refused", [] { API_Adaptor::setServiceAddress (StandInService::refusedAddress()); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();
        // Without this only the first case would look for the log, and the others would pass
        // because nothing was tried.
        API_Adaptor::resetSessionFlags();
        API_Adaptor::setServiceAddress (service->baseAddress());
        c.arrange();
        writeCrashLog();
        userData.setProperty ("email", "ann@example.com", nullptr);

        API_Adaptor client;
        // A refused connection never reaches the service, so waiting for its request would fail.
        if (juce::String (c.name) != "refused")
        {
            ASSERT_TRUE (service->waitForRequests ("crashlogs/report_crash/", 1));
        }
        settle();
        // The log is judged after the worker has finished; before that it could still exist just
        // because the reply had not been handled.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return !client.isThreadRunning(); }, 15000));
        EXPECT_TRUE (crashLog.existsAsFile());
    }
}

TEST_F (UsageAndCrashLog, ClientDestroyedBeforeTheUploadLeavesTheLog)
{
    writeCrashLog();
    {
        // The constructor only posts the upload, so destroying the client before the loop runs has
        // to cancel it and keep the log for a later process.
        API_Adaptor shortLived;
    }
    settle();
    EXPECT_TRUE (service->requestsTo ("crashlogs/report_crash/").empty());
    EXPECT_TRUE (crashLog.existsAsFile());
}
} // namespace
