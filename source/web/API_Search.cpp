// Store search and paging: audio clips, audio packs, presets and preset packs.

#include "web/API_Adaptor.h"

#include "web/EndpointSupport.h"

namespace
{
// Sent with the audio clip and audio pack requests, including viewPack; the preset requests do not
// carry it.
const juce::String searchPlatform = "Quintara Synth";

// Leaves the parameter out entirely when no e-mail is known, instead of sending it empty. The
// field name is passed in because endpoints differ: viewPresetPackItems needs "user_email", the
// other callers "email".
juce::URL withEmailWhenNotEmpty (const juce::URL& url, const char* fieldName)
{
    const auto email = API_Adaptor::getUserEmail();
    return email.isEmpty() ? url : url.withParameter (fieldName, email);
}

/** "artist", "type" and "genre" as the audio and pack searches send them. */
juce::URL withArtistTypeAndGenre (juce::URL url, const SearchParameters& search)
{
    // Id and name share the "artist" parameter, and the id wins: id 7 with a name set sends
    // artist=7. The name is used only when the id is -1.
    if (search.artistId != -1)
        url = url.withParameter ("artist", juce::String (search.artistId));
    else if (search.artistName.isNotEmpty())
        url = url.withParameter ("artist", search.artistName);

    if (search.type.isNotEmpty())
        url = url.withParameter ("type", search.type);
    if (search.genre.isNotEmpty())
        url = url.withParameter ("genre", search.genre);
    return url;
}
} // namespace

// The search is taken by value, which matters because nextPageOfSearchResults passes lastSearch
// itself: neither reset nor the assignment below can alter the argument while it is in use.
void API_Adaptor::refreshSearch (SearchParameters search, bool clearFirst)
{
    if (clearFirst)
        reset();

    lastSearch = search;

    // The kind picks the endpoint. An unknown kind is still remembered in lastSearch, but no
    // request goes out.
    switch (lastSearch.kind)
    {
        case SearchParameters::audioClips:
            searchAudio (lastSearch);
            break;
        case SearchParameters::audioPacks:
            searchPacks (lastSearch);
            break;
        case SearchParameters::presets:
            searchForPresets (lastSearch);
            break;
        case SearchParameters::presetPacks:
            searchPresetPacks (lastSearch);
            break;
        default:
            break;
    }
}

void API_Adaptor::dropRequestsAndReplies (const juce::StringArray& endpointPaths)
{
    juce::StringArray addresses;
    // Passing false leaves out the query parameters, here and in the comparisons below, so one
    // path matches each queued request and stored reply of that endpoint, whatever its page or
    // search text.
    for (const auto& path : endpointPaths)
        addresses.add (endpointAddress (path).toString (false));

    {
        // The inner block releases the lock on the requests before the one on the responses is
        // taken, so this method does not hold both at once and cannot deadlock with code that
        // takes them in the other order.
        const juce::ScopedLock sl (requests.getLock());
        // Counting down keeps the indexes still to be visited valid, as a removal shifts only the
        // entries after it.
        for (int i = requests.size(); --i >= 0;)
            if (addresses.contains (requests.getReference (i).url.toString (false)))
                requests.remove (i);
    }
    const juce::ScopedLock sl (responses.getLock());
    for (int i = responses.size(); --i >= 0;)
        if (addresses.contains (responses.getReference (i).url.toString (false)))
            responses.remove (i);
}

void API_Adaptor::nextPageOfSearchResults()
{
    // On page 5 of 5 nothing happens; on page 2 of 5 the search is repeated for page 3.
    if (lastSearch.page >= lastSearch.pageCount)
        return;

    // The page moves on before any reply arrives, so a second call straight after this one asks
    // for the page after it. Passing false skips reset, so the results of earlier pages are not
    // cleared here.
    ++lastSearch.page;
    refreshSearch (lastSearch, false);
}

void API_Adaptor::searchAudio (SearchParameters search)
{
    // Stored again because this search can also be called without refreshSearch, and paging
    // continues from lastSearch.
    lastSearch = search;

    auto url = endpointAddress ("audioclip/search_audio/")
                   .withParameter ("search", search.searchText)
                   .withParameter ("searchPlatform", searchPlatform);

    // A pack id takes precedence over a pack name, and the name is sent only when the id is -1.
    if (search.packId != -1)
        url = url.withParameter ("pack_id", juce::String (search.packId));
    else if (search.packName.isNotEmpty())
        url = url.withParameter ("pack_name", search.packName);

    // The page is sent only once a page count is set: page 3 with a count of 0 goes out without a
    // page.
    if (search.pageCount >= 1)
        url = url.withParameter ("page", juce::String (search.page));
    // Limits under these thresholds are treated as not set: a lower limit of 79 is left out and 80
    // is sent, while the upper limit has to reach 85.
    if (search.bpmLow >= 80.0f)
        url = url.withParameter ("bpm_low", juce::String (search.bpmLow));
    if (search.bpmHigh >= 85.0f)
        url = url.withParameter ("bpm_high", juce::String (search.bpmHigh));

    url = withEmailWhenNotEmpty (withArtistTypeAndGenre (url, search), "email");
    addRequest (url, RequestType::apiCall, juce::File());
}

