/*
 * Runs API_Adaptor against a scripted HTTP service and checks both ends: what the service
 * received, and what the client returned or kept in its responses list. Where a test needs a
 * particular answer, it scripts the service by path before the request goes out. A request then
 * travels either synchronously through makeAPICall, which hands back the reply, or through the
 * client's queue, whose result is found later in the store. Tests of queued calls therefore wait
 * on a condition while the message loop runs, and look at the store only afterwards.
 */
#include "web/JsonToJuce.h"
#include "WebTestFixture.h"

using namespace quintara::test;

namespace
{
using Fields = std::vector<std::pair<juce::String, juce::String>>;

class ApiClient : public WebServiceTest
{
protected:
    /** Keeps the worker busy for a moment, so that the requests queued next wait in the queue. */
    void occupyWorker (API_Adaptor& client)
    {
        // The last two arguments limit the delay to one request and make it 1.0 second long, so
        // later requests to this path are not held up.
        service->setFailure ("busy/", StandInService::Failure::slow, 1, 1.0);
        client.addRequest (endpoint ("busy/"), API_Adaptor::RequestType::apiCall, {});
        // The service must have received the request before the helper returns; only then is the
        // worker known to be held by it. An ASSERT in a helper leaves just the helper, so the
        // calling test runs on after a time-out here.
        ASSERT_TRUE (service->waitForRequests ("busy/", 1));
    }

    // Counts good and failed replies alike. Addresses are compared without their parameters, so
    // replies for page 1 and page 2 of one endpoint count together.
    static int storedRepliesOf (API_Adaptor& client, const juce::URL& url)
    {
        // Held for the whole loop, so that no other thread can add or remove a reply while the
        // list is being walked.
        const juce::ScopedLock sl (client.responses.getLock());
        int n = 0;
        for (const auto& r : client.responses)
            n += r.url.toString (false) == url.toString (false) ? 1 : 0;
        return n;
    }
};

TEST_F (ApiClient, QueuedRequestsAreSentOnceInOrderWithTheirFieldsInOrder)
{
    API_Adaptor client;
    ChangeCounter changes (client);
    service->setReply ("presets/list/", juce::JSON::parse (R"({"count": 3})"));

    occupyWorker (client);
    const auto first = endpoint ("presets/list/").withParameter ("user_email", "a@b.c").withParameter ("page", "1");
    const auto second = endpoint ("presets/list/").withParameter ("user_email", "a@b.c").withParameter ("page", "2");
    client.addRequest (first, API_Adaptor::RequestType::apiCall, {});
    // Same address and fields as the request still waiting, so it is dropped: three are added, two
    // are sent. This holds only because the worker is kept busy; otherwise the first could already
    // have left the queue.
    client.addRequest (first, API_Adaptor::RequestType::apiCall, {});
    client.addRequest (second, API_Adaptor::RequestType::apiCall, {});

    ASSERT_TRUE (service->waitForRequests ("presets/list/", 2));
    // The service sees a request before the client has stored its reply. Waiting until both worker
    // thread and timer have stopped makes the store final before it is read.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return !client.isThreadRunning() && !client.isTimerRunning(); }));

    const auto sent = service->requestsTo ("presets/list/");
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].method, "POST");
    EXPECT_EQ (sent[0].fields, (Fields{{"user_email", "a@b.c"}, {"page", "1"}}));
    EXPECT_EQ (sent[1].field ("page"), "2");

    // One reply per endpoint: the second replaced the first.
    EXPECT_EQ (storedRepliesOf (client, first), 1);
    const auto reply = client.getMostRecentResponseOfType (endpoint ("presets/list/"));
    // With parameters included, the stored address tells the two replies apart: it must be the one
    // for page 2.
    EXPECT_EQ (reply.url.toString (true), second.toString (true));
    EXPECT_EQ ((int) reply.tree["count"], 3);
    EXPECT_EQ (reply.code, 0);
    // Change messages are asynchronous: several replies may arrive as one.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count >= 1; }));
}

