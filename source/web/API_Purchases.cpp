// Purchases against the account balance, ownership marks and the list of the user's purchases.

#include "web/API_Adaptor.h"

#include "web/EndpointSupport.h"

using namespace EndpointSupport;

namespace
{
/** A balance the user data may take: a finite, non-negative number (JSON number or numeric text). */
bool readBalance (const juce::var& value, float& balance)
{
    // Text is checked by its characters first, because converting a word such as "none" to a
    // number gives 0, which would pass as a valid empty balance.
    if (value.isString())
    {
        const auto text = value.toString().trim();
        if (text.isEmpty() || !text.containsOnly ("0123456789.-+eE"))
            return false;
    }
    else if (!(value.isInt() || value.isInt64() || value.isDouble()))
    {
        // Booleans, objects, arrays and missing values end here. A JSON true would otherwise
        // convert to 1 and count as a balance.
        return false;
    }

    // The output is written even when the result is false, so callers must test the return value
    // before using it. For example, -5 is finite but refused, while 0 is accepted.
    balance = static_cast<float> (static_cast<double> (value));
    return std::isfinite (balance) && balance >= 0.0f;
}
} // namespace

// Turns a raw reply into an outcome. A "balance" field takes precedence: if it is present but
// unreadable, the purchase stays unconfirmed and an accompanying "error_message" is not read.
API_Adaptor::PurchaseOutcome API_Adaptor::readPurchaseReply (const Response& reply, const char* itemField)
{
    const auto tree =
        readRecord ({reply.text, reply.code}, "tree", reply.url, {{itemField, itemField}, {"user_id", "user_id"}});
    PurchaseOutcome outcome;

    if (tree.hasProperty ("balance"))
        outcome.confirmed = readBalance (tree["balance"], outcome.balance);
    else if (tree.hasProperty ("error_message"))
        outcome.errorMessage = tree["error_message"].toString();

    return outcome;
}

bool API_Adaptor::purchase_preset (int presetId)
{
    return purchase (PurchaseKind::preset, presetId);
}

bool API_Adaptor::purchasePresetPack (int packId)
{
    return purchase (PurchaseKind::presetPack, packId);
}

bool API_Adaptor::purchaseAudioPack (int packId)
{
    return purchase (PurchaseKind::audioPack, packId);
}

// The three steps must run in this order: newPurchase fixes the user and URL, sendPurchase fills
// in the reply, and finishPurchase judges it and updates the user data.
bool API_Adaptor::purchase (PurchaseKind kind, int itemId)
{
    auto pending = newPurchase (kind, itemId);
    sendPurchase (pending);
    return finishPurchase (pending);
}

API_Adaptor::PendingPurchase API_Adaptor::newPurchase (PurchaseKind kind, int itemId)
{
    PendingPurchase pending;
    const char* path = kind == PurchaseKind::preset       ? "presets/purchase/"
                       : kind == PurchaseKind::presetPack ? "presets/purchase_pack/"
                                                          : "clip/purchase_pack/";
    // This name serves twice, as the URL parameter here and as the field readPurchaseReply passes
    // on for checking, so the two cannot drift apart.
    pending.itemField = kind == PurchaseKind::preset ? "preset_id" : "pack_id";
    // "Already Owned" counts as success for presets and audio packs; for a preset pack it is shown
    // as an error.
    pending.alreadyOwnedIsSuccess = kind != PurchaseKind::presetPack;
    // The user id is read once and kept, so the URL and both later login checks refer to the same
    // user even if the login changes meanwhile.
    pending.userId = userId();
    pending.url = endpointAddress (path)
                      .withParameter ("user_id", juce::String (pending.userId))
                      .withParameter (pending.itemField, juce::String (itemId));
    return pending;
}

void API_Adaptor::sendPurchase (PendingPurchase& pending)
{
    // Without a user nothing is sent and the reply keeps its initial value; finishPurchase makes
    // the same test and returns before looking at it.
    if (pending.userId != -1)
        pending.reply = postRequest (pending.url, purchaseTimeoutMs);
}

bool API_Adaptor::finishPurchase (const PendingPurchase& pending)
{
    if (pending.userId == -1)
    {
        showMessage ("Not Logged In!");
        return false;
    }

    // A copy is needed because pending is const and the code may be replaced below before the
    // reply is stored.
    auto reply = pending.reply;
    Response received;
    received.url = pending.url;
    received.text = reply.text;
    received.code = reply.code;
    const auto outcome = readPurchaseReply (received, pending.itemField);

    // Owners mark items as owned from the stored reply: one that confirms nothing must not look good.
    if (reply.code == 0 && !outcome.confirmed && outcome.errorMessage.isEmpty())
        reply.code = invalidReply;
    // Refused and failed purchases are stored too; only the case without a user returns before
    // this point.
    saveResponse (pending.url, reply.text, reply.code);

    if (outcome.confirmed)
    {
        // The new balance is in the user data before listeners are notified, so a display that
        // refreshes on the message shows the amount after the purchase.
        getUserData().setProperty ("balance", static_cast<double> (outcome.balance), nullptr);
        showMessage ("Purchase Complete!");
        sendChangeMessage();
        return true;
    }

    if (outcome.errorMessage.isNotEmpty())
    {
        // The match is exact. This path returns true without a message, a balance update or a
        // change notification, since nothing was bought.
        if (pending.alreadyOwnedIsSuccess && outcome.errorMessage == "Already Owned")
            return true;

        showMessage (outcome.errorMessage);
        return false;
    }

    // Reached when the reply gave neither a usable balance nor an error text, for instance an
    // empty reply or a balance of "abc".
    showMessage ("Purchase Failed!");
    return false;
}

// Unlike the preset and pack purchases, this one is only queued: the method reports no outcome and
// does not touch the balance itself.
void API_Adaptor::purchaseAudioClip (int clipId)
{
    if (clipId == -1)
        return;

    const auto user = userId();
    if (user == -1)
    {
        showMessage ("Not Logged In!");
        return;
    }

    const auto url = endpointAddress ("clip/purchase/")
                         .withParameter ("user_id", juce::String (user))
                         .withParameter ("clip_id", juce::String (clipId));
    addRequest (url, RequestType::apiCall, juce::File());
}

// The user is identified by e-mail here, while purchaseAudioClip sends the numeric user id.
void API_Adaptor::setClipPurchased (int clipId)
{
    const auto url = endpointAddress ("audioclip/set_audio_owned/")
                         .withParameter ("email", getUserEmail())
                         .withParameter ("clip_id", juce::String (clipId));
    addRequest (url, RequestType::apiCall, juce::File());
}

void API_Adaptor::getCustomerPurchases()
{
    addRequest (endpointAddress ("customer/get_purchases/").withParameter ("email", getUserEmail()),
                RequestType::apiCall, juce::File());
}
