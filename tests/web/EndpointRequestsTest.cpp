// What each endpoint method puts on the wire: path, method and form fields in order.

#include "StoreTestFixture.h"

#include <functional>

using namespace quintara::test;

namespace
{
// Doubles as the signed-in user's address and the value expected in the fields. The login and
// look-up rows pass another address, so a mix-up between user and argument shows.
const juce::String ann = "ann@example.com";

struct RequestCase
{
    const char* name;
    std::function<void (API_Adaptor&)> call;
    const char* path;
    // Compared in order and in full, so a missing, extra or moved field fails. The text may differ
    // from the argument where the client rewrites it: "VM Synth" goes out as "Synth", "kick
    // (1).wav" as "kick 1.wav", and "my_drum loop.wav" yields the title "My Drum Loop". An
    // uploaded file appears as "file:" and its name.
    Fields fields;
    const char* method = "POST";
};

void PrintTo (const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

// Starts from default parameters and lets the row change only what it is about. Called without an
// argument, edit is an empty std::function; calling that would throw, hence the test for it.
SearchParameters search (std::function<void (SearchParameters&)> edit = {})
{
    SearchParameters s;
    if (edit)
        edit (s);
    return s;
}

// Sets the properties in the order given, and a ValueTree keeps them in that order, so the fields
// a method derives from the record can be listed the same way in the table. A name given twice
// would leave one property with the later value.
juce::ValueTree tree (const Fields& properties, const juce::Identifier& type = "record")
{
    juce::ValueTree t (type);
    for (const auto& [name, value] : properties)
        t.setProperty (name, value, nullptr);
    return t;
}

juce::File fileNamed (const juce::String& name)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.replaceWithText ("content of " + name);
    return file;
}

// Letting juce::String spell the floats keeps the expected text right whatever number of decimals
// it writes. The constants stand above the table because objects of one file are initialised from
// top to bottom.
const juce::String bpm80 = juce::String (80.0f), bpm85 = juce::String (85.0f);

// clang-format off
const std::vector<RequestCase> cases {
    // Store search and paging
    { "SearchAudioDefault", [] (API_Adaptor& c) { c.searchAudio (search()); }, "audioclip/search_audio/",
      { { "search", "" }, { "searchPlatform", "Quintara Synth" }, { "page", "1" }, { "email", ann } } },
    { "SearchAudioEveryFilter", [] (API_Adaptor& c) { c.searchAudio (search ([] (SearchParameters& s) {
          // Ids win over names: with pack id 7 and "Drums" both set only pack_id goes out, and
          // artist carries 12 and not "Dune". The page count of 3 is not sent.
          s.searchText = "kick"; s.packId = 7; s.packName = "Drums"; s.page = 2; s.pageCount = 3; s.bpmLow = 80.0f;
          s.bpmHigh = 85.0f; s.artistId = 12; s.artistName = "Dune"; s.type = "loop"; s.genre = "house"; })); },
      "audioclip/search_audio/",
      { { "search", "kick" }, { "searchPlatform", "Quintara Synth" }, { "pack_id", "7" }, { "page", "2" },
        { "bpm_low", bpm80 }, { "bpm_high", bpm85 }, { "artist", "12" }, { "type", "loop" }, { "genre", "house" },
        { "email", ann } } },
    { "SearchAudioByNamesBelowTempoBounds", [] (API_Adaptor& c) { c.searchAudio (search ([] (SearchParameters& s) {
          // The tempos lie just under those in the row before: 80 and 85 are sent, 79.9 and 84.9
          // are dropped, which pins the lower bound of each field. Without ids the names take
          // over, the pack as pack_name and the artist in the same field that held the id. A page
          // count of 0 removes the page.
          s.packName = "Drums"; s.artistName = "Dune"; s.bpmLow = 79.9f; s.bpmHigh = 84.9f; s.pageCount = 0; })); },
      "audioclip/search_audio/",
      { { "search", "" }, { "searchPlatform", "Quintara Synth" }, { "pack_name", "Drums" }, { "artist", "Dune" },
        { "email", ann } } },
    { "SearchPacks", [] (API_Adaptor& c) { c.searchPacks (search ([] (SearchParameters& s) {
          // Pack search does not apply the tempo bounds of the audio search: 40 and even -5 go out
          // as they are. The pack id is set to show that it is left out.
          s.searchText = "vox"; s.bpmLow = 40.0f; s.bpmHigh = -5.0f; s.genre = "pop"; s.packId = 3; })); },
      "pack/search/",
      { { "search", "vox" }, { "searchPlatform", "Quintara Synth" }, { "page", "1" },
        { "bpm_low", juce::String (40.0f) }, { "bpm_high", juce::String (-5.0f) }, { "genre", "pop" },
        { "email", ann } } },
    { "SearchPresets", [] (API_Adaptor& c) { c.searchForPresets (search ([] (SearchParameters& s) {
          // A page count of 0 does not remove the page here, unlike in audio search; page 1 is
          // still sent. The user's address goes under user_email, not email.
          s.productName = "Quintara Synth"; s.packId = 2; s.searchText = "pad"; s.ownedOnly = true; s.pageCount = 0; })); },
      "presets/get_presets/",
      { { "product_name", "Quintara Synth" }, { "user_email", ann }, { "page", "1" }, { "pack_id", "2" },
        { "search", "pad" }, { "owned_only", "1" } } },
    { "SearchPresetPacks", [] (API_Adaptor& c) { c.searchPresetPacks (search ([] (SearchParameters& s) {
          s.productName = "Quintara Synth"; s.page = 2; })); },
      "presets/search_packs/",
      { { "search", "" }, { "product_name", "Quintara Synth" }, { "page", "2" }, { "email", ann } } },
    { "SearchPresetsByQuery", [] (API_Adaptor& c) {
          // The properties of the query become fields themselves, after the product and the user,
          // and one with an empty value is skipped, as "empty" shows.
          c.searchForPresets ("Quintara Synth", tree ({ { "tags", "warm" }, { "empty", "" }, { "author", "Ann" } })); },
      "presets/get_presets/",
      { { "product_name", "Quintara Synth" }, { "user_email", ann }, { "tags", "warm" }, { "author", "Ann" } } },
    { "ViewPresetPackItems", [] (API_Adaptor& c) { c.viewPresetPackItems (4); }, "presets/get_presets/",
      { { "pack_id", "4" }, { "search", "" }, { "page", "1" }, { "user_email", ann } } },
    { "ViewPack", [] (API_Adaptor& c) { c.viewPack (9, 2); }, "audioclip/search_audio/",
      { { "pack", "9" }, { "search", "" }, { "searchPlatform", "Quintara Synth" }, { "page", "2" },
        { "email", ann } } },

    // Presets and preset packs
    { "GetPresetByName", [] (API_Adaptor& c) { c.getPreset ("Quintara Synth", "Warm Pad", true); },
      "presets/get_preset/",
      { { "preset_name", "Warm Pad" }, { "product_name", "Quintara Synth" }, { "user_email", ann } } },
    { "GetPresetById", [] (API_Adaptor& c) { c.getPreset (3, false); }, "presets/get_preset/",
      { { "preset_id", "3" }, { "user_email", ann } } },
    { "CheckOnlineForPresets", [] (API_Adaptor& c) { c.checkOnlineForPresets ("VM Synth"); }, "presets/get_presets/",
      { { "product_name", "Synth" }, { "page", "1" } } },
    { "GetPackList", [] (API_Adaptor& c) { c.getPackList ("VM Synth", true); }, "presets/list_packs/",
      { { "product", "Synth" } } },
    { "GetPresetPackInfoById", [] (API_Adaptor& c) { c.getPresetPackInfo (5); }, "presets/get_pack/",
      { { "id", "5" } } },
    { "GetPresetPackInfoByName", [] (API_Adaptor& c) { c.getPresetPackInfo ("Quintara Synth", "Deep Pads"); },
      "presets/get_pack/", { { "product_name", "Quintara Synth" }, { "pack_name", "Deep Pads" } } },
    { "GetPackImage", [] (API_Adaptor& c) { c.getPackImage (5); }, "presets/get_pack_image/", { { "id", "5" } },
      "GET" },
    { "UploadPreset", [] (API_Adaptor& c) {
          // The record holds state and owned to show that they are held back. The product version
          // is not in it; the client adds that after the record's own fields and before the user.
          c.uploadPreset (tree ({ { "name", "Pad" }, { "state", "00ff" }, { "owned", "1" } }), fileNamed ("Pad.fx"),
                          true); },
      "presets/upload_preset/",
      { { "name", "Pad" }, { "product_version", "9.09" }, { "user_email", ann }, { "preset_file", "file:Pad.fx" } } },
    { "UpdatePreset", [] (API_Adaptor& c) {
          c.updatePreset (3, tree ({ { "name", "Pad" }, { "state", "00ff" }, { "owned", "1" }, { "tags", "soft" } }),
                          true); },
      "presets/update/",
      { { "preset_id", "3" }, { "user_email", ann }, { "name", "Pad" }, { "tags", "soft" } } },
    { "AddPresetToPack", [] (API_Adaptor& c) { c.addPresetToPack (3, 4); }, "presets/add_preset_to_pack/",
      { { "preset_id", "3" }, { "pack_id", "4" } } },
    { "SetPresetPurchased", [] (API_Adaptor& c) { c.setPresetPurchased (3); }, "presets/OV_asset_purchased/",
      { { "user_id", "7" }, { "id", "3" } } },

    // Purchases
    { "PurchasePreset", [] (API_Adaptor& c) { c.purchase_preset (3); }, "presets/purchase/",
      { { "user_id", "7" }, { "preset_id", "3" } } },
    { "PurchasePresetPack", [] (API_Adaptor& c) { c.purchasePresetPack (4); }, "presets/purchase_pack/",
      { { "user_id", "7" }, { "pack_id", "4" } } },
    { "PurchaseAudioPack", [] (API_Adaptor& c) { c.purchaseAudioPack (4); }, "clip/purchase_pack/",
      { { "user_id", "7" }, { "pack_id", "4" } } },
    { "PurchaseAudioClip", [] (API_Adaptor& c) { c.purchaseAudioClip (2); }, "clip/purchase/",
      { { "user_id", "7" }, { "clip_id", "2" } } },
    { "SetClipPurchased", [] (API_Adaptor& c) { c.setClipPurchased (2); }, "audioclip/set_audio_owned/",
      { { "email", ann }, { "clip_id", "2" } } },
    { "GetCustomerPurchases", [] (API_Adaptor& c) { c.getCustomerPurchases(); }, "customer/get_purchases/",
      { { "email", ann } } },

    // Accounts and profiles
    { "Login", [] (API_Adaptor& c) { c.customer_Login ("bo@example.com", "pw"); }, "customer/login/",
      { { "email", "bo@example.com" }, { "password", "pw" } } },
    { "Registration", [] (API_Adaptor& c) { c.customerRegistration ("bo@example.com", "Bo", "pw"); },
      "customer/register/", { { "email", "bo@example.com" }, { "password", "pw" }, { "user_name", "Bo" } } },
    { "UserInfoById", [] (API_Adaptor& c) { c.getUserInfo (5, false); }, "registration/get_user_info/",
      { { "user_id", "5" } } },
    { "UserInfoByEmail", [] (API_Adaptor& c) { c.get_VM_UserInfo ("bo@example.com", true); },
      "registration/get_user_info/", { { "user_email", "bo@example.com" } } },
    { "UserInfoByName", [] (API_Adaptor& c) { c.getUserInfo (juce::String ("Bo"), true); },
      "registration/get_user_info/", { { "user_name", "Bo" } } },
    { "SetUserInfo", [] (API_Adaptor& c) { c.setUserInfo (tree ({ { "name", "Ann" }, { "bio", "" } })); },
      "registration/set_user_info/", { { "user_email", ann }, { "name", "Ann" } } },
    { "UserImage", [] (API_Adaptor& c) { c.getUserImage (42); }, "registration/get_profile_image/",
      { { "user_id", "42" } }, "GET" },
    { "UploadProfileImage", [] (API_Adaptor& c) { c.uploadProfileImage (fileNamed ("me.jpg")); },
      "registration/upload_profile_image/", { { "user_email", ann }, { "profile_image", "file:me.jpg" } } },

    // Audio clips, packs and producers
    { "ClipInfo", [] (API_Adaptor& c) { c.getClipInfo (3, true, true); }, "clip/get_audio_info/",
      { { "id", "3" }, { "owned", "1" }, { "email", ann } } },
    { "ClipInfoForFilename", [] (API_Adaptor& c) { c.getClipInfoForFilename ("kick (1).wav", true, "Drums"); },
      "clip/get_audio_info/", { { "pack", "Drums" }, { "email", ann }, { "filename", "kick 1.wav" } } },
    { "AudioPackInfoById", [] (API_Adaptor& c) { c.getAudioPackInfo (4); }, "clip/get_pack_info/",
      { { "id", "4" } } },
    { "AudioPackInfoByName", [] (API_Adaptor& c) { c.getAudioPackInfo (juce::String ("Drums")); },
      "clip/get_pack_info/", { { "name", "Drums" } } },
    { "ProducerInfo", [] (API_Adaptor& c) { c.getProducerInfo (2, true); }, "producer/get_producer_info/",
      { { "id", "2" } } },
    { "ProducerImage", [] (API_Adaptor& c) { c.getProducerImage (2); }, "producer/get_producer_image/",
      { { "id", "2" } }, "GET" },
    { "UploadAudio", [] (API_Adaptor& c) { c.uploadAudio (fileNamed ("my_drum loop.wav"), "Drums", true); },
      "clip/upload_audio/",
      { { "user_id", "7" }, { "title", "My Drum Loop" }, { "pack", "Drums" },
        { "audio_file", "file:my_drum loop.wav" } } },
    { "UploadAudioThumb", [] (API_Adaptor& c) { c.uploadAudioThumb (3, fileNamed ("thumb.png"), false); },
      "clip/set_audio_thumbnail/", { { "id", "3" }, { "thumb_file", "file:thumb.png" } } },

    // Marketing, versions and e-mail
    { "PluginAd", [] (API_Adaptor& c) { c.get_PluginAPI_Ad(); }, "marketing/get_plugin_ad/", {} },
    { "CurrentVersions", [] (API_Adaptor& c) { c.getAllCurrentVersions(); }, "updates/get_all_current_versions/",
      { { "OS", "OSX" } } },
    { "SendEmail", [] (API_Adaptor&) { API_Adaptor::sendEmail ("ERROR", "disk full"); }, "send_error_email/",
      { { "subject", "ERROR" }, { "message", "disk full" } } },
};
// clang-format on

class EndpointRequests : public StoreTest, public ::testing::WithParamInterface<RequestCase>
{
};

TEST_P (EndpointRequests, SendPathMethodAndFieldsInOrder)
{
    const auto& c = GetParam();
    userData.setProperty ("id", 7, nullptr);
    userData.setProperty ("email", ann, nullptr);

    {
        // Queued calls return before anything is sent, hence the wait; a row whose request never
        // arrives ends here. The inner block destroys the client before the requests are read.
        API_Adaptor client;
        c.call (client);
        ASSERT_TRUE (service->waitForRequests (c.path, 1));
    }

    const auto sent = service->requestsTo (c.path);
    // The exact count catches a request that is sent twice, and it guards the index used below.
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].method, c.method);
    EXPECT_EQ (sentFields (sent[0]), c.fields);
}

