// Store search and paging: the last search, its next page, and searches that replace a stale one.

#include "StoreTestFixture.h"
#include "support/LoadFreeClock.h"

using namespace quintara::test;

namespace
{
class Search : public StoreTest
{
protected:
    /** Copies the paging of the newest reply of path into lastSearch, as the search panel does. */
    static void takePaging (API_Adaptor& client, const juce::String& path)
    {
        const auto reply = client.getMostRecentResponseOfType (endpoint (path));
        const auto pagination = reply.tree.getChildWithName ("pagination");
        // A reply without a "pagination" child gives an invalid tree, whose properties are void
        // and read as 0 pages.
        client.lastSearch.page = pagination["page"];
        client.lastSearch.pageCount = pagination["pages"];
    }

    /** The ids of the clips of the newest reply of the audio search, in reply order. */
    static juce::StringArray clipIds (API_Adaptor& client)
    {
        juce::StringArray ids;
        const auto reply = client.getMostRecentResponseOfType (endpoint ("audioclip/search_audio/"));
        for (const auto& clip : reply.tree.getChildWithName ("clips"))
            ids.add (clip["id"].toString());
        return ids;
    }
};

TEST_F (Search, NextPageRunsTheLastSearchUntilTheLastPage)
{
    API_Adaptor client;
    client.lastSearch.kind = SearchParameters::presetPacks;
    // From page 2 of 3 one step is left: the first call asks for page 3, and the second must send
    // nothing and leave the page at 3.
    client.lastSearch.page = 2;
    client.lastSearch.pageCount = 3;

    client.nextPageOfSearchResults();
    ASSERT_TRUE (waitForQueued (client, "presets/search_packs/"));
    EXPECT_EQ (service->requestsTo ("presets/search_packs/")[0].field ("page"), "3");
    EXPECT_EQ (client.lastSearch.page, 3);

    client.nextPageOfSearchResults();
    // There is no request to wait for when none may be sent, so the loop runs for a while to give
    // an unwanted one time to show up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (service->requestsTo ("presets/search_packs/").size(), 1u);
    EXPECT_EQ (client.lastSearch.page, 3);
}

TEST_F (Search, PagesThroughEveryClipOfTheStore)
{
    API_Adaptor client;
    juce::StringArray seen;

    client.refreshSearch ({}, true);
    for (int page = 1; page <= 3; ++page)
    {
        // The count is cumulative: on the second round two requests must have arrived, not one
        // more.
        ASSERT_TRUE (waitForQueued (client, "audioclip/search_audio/", (size_t) page));
        // Read before the next page is requested, because its reply would take this one's place as
        // the newest.
        seen.addArray (clipIds (client));
        // nextPageOfSearchResults decides from page and pageCount, so the reply's paging has to be
        // in lastSearch first. After page 3 of 3 the call below sends nothing.
        takePaging (client, "audioclip/search_audio/");
        client.nextPageOfSearchResults();
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (service->requestsTo ("audioclip/search_audio/").size(), 3u);
    EXPECT_EQ (seen, juce::StringArray ({"1", "2", "3", "4", "5"}));
    EXPECT_EQ (client.lastSearch.pageCount, 3);
}

TEST_F (Search, RefreshRecordsTheWholeSearchAndRunsItByKind)
{
    API_Adaptor client;
    SearchParameters search;
    // A kind that runs no search: it is still recorded in lastSearch, but the request count at the
    // end shows that nothing was sent for it.
    search.kind = 4;
    search.searchText = "pad";
    client.refreshSearch (search, false);
    EXPECT_EQ (client.lastSearch.searchText, "pad");

    // A direct search keeps its artist and type for the pages that follow.
    search.kind = SearchParameters::audioClips;
    search.searchText = {};
    search.artistId = 1;
    search.type = "one-shot";
    // Set by hand so that a second page is allowed without waiting for the first reply to bring
    // its paging.
    search.pageCount = 2;
    client.searchAudio (search);
    client.nextPageOfSearchResults();
    ASSERT_TRUE (waitForQueued (client, "audioclip/search_audio/", 2));

    const auto sent = service->requestsTo ("audioclip/search_audio/");
    // Index 0 is the direct search and index 1 its next page, the one that has to repeat the
    // artist and type.
    EXPECT_EQ (sent[1].field ("page"), "2");
    EXPECT_EQ (sent[1].field ("artist"), "1");
    EXPECT_EQ (sent[1].field ("type"), "one-shot");
    EXPECT_EQ (service->requests().size(), 2u); // kind 4 sent nothing
}

TEST_F (Search, ViewingAPackPointsTheLastSearchAtItsContents)
{
    API_Adaptor client;
    client.lastSearch.searchText = "vox";
    client.viewPack (2, 1);
    ASSERT_TRUE (waitForQueued (client, "audioclip/search_audio/"));

    EXPECT_EQ (client.lastSearch.packId, 2);
    // Page 0 of 1 leaves exactly one step, so the next-page call below asks for page 1 of the same
    // pack.
    EXPECT_EQ (client.lastSearch.page, 0);
    EXPECT_EQ (client.lastSearch.pageCount, 1);
    EXPECT_EQ (client.lastSearch.kind, (int) SearchParameters::audioClips);
    // The earlier text "vox" has to go, or it would narrow the contents of the pack.
    EXPECT_TRUE (client.lastSearch.searchText.isEmpty());
    EXPECT_EQ (clipIds (client), juce::StringArray ({"4", "5"}));

    client.nextPageOfSearchResults();
    ASSERT_TRUE (waitForQueued (client, "audioclip/search_audio/", 2));
    const auto next = service->requestsTo ("audioclip/search_audio/")[1];
    EXPECT_EQ (next.field ("page"), "1");
    EXPECT_EQ (next.field ("pack_id"), "2");

    client.viewPresetPackItems (1);
    ASSERT_TRUE (waitForQueued (client, "presets/get_presets/"));
    EXPECT_EQ (client.lastSearch.kind, (int) SearchParameters::presets);
    const auto presets = client.getMostRecentResponseOfType (endpoint ("presets/get_presets/"));
    EXPECT_EQ (presets.tree.getChildWithName ("presets").getNumChildren(), 2);
}

TEST_F (Search, ANewPackSearchAbandonsAStaleCallButNeverAnUpload)
{
    API_Adaptor client;
    service->setFailure ("presets/get_presets/", StandInService::Failure::slow, 1, 2.5);
    client.checkOnlineForPresets ("Quintara Synth");
    // The slow call must already be with the service when the new search starts; otherwise this
    // would test a call that was still waiting its turn.
    ASSERT_TRUE (service->waitForRequests ("presets/get_presets/", 1));

    // Waiting for the stale call would take its 2.5 s; the time the process's threads waited for a processor on a
    // busy machine is left out.
    const quintara::test::ProcessLoadFreeClock clock;
    const auto started = clock.nowMs();
    client.searchPacks ({});
    // The limit lies well below the 2.5 s of the slow reply, so a search that waited for it cannot
    // pass.
    EXPECT_LT (clock.nowMs() - started, 1500.0);
    ASSERT_TRUE (waitForQueued (client, "pack/search/"));
    // Runs past the moment the abandoned reply would arrive, so that one stored late would be
    // noticed. A time of 0 below means that none was stored.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2500);
    EXPECT_EQ (client.getMostRecentResponseOfType (endpoint ("presets/get_presets/")).time, 0u);
    EXPECT_EQ (client.getMostRecentResponseOfType (endpoint ("pack/search/")).code, 0);

    // An upload the worker is carrying out goes on, and its reply is kept.
    service->setFailure ("clip/set_audio_thumbnail/", StandInService::Failure::slow, 1, 1.0);
    client.uploadAudioThumb (3, makeFile ("thumb.png", 100), false);
    ASSERT_TRUE (service->waitForRequests ("clip/set_audio_thumbnail/", 1));
    client.viewPack (1, 1);
    // Also waits for the client's thread and timer to stop, so the slow upload has ended and its
    // reply can be read.
    ASSERT_TRUE (waitForQueued (client, "audioclip/search_audio/"));
    const auto upload = client.getMostRecentResponseOfType (endpoint ("clip/set_audio_thumbnail/"));
    EXPECT_EQ (upload.code, 0);
    EXPECT_TRUE ((bool) upload.tree["success"]);
}
} // namespace
