#include "content_ui/BrowserTestFixture.h"

namespace quintara::test
{
namespace
{
// Gives nullptr while no tile has that pack name, so tests can poll it from the message loop until
// the results have arrived.
SearchCols::PackColumn::PackItem* tileNamed (SearchLayout& panel, const juce::String& name)
{
    for (auto* tile : panel.searchCols.packColumn.packItems)
        if (tile->pack["name"].toString() == name)
            return tile;
    return nullptr;
}

// Matches either property because preset records carry a "name" and clip records a "title". The
// first match wins, and the result is nullptr until such a row exists.
SearchCols::PresetColumn::PresetItem* rowNamed (SearchLayout& panel, const juce::String& name)
{
    for (auto* row : panel.searchCols.presetColumn.presetItems)
        if (row->row["name"].toString() == name || row->row["title"].toString() == name)
            return row;
    return nullptr;
}

/** A press and release on component at (x, y), delivered as the mouse would. */
void clickAt (juce::Component& component, float x, float y, juce::ModifierKeys mods = {})
{
    const auto e = mouseEventAt (component, {x, y}, {x, y}, mods);
    component.mouseDown (e);
    // The result view listens to every nested child, as it does for real clicks.
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* view = dynamic_cast<SearchCols*> (parent))
            view->mouseDown (e);
}
} // namespace

// Follows one opening of the whole window: layout first, then the merged results, then the tiles'
// pictures.
TEST_F (BrowserTest, BrowserWindowFillsFromTheStoreAndTheLocalLibraryAndLooksFinished)
{
    service->serveFile ("media/packs/1.png", packPicture (juce::Colours::darkorange));
    service->serveFile ("media/packs/2.png", packPicture (juce::Colours::mediumpurple));
    auto& p = make();
    // The empty pack puts "My Pluck" under "User", while "Soft Keys" stays under its own "Core".
    // Together with the store's five presets these two make the seven items awaited below.
    setLocalPresets (p, {treeOf ("Preset", {{"name", "My Pluck"}, {"id", 901}, {"pack", ""}}),
                         treeOf ("Preset", {{"name", "Soft Keys"}, {"id", 902}, {"pack", "Core"}})});

    auto* browser = new PresetBrowserLayout (&p);
    EXPECT_EQ (browser->getBounds().getWidth(), 450);
    EXPECT_EQ (browser->getBounds().getHeight(), 600);
    // The panel keeps 4 pixels at the left, right and bottom and 30 at the top: 450 - 8 = 442 wide
    // and 600 - 34 = 566 high. The search box is centred in it, (442 - 140) / 2 = 151, and the
    // columns fill what lies below 28, 566 - 28 = 538.
    EXPECT_EQ (browser->searchLayout.getBounds(), juce::Rectangle<int> (4, 30, 442, 566));
    EXPECT_EQ (browser->searchLayout.searchBox.getBounds(), juce::Rectangle<int> (151, 0, 140, 24));
    EXPECT_EQ (browser->searchLayout.searchCols.getBounds(), juce::Rectangle<int> (0, 28, 442, 538));
    EXPECT_FALSE (browser->propertiesBox.isVisible());
    EXPECT_FALSE (browser->loadButton.isVisible());

    auto& panel = browser->searchLayout;
    // The store's five presets come on three pages: every reply asks for the next, and no further.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return itemsOf (panel, "All").getNumChildren() >= 7; }, 15000));
    // Seven items only show that the last page has arrived. A request for a fourth page could
    // still follow, so the client must go quiet before the pages are compared.
    settle();
    EXPECT_EQ (pagesAskedFor ("presets/get_presets/"), juce::StringArray ({"1", "2", "3"}));
    auto user = namesIn (itemsOf (panel, "User"));
    // "Bright Lead" comes from the store and "My Pluck" from the local search. Sorting keeps the
    // order in which the two searches deliver out of the comparison.
    user.sort (true);
    EXPECT_EQ (user, juce::StringArray ({"Bright Lead", "My Pluck"}));
    EXPECT_EQ (namesIn (itemsOf (panel, "Core")), juce::StringArray ({"Soft Keys"}));
    EXPECT_EQ (namesIn (itemsOf (panel, "Deep Pads")), juce::StringArray ({"Warm Pad", "Night Drive"}));
    EXPECT_EQ (namesIn (itemsOf (panel, "Factory Basics")), juce::StringArray ({"Glass Keys", "Sub Bass"}));

    // Pack tiles learn their pictures from the service's pack records and show them once on disk.
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        // The tile is looked up again on each pass, as it may not exist when the wait begins.
        auto* tile = tileNamed (panel, "Deep Pads");
        return tile != nullptr && tile->artworkFile.existsAsFile();
    }, 15000));
    // "All" leads the column and starts out focused, so a new browser shows every pack. It stands
    // for no single pack and offers no view button.
    EXPECT_EQ (tileNamed (panel, "All"), panel.searchCols.packColumn.packItems.getFirst());
    EXPECT_TRUE (tileNamed (panel, "All")->focused);
    EXPECT_FALSE (tileNamed (panel, "All")->viewButton.isVisible());
    EXPECT_GE (panel.searchCols.presetColumn.presetItems.size(), 7);

    saveSnapshot (*browser, "PresetBrowserLayout");
    delete browser;
}