TEST_F (ApiClient, SynchronousCallReturnsItsReplyAndQueuedCallDeliversItLater)
{
    API_Adaptor client;
    ChangeCounter changes (client);
    service->setReply ("customer/info/", juce::JSON::parse (R"({"name": "Ann", "credits": [5, 6]})"));
    const auto url = endpoint ("customer/info/").withParameter ("user_email", "ann@example.com");

    const auto reply = client.makeAPICall (url, true);
    EXPECT_EQ (reply.code, 0);
    EXPECT_EQ (reply.tree["name"].toString(), "Ann");
    // A JSON array becomes a child tree whose properties are named by index: in [5, 6] the
    // property "1" holds 6.
    EXPECT_EQ (reply.tree.getChildWithName ("credits")["1"].toString(), "6");
    EXPECT_NE (reply.time, 0u);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count == 1; }));

    // Without this, the reply of the synchronous call would satisfy the wait below before the
    // queued one had arrived.
    client.clearAllResponses();
    const auto queued = client.makeAPICall (url, false);
    EXPECT_TRUE (queued.text.isEmpty());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client.getMostRecentResponseOfType (url).text.isNotEmpty(); }));
    EXPECT_EQ (client.getMostRecentResponseOfType (url).tree["name"].toString(), "Ann");
}

// One way for a call to fail: arrange scripts it on the service, expectedCode is what the reply's
// code must then be. An HTTP error keeps its status, while a broken connection or an unreadable
// body gets one of the client's own codes.
struct FailureCase
{
    const char* name;
    std::function<void (StandInService&)> arrange;
    int expectedCode;
};

TEST_F (ApiClient, FailedCallsAreRecordedWithoutReplacingTheGoodReply)
{
    const std::vector<FailureCase> cases{
        {"not JSON", [] (StandInService& s) { s.setFailure ("customer/info/", StandInService::Failure::notJson); },
         API_Adaptor::invalidReply},
        {"HTTP 500", [] (StandInService& s) { s.setFailure ("customer/info/", StandInService::Failure::http500); },
         500},
        {"dropped", [] (StandInService& s) { s.setFailure ("customer/info/", StandInService::Failure::drop); },
         API_Adaptor::noConnection},
        {"truncated", [] (StandInService& s) { s.setFailure ("customer/info/", StandInService::Failure::truncated); },
         API_Adaptor::noConnection},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();
        API_Adaptor::setServiceAddress (service->baseAddress());
        service->setReply ("customer/info/", juce::JSON::parse (R"({"name": "Ann"})"));

        API_Adaptor client;
        ChangeCounter changes (client);
        // Puts a good reply in the store first. Its id differs from that of the failing call
        // below, yet both belong to one endpoint, since lookups leave parameters out.
        ASSERT_EQ (client.makeAPICall (endpoint ("customer/info/").withParameter ("id", "1"), true).code, 0);

        c.arrange (*service);
        const auto url = endpoint ("customer/info/").withParameter ("id", "2");
        const auto failed = client.makeAPICall (url, true);
        EXPECT_EQ (failed.code, c.expectedCode);
        EXPECT_TRUE (failed.failed());
        EXPECT_EQ (failed.tree.getNumProperties() + failed.tree.getNumChildren(), 0);

        // The good reply is still what the endpoint's owner finds; the failure sits beside it.
        const auto found = client.getMostRecentResponseOfType (url);
        EXPECT_EQ (found.code, 0);
        EXPECT_EQ (found.tree["name"].toString(), "Ann");
        // One good reply and one failure: an endpoint holds at most one of each here.
        EXPECT_EQ (storedRepliesOf (client, url), 2);

        // A second failure replaces the first; the next good reply replaces both.
        client.makeAPICall (url, true);
        EXPECT_EQ (storedRepliesOf (client, url), 2);
        service->clearFailure ("customer/info/");
        EXPECT_EQ (client.makeAPICall (endpoint ("customer/info/"), true).code, 0);
        EXPECT_EQ (storedRepliesOf (client, url), 1);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count > 0; }));
    }
}

