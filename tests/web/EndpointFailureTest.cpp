// Every endpoint against every way the service can fail: the service's own error, a body that is
// not JSON, a JSON reply nested 100,000 levels deep, HTTP 500, a reply slower than the call's
// time-out and a refused connection. The call
// ends in time with an empty result (or the service's error unchanged), changes nothing of the
// user's data, and the client goes on working.

#include "StoreTestFixture.h"

#include <functional>

using namespace quintara::test;

namespace
{
// The order matters: the numeric value of a mode indexes the name table in caseName and is printed
// by PrintTo. A new mode also needs a place in the list in failureCases, or no test runs it, and a
// branch in makeFail, or the service goes on answering normally.
enum class Mode
{
    serviceError,
    junk,
    deepNesting,
    serverError,
    timeOut,
    refused
};

/** How a call delivers its outcome. */
enum class Delivery
{
    tree,     ///< returns the record as a tree
    response, ///< returns the stored reply
    stored,   ///< leaves its reply in the store (synchronously)
    queued,   ///< its reply reaches the store through the worker
    download, ///< fetches a file
    silent,   ///< reads and drops its reply
    purchase, ///< returns whether it bought, tells the user
    profile   ///< tells the user how the upload went
};

// Holds what a call returned directly. A row fills just the member that its delivery is judged by
// and leaves the rest at their defaults; rows whose reply arrives elsewhere return an empty one,
// and the test looks in the store, the pop-ups or the file system instead.
struct Outcome
{
    juce::ValueTree tree;
    int code = 0;
    bool result = false;
};

// One row drives the whole test: path selects the endpoint that is made to fail, call runs twice
// on the same client (first against the failure, then against the restored service), and delivery
// picks the checks.
struct EndpointCase
{
    const char* name;
    const char* path;
    Delivery delivery;
    // Sets three limits in the test: how long the call may block, how long the worker may stay
    // busy and, except for downloads, how long a slow service holds back its answer.
    int timeoutMs;
    std::function<Outcome (API_Adaptor&)> call;
    juce::File file = {};   ///< the local file of a download
    bool multipart = false; ///< a stall is noticed only once the sent body has left the speed window
};

const juce::String serviceMessage = "Store closed";

// Writes the file anew at each call, so the second run of an upload row finds its file again
// whatever happened to it in the first.
juce::File tempFile (const juce::String& name)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.replaceWithText ("content of " + name);
    return file;
}

Outcome ofTree (juce::ValueTree tree)
{
    return {tree};
}
Outcome ofResponse (const API_Adaptor::Response& r)
{
    return {r.tree, r.code};
}
Outcome none()
{
    return {};
}

// Builds a fresh tree for each call. A ValueTree is a handle to shared data and uploadPreset
// writes the product version into the record it is given, so one shared record would carry that
// change into later rows.
juce::ValueTree record()
{
    juce::ValueTree r ("record");
    r.setProperty ("name", "Pad", nullptr);
    return r;
}

using D = Delivery;
constexpr int queuedMs = API_Adaptor::apiCallTimeoutMs;