void API_Adaptor::searchPacks (SearchParameters search)
{
    lastSearch = search;
    // A running API call is given up before the new search is queued, which may block the caller
    // while the worker stops; searchAudio does not do this.
    abandonCurrentCall();

    auto url = endpointAddress ("pack/search/")
                   .withParameter ("search", search.searchText)
                   .withParameter ("searchPlatform", searchPlatform);

    if (search.pageCount >= 1)
        url = url.withParameter ("page", juce::String (search.page));
    // Here only 0 means no limit, so a lower limit of 60 is sent, although searchAudio would leave
    // it out.
    if (search.bpmLow != 0.0f)
        url = url.withParameter ("bpm_low", juce::String (search.bpmLow));
    if (search.bpmHigh != 0.0f)
        url = url.withParameter ("bpm_high", juce::String (search.bpmHigh));

    url = withEmailWhenNotEmpty (withArtistTypeAndGenre (url, search), "email");
    addRequest (url, RequestType::apiCall, juce::File());
}

void API_Adaptor::searchForPresets (SearchParameters search)
{
    lastSearch = search;

    // The e-mail and the page go out whatever their values, while the filters below are added only
    // when set.
    auto url = endpointAddress ("presets/get_presets/")
                   .withParameter ("product_name", search.productName)
                   .withParameter ("user_email", getUserEmail())
                   .withParameter ("page", juce::String (search.page));

    if (search.packId != -1)
        url = url.withParameter ("pack_id", juce::String (search.packId));
    if (search.searchText.isNotEmpty())
        url = url.withParameter ("search", search.searchText);
    if (search.ownedOnly)
        url = url.withParameter ("owned_only", "1");

    addRequest (url, RequestType::apiCall, juce::File());
}

void API_Adaptor::searchPresetPacks (SearchParameters search)
{
    lastSearch = search;

    const auto url = endpointAddress ("presets/search_packs/")
                         .withParameter ("search", search.searchText)
                         .withParameter ("product_name", search.productName)
                         .withParameter ("page", juce::String (search.page));

    addRequest (withEmailWhenNotEmpty (url, "email"), RequestType::apiCall, juce::File());
}

// This overload leaves lastSearch alone, so nextPageOfSearchResults afterwards continues the
// earlier search, not this query.
void API_Adaptor::searchForPresets (juce::String productName, juce::ValueTree query)
{
    const auto url = endpointAddress ("presets/get_presets/")
                         .withParameter ("product_name", productName)
                         .withParameter ("user_email", getUserEmail());

    addRequest (EndpointSupport::withRecordFields (url, query), RequestType::apiCall, juce::File());
}

void API_Adaptor::viewPresetPackItems (int packId)
{
    abandonCurrentCall();
    // Replaces the remembered search, so later paging stays within this pack. It runs after the
    // old call has been given up and before the new request is queued.
    showPackContents (packId, SearchParameters::presets);

    const auto url = endpointAddress ("presets/get_presets/")
                         .withParameter ("pack_id", juce::String (packId))
                         .withParameter ("search", {})
                         .withParameter ("page", "1");

    addRequest (withEmailWhenNotEmpty (url, "user_email"), RequestType::apiCall, juce::File());
}

void API_Adaptor::viewPack (int packId, int page)
{
    // Same order as in viewPresetPackItems: stop the old call, reset the paging state, then queue.
    // The page asked for goes into the URL only; lastSearch starts from 0.
    abandonCurrentCall();
    showPackContents (packId, SearchParameters::audioClips);

    const auto url = endpointAddress ("audioclip/search_audio/")
                         .withParameter ("pack", juce::String (packId))
                         .withParameter ("search", {})
                         .withParameter ("searchPlatform", searchPlatform)
                         .withParameter ("page", juce::String (page));

    addRequest (withEmailWhenNotEmpty (url, "email"), RequestType::apiCall, juce::File());
}

// Points the remembered search at one pack. Fields not set here, such as product name, artist and
// genre, keep their values from the search before.
void API_Adaptor::showPackContents (int packId, int kind)
{
    lastSearch.packId = packId;
    // Page 0 of 1 passes the check in nextPageOfSearchResults, which would then move to page 1; a
    // page equal to the count would stop it.
    lastSearch.page = 0;
    lastSearch.pageCount = 1;
    lastSearch.kind = kind;
    lastSearch.searchText = {};
}

void API_Adaptor::abandonCurrentCall()
{
    // An upload or a download the worker is busy with goes on: only a stale API call is given up.
    if (!carryingOutApiCall)
        return;

    // The exit flag is set first, so a worker released by the cancelled request can already see
    // that it should stop. The wait holds the caller for up to ten seconds and must not run on the
    // worker thread itself, which would be waiting for its own end.
    signalThreadShouldExit();
    cancelCurrentRequest();
    waitForThreadToExit (10000);
}