TEST_F (ApiClient, RefusedConnectionGivesAFailedReply)
{
    API_Adaptor::setServiceAddress (StandInService::refusedAddress());
    API_Adaptor client;
    const auto reply = client.makeAPICall (endpoint ("customer/info/"), true);
    EXPECT_EQ (reply.code, API_Adaptor::noConnection);
    // With no good reply to prefer, the failure is stored and the lookup returns it.
    EXPECT_EQ (client.responses.size(), 1);
    EXPECT_TRUE (client.getMostRecentResponseOfType (endpoint ("customer/info/")).failed());
}

TEST_F (ApiClient, TheServicesOwnErrorIsAnOrdinaryReply)
{
    API_Adaptor client;
    service->setFailure ("customer/login/", StandInService::Failure::errorMessage, -1, 0, "Wrong password");
    const auto reply = client.makeAPICall (endpoint ("customer/login/"), true);
    EXPECT_EQ (reply.code, 0);
    EXPECT_EQ (reply.tree["error_message"].toString(), "Wrong password");

    // Also when it comes with an error status.
    service->clearFailure ("customer/login/");
    service->setRawReply ("customer/login/", 403, R"({"error_message": "Account locked"})", "application/json");
    const auto refused = client.makeAPICall (endpoint ("customer/login/"), true);
    // The status stays in code, but the body is still parsed into the tree, so the service's
    // message is readable beside the 403.
    EXPECT_EQ (refused.code, 403);
    EXPECT_EQ (refused.tree["error_message"].toString(), "Account locked");
}

TEST_F (ApiClient, SlowReplyTimesOutAndLeavesTheClientWorking)
{
    API_Adaptor client;
    ChangeCounter changes (client);
    // Only the first request is slow; the second one further down is answered normally without
    // clearing the failure.
    service->setFailure ("customer/info/", StandInService::Failure::slow, 1, 40.0);

    // The reply would take 40 s: the client's own time-out must end the call well before that.
    const auto start = juce::Time::getMillisecondCounter();
    client.addRequest (endpoint ("customer/info/"), API_Adaptor::RequestType::apiCall, {});
    // The 30 s limit lies below the 40 s delay, so a change seen in time can only come from the
    // client giving up, not from the late reply.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count == 1; }, 30000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 30000u);
    EXPECT_EQ (client.getMostRecentResponseOfType (endpoint ("customer/info/")).code, API_Adaptor::noConnection);

    service->setReply ("customer/info/", juce::JSON::parse (R"({"name": "Ann"})"));
    client.addRequest (endpoint ("customer/info/"), API_Adaptor::RequestType::apiCall, {});
    ASSERT_TRUE (runMessageLoopUntil (
        [&] { return client.getMostRecentResponseOfType (endpoint ("customer/info/")).code == 0; }));
}

TEST_F (ApiClient, DestroyingTheClientCutsItsRequestShort)
{
    service->setFailure ("customer/info/", StandInService::Failure::slow, 1, 30.0);
    auto client = std::make_unique<API_Adaptor>();
    client->addRequest (endpoint ("customer/info/"), API_Adaptor::RequestType::upload, {});
    // The request has to be under way before the client is destroyed, or the test would not cover
    // cutting off a running transfer.
    ASSERT_TRUE (service->waitForRequests ("customer/info/", 1));

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    // The reply would take 30 s; destruction must not wait for it.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 15000u);
}

