// Audio clips, audio packs and producers: records, images and uploads.

#include "web/API_Adaptor.h"

#include "web/EndpointSupport.h"
#include "web/ProperName.h"

using namespace EndpointSupport;

namespace
{
/** The record of a stored reply: empty when the call failed, whatever the reply held. */
juce::ValueTree treeOf (const API_Adaptor::Response& reply)
{
    // Only the reply code decides here: a reply with code 0 that carries the service's own
    // "error_message" still comes back with its properties, so callers must look for that
    // themselves.
    return reply.failed() ? juce::ValueTree ("response") : reply.tree;
}

// The limit is inclusive, so an audio file of exactly 200000000 bytes passes. A folder or a
// missing file is refused.
bool isUploadable (const juce::File& file, juce::int64 maxBytes)
{
    return file.existsAsFile() && file.getSize() <= maxBytes;
}
} // namespace

void API_Adaptor::getClipInfo (int clipId, bool synchronous, bool owned)
{
    if (clipId < 1)
        return;

    auto url = endpointAddress ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    // The field is left out for a clip that is not owned, never sent as "0".
    if (owned)
        url = url.withParameter ("owned", "1");
    if (const auto email = getUserEmail(); email.isNotEmpty())
        url = url.withParameter ("email", email);

    if (!synchronous)
    {
        addRequest (url, RequestType::apiCall, juce::File());
        return;
    }

    // The reply's "id" must repeat the form field "id": asked for clip 12, a record naming clip 13
    // does not count as an answer.
    const auto reply = checkedReply (postRequest (url, clipInfoTimeoutMs), url, {{"id", "id"}});
    // saveResponse sends no change message, so a synchronous caller has to look the reply up in
    // the store after this returns.
    saveResponse (url, reply.text, reply.code);
}

juce::ValueTree API_Adaptor::getClipInfoForFilename (juce::String fileName, bool synchronous, juce::String packName)
{
    // Other characters are removed, not replaced: "Kick#1 (dry).wav" is asked for as "Kick1
    // dry.wav".
    const auto filtered =
        fileName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:/=+- .");

    // A name with nothing left after filtering would ask for no clip in particular.
    if (filtered.isEmpty())
        return {};

    auto url = endpointAddress ("clip/get_audio_info/");
    if (packName.isNotEmpty())
        url = url.withParameter ("pack", packName);
    if (getUserData().hasProperty ("email"))
        url = url.withParameter ("email", getUserEmail());
    url = url.withParameter ("filename", filtered);

    if (!synchronous)
    {
        addRequest (url, RequestType::apiCall, juce::File());
        return {};
    }

    // The echo is compared with the form field, which holds the filtered name, not the fileName
    // passed in.
    const auto reply = checkedReply (postRequest (url, clipInfoTimeoutMs), url, {{"filename", "filename"}});
    const auto stored = saveResponse (url, reply.text, reply.code);
    sendChangeMessage();
    return treeOf (stored);
}

void API_Adaptor::getAudioPackInfo (int packId)
{
    // Both overloads use one endpoint, and a successful reply replaces the earlier ones of its
    // endpoint whatever their form fields. After asking for two packs, the store keeps only the
    // later success.
    addRequest (endpointAddress ("clip/get_pack_info/").withParameter ("id", juce::String (packId)),
                RequestType::apiCall, juce::File());
}

void API_Adaptor::getAudioPackInfo (juce::String packName)
{
    addRequest (endpointAddress ("clip/get_pack_info/").withParameter ("name", packName), RequestType::apiCall,
                juce::File());
}

juce::ValueTree API_Adaptor::getProducerInfo (int producerId, bool synchronous)
{
    const auto url = endpointAddress ("producer/get_producer_info/").withParameter ("id", juce::String (producerId));

    if (!synchronous)
    {
        addRequest (url, RequestType::apiCall, juce::File());
        return {};
    }

    // Nothing is stored on this path, so the returned tree is the caller's only access to the
    // record.
    return readRecord (postRequest (url, clipInfoTimeoutMs), "producerData", url, {{"id", "id"}});
}

juce::File API_Adaptor::getProducerImageFile (int producerId)
{
    return cachedImageFile ("Producers", producerId, "producer_image");
}

void API_Adaptor::getProducerImage (int producerId)
{
    // With replaceExisting left false, an image already on disk is kept; fetching a changed one
    // needs the old file deleted first.
    addDownload (endpointAddress ("producer/get_producer_image/").withParameter ("id", juce::String (producerId)),
                 getProducerImageFile (producerId));
}

juce::ValueTree API_Adaptor::uploadAudio (juce::File audioFile, juce::String packName, bool synchronous)
{
    if (!isUploadable (audioFile, maxAudioUploadBytes))
        return {};

    const auto user = userId();
    if (user == -1)
        return {};

    auto url = endpointAddress ("clip/upload_audio/")
                   .withParameter ("user_id", juce::String (user))
                   .withParameter ("title", toProperName (audioFile.getFileNameWithoutExtension()));
    if (packName.isNotEmpty())
        url = url.withParameter ("pack", packName);
    url = url.withFileToUpload ("audio_file", audioFile, "audio/wav");

    if (!synchronous)
    {
        // Queued as an upload because a new search abandons a running API call but not a running
        // upload. The URL refers to the file, which is read only when the request is sent, so it
        // must stay in place until then.
        addRequest (url, RequestType::upload, juce::File());
        return {};
    }

    const auto reply = postRequest (url, audioUploadTimeoutMs);
    // A failed upload gives an empty but valid "response" tree, while the invalid tree above means
    // that the file was refused, nobody is logged in or the upload was queued.
    return treeOf (saveResponse (url, reply.text, reply.code));
}

void API_Adaptor::uploadAudioThumb (int clipId, juce::File thumbFile, bool synchronous)
{
    if (!isUploadable (thumbFile, maxThumbnailUploadBytes))
        return;

    const auto url = endpointAddress ("clip/set_audio_thumbnail/")
                         .withParameter ("id", juce::String (clipId))
                         .withFileToUpload ("thumb_file", thumbFile, "image/png");

    // The blocking form discards the reply, so nothing reaches the store or the caller.
    if (synchronous)
        postRequest (url, thumbnailUploadTimeoutMs);
    else
        addRequest (url, RequestType::upload, juce::File());
}