// clang-format off
const std::vector<EndpointCase> endpointCases {
    { "SearchAudio", "audioclip/search_audio/", D::queued, queuedMs, [] (API_Adaptor& c) { c.searchAudio ({}); return none(); } },
    { "SearchPacks", "pack/search/", D::queued, queuedMs, [] (API_Adaptor& c) { c.searchPacks ({}); return none(); } },
    { "SearchPresets", "presets/get_presets/", D::queued, queuedMs, [] (API_Adaptor& c) { c.searchForPresets (SearchParameters()); return none(); } },
    { "SearchPresetPacks", "presets/search_packs/", D::queued, queuedMs, [] (API_Adaptor& c) { c.searchPresetPacks ({}); return none(); } },
    { "SearchPresetsByQuery", "presets/get_presets/", D::queued, queuedMs, [] (API_Adaptor& c) { c.searchForPresets ("Quintara Synth", record()); return none(); } },
    { "ViewPresetPackItems", "presets/get_presets/", D::queued, queuedMs, [] (API_Adaptor& c) { c.viewPresetPackItems (1); return none(); } },
    { "ViewPack", "audioclip/search_audio/", D::queued, queuedMs, [] (API_Adaptor& c) { c.viewPack (1, 1); return none(); } },
    { "GetPresetByName", "presets/get_preset/", D::response, API_Adaptor::synchronousTimeoutMs, [] (API_Adaptor& c) { return ofResponse (c.getPreset ("Quintara Synth", "Warm Pad", true)); } },
    { "GetPresetById", "presets/get_preset/", D::queued, queuedMs, [] (API_Adaptor& c) { c.getPreset (1, false); return none(); } },
    { "CheckOnlineForPresets", "presets/get_presets/", D::queued, queuedMs, [] (API_Adaptor& c) { c.checkOnlineForPresets ("Quintara Synth"); return none(); } },
    { "GetPackList", "presets/list_packs/", D::response, API_Adaptor::synchronousTimeoutMs, [] (API_Adaptor& c) { return ofResponse (c.getPackList ("Quintara Synth", true)); } },
    { "GetPresetPackInfo", "presets/get_pack/", D::queued, queuedMs, [] (API_Adaptor& c) { c.getPresetPackInfo (1); return none(); } },
    { "GetPackImage", "presets/get_pack_image/", D::download, queuedMs, [] (API_Adaptor& c) { c.getPackImage (1); return none(); }, API_Adaptor::getPackImageFile (1) },
    { "UploadPreset", "presets/upload_preset/", D::response, API_Adaptor::synchronousTimeoutMs, [] (API_Adaptor& c) { return ofResponse (c.uploadPreset (record(), tempFile ("Pad.fx"), true)); }, {}, true },
    { "UpdatePreset", "presets/update/", D::response, API_Adaptor::synchronousTimeoutMs, [] (API_Adaptor& c) { return ofResponse (c.updatePreset (1, record(), true)); } },
    { "AddPresetToPack", "presets/add_preset_to_pack/", D::silent, API_Adaptor::addToPackTimeoutMs, [] (API_Adaptor& c) { c.addPresetToPack (1, 1); return none(); } },
    { "SetPresetPurchased", "presets/OV_asset_purchased/", D::queued, queuedMs, [] (API_Adaptor& c) { c.setPresetPurchased (1); return none(); } },
    { "PurchasePreset", "presets/purchase/", D::purchase, API_Adaptor::purchaseTimeoutMs, [] (API_Adaptor& c) { return Outcome { {}, 0, c.purchase_preset (1) }; } },
    { "PurchasePresetPack", "presets/purchase_pack/", D::purchase, API_Adaptor::purchaseTimeoutMs, [] (API_Adaptor& c) { return Outcome { {}, 0, c.purchasePresetPack (1) }; } },
    { "PurchaseAudioPack", "clip/purchase_pack/", D::purchase, API_Adaptor::purchaseTimeoutMs, [] (API_Adaptor& c) { return Outcome { {}, 0, c.purchaseAudioPack (1) }; } },
    { "PurchaseAudioClip", "clip/purchase/", D::queued, queuedMs, [] (API_Adaptor& c) { c.purchaseAudioClip (1); return none(); } },
    { "SetClipPurchased", "audioclip/set_audio_owned/", D::queued, queuedMs, [] (API_Adaptor& c) { c.setClipPurchased (1); return none(); } },
    { "GetCustomerPurchases", "customer/get_purchases/", D::queued, queuedMs, [] (API_Adaptor& c) { c.getCustomerPurchases(); return none(); } },
    { "Login", "customer/login/", D::tree, API_Adaptor::loginTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.customer_Login ("ann@example.com", "pw")); } },
    { "Registration", "customer/register/", D::tree, API_Adaptor::registrationTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.customerRegistration ("bo@example.com", "Bo", "pw")); } },
    { "UserInfoById", "registration/get_user_info/", D::tree, API_Adaptor::synchronousTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.getUserInfo (7, true)); } },
    { "UserInfoByIdQueued", "registration/get_user_info/", D::queued, queuedMs, [] (API_Adaptor& c) { c.getUserInfo (7, false); return none(); } },
    { "UserInfoByEmail", "registration/get_user_info/", D::tree, API_Adaptor::userInfoByEmailTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.get_VM_UserInfo ("ann@example.com", true)); } },
    { "UserInfoByName", "registration/get_user_info/", D::tree, API_Adaptor::synchronousTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.getUserInfo (juce::String ("Ann"), true)); } },
    { "SetUserInfo", "registration/set_user_info/", D::silent, API_Adaptor::setUserInfoTimeoutMs, [] (API_Adaptor& c) { c.setUserInfo (record()); return none(); } },
    { "UserImage", "registration/get_profile_image/", D::download, queuedMs, [] (API_Adaptor& c) { c.getUserImage (7); return none(); }, API_Adaptor::getUserImageFile (7) },
    { "UploadProfileImage", "registration/upload_profile_image/", D::profile, API_Adaptor::profileImageTimeoutMs, [] (API_Adaptor& c) { c.uploadProfileImage (tempFile ("me.jpg")); return none(); }, {}, true },
    { "ClipInfo", "clip/get_audio_info/", D::stored, API_Adaptor::clipInfoTimeoutMs, [] (API_Adaptor& c) { c.getClipInfo (1, true, false); return none(); } },
    { "ClipInfoQueued", "clip/get_audio_info/", D::queued, queuedMs, [] (API_Adaptor& c) { c.getClipInfo (1, false, false); return none(); } },
    { "ClipInfoForFilename", "clip/get_audio_info/", D::tree, API_Adaptor::clipInfoTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.getClipInfoForFilename ("kick 1.wav", true, {})); } },
    { "AudioPackInfo", "clip/get_pack_info/", D::queued, queuedMs, [] (API_Adaptor& c) { c.getAudioPackInfo (1); return none(); } },
    { "ProducerInfo", "producer/get_producer_info/", D::tree, API_Adaptor::clipInfoTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.getProducerInfo (1, true)); } },
    { "ProducerImage", "producer/get_producer_image/", D::download, queuedMs, [] (API_Adaptor& c) { c.getProducerImage (1); return none(); }, API_Adaptor::getProducerImageFile (1) },
    { "UploadAudio", "clip/upload_audio/", D::tree, API_Adaptor::audioUploadTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.uploadAudio (tempFile ("loop.wav"), {}, true)); }, {}, true },
    { "UploadAudioThumb", "clip/set_audio_thumbnail/", D::silent, API_Adaptor::thumbnailUploadTimeoutMs, [] (API_Adaptor& c) { c.uploadAudioThumb (1, tempFile ("thumb.png"), true); return none(); }, {}, true },
    { "PluginAd", "marketing/get_plugin_ad/", D::tree, API_Adaptor::advertTimeoutMs, [] (API_Adaptor& c) { return ofTree (c.get_PluginAPI_Ad()); } },
    { "CurrentVersions", "updates/get_all_current_versions/", D::queued, queuedMs, [] (API_Adaptor& c) { c.getAllCurrentVersions(); return none(); } },
    { "SendEmail", "send_error_email/", D::silent, API_Adaptor::sendEmailTimeoutMs, [] (API_Adaptor&) { API_Adaptor::sendEmail ("ERROR", "x"); return none(); } },
};
// clang-format on

