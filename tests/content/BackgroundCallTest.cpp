// A window's call to the web service and the plug-in unloading while it is pending.
#include <gtest/gtest.h>

#include "content/BackgroundCall.h"
#include "support/StandInService.h"
#include "web/API_Adaptor.h"

using namespace quintara::test;

TEST (BackgroundCall, UnloadingCutsAPendingCallShortInsteadOfWaitingForTheService)
{
    StandInService service;
    ASSERT_TRUE (service.isRunning());
    API_Adaptor::setServiceAddress (service.baseAddress());
    // The service holds its answer for half a minute.
    service.setFailure ("customer/login/", StandInService::Failure::slow, 1, 30.0);

    std::atomic<bool> workEnded{false};
    BackgroundCall call;
    // Before the request is made, so before the service's hold begins.
    const auto asked = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (call.start (
        [&workEnded] {
            API_Adaptor client;
            const auto reply = client.customer_Login ("ann@example.com", "Secret1");
            workEnded = true;
            return juce::var (reply.hasProperty ("userId"));
        },
        [] (juce::var) {}));
    ASSERT_TRUE (service.waitForRequests ("customer/login/", 1));
    EXPECT_FALSE (BackgroundCall::waitForAllCalls (0));

    // What the plug-in's unloading does: the pending request is abandoned, nothing waits for the service.
    // A stop that waited for the answer ends at least the hold after the request: however busy the machine, one
    // that did not ends before.
    BackgroundCall::stopAllCalls();
    EXPECT_LT ((int) (juce::Time::getMillisecondCounter() - asked), 30000) << "unloading waited for the service's answer";
    EXPECT_TRUE (workEnded.load()) << "the call's work must have ended before its workers went";
    EXPECT_TRUE (BackgroundCall::waitForAllCalls (0));
    pumpUntil ([] { return false; }, 100); // the abandoned call's outcome is dropped quietly

    // Calls after it get workers of their own again.
    service.clearFailure ("customer/login/");
    BackgroundCall next;
    std::atomic<bool> done{false};
    ASSERT_TRUE (next.start ([] { return juce::var (1); }, [&done] (juce::var v) { done = (int) v == 1; }));
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 5000));
    API_Adaptor::setServiceAddress (StandInService::refusedAddress());
}
