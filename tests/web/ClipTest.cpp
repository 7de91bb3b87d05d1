// Audio clips, packs and producers, their images, the advertisement and the current versions.

#include "StoreTestFixture.h"

using namespace quintara::test;

namespace
{
TEST_F (StoreTest, UploadsKeepToTheirSizeLimits)
{
    // The id goes straight into the shared user data, so nothing has been sent when the request
    // log is later checked for being empty.
    userData.setProperty ("id", 7, nullptr);
    API_Adaptor client;

    // One byte above the limit is the smallest size that must be refused. The refusal shows as an
    // invalid tree, whichever way the last argument is set.
    const auto tooLong = makeFile ("too long.wav", API_Adaptor::maxAudioUploadBytes + 1);
    EXPECT_FALSE (client.uploadAudio (tooLong, {}, true).isValid());
    EXPECT_FALSE (client.uploadAudio (tooLong, {}, false).isValid());
    client.uploadAudioThumb (3, makeFile ("big.png", API_Adaptor::maxThumbnailUploadBytes + 1), true);
    // The thumbnail upload gives no result to test here, so the message loop runs for 200 ms: a
    // request queued by mistake would reach the service in that time and show in its log.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (service->requests().empty());
    tooLong.deleteFile();

    // The limit itself is still allowed. The reply arrives later, and a non-zero time in the
    // stored response marks its arrival. The byte count in the reply then shows that the whole
    // body got through.
    client.uploadAudioThumb (3, makeFile ("big.png", API_Adaptor::maxThumbnailUploadBytes), false);
    ASSERT_TRUE (runMessageLoopUntil (
        [&] { return client.getMostRecentResponseOfType (endpoint ("clip/set_audio_thumbnail/")).time != 0; }, 60000));
    const auto stored = client.getMostRecentResponseOfType (endpoint ("clip/set_audio_thumbnail/"));
    EXPECT_EQ ((juce::int64) stored.tree["bytes"], API_Adaptor::maxThumbnailUploadBytes);
}

TEST_F (StoreTest, AnUploadedClipBelongsToItsUploader)
{
    logIn();
    API_Adaptor client;
    const auto record = client.uploadAudio (makeFile ("my_drum loop.wav", 300), "Drum Essentials", true);
    // The name is built from the file name: the extension goes, the underscore becomes a space and
    // each word gets a capital.
    EXPECT_EQ (record["name"].toString(), "My Drum Loop");
    EXPECT_EQ ((int) record["owned"], 1);
    const int id = record["id"];

    client.getClipInfo (id, true, false);
    // The reply is read from the client's store with no wait in between, so the test relies on the
    // call having stored it before returning.
    const auto info = client.getMostRecentResponseOfType (endpoint ("clip/get_audio_info/"));
    EXPECT_EQ ((int) info.tree["id"], id);
    EXPECT_TRUE (info.tree.hasProperty ("download_link"));
    EXPECT_EQ ((int) info.tree["pack_id"], 1);
}

TEST_F (StoreTest, ClipRecordsAreFoundByTheirCleanedFileName)
{
    API_Adaptor client;
    ChangeCounter changes (client);
    // The " (1)" of a copied file is removed before the lookup, so this finds the record of clip
    // 1.
    const auto record = client.getClipInfoForFilename ("kick (1).wav", true, {});
    EXPECT_EQ ((int) record["id"], 1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count > 0; }));

    // A record of another file is no answer: nothing comes back, and the good reply stays in the store.
    service->setReply ("clip/get_audio_info/", juce::JSON::parse (R"({"id": 2, "filename": "snare.wav"})"));
    EXPECT_EQ (client.getClipInfoForFilename ("kick.wav", true, {}).getNumProperties(), 0);
    EXPECT_EQ ((int) client.getMostRecentResponseOfType (endpoint ("clip/get_audio_info/")).tree["id"], 1);
}

TEST_F (StoreTest, EveryPackAndProducerHasItsOwnImage)
{
    API_Adaptor client;
    EXPECT_EQ (client.getProducerInfo (1, true)["name"].toString(), "Dune");
    EXPECT_EQ (client.getProducerInfo (1, true).getType().toString(), "producerData");

    client.getProducerImage (1);
    client.getProducerImage (2);
    client.getPackImage (1);
    client.getPackImage (2);
    const juce::File images[] = {API_Adaptor::getProducerImageFile (1), API_Adaptor::getProducerImageFile (2),
                                 API_Adaptor::getPackImageFile (1), API_Adaptor::getPackImageFile (2)};
    // The four requests were made without a pause. If one displaced another, its file would stay
    // missing and this wait would run out after 10 s.
    ASSERT_TRUE (runMessageLoopUntil (
        [&] { return std::all_of (std::begin (images), std::end (images), [] (auto& f) { return f.existsAsFile(); }); },
        10000));

    // This image is already on disk, so the count stays at two, one request for each pack.
    client.getPackImage (1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (service->requestsTo ("presets/get_pack_image/").size(), 2u);
}

TEST_F (StoreTest, TheAdvertFetchesItsImageOnce)
{
    API_Adaptor client;
    const auto advert = client.get_PluginAPI_Ad();
    EXPECT_EQ (advert.getType().toString(), "response");
    ASSERT_TRUE (advert.hasProperty ("image_url"));

    const auto image = getLocalFileForDownload (juce::URL (advert["image_url"].toString()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return image.existsAsFile(); }, 5000));
    client.get_PluginAPI_Ad();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (service->requestsTo ("media/ads/sale.png").size(), 1u);

    service->setReply ("marketing/get_plugin_ad/", juce::JSON::parse (R"({"title": "No image"})"));
    EXPECT_EQ (client.get_PluginAPI_Ad()["title"].toString(), "No image");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    // An image request would have followed the advert request, so the advert being last in the log
    // shows that none was sent.
    EXPECT_EQ (service->requests().back().path, "marketing/get_plugin_ad/");
}

TEST_F (StoreTest, CurrentVersionsAreAskedForOnceWhileWaiting)
{
    API_Adaptor client;
    // The slow reply keeps the client busy for half a second, so both version requests below meet
    // while waiting and the second one is dropped as a duplicate.
    service->setFailure ("presets/get_presets/", StandInService::Failure::slow, 1, 0.5);
    client.checkOnlineForPresets ("Quintara Synth");
    ASSERT_TRUE (service->waitForRequests ("presets/get_presets/", 1));

    client.getAllCurrentVersions();
    client.getAllCurrentVersions();
    ASSERT_TRUE (waitForQueued (client, "updates/get_all_current_versions/"));
    EXPECT_EQ (service->requestsTo ("updates/get_all_current_versions/").size(), 1u);
    const auto versions = client.getMostRecentResponseOfType (endpoint ("updates/get_all_current_versions/"));
    EXPECT_EQ (versions.tree.getChildWithName ("versions").getNumChildren(), 2);
}
} // namespace