// The panel asks for the next page when a reply arrives, so the limit has to hold in that chain.
// One case runs into it page by page, the other is told at once that it has been reached.
TEST_F (BrowserTest, PagingFollowsTheServiceUpToPageTwenty)
{
    struct Case
    {
        // Presets added to the store on top of those it starts with.
        int storePresets;
        juce::var cannedReply;
        juce::StringArray expectedPages;
    };

    juce::StringArray twentyPages;
    for (int page = 1; page <= 20; ++page)
        twentyPages.add (juce::String (page));

    // The reply to the request for page 1 claims to be page 20 of 30. The panel goes by the page
    // in the reply, not by the number of requests it has made, so it stops after one request
    // although ten more pages are announced.
    auto pageTwentyOfThirty = juce::JSON::parse (R"({"presets": [{"id": 7, "name": "Late"}], "pagination": {"page": 20, "pages": 30}})");
    // Five presets on three pages means two to a page, so 45 more would fill at least 23 pages.
    // The requests must still end at 20.
    const Case cases[] = {{45, {}, twentyPages}, {0, pageTwentyOfThirty, {"1"}}};

    for (const auto& c : cases)
    {
        // Each case needs an empty request log and a client that remembers no earlier search, or
        // the pages of the first case would be counted in the second.
        service->reset();
        library()->webClient.reset();
        library()->webClient.lastSearch = SearchParameters();
        for (int i = 0; i < c.storePresets; ++i)
            ASSERT_TRUE (service->addToStore ("preset", juce::JSON::parse ("{\"name\": \"Extra " + juce::String (i) + "\"}")));
        if (! c.cannedReply.isVoid())
            service->setReply ("presets/get_presets/", c.cannedReply);

        auto& p = make();
        SearchLayout panel (&p);
        // The client is idle for a moment between a reply and the request for the next page. The
        // longer quiet time keeps such a gap from being taken for the end of the chain.
        settle (1500);
        EXPECT_EQ (pagesAskedFor ("presets/get_presets/"), c.expectedPages) << c.storePresets;
    }
}