INSTANTIATE_TEST_SUITE_P (Store, EndpointRequests, ::testing::ValuesIn (cases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// Which e-mail the endpoints send when nobody has an account, or only the placeholder address.
TEST_F (StoreTest, EndpointsNameTheUserByTheirOwnRule)
{
    userData.setProperty ("email", "", nullptr);
    {
        API_Adaptor client;
        client.searchAudio ({});
        client.getClipInfoForFilename ("kick.wav", true, {});
        client.getClipInfo (3, true, false);
        client.searchForPresets ({});
        // The searches are queued and need the wait. The two clip look-ups pass true and are
        // synchronous, so their requests are already in when the calls return, in the order of the
        // calls: index 0 by file name, index 1 by id.
        ASSERT_TRUE (service->waitForRequests ("presets/get_presets/", 1));
        ASSERT_TRUE (service->waitForRequests ("audioclip/search_audio/", 1));
    }
    EXPECT_FALSE (service->requestsTo ("audioclip/search_audio/")[0].hasField ("email"));
    EXPECT_TRUE (service->requestsTo ("clip/get_audio_info/")[0].hasField ("email"));  // present, even empty
    EXPECT_FALSE (service->requestsTo ("clip/get_audio_info/")[1].hasField ("email")); // by id: only a real one
    EXPECT_TRUE (service->requestsTo ("presets/get_presets/")[0].hasField ("user_email"));

    // Forgets the requests made so far, so that index 0 below means the first request of this
    // part.
    service->reset();
    // The placeholder address counts as no address when a preset is fetched or updated, but an
    // upload sends it as it stands.
    userData.setProperty ("email", juce::String (MySharedData::unregisteredEmail), nullptr);
    API_Adaptor client;
    client.getPreset ("Quintara Synth", "Warm Pad", true);
    client.updatePreset (3, tree ({{"name", "Pad"}}), true);
    client.uploadPreset (tree ({{"name", "Pad"}}), fileNamed ("Pad.fx"), true);
    EXPECT_FALSE (service->requestsTo ("presets/get_preset/")[0].hasField ("user_email"));
    EXPECT_FALSE (service->requestsTo ("presets/update/")[0].hasField ("user_email"));
    EXPECT_EQ (service->requestsTo ("presets/upload_preset/")[0].field ("user_email"),
               juce::String (MySharedData::unregisteredEmail));

    // Without any e-mail the profile image still names a user: "none".
    userData.removeProperty ("email", nullptr);
    client.uploadProfileImage (fileNamed ("me.jpg"));
    EXPECT_EQ (service->requestsTo ("registration/upload_profile_image/")[0].field ("user_email"), "none");
}

// The record is a handle to shared data, so what uploadPreset sets in it is visible to the caller
// afterwards. The test fixes that as expected behaviour, together with the rule that an asset id
// of -1 is not sent.
TEST_F (StoreTest, UploadPresetLeavesTheProductVersionInTheCallersRecordAndSendsARealAssetOnly)
{
    userData.setProperty ("email", ann, nullptr);
    API_Adaptor client;
    auto record = tree ({{"name", "Pad"}});
    juce::ValueTree asset ("asset");
    asset.setProperty ("id", -1, nullptr);
    // Appending links the same shared data and makes no copy, so the later change through asset
    // also changes the record's child.
    record.appendChild (asset, nullptr);

    client.uploadPreset (record, fileNamed ("Pad.fx"), true);
    EXPECT_EQ (record["product_version"].toString(), "9.09");
    EXPECT_FALSE (service->requestsTo ("presets/upload_preset/")[0].hasField ("asset_id"));

    asset.setProperty ("id", 3, nullptr);
    record.setProperty ("name", "Pad 2", nullptr);
    client.uploadPreset (record, fileNamed ("Pad 2.fx"), true);
    EXPECT_EQ (service->requestsTo ("presets/upload_preset/")[1].field ("asset_id"), "3");
}

// Only the e-mail is set and no id, which for the audio upload means that nobody is logged in.
// Nine of the calls must stop before the network, and one is let through as a marker.
TEST_F (StoreTest, CallsWithoutTheirPreconditionSendNothing)
{
    userData.setProperty ("email", ann, nullptr);
    API_Adaptor client;

    EXPECT_FALSE (client.getUserInfo (0, true).isValid());
    // The one call here that does send. Its tree is invalid too, so an invalid result alone does
    // not tell a refused call from a queued one.
    EXPECT_FALSE (client.getUserInfo (5, false).isValid()); // queued: the reply goes to the store
    client.getClipInfo (0, true, false);
    EXPECT_FALSE (client.getClipInfoForFilename ({}, true, {}).isValid());
    // Parentheses are stripped from file names, as "kick (1).wav" in the table shows, so nothing
    // is left of this one and it ends like the empty name above.
    EXPECT_FALSE (client.getClipInfoForFilename ("(((", true, {}).isValid());
    client.purchaseAudioClip (-1);
    // The file is real; the missing user id is what stops this upload. With id 7 in the user data,
    // the UploadAudio row of the table does send.
    EXPECT_FALSE (client.uploadAudio (fileNamed ("loop.wav"), {}, true).isValid()); // nobody logged in
    EXPECT_FALSE (client.uploadAudio (juce::File(), {}, true).isValid());
    client.uploadAudioThumb (3, juce::File(), true);
    client.uploadPreset (tree ({{"name", "Pad"}}), juce::File(), true);

    ASSERT_TRUE (service->waitForRequests ("registration/get_user_info/", 1));
    // The total covers requests to whatever path, so it is this count and not the wait that speaks
    // for the refused calls. The field check then confirms that the one request is the look-up of
    // user 5.
    EXPECT_EQ (service->requests().size(), 1u);
    EXPECT_EQ (service->requests()[0].field ("user_id"), "5");
}
} // namespace