struct FailureCase
{
    // Points into endpointCases, which is const and lives as long as the program, so the address
    // stays good while the tests run.
    const EndpointCase* endpoint;
    Mode mode;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// printed as raw bytes, among them the pointer, which say nothing about the endpoint.
void PrintTo (const FailureCase& c, std::ostream* os)
{
    *os << c.endpoint->name << " " << (int) c.mode;
}

std::vector<FailureCase> failureCases()
{
    std::vector<FailureCase> cases;
    // The reference is essential: with a copy, the stored address would be that of a loop variable
    // that is gone after each pass.
    for (const auto& e : endpointCases)
        for (auto mode : {Mode::serviceError, Mode::junk, Mode::deepNesting, Mode::serverError, Mode::timeOut,
                          Mode::refused})
            cases.push_back ({&e, mode});
    return cases;
}

// GoogleTest needs names that are unique and made of letters, digits and underscores. Row name
// plus mode gives that as long as the row names differ: "Login" with Mode::timeOut, value 4,
// becomes "LoginTimeOut".
std::string caseName (const ::testing::TestParamInfo<FailureCase>& info)
{
    static const char* const modes[] = {"ServiceError", "Junk", "DeepNesting", "ServerError", "TimeOut", "Refused"};
    return std::string (info.param.endpoint->name) + modes[(int) info.param.mode];
}

class EndpointFailures : public StoreTest, public ::testing::WithParamInterface<FailureCase>
{
protected:
    // The base fixture is set up first, then the user is put in, and the copy is taken last; a
    // copy taken earlier would make the test's own set-up look like a change. The id matters for
    // rows such as UploadAudio, which sends nothing without a logged-in user, and the balance
    // would show a failed purchase that still took money.
    void SetUp() override
    {
        StoreTest::SetUp();
        userData.setProperty ("id", 7, nullptr);
        userData.setProperty ("email", "ann@example.com", nullptr);
        userData.setProperty ("balance", 20.0, nullptr);
        // A deep copy is needed. Plain assignment would give a second handle to the same data, and
        // the comparison at the end could never fail.
        before = userData.createCopy();
    }