// Six records go in and five rows come out. Where a row is listed depends on the record's pack, on
// its path and on whether the file at that path exists.
TEST_F (BrowserTest, LocalSearchListsRecordsUnderTheirPacksAndUnderAll)
{
    // A processor that ships no preset of its own: the rows are exactly these records.
    auto& p = make ("Pad Player");
    // With an empty store the online search adds no rows, so the lists below can be compared
    // exactly.
    service->setReply ("presets/get_presets/", juce::JSON::parse (R"({"presets": []})"));
    juce::File downloaded = userDownloadsFolder.get().getChildFile ("Bass Pack/Dl Bass.fx");
    // The file only has to exist for its record to be listed; its content is no preset.
    write (downloaded, "x");
    // "Dl Bass" names the pack "Core" but has a path, so it is listed under the folder of its
    // file, "Bass Pack". "Gone" has a path to a file that was never written and is left out
    // everywhere, even from "All".
    setLocalPresets (p, {treeOf ("Preset", {{"name", "Pad One"}, {"id", 1}, {"pack", "Core"}}),
                         treeOf ("Preset", {{"name", "Lead Two"}, {"id", 2}, {"pack", ""}}),
                         treeOf ("Preset", {{"name", "Dl Bass"}, {"id", 3}, {"pack", "Core"}, {"path", downloaded.getFullPathName()}}),
                         treeOf ("Preset", {{"name", "Gone"}, {"id", 4}, {"path", userDownloadsFolder.get().getChildFile ("X/Gone.fx").getFullPathName()}}),
                         treeOf ("Preset", {{"name", "No Id A"}, {"pack", "Twins"}}),
                         treeOf ("Preset", {{"name", "No Id B"}, {"pack", "Twins"}})});

    SearchLayout panel (&p);
    ASSERT_TRUE (waitForLocalSearch (panel));
    // Records without a number from the service are told apart by name: each has its row.
    EXPECT_EQ (namesIn (itemsOf (panel, "All")), juce::StringArray ({"Pad One", "Lead Two", "Dl Bass", "No Id A", "No Id B"}));
    EXPECT_EQ (namesIn (itemsOf (panel, "Core")), juce::StringArray ({"Pad One"}));
    EXPECT_EQ (namesIn (itemsOf (panel, "User")), juce::StringArray ({"Lead Two"}));
    EXPECT_EQ (namesIn (itemsOf (panel, "Bass Pack")), juce::StringArray ({"Dl Bass"}));
    EXPECT_EQ (namesIn (itemsOf (panel, "Twins")), juce::StringArray ({"No Id A", "No Id B"}));

    // Typing narrows the search; the placeholder in any case widens it again.
    panel.searchBox.setText ("lead", juce::sendNotificationSync);
    ASSERT_TRUE (waitForLocalSearch (panel));
    EXPECT_EQ (namesIn (itemsOf (panel, "All")), juce::StringArray ({"Lead Two"}));
    EXPECT_EQ (panel.getSearchParams()->searchText, "lead");
    // The cleared search drops a first request that was still waiting; the new one asks for "lead".
    EXPECT_TRUE (runMessageLoopUntil ([] {
        // The check for an empty list must come first, since back() needs at least one element.
        const auto asked = service->requestsTo ("presets/get_presets/");
        return ! asked.empty() && asked.back().field ("search") == "lead";
    })) << requestLog();

    panel.searchBox.setText ("SEARCH", juce::sendNotificationSync);
    ASSERT_TRUE (waitForLocalSearch (panel));
    EXPECT_EQ (itemsOf (panel, "All").getNumChildren(), 5);
    EXPECT_TRUE (panel.getSearchParams()->searchText.isEmpty());
    EXPECT_EQ (panel.results.getType().toString(), "Results");
}

