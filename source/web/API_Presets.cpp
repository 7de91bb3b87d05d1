// Presets and preset packs: records, listings, uploads and updates.

#include "web/API_Adaptor.h"

#include "shared/MySharedData.h"
#include "web/EndpointSupport.h"

using namespace EndpointSupport;

// Fetches a preset by its name within a product. The name pair handed to callEndpoint reaches
// checkedReply only when the call is synchronous and a service address is set; otherwise
// makeAPICall takes over and the pair is not used.
API_Adaptor::Response API_Adaptor::getPreset (juce::String productName, juce::String presetName, bool synchronous)
{
    const auto url = endpointAddress ("presets/get_preset/")
                         .withParameter ("preset_name", presetName)
                         .withParameter ("product_name", productName);

    return callEndpoint (withKnownUserEmail (url), synchronous, {{"preset_name", "preset_name"}});
}

// Fetches the same record by number. The pair has two different names here because the URL calls
// the number "preset_id", while "id" is the other name given to checkedReply.
API_Adaptor::Response API_Adaptor::getPreset (int presetId, bool synchronous)
{
    const auto url = endpointAddress ("presets/get_preset/").withParameter ("preset_id", juce::String (presetId));
    return callEndpoint (withKnownUserEmail (url), synchronous, {{"id", "preset_id"}});
}

// Queues the first page of a product's presets and returns nothing. The product name goes through
// withoutVmPrefix, whereas searchForPresets sends its product name as given.
void API_Adaptor::checkOnlineForPresets (juce::String productName)
{
    const auto url = endpointAddress ("presets/get_presets/")
                         .withParameter ("product_name", withoutVmPrefix (productName))
                         .withParameter ("page", "1");
    addRequest (url, RequestType::apiCall, juce::File());
}

// The echo list is empty, so a synchronous call gives checkedReply no fields to compare for this
// listing.
API_Adaptor::Response API_Adaptor::getPackList (juce::String productName, bool synchronous)
{
    const auto url = endpointAddress ("presets/list_packs/").withParameter ("product", withoutVmPrefix (productName));
    return callEndpoint (url, synchronous, {});
}

void API_Adaptor::getPresetPackInfo (int packId)
{
    addRequest (endpointAddress ("presets/get_pack/").withParameter ("id", juce::String (packId)), RequestType::apiCall,
                juce::File());
}

void API_Adaptor::getPresetPackInfo (juce::String productName, juce::String packName)
{
    const auto url = endpointAddress ("presets/get_pack/")
                         .withParameter ("product_name", productName)
                         .withParameter ("pack_name", packName);
    addRequest (url, RequestType::apiCall, juce::File());
}

// The download is aimed at the path getPackImageFile gives for the same pack id, so a caller can
// ask that method where the image belongs. Keep both on the same path.
void API_Adaptor::getPackImage (int packId)
{
    addDownload (endpointAddress ("presets/get_pack_image/").withParameter ("id", juce::String (packId)),
                 getPackImageFile (packId));
}

juce::File API_Adaptor::getPackImageFile (int packId)
{
    return cachedImageFile ("PresetPacks", packId, "pack_image");
}

API_Adaptor::Response API_Adaptor::uploadPreset (juce::ValueTree preset, juce::File presetFile, bool synchronous)
{
    // Without its file the service would keep an empty preset under the user's name.
    if (!presetFile.existsAsFile())
        return {};

    // A juce::ValueTree copy shares its data with the original, so this also sets the property on
    // the caller's tree. It has to come before withRecordFields, which is handed the tree with the
    // version already in it.
    preset.setProperty ("product_version", juce::String (MySharedData::getCurrentProductVersion(), 2), nullptr);

    auto url = withRecordFields (endpointAddress ("presets/upload_preset/"), preset, {"state", "owned"});

    const auto asset = preset.getChildWithName ("asset");
    // A missing id reads as -1, so an asset child without an id and one with id -1 both leave
    // "asset_id" out. An asset with id 42 adds asset_id=42.
    if (asset.isValid() && static_cast<int> (asset.getProperty ("id", -1)) != -1)
        url = url.withParameter ("asset_id", asset["id"].toString());

    // The with... methods of juce::URL return a changed copy, so each result must be assigned back
    // or the added part is lost.
    url = url.withFileToUpload ("preset_file", presetFile, "txt").withParameter ("user_email", getUserEmail());
    return callEndpoint (url, synchronous, {});
}

// Sends the record's fields only: unlike uploadPreset it attaches no file and does not stamp the
// product version on the tree.
API_Adaptor::Response API_Adaptor::updatePreset (int presetId, juce::ValueTree preset, bool synchronous)
{
    auto url =
        withKnownUserEmail (endpointAddress ("presets/update/").withParameter ("preset_id", juce::String (presetId)));
    url = withRecordFields (url, preset, {"state", "owned"});
    return callEndpoint (url, synchronous, {{"id", "preset_id"}});
}

void API_Adaptor::addPresetToPack (int presetId, int packId)
{
    const auto url = endpointAddress ("presets/add_preset_to_pack/")
                         .withParameter ("preset_id", juce::String (presetId))
                         .withParameter ("pack_id", juce::String (packId));
    // Sent directly instead of through addRequest, and the result is dropped, so this method
    // neither stores a reply nor notifies listeners.
    postRequest (url, addToPackTimeoutMs);
}

void API_Adaptor::setPresetPurchased (int presetId)
{
    const auto url = endpointAddress ("presets/OV_asset_purchased/")
                         .withParameter ("user_id", juce::String (userId()))
                         .withParameter ("id", juce::String (presetId));
    addRequest (url, RequestType::apiCall, juce::File());
}

API_Adaptor::Response API_Adaptor::callEndpoint (const juce::URL& url, bool synchronous, Echoes echoes)
{
    // Without a service address even a synchronous call goes to makeAPICall, so the direct post
    // below runs only when there is an address to send to.
    if (!synchronous || getServiceAddress().isEmpty())
        return makeAPICall (url, synchronous);

    const auto reply = checkedReply (postRequest (url, synchronousTimeoutMs), url, echoes);
    // The reply is stored before the change message goes out, so a listener that reacts to the
    // message finds it in place. The stored text and code are those from checkedReply, not the raw
    // ones.
    auto response = saveResponse (url, reply.text, reply.code);
    sendChangeMessage();
    return response;
}