    // Prepares one failure before the call. The first five modes affect the given path only, while
    // a refused connection moves the address for the whole API_Adaptor class, so the test has to
    // undo both kinds before it uses the client again.
    void makeFail (const juce::String& path, Mode mode, int timeoutMs, bool download)
    {
        switch (mode)
        {
            case Mode::serviceError:
                service->setFailure (path, StandInService::Failure::errorMessage, -1, 0, serviceMessage);
                break;
            case Mode::junk:
                service->setFailure (path, StandInService::Failure::notJson);
                break;
            case Mode::deepNesting:
                service->setFailure (path, StandInService::Failure::deepNesting);
                break;
            case Mode::serverError:
                service->setFailure (path, StandInService::Failure::http500);
                break;
            // The wait outlasts the longest time the test allows, so a call that passes must have
            // ended by its own time-out. With timeoutMs 5000 the service holds its answer for 15
            // s, while the call has to end within 8 s, or 13 s for a multipart upload.
            case Mode::timeOut:
                // A download has no time-out of its own and holds the worker while it connects: it is
                // only made to wait, and ends when the service answers.
                service->setFailure (path, StandInService::Failure::slow, -1,
                                     download ? 3.0 : timeoutMs / 1000.0 + 10.0);
                break;
            case Mode::refused:
                API_Adaptor::setServiceAddress (StandInService::refusedAddress());
                break;
        }
    }