// A click at the end of a row does one of two things: it offers the purchase when the clip's
// preview is on disk, and fetches the preview when it is not. Clip 17 takes the first way and clip
// 18 the second.
TEST_F (BrowserTest, RowEndBuysOnlyWhatIsConfirmedAndMarksItOwnedEverywhere)
{
    logIn (5);
    auto& p = make ("Sample Player");
    const auto base = service->baseAddress();
    service->setReply ("audioclip/search_audio/", juce::JSON::parse (juce::String (R"({"clips": [
        {"id": 17, "title": "Kick Seventeen", "pack": "Drums", "preview_link": "BASEmedia/clips/17_p.mp3"},
        {"id": 18, "title": "Snare Eighteen", "pack": "Drums", "preview_link": "BASEmedia/clips/18_p.mp3"}]})").replace ("BASE", base)));
    // The reply fits the login above: the same user 5, and a balance one below the 20 that logIn
    // sets.
    service->setReply ("clip/purchase/", juce::JSON::parse (R"({"clip_id": 17, "balance": 19, "user_id": 5})"));
    // Writing the preview before the panel exists makes clip 17 a row that is already on disk.
    // Without it the clicks below would download instead of asking.
    auto onDisk = getLocalFileForDownload (juce::URL (base + "media/clips/17_p.mp3"));
    write (onDisk, "mp3");

    SearchLayout panel (&p);
    panel.setBounds (0, 0, 442, 566);
    // "Snare Eighteen" is the last clip of the reply; once its row is there, the search has been
    // shown.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowNamed (panel, "Snare Eighteen") != nullptr; }, 10000));
    EXPECT_EQ (panel.results["searchtype"].toString(), "clips");

    auto* kick = rowNamed (panel, "Kick Seventeen");
    ASSERT_NE (kick, nullptr);
    // Ten pixels from the right edge, well inside the part of the row that acts on a click.
    const float end = (float) kick->getWidth() - 10.0f;

    // 21 pixels from the end only selects.
    clickAt (*kick, (float) kick->getWidth() - 21.0f, 10.0f);
    EXPECT_TRUE (kick->selected);
    EXPECT_TRUE (questions.isEmpty());

    purchaseAnswer = false;
    clickAt (*kick, end, 10.0f);
    // The refusal is answered within the click, but a purchase request would be sent in the
    // background. Only a quiet client shows that none was.
    settle();
    EXPECT_EQ (questions.size(), 1);
    EXPECT_TRUE (service->requestsTo ("clip/purchase/").empty());

    purchaseAnswer = true;
    clickAt (*kick, end, 10.0f);
    ASSERT_TRUE (service->waitForRequests ("clip/purchase/", 1));
    EXPECT_EQ (service->requestsTo ("clip/purchase/")[0].field ("clip_id"), "17");
    // The clip is listed twice in the result tree, under "All" and under "Drums", and both entries
    // must be marked. The other clip must not even gain the property.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (int) itemsOf (panel, "All").getChild (0)["owned"] == 1; }, 10000));
    EXPECT_EQ ((int) itemsOf (panel, "Drums").getChild (0)["owned"], 1);
    EXPECT_FALSE (itemsOf (panel, "Drums").getChild (1).hasProperty ("owned"));
    // After the purchase the client asks for the clip's record again, under the same id.
    ASSERT_TRUE (service->waitForRequests ("clip/get_audio_info/", 1));
    EXPECT_EQ (service->requestsTo ("clip/get_audio_info/")[0].field ("id"), "17");

    // A row whose asset is not on disk fetches it instead, without asking.
    auto* snare = rowNamed (panel, "Snare Eighteen");
    clickAt (*snare, (float) snare->getWidth() - 5.0f, 10.0f);
    ASSERT_TRUE (service->waitForRequests ("media/clips/18_p.mp3", 1));
    // Still the two questions from before, one refused and one accepted: the download added none.
    EXPECT_EQ (questions.size(), 2);
    EXPECT_EQ ((int) snare->row["id"], 18);
}

// A row paints from what it already knows of the disk, not by looking there at every paint: a preview that
// appears behind the browser's back changes nothing drawn. A download the row asked for is looked at when it
// lands, and the row's end changes with it.
TEST_F (BrowserTest, RowsPaintWhatTheyKnowAndLookAgainWhenADownloadLands)
{
    logIn (5);
    auto& p = make ("Sample Player");
    const auto base = service->baseAddress();
    service->setReply ("audioclip/search_audio/", juce::JSON::parse (juce::String (R"({"clips": [
        {"id": 18, "title": "Snare Eighteen", "pack": "Drums", "preview_link": "BASEmedia/clips/18_p.mp3"}]})").replace ("BASE", base)));
    juce::MemoryOutputStream frames; // MPEG-1 layer III frames of silence
    for (int i = 0; i < 4; ++i)
    {
        // Each frame is 4 header bytes and 413 zeros, 417 bytes in all. The cast is there because
        // writeByte takes a char.
        for (int b : {0xff, 0xfb, 0x90, 0x64})
            frames.writeByte ((char) b);
        frames.writeRepeatedByte (0, 413);
    }
    service->serveFile ("media/clips/18_p.mp3", frames.getMemoryBlock());
    const auto preview = getLocalFileForDownload (juce::URL (base + "media/clips/18_p.mp3"));

    SearchLayout panel (&p);
    panel.setBounds (0, 0, 442, 566);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowNamed (panel, "Snare Eighteen") != nullptr; }, 10000));
    auto* snare = rowNamed (panel, "Snare Eighteen");
    // Each call paints the row anew. PNG loses nothing, so equal bytes mean equal pixels.
    const auto pixels = [&] {
        const auto image = snare->createComponentSnapshot (snare->getLocalBounds());
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    };
    const auto fetching = pixels();
    EXPECT_FALSE (snare->onDisk);

    write (preview, "not through the browser");
    // The file exists now, but the row was not told, so a new paint must give the same picture as
    // before.
    EXPECT_EQ (pixels(), fetching);
    // With the file removed again, the one found at the end can only have come from the download.
    ASSERT_TRUE (preview.deleteFile());

    clickAt (*snare, (float) snare->getWidth() - 5.0f, 10.0f);
    ASSERT_TRUE (service->waitForRequests ("media/clips/18_p.mp3", 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return snare->onDisk; }, 10000));
    EXPECT_TRUE (preview.existsAsFile());
    EXPECT_NE (pixels(), fetching); // the download mark is gone
}