TEST_F (ApiClient, UploadsSendFieldsThenTheFileAsMultipart)
{
    const auto file = juce::File::createTempFile (".fx");
    file.replaceWithText ("<Preset/>");

    API_Adaptor client;
    // Keeps the first upload in the queue while the second is added, so that the two can be
    // recognised as the same.
    occupyWorker (client);
    const auto url =
        endpoint ("presets/upload_preset/").withParameter ("name", "Lead").withParameter ("user_email", "a@b.c");
    client.addRequest (url.withFileToUpload ("preset_file", file, "txt"), API_Adaptor::RequestType::upload, {});
    // Same address and fields with another file: the same request.
    client.addRequest (url.withFileToUpload ("preset_file", juce::File::createTempFile (".x"), "txt"),
                       API_Adaptor::RequestType::upload, {});

    ASSERT_TRUE (service->waitForRequests ("presets/upload_preset/", 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return !client.isThreadRunning() && !client.isTimerRunning(); }));

    const auto sent = service->requestsTo ("presets/upload_preset/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].fieldNames(), (std::vector<juce::String>{"name", "user_email"}));
    const auto* part = sent[0].part ("preset_file");
    ASSERT_NE (part, nullptr);
    EXPECT_EQ (part->fileName, file.getFileName());
    EXPECT_EQ (part->contentType, "txt");
    EXPECT_EQ (part->data.toString(), "<Preset/>");
    // Deleted only now, because the file is read when the upload is sent, not when it is queued.
    file.deleteFile();
}

TEST_F (ApiClient, ReplyStoreLookupsAndRemoval)
{
    API_Adaptor client;
    EXPECT_FALSE (client.getLastTree().isValid());
    const auto none = client.getMostRecentResponseOfType (endpoint ("a/"));
    EXPECT_TRUE (none.text.isEmpty());
    EXPECT_EQ (none.time, 0u);
    EXPECT_EQ (none.tree.getType().toString(), "response");

    const auto a = endpoint ("a/").withParameter ("Q", "x");
    client.saveResponse (a, R"({"v": 1})");
    client.saveResponse (endpoint ("b/"), R"({"v": 2})");
    client.saveResponse (endpoint ("c/"), "file:///tmp/x");
    // A reply text that is a file address is not stored, so three saves leave two replies.
    EXPECT_EQ (client.responses.size(), 2);
    EXPECT_EQ ((int) client.getLastTree()["v"], 2);

    // Lookups ignore form fields but not case; removal compares with fields, ignoring case.
    EXPECT_EQ ((int) client.getMostRecentResponseOfType (endpoint ("a/").withParameter ("Q", "other")).tree["v"], 1);
    EXPECT_TRUE (client.getMostRecentResponseOfType (endpoint ("A/")).text.isEmpty());
    API_Adaptor::Response otherFields;
    otherFields.url = endpoint ("a/").withParameter ("Q", "other");
    client.removeResponse (otherFields);
    // The fields differ (Q=other against Q=x), so nothing was removed.
    EXPECT_EQ (client.responses.size(), 2);

    API_Adaptor::Response differentCase;
    // Upper-casing the whole address also turns the value x into X, and the reply for a/ is still
    // matched and removed. Only b/ remains.
    differentCase.url = juce::URL (a.toString (true).toUpperCase());
    client.removeResponse (differentCase);
    EXPECT_EQ (client.responses.size(), 1);

    // Age limit: 5000 ms stays, 5001 ms goes.
    client.saveResponse (endpoint ("d/"), R"({"v": 4})");
    const auto now = juce::Time::getMillisecondCounter();
    client.responses.getReference (0).time = now - 5001;
    // 100 ms short of the limit, because time passes between reading now and the removal; at
    // exactly 5000 the reply could already be too old. Index 0 is b/, index 1 is d/, so v 4
    // survives.
    client.responses.getReference (1).time = now - 4900;
    client.removeOldResponses();
    ASSERT_EQ (client.responses.size(), 1);
    EXPECT_EQ ((int) client.responses.getFirst().tree["v"], 4);

    client.reset();
    EXPECT_TRUE (client.responses.isEmpty());
}

TEST_F (ApiClient, SelfDeletingClientGoesAwayAfterItsRequest)
{
    auto* client = new API_Adaptor_Deleting();
    // The client deletes itself, so the test neither owns nor frees it. The weak reference turns
    // null on deletion and is the only way to watch for that without touching a dead object.
    juce::WeakReference<API_Adaptor> weak (client);
    client->pingUsageStats();
    ASSERT_TRUE (service->waitForRequests ("usage/start_session/", 1));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return weak.get() == nullptr; }));
}
} // namespace
