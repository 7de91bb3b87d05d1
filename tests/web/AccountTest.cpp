// Accounts and profiles: records that come back, records that must not count, profile images.

#include "StoreTestFixture.h"

using namespace quintara::test;

namespace
{
TEST_F (StoreTest, AccountsAreMadeFoundAndEdited)
{
    API_Adaptor client;
    const auto made = client.customerRegistration ("bo@example.com", "Bo", "pw");
    EXPECT_EQ (made.getType().toString(), "response");
    const int id = made["userId"];
    EXPECT_GT (id, 0);

    EXPECT_EQ (client.customerRegistration ("bo@example.com", "Bo", "pw")["error_message"].toString(),
               "E-mail already registered");
    EXPECT_EQ (client.customer_Login ("bo@example.com", "wrong")["error_message"].toString(),
               "Invalid e-mail or password");
    EXPECT_EQ ((int) client.customer_Login ("bo@example.com", "pw")["userId"], id);

    const auto byId = client.getUserInfo (id, true);
    EXPECT_EQ (byId.getType().toString(), "userData");
    EXPECT_EQ (byId["name"].toString(), "Bo");
    EXPECT_EQ ((int) client.get_VM_UserInfo ("bo@example.com", true)["userId"], id);
    EXPECT_EQ ((int) client.getUserInfo (juce::String ("Bo"), true)["userId"], id);

    userData.setProperty ("email", "bo@example.com", nullptr);
    juce::ValueTree profile ("profile");
    profile.setProperty ("name", "Bo Diddley", nullptr);
    profile.setProperty ("bio", "", nullptr);
    client.setUserInfo (profile);
    EXPECT_EQ (client.getUserInfo (id, true)["name"].toString(), "Bo Diddley");

    // Queued: nothing comes back at once, the record reaches the store.
    EXPECT_FALSE (client.getUserInfo (id, false).isValid());
    ASSERT_TRUE (waitForQueued (client, "registration/get_user_info/", 5));
    EXPECT_EQ (client.getMostRecentResponseOfType (endpoint ("registration/get_user_info/")).tree["name"].toString(),
               "Bo Diddley");
}

// A record that names another account than the one asked for is no answer: nothing of it may reach
// the user data of the one who logs in.
TEST_F (StoreTest, RecordsOfAnotherAccountAreEmpty)
{
    API_Adaptor client;
    service->setReply ("customer/login/",
                       juce::JSON::parse (R"({"userId": 9, "email": "eve@example.com", "balance": 900})"));
    const auto login = client.customer_Login ("bo@example.com", "pw");
    EXPECT_EQ (login.getType().toString(), "response");
    EXPECT_EQ (login.getNumProperties(), 0);

    service->setReply ("registration/get_user_info/", juce::JSON::parse (R"({"userId": 6, "name": "Eve"})"));
    EXPECT_EQ (client.getUserInfo (5, true).getNumProperties(), 0);
    EXPECT_EQ (client.getUserInfo (6, true)["name"].toString(), "Eve");

    // A list is no record either.
    service->setReply ("customer/register/", juce::JSON::parse (R"([{"userId": 9}])"));
    EXPECT_EQ (client.customerRegistration ("bo@example.com", "Bo", "pw").getNumChildren(), 0);
}

TEST_F (StoreTest, ProfileImagesGoUpAndComeDownOnce)
{
    logIn ("cy@example.com", "Cy");
    const int id = userData["id"];
    API_Adaptor client;

    // What comes back is kept only when it is a whole picture.
    const auto pictureFile = [] (const juce::String& name, juce::Colour colour, int side) {
        juce::Image image (juce::Image::RGB, side, side, true);
        image.clear (image.getBounds(), colour);
        const auto file = juce::File::createTempFile (name); // of this run alone: other test programs run beside it
        juce::FileOutputStream out (file);
        juce::JPEGImageFormat().writeImageToStream (image, out);
        return file;
    };
    const auto first = pictureFile ("me.jpg", juce::Colours::teal, 8), second = pictureFile ("me2.jpg", juce::Colours::red, 24);

    client.uploadProfileImage (first);
    EXPECT_EQ (shownPopUps(), juce::StringArray ("Profile Updated"));

    const auto local = API_Adaptor::getUserImageFile (id);
    client.getUserImage (id);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return local.existsAsFile(); }, 5000));
    EXPECT_EQ (local.getSize(), first.getSize());
    client.getUserImage (id);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (service->requestsTo ("registration/get_profile_image/").size(), 1u);

    // A new image of one's own replaces the cached copy at the next fetch.
    client.uploadProfileImage (second);
    EXPECT_FALSE (local.exists());
    client.getUserImage (id);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return local.existsAsFile(); }, 5000));
    EXPECT_EQ (local.getSize(), second.getSize());
}

TEST_F (StoreTest, AFailedProfileImageUploadIsShownAndReported)
{
    userData.setProperty ("email", "cy@example.com", nullptr);
    API_Adaptor client;

    service->setReply ("registration/upload_profile_image/", juce::JSON::parse (R"({"errorMessage": "disk full"})"));
    client.uploadProfileImage (makeFile ("me.jpg", 10));
    EXPECT_EQ (shownPopUps(), juce::StringArray ("disk full"));

    service->setFailure ("registration/upload_profile_image/", StandInService::Failure::notJson);
    client.uploadProfileImage (makeFile ("me.jpg", 10));
    EXPECT_TRUE (shownPopUps().contains ("connection error"));

    const auto mails = service->requestsTo ("send_error_email/");
    ASSERT_EQ (mails.size(), 2u);
    EXPECT_EQ (mails[0].fields, (Fields{{"subject", "ERROR"}, {"message", "connection error disk full"}}));
    EXPECT_EQ (mails[1].field ("message"), "connection error trying to upload preset");
}
} // namespace