// The click starts a new search on a client that is shared with other work. It may replace
// searches that are waiting, but a download queued behind a running call has to survive.
TEST_F (BrowserTest, TileClickNarrowsTheSearchWithoutDroppingOtherWork)
{
    auto& p = make();
    SearchLayout panel (&p);
    panel.setBounds (0, 0, 442, 566);
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        auto* t = tileNamed (panel, "Deep Pads");
        // A tile can exist before the service's pack record gives it an id. Clicked too early, it
        // would have no id to narrow the search with.
        return t != nullptr && t->pack.hasProperty ("id");
    }, 15000));
    settle();

    // The shared client is busy with a slow call; a download of the library waits behind it.
    auto& client = library()->webClient;
    service->setFailure ("presets/list_packs/", StandInService::Failure::slow, 1, 1.0);
    service->serveFile ("media/other.png", packPicture (juce::Colours::green)); // a kind the client keeps
    client.getPackList ("Quintara Synth", false);
    // Once the service has seen this call, the client is busy with it, so the download that
    // follows has to wait in the queue.
    ASSERT_TRUE (service->waitForRequests ("presets/list_packs/", 1));
    client.download (juce::URL (service->baseAddress() + "media/other.png"));

    auto* tile = tileNamed (panel, "Deep Pads");
    // The count before the click serves as the index of the first request after it: with three
    // earlier requests, [3] is the fourth.
    const auto before = service->requestsTo ("presets/get_presets/").size();
    clickAt (*tile, 20.0f, 10.0f);
    EXPECT_TRUE (tile->focused);
    EXPECT_EQ (panel.getSearchParams()->packId, 2);

    ASSERT_TRUE (service->waitForRequests ("media/other.png", 1, 10000));
    ASSERT_TRUE (service->waitForRequests ("presets/get_presets/", before + 1, 10000));
    EXPECT_EQ (service->requestsTo ("presets/get_presets/")[before].field ("pack_id"), "2");
    // The service sees the request before the client has finished writing the file, so a missing
    // file is waited for rather than failed at once.
    EXPECT_TRUE (getLocalFileForDownload (juce::URL (service->baseAddress() + "media/other.png")).existsAsFile()
                 || runMessageLoopUntil ([&] {
                        return getLocalFileForDownload (juce::URL (service->baseAddress() + "media/other.png")).existsAsFile();
                    }));
}

TEST_F (BrowserTest, DoubleClickOnAPresetRowLoadsItByName)
{
    auto& p = make();
    SearchLayout panel (&p);
    panel.setBounds (0, 0, 442, 566);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowNamed (panel, "Warm Pad") != nullptr; }, 15000));

    auto* row = rowNamed (panel, "Warm Pad");
    panel.searchCols.mouseDoubleClick (mouseEventAt (*row, {30.0f, 10.0f}));
    // The name is pending as soon as the double click returns, before the download has been
    // answered. The preset comes from the store, so its sound has to be fetched, and the request
    // names it by preset_name.
    EXPECT_EQ (p.getPendingPresetName(), "Warm Pad");
    ASSERT_TRUE (service->waitForRequests ("presets/download_preset/", 1));
    EXPECT_EQ (service->requestsTo ("presets/download_preset/")[0].field ("preset_name"), "Warm Pad");
}

