// Accounts and profiles: login, registration, user records and profile images.

#include "web/API_Adaptor.h"

#include "web/EndpointSupport.h"

using namespace EndpointSupport;

namespace
{
/** Whether a login reply is the account that was typed: a customer logs in with an e-mail or a user
    name, so either of the reply's "email" and "user_name" may name it. A reply that names neither is
    not contradicted by it. */
bool isAccountTyped (const juce::ValueTree& reply, const juce::String& typed)
{
    if (!reply.hasProperty ("email") && !reply.hasProperty ("user_name"))
        return true;

    // Case and surrounding spaces do not count, and one match is enough: " Anna " typed against a
    // user_name of "anna" passes even when the reply's email differs.
    for (const auto* key : {"email", "user_name"})
        if (reply.hasProperty (key) && reply[key].toString().trim().equalsIgnoreCase (typed.trim()))
            return true;
    return false;
}
} // namespace

// Blocks the calling thread for the whole request. A reply naming another account is swapped for a
// bare "response" tree, so the caller still gets a tree of the usual type, but with none of that
// account's fields.
juce::ValueTree API_Adaptor::customer_Login (juce::String email, juce::String password)
{
    const auto url =
        endpointAddress ("customer/login/").withParameter ("email", email).withParameter ("password", password);
    const auto reply = readRecord (postRequest (url, loginTimeoutMs), "response", url);
    return isAccountTyped (reply, email) ? reply : juce::ValueTree ("response");
}

juce::ValueTree API_Adaptor::customerRegistration (juce::String email, juce::String userName, juce::String password)
{
    const auto url = endpointAddress ("customer/register/")
                         .withParameter ("email", email)
                         .withParameter ("password", password)
                         .withParameter ("user_name", userName);
    return readRecord (postRequest (url, registrationTimeoutMs), "response", url, {{"email", "email"}});
}

// An id of 0 or below gives an invalid tree without any request, in either mode.
juce::ValueTree API_Adaptor::getUserInfo (int userId, bool synchronous)
{
    if (userId <= 0)
        return {};

    const auto url = endpointAddress ("registration/get_user_info/").withParameter ("user_id", juce::String (userId));
    return fetchUserInfo (url, synchronous, synchronousTimeoutMs, {{"userId", "user_id"}});
}

juce::ValueTree API_Adaptor::get_VM_UserInfo (juce::String email, bool synchronous)
{
    const auto url = endpointAddress ("registration/get_user_info/").withParameter ("user_email", email);
    return fetchUserInfo (url, synchronous, userInfoByEmailTimeoutMs, {{"email", "user_email"}});
}

juce::ValueTree API_Adaptor::getUserInfo (juce::String userName, bool synchronous)
{
    const auto url = endpointAddress ("registration/get_user_info/").withParameter ("user_name", userName);
    return fetchUserInfo (url, synchronous, synchronousTimeoutMs, {{"user_name", "user_name"}});
}

// The look-ups by id, e-mail and name all end here. In the asynchronous case the invalid tree
// returned means only that the request was queued: run stores the reply later, and timeoutMs and
// echoes play no part. Since storeResponse compares addresses without their parameters, a later
// successful look-up of one user replaces the stored reply about another.
juce::ValueTree API_Adaptor::fetchUserInfo (const juce::URL& url, bool synchronous, int timeoutMs, Echoes echoes)
{
    if (!synchronous)
    {
        addRequest (url, RequestType::apiCall, juce::File());
        return {};
    }

    return readRecord (postRequest (url, timeoutMs), "userData", url, echoes);
}

// Posts on the calling thread and waits. The record to change is chosen by the shared user data's
// e-mail, so setUserData has to come first; the reply is not examined.
void API_Adaptor::setUserInfo (juce::ValueTree profile)
{
    const auto url = endpointAddress ("registration/set_user_info/").withParameter ("user_email", getUserEmail());
    postRequest (withRecordFields (url, profile), setUserInfoTimeoutMs);
}

juce::File API_Adaptor::getUserImageFile (int userId)
{
    return cachedImageFile ("Users", userId, "profile_image");
}

// Asks for the image only when no cached file exists, so a cached picture stays in use until
// something deletes it, as uploadProfileImage does after a success.
void API_Adaptor::getUserImage (int userId)
{
    const auto file = getUserImageFile (userId);
    if (!file.exists())
        addDownload (
            endpointAddress ("registration/get_profile_image/").withParameter ("user_id", juce::String (userId)), file);
}

// Blocks until the service answers. A path that is not an existing file ends the call silently,
// before any request or message.
void API_Adaptor::uploadProfileImage (juce::File image)
{
    if (!image.existsAsFile())
        return;

    const auto userData = getUserData();
    const auto email = userData.hasProperty ("email") ? userData["email"].toString() : juce::String ("none");
    const auto url = endpointAddress ("registration/upload_profile_image/")
                         .withFileToUpload ("profile_image", image, "image/jpeg")
                         .withParameter ("user_email", email);

    juce::ValueTree reply ("response");
    if (!readObject (postRequest (url, profileImageTimeoutMs), reply))
    {
        showMessage ("connection error");
        sendEmail ("ERROR", "connection error trying to upload preset");
        return;
    }

    // This endpoint names its error "errorMessage"; the service's usual "error_message" counts too.
    const auto error =
        reply.hasProperty ("errorMessage") ? reply["errorMessage"].toString() : reply["error_message"].toString();
    // The presence of either field marks a failure, even when its text is empty, so the cached
    // image is kept and no success is announced.
    if (reply.hasProperty ("errorMessage") || reply.hasProperty ("error_message"))
    {
        showMessage (error);
        sendEmail ("ERROR", "connection error " + error);
        return;
    }

    showMessage ("Profile Updated");

    // The cached copy of the user's own image is out of date: the next getUserImage fetches the new one.
    if (const auto user = userId(); user > 0)
        getUserImageFile (user).deleteFile();
}
