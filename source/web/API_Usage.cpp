// The usage ping and the crash-log upload: each sent at most once per process.

#include "web/API_Adaptor.h"

#include "shared/MySharedData.h"
#include "web/JsonToJuce.h"

namespace
{
// Shared by every API_Adaptor in the process rather than kept per object; they stay set until
// resetSessionFlags clears them.
std::atomic<bool> usagePingSent{false};
std::atomic<bool> crashLogSent{false};
std::atomic<bool> crashLogChecked{false};

juce::File crashLogFile()
{
    return userRootFolder.get().getChildFile ("crashLog");
}

juce::String operatingSystem()
{
    return juce::SystemStats::getOperatingSystemName() +
           (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)");
}

juce::URL withProductFields (juce::URL url)
{
    return url.withParameter ("product_name", MySharedData::getCurrentProductName())
        .withParameter ("version", juce::String (MySharedData::getCurrentProductVersion()))
        .withParameter ("OS", operatingSystem());
}
} // namespace

void API_Adaptor::pingUsageStats()
{
    // exchange sets the flag and returns its old value in one atomic step, so of two threads
    // arriving together only one goes on. The flag is set before the request is made, so a failed
    // ping is not repeated.
    if (usagePingSent.exchange (true))
        return;

    const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    const auto address =
        withProductFields (endpointAddress ("usage/start_session/").withParameter ("user_email", getUserEmail()))
            .withParameter ("host", host)
            .withParameter ("region",
                            juce::SystemStats::getUserRegion() + " " + juce::SystemStats::getDisplayLanguage());

    addRequest (address, RequestType::apiCall, juce::File());
}

void API_Adaptor::sendCrashLog()
{
    if (crashLogSent.exchange (true))
        return;

    const auto email =
        getUserData().hasProperty ("email") ? getUserEmail() : juce::String (MySharedData::unregisteredEmail);
    const auto address =
        withProductFields (endpointAddress ("crashlogs/report_crash/")).withParameter ("user_email", email);

    // The lambda runs later on the message thread, when this object may be gone. The weak
    // reference then gives null and the upload is skipped; a captured this would dangle.
    juce::WeakReference<API_Adaptor> client (this);
    juce::MessageManager::callAsync (
        [client, address]
        {
            if (auto* c = client.get())
                c->uploadCrashLog (address);
        });
}

bool API_Adaptor::takeCrashLogCheck()
{
    // True for the first caller only; asking uses up the turn, whatever the caller then does.
    return ! crashLogChecked.exchange (true);
}

void API_Adaptor::uploadCrashLog (juce::URL address)
{
    const auto log = crashLogFile();
    if (!log.existsAsFile())
        return;

    const auto reply = postRequest (address.withFileToUpload ("crash_file", log, "text/plain"), crashLogTimeoutMs);

    // The log is the only record of the crash: it goes only once the service has taken it.
    juce::ValueTree tree ("response");
    // The parse must come first, as it fills the tree that is searched for error_message. A reply
    // that cannot be parsed, or that reports an error, leaves the log on disk.
    if (reply.code == 0 && JsonToJuceReader().ReadJsonSynchronous (reply.text, tree) &&
        !tree.hasProperty ("error_message"))
        log.deleteFile();
}

void API_Adaptor::resetSessionFlags()
{
    usagePingSent = false;
    crashLogSent = false;
    crashLogChecked = false;
}