TEST_F (BrowserTest, PackPictureDropUploadsForAdministratorsOnly)
{
    auto picture = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cover.png");
    const auto png = packPicture (juce::Colours::teal);
    picture.replaceWithData (png.getData(), png.getSize());
    auto upper = picture.getSiblingFile ("cover.PNG");
    picture.copyFileTo (upper);

    // One record has a "plugin" and the other a "producer". The first tile's upload goes to the
    // preset packs' address and the second's to the clip packs'.
    juce::ValueTree presetPack = treeOf ("pack", {{"name", "Deep Pads"}, {"id", 2}, {"plugin", "Quintara Synth"}});
    juce::ValueTree audioPack = treeOf ("pack", {{"name", "Drum Essentials"}, {"id", 1}, {"producer", "Dune"}});
    SearchCols::PackColumn::PackItem presetTile (presetPack), audioTile (audioPack);

    // This drop is made directly, without asking the tile whether it is interested, so
    // filesDropped has to refuse it by itself. An upload from here would show in the count below.
    presetTile.filesDropped ({picture.getFullPathName()}, 0, 0);
    EXPECT_FALSE (presetTile.isInterestedInFileDrag ({picture.getFullPathName()}));

    // The tile reads the shared user data when it is asked, so changing the email is enough; no
    // new tile is needed.
    data().getUserData().setProperty ("email", "admin@quintara.io", nullptr);
    ASSERT_TRUE (presetTile.isInterestedInFileDrag ({picture.getFullPathName()}));
    // These two drops and the refused one above may together lead to a single upload of the preset
    // pack.
    presetTile.filesDropped ({upper.getFullPathName()}, 0, 0);
    presetTile.filesDropped ({picture.getFullPathName(), upper.getFullPathName()}, 0, 0);
    audioTile.filesDropped ({picture.getFullPathName()}, 0, 0);

    ASSERT_TRUE (service->waitForRequests ("presets/pack/update/", 1)) << requestLog();
    ASSERT_TRUE (service->waitForRequests ("clips/pack/update/", 1));
    // After each upload the pack's record is asked for again, from the preset or the clip side as
    // fits the tile.
    ASSERT_TRUE (service->waitForRequests ("presets/get_pack/", 1));
    ASSERT_TRUE (service->waitForRequests ("clip/get_pack_info/", 1));
    // A second upload could still be queued behind the first, so the client has to go quiet before
    // the exact count.
    settle();
    const auto uploads = service->requestsTo ("presets/pack/update/");
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0].field ("id"), "2");
    // The part must exist before its data is read below; the picture has to arrive byte for byte
    // as it was on disk.
    ASSERT_NE (uploads[0].part ("pack_image"), nullptr);
    EXPECT_EQ (uploads[0].part ("pack_image")->data, png);
    EXPECT_EQ (service->requestsTo ("clips/pack/update/")[0].field ("id"), "1");
    EXPECT_EQ (service->requestsTo ("presets/get_pack/")[0].field ("id"), "2");
}

TEST_F (BrowserTest, SearchBoxClearMarkAndPlaceholder)
{
    struct Listener : juce::Label::Listener
    {
        // Records the text at the moment of each call, so the order and number of notifications
        // can be checked as well as the final text.
        void labelTextChanged (juce::Label* l) override { texts.add (l->getText()); }
        juce::StringArray texts;
    } listener;

    SearchBox box ("search", "search");
    box.setSize (140, 24);
    box.addListener (&listener);
    // Set silently, so that the listener's list holds only what the clicks cause.
    box.setText ("pads", juce::dontSendNotification);

    // At x = 130 of 140 the click lands on the clear mark. It puts the placeholder back, and the
    // listener hears of it twice for this one click.
    box.mouseDown (mouseEventAt (box, {130.0f, 10.0f}));
    EXPECT_EQ (box.getText(), "search");
    EXPECT_EQ (listener.texts, juce::StringArray ({"search", "search"}));

    // A click elsewhere over the placeholder opens the editor on a single space.
    box.mouseDown (mouseEventAt (box, {20.0f, 10.0f}));
    EXPECT_EQ (box.getText(), " ");
    box.removeListener (&listener);
}