    juce::ValueTree before;
};

// Runs in a fixed order: fail the path, time the call, let the worker finish, collect what was
// stored and shown, judge it, then restore the service and call again. Collecting must come before
// the second call, whose own reply and pop-ups would otherwise mix with those of the failure.
TEST_P (EndpointFailures, EndInTimeChangeNothingAndLeaveTheClientWorking)
{
    const auto& c = *GetParam().endpoint;
    const auto mode = GetParam().mode;
    const bool serviceError = mode == Mode::serviceError;
    API_Adaptor client;
    makeFail (c.path, mode, c.timeoutMs, c.delivery == Delivery::download);

    const auto started = juce::Time::getMillisecondCounter();
    const auto outcome = c.call (client);
    const auto callMs = (int) (juce::Time::getMillisecondCounter() - started);
    EXPECT_LT (callMs, c.timeoutMs + (c.multipart ? 8000 : 3000));

    // Queued work (requests and downloads) ends within the worker's time-out too.
    ASSERT_TRUE (runMessageLoopUntil (
        [&] { return !client.isThreadRunning() && !client.isTimerRunning() && !client.isDownloading ({}); },
        c.timeoutMs + 5000));

    const auto stored = client.getMostRecentResponseOfType (API_Adaptor::endpointAddress (c.path));
    const auto popUps = shownPopUps();

    switch (c.delivery)
    {
        case Delivery::tree:
            if (serviceError)
            {
                EXPECT_EQ (outcome.tree["error_message"].toString(), serviceMessage);
            }
            else
            {
                EXPECT_EQ (outcome.tree.getNumProperties(), 0);
                EXPECT_EQ (outcome.tree.getNumChildren(), 0);
            }
            break;

        case Delivery::response:
            // The service's own error is still an answered request, so its code is zero; the
            // remaining modes need a non-zero one. A missing error_message reads as an empty
            // string, so the next line also proves that no message was invented for them.
            EXPECT_EQ (outcome.code != 0, !serviceError);
            EXPECT_EQ (outcome.tree["error_message"].toString(), serviceError ? serviceMessage : juce::String());
            break;

        case Delivery::stored:
        case Delivery::queued:
            // A non-zero time shows that a reply was recorded at all. Failures have to be recorded
            // as well, marked as failed, and not just dropped.
            EXPECT_NE (stored.time, 0u);
            EXPECT_EQ (stored.failed(), !serviceError);
            EXPECT_EQ (stored.tree["error_message"].toString(), serviceError ? serviceMessage : juce::String());
            break;

        case Delivery::download:
            // Downloads judge a reply by its status alone, and a slow one still arrives in the end:
            // only a refused request or a failed status must leave no file behind.
            if (mode == Mode::serverError || mode == Mode::refused)
            {
                EXPECT_FALSE (c.file.exists());
            }
            break;

        case Delivery::purchase:
            EXPECT_FALSE (outcome.result);
            // Whole lists are compared, so a second pop-up fails the test as surely as a wrong
            // text or none.
            EXPECT_EQ (popUps, juce::StringArray (serviceError ? serviceMessage : "Purchase Failed!"));
            break;

        case Delivery::profile:
            EXPECT_EQ (popUps, juce::StringArray (serviceError ? serviceMessage : "connection error"));
            break;

        // Nothing comes back that could be judged, so these rows rest on the time limits, the
        // pop-up check, the unchanged user data and the client's later work.
        case Delivery::silent:
            break;
    }

    if (c.delivery != Delivery::purchase && c.delivery != Delivery::profile)
    {
        EXPECT_TRUE (popUps.isEmpty());
    }

    // Nothing of the user's data changed.
    EXPECT_TRUE (userData.isEquivalentTo (before)) << userData.toXmlString();

    // The same client goes on working once the service is back.
    API_Adaptor::setServiceAddress (service->baseAddress());
    service->clearFailure (c.path);
    // The same client is used on purpose: a new one would hide a state left broken by the failure.
    // Just trees and responses can be judged at once; queued replies come later.
    const auto again = c.call (client);
    if (c.delivery == Delivery::tree)
    {
        EXPECT_GT (again.tree.getNumProperties(), 0);
    }
    if (c.delivery == Delivery::response)
    {
        EXPECT_EQ (again.code, 0);
    }

    // Rows that return nothing need another proof: one more queued request has to pass through the
    // worker. In the CurrentVersions row a failed reply is already stored for this endpoint, so
    // the wait asks for a versions child and not merely for an entry.
    const auto versions = API_Adaptor::endpointAddress ("updates/get_all_current_versions/");
    client.getAllCurrentVersions();
    EXPECT_TRUE (runMessageLoopUntil (
        [&] { return client.getMostRecentResponseOfType (versions).tree.getChildWithName ("versions").isValid(); },
        10000));
}

INSTANTIATE_TEST_SUITE_P (Store, EndpointFailures, ::testing::ValuesIn (failureCases()), caseName);
} // namespace
