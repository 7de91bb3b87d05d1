// Purchases: what the user sees, what the balance becomes, and replies that must not count.

#include "StoreTestFixture.h"

#include <functional>

using namespace quintara::test;

namespace
{
/** One of the three purchases that wait for their reply. */
struct Purchase
{
    const char* name;
    const char* path;
    // Reply field that names the bought item. Both packs use "pack_id", so it cannot tell the
    // purchases apart; the path does.
    const char* itemField;
    std::function<bool (API_Adaptor&, int)> buy;
};

// The order is fixed by ReplyCase: its bought and popUp arrays are indexed by the position of a
// purchase in this table.
const Purchase purchases[] = {
    {"preset", "presets/purchase/", "preset_id", [] (API_Adaptor& c, int id) { return c.purchase_preset (id); }},
    {"preset pack", "presets/purchase_pack/", "pack_id",
     [] (API_Adaptor& c, int id) { return c.purchasePresetPack (id); }},
    {"audio pack", "clip/purchase_pack/", "pack_id", [] (API_Adaptor& c, int id) { return c.purchaseAudioPack (id); }},
};

/** A reply of the service and what each purchase (preset, preset pack, audio pack) makes of it. */
struct ReplyCase
{
    const char* name;
    int status;
    juce::String body; ///< "{item}" stands for the purchase's item field
    // What the purchase call returns, which is not the same as a confirmed charge: for
    // "AlreadyOwned" a preset returns true although the balance stays as it was.
    bool bought[3];
    // An empty text means that no pop-up may appear at all.
    juce::String popUp[3];
};

void PrintTo (const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Must stay above replyCases, which copies these strings: objects at namespace scope in one file
// are initialised in the order of their definition.
const juce::String complete = "Purchase Complete!", failed = "Purchase Failed!";

// The bodies assume user 7 buying item 5, as the test below sets up. A reply that names item 999
// or user 8 therefore belongs to someone or something else and must not count.
const ReplyCase replyCases[] = {
    {"NewBalance",
     200,
     R"({"balance": 12.5, "{item}": 5, "user_id": 7})",
     {true, true, true},
     {complete, complete, complete}},
    {"AlreadyOwned", 200, R"({"error_message": "Already Owned"})", {true, false, true}, {{}, "Already Owned", {}}},
    {"OtherErrorShownUnchanged",
     200,
     R"({"error_message": "already owned"})",
     {false, false, false},
     {"already owned", "already owned", "already owned"}},
    {"RefusedWithServiceError",
     402,
     R"({"error_message": "Insufficient Balance"})",
     {false, false, false},
     {"Insufficient Balance", "Insufficient Balance", "Insufficient Balance"}},
    {"EmptyReply", 200, "", {false, false, false}, {failed, failed, failed}},
    {"NotJson", 200, "<html>balance: 3</html>", {false, false, false}, {failed, failed, failed}},
    {"NeitherBalanceNorError", 200, R"({"status": "ok"})", {false, false, false}, {failed, failed, failed}},
    {"BalanceThatIsNoNumber", 200, R"({"balance": "lots"})", {false, false, false}, {failed, failed, failed}},
    {"NegativeBalance", 200, R"({"balance": -3})", {false, false, false}, {failed, failed, failed}},
    {"AnswerForAnotherItem",
     200,
     R"({"balance": 1.5, "{item}": 999})",
     {false, false, false},
     {failed, failed, failed}},
    {"AnswerForAnotherUser", 200, R"({"balance": 1.5, "user_id": 8})", {false, false, false}, {failed, failed, failed}},
    {"ServerErrorWithBalance", 500, R"({"balance": 1.5})", {false, false, false}, {failed, failed, failed}},
};

class PurchaseReplies : public StoreTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P (PurchaseReplies, DecideTheResultThePopUpAndTheBalance)
{
    const auto& c = GetParam();
    userData.setProperty ("id", 7, nullptr);
    userData.setProperty ("balance", 20.0, nullptr);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (purchases[i].name);
        const auto& purchase = purchases[i];
        // For the preset, "{item}" turns into "preset_id", so the "NewBalance" body reads
        // "preset_id": 5 and matches the id bought below.
        service->setRawReply (purchase.path, c.status, c.body.replace ("{item}", purchase.itemField),
                              "application/json");
        // A confirmed purchase leaves 12.5 behind. Without this reset, the next purchase would
        // pass the balance check even if it never wrote the balance.
        userData.setProperty ("balance", 20.0, nullptr);
        // Pop-ups outlive the purchase that raised them, so the previous one's would be counted
        // for this one. The loop walks a separate vector, which deleting the windows does not
        // disturb.
        for (auto* window : popUpsOnScreen())
            delete window;

        API_Adaptor client;
        ChangeCounter changes (client);
        EXPECT_EQ (purchase.buy (client, 5), c.bought[i]);

        const auto popUps = shownPopUps();
        EXPECT_EQ (popUps, c.popUp[i].isEmpty() ? juce::StringArray() : juce::StringArray (c.popUp[i]));

        // Taken from the pop-up and not from bought, because an item already owned returns true
        // without a new balance: 20.0 must stay and no change may be announced.
        const bool confirmed = c.popUp[i] == complete;
        EXPECT_EQ ((double) userData["balance"], confirmed ? 12.5 : 20.0);
        EXPECT_EQ (changes.count > 0, confirmed);

        // The stored reply tells owners the same: only a confirmation is a good reply to act on.
        const auto stored = client.getMostRecentResponseOfType (endpoint (purchase.path));
        EXPECT_EQ (API_Adaptor::readPurchaseReply (stored, purchase.itemField).confirmed, confirmed);
        if (c.popUp[i] == failed)
        {
            // Checked just for the generic failure text. A reply with the service's own error
            // message is left out, since this test makes no demand on its failed() state.
            EXPECT_TRUE (stored.failed());
        }
    }
}

// The case names become part of the test names, so they must be unique and contain no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P (Store, PurchaseReplies, ::testing::ValuesIn (replyCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (StoreTest, NobodyLoggedInBuysNothing)
{
    API_Adaptor client;
    for (const auto& purchase : purchases)
        EXPECT_FALSE (purchase.buy (client, 1));
    client.purchaseAudioClip (1);
    client.purchaseAudioClip (-1);

    auto popUps = shownPopUps();
    // Three purchases from the table and two clip calls make five attempts, yet four pop-ups are
    // expected: one of the clip calls has to stay silent.
    EXPECT_EQ (popUps.size(), 4);
    popUps.removeDuplicates (false);
    EXPECT_EQ (popUps, juce::StringArray ("Not Logged In!"));
    // The refusal has to come before anything is sent, not from the service.
    EXPECT_TRUE (service->requests().empty());
}

TEST_F (StoreTest, BuyingAgainstTheStoreChangesBalanceAndOwnership)
{
    logIn();
    API_Adaptor client;

    EXPECT_TRUE (client.purchase_preset (1)); // 7.5 of 20
    EXPECT_DOUBLE_EQ ((double) userData["balance"], 12.5);
    EXPECT_TRUE (client.purchase_preset (1)); // already owned: nothing charged, nothing shown
    EXPECT_DOUBLE_EQ ((double) userData["balance"], 12.5);

    EXPECT_TRUE (client.purchasePresetPack (2)); // 10
    EXPECT_DOUBLE_EQ ((double) userData["balance"], 2.5);
    EXPECT_FALSE (client.purchaseAudioPack (2)); // 12: too much
    EXPECT_DOUBLE_EQ ((double) userData["balance"], 2.5);
    // Four purchases, three messages: buying preset 1 again shows nothing.
    EXPECT_EQ (shownPopUps(), juce::StringArray ({"Purchase Complete!", "Purchase Complete!", "Insufficient Balance"}));

    // The queued clip purchase leaves its confirmation in the store for the owners.
    client.purchaseAudioClip (3);
    // purchaseAudioClip gives no result to its caller, so the reply can be read only after the
    // queue has stored it.
    ASSERT_TRUE (waitForQueued (client, "clip/purchase/"));
    const auto outcome =
        API_Adaptor::readPurchaseReply (client.getMostRecentResponseOfType (endpoint ("clip/purchase/")), "clip_id");
    EXPECT_TRUE (outcome.confirmed);
    // The clip takes 1 of the 2.5 that were left.
    EXPECT_FLOAT_EQ (outcome.balance, 1.5f);

    client.setClipPurchased (4);
    client.getCustomerPurchases();
    ASSERT_TRUE (waitForQueued (client, "customer/get_purchases/"));
    juce::StringArray owned;
    for (const auto& item :
         client.getMostRecentResponseOfType (endpoint ("customer/get_purchases/")).tree.getChildWithName ("purchases"))
        owned.add (item["kind"].toString() + " " + item["id"].toString());
    // "clip 4" comes from setClipPurchased and "preset 5" from no single purchase above, so the
    // list holds more than the items bought one by one.
    EXPECT_EQ (owned, juce::StringArray ({"preset 1", "preset 5", "preset_pack 2", "clip 3", "clip 4"}));
}

TEST_F (StoreTest, AQueuedClipPurchaseAnsweredForAnotherClipConfirmsNothing)
{
    userData.setProperty ("id", 7, nullptr);
    service->setReply ("clip/purchase/", juce::JSON::parse (R"({"balance": 3, "clip_id": 9})"));
    API_Adaptor client;
    client.purchaseAudioClip (2);
    ASSERT_TRUE (waitForQueued (client, "clip/purchase/"));

    const auto reply = client.getMostRecentResponseOfType (endpoint ("clip/purchase/"));
    // The reply is stored with its fields even though it answers for clip 9 instead of clip 2. An
    // owner has to go through readPurchaseReply, since reading the balance directly would accept
    // 3.
    EXPECT_EQ ((int) reply.tree["clip_id"], 9);
    EXPECT_FALSE (API_Adaptor::readPurchaseReply (reply, "clip_id").confirmed);
}
} // namespace