TEST_F (BrowserTest, DetailsBoxLaysOutTagsAndShowsTheAuthor)
{
    // Quotes keep a phrase together as one tag, and the double space yields no empty tag between
    // its neighbours.
    EXPECT_EQ (PropertiesBox::splitTags ("warm  \"slow attack\" pad"), juce::StringArray ({"warm", "slow attack", "pad"}));

    // A narrow row is centred; a row wider than the box starts at the left margin and wraps.
    const auto centred = PropertiesBox::layoutTags ({40, 30}, 300);
    // The row counts as 90 wide, so it starts half of that left of the middle, at 150 - 45 = 105.
    // The second tag follows 45 further on, its neighbour's 40 plus a gap of 5, at 150.
    EXPECT_EQ (centred[0], juce::Point<int> (150 - 45, 38));
    EXPECT_EQ (centred[1], juce::Point<int> (150 - 45 + 45, 38));
    const auto wrapped = PropertiesBox::layoutTags ({150, 150}, 300);
    // Two tags of 150 fill the 300 before any margin or gap, so the second moves to a new row, 12
    // lower, and both start at the left margin of 10.
    EXPECT_EQ (wrapped[0], juce::Point<int> (10, 38));
    EXPECT_EQ (wrapped[1], juce::Point<int> (10, 50));

    PropertiesBox box (juce::ValueTree ("preset"));
    box.setSize (300, 300);
    // The author's box keeps 4 pixels at each side, 300 - 8 = 292, and ends at 220 + 72 = 292, 8
    // above the bottom.
    EXPECT_EQ (box.userBox->getBounds(), juce::Rectangle<int> (4, 220, 292, 72));
    box.setItem (treeOf ("preset", {{"name", "Warm Pad"}, {"tags", "warm pad evolving"}, {"comments", "Slow and wide"}, {"id", 3}}));
    EXPECT_TRUE (box.userBox->isVisible());
    ASSERT_TRUE (service->waitForRequests ("registration/get_user_info/", 1));
    EXPECT_EQ (service->requestsTo ("registration/get_user_info/")[0].field ("user_id"), "3");
    saveSnapshot (box, "PropertiesBox");
}

TEST_F (BrowserTest, ClipDetailsShowTheThumbnailAndThePacksOwnPicture)
{
    service->serveFile ("media/thumbs/kick.png", packPicture (juce::Colours::orange));
    // Pack 1's picture is put in its cache file before the box is made, so showing it needs no
    // request; the check for an empty get_pack_image list relies on this.
    const auto packFile = API_Adaptor::getPackImageFile (1);
    packFile.getParentDirectory().createDirectory();
    const auto pack = packPicture (juce::Colours::teal);
    ASSERT_TRUE (packFile.replaceWithData (pack.getData(), pack.getSize()));

    PropertiesBox box (juce::ValueTree ("clip"));
    box.displayMode = 0;
    box.setSize (300, 300);
    const auto thumb = service->baseAddress() + "media/thumbs/kick.png";
    box.setItem (treeOf ("clip", {{"title", "Kick One"}, {"thumb_link", thumb}, {"pack_id", 1}, {"pack", "Drum Essentials"}}));
    box.createComponentSnapshot (box.getLocalBounds()); // a paint places and fills the pictures

    // The thumbnail is fetched once by its box; the pack's picture comes from that pack's own cache file.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return box.thumbnailBox.sourceImage.getWidth() == 96; }, 10000));
    EXPECT_EQ (box.thumbnailBox.imageURL, thumb);
    EXPECT_TRUE (box.thumbnailBox.isVisible());
    EXPECT_EQ (box.packImageBox.imageURL, packFile.getFullPathName());
    EXPECT_EQ (box.packImageBox.sourceImage.getWidth(), 96);
    // Paints once more with the thumbnail loaded: a paint must reuse it, so the service still
    // counts one request.
    box.createComponentSnapshot (box.getLocalBounds());
    EXPECT_EQ (service->requestsTo ("media/thumbs/kick.png").size(), 1u);
    EXPECT_TRUE (service->requestsTo ("presets/get_pack_image/").empty());
    saveSnapshot (box, "PropertiesBox-Clip");

    // A pack whose picture is not on disk is asked for under its own id.
    packFile.deleteFile();
    box.setItem (treeOf ("clip", {{"title", "Vox Hey"}, {"pack_id", 2}, {"pack", "Vocal Chops"}}));
    // Setting the item is not relied on to ask for the picture; this paint places the picture
    // boxes for the new clip, as the first one did.
    box.createComponentSnapshot (box.getLocalBounds());
    ASSERT_TRUE (service->waitForRequests ("presets/get_pack_image/", 1, 10000));
    EXPECT_EQ (service->requestsTo ("presets/get_pack_image/")[0].field ("id"), "2");
}
} // namespace quintara::test
