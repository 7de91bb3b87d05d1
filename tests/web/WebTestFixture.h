#pragma once

#include <gtest/gtest.h>

#include "support/StandInService.h"
#include "web/API_Adaptor.h"

namespace quintara::test
{
/** Counts the change messages of one client. */
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b)
        : broadcaster (b)
    {
        broadcaster.addChangeListener (this);
    }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

/** Tests against the stand-in service: one server per test program, reset before each test; every
    client of the process talks to it, and the user data is fresh. */
class WebServiceTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (service == nullptr)
            service = new StandInService();
    }

    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE (service != nullptr && service->isRunning());
        service->reset();
        API_Adaptor::setServiceAddress (service->baseAddress());
        API_Adaptor::resetSessionFlags();
        userData = juce::ValueTree ("userData");
        API_Adaptor::setUserData (userData);
    }

    void TearDown() override { API_Adaptor::setServiceAddress (StandInService::refusedAddress()); }

    static juce::URL endpoint (const juce::String& path) { return API_Adaptor::endpointAddress (path); }

    static juce::MemoryBlock bytes (const juce::String& text) { return {text.toRawUTF8(), text.getNumBytesAsUTF8()}; }

    static inline StandInService* service = nullptr;
    juce::ValueTree userData;
};
} // namespace quintara::test
