// The search panel, the preset browser window, the search box and the details box.

#include "content/PresetBrowser.h"

#include "content/libraryManager.h"
#include "shared/CooperativeStop.h"
#include "ui/DirectDraw.h"
#include "ui/RefreshClock.h"
#include "ui/Style.h"

// Searches the local library and the online service for presets, packs and audio clips, and
// gathers what both find in one tree of packs. A new query empties the tree, starts the local
// search on a thread of its own and asks the shared web client, whose replies arrive as change
// messages. Local presets only fill gaps while online ones replace their match, so the service's
// data wins whichever comes first. searchLock guards the merges into the tree. The browser window
// loads the focused row, and the details box paints one item from its ValueTree.
juce::CriticalSection searchLock;

namespace
{
// Null when the default look and feel is not a StyleSheet, so callers test the pointer before they
// take an icon from it.
StyleSheet* defaultSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

} // namespace

const juce::StringArray& SearchLayout::searchEndpoints()
{
    // One list serves two uses: isSearchEndpoint recognises a search reply by it, and
    // refreshSearch drops pending work by it. A path added here takes part in both.
    static const juce::StringArray paths{"audioclip/search_audio/", "pack/search/", "presets/get_presets/",
                                         "presets/search_packs/"};
    return paths;
}

namespace
{

/** Every property of from set on to (children are not copied). */
void takeProperties (juce::ValueTree to, const juce::ValueTree& from)
{
    // A property that only the target has stays, and one that both have takes the source's value,
    // so calls with partial records add up on one node. The null undo manager means the change
    // cannot be undone.
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto key = from.getPropertyName (i);
        to.setProperty (key, from[key], nullptr);
    }
}

bool sameAddress (const API_Adaptor::Response& reply, const char* path)
{
    // toString (false) leaves out the query parameters, so a reply is recognised whatever it was
    // asked with.
    return reply.url.toString (false) == API_Adaptor::endpointAddress (path).toString (false);
}
} // namespace

//==================================================================================================
// Search panel

SearchLayout::SearchLayout (InternalPlugin* p)
    : processor (p), searchCols (p)
{
    setName ("search layout");
    // The client belongs to the library. The pointer has to be set before the first
    // getSearchParams, which reads through it.
    webClient = &sharedData->getLibrary()->webClient;
    setColour (StyleSheet::darkBackgroundColourId, juce::Colours::transparentBlack);

    addAndMakeVisible (searchCols);
    searchCols.linkSearchResults (results);

    getSearchParams()->productName = processor->getName();

    addAndMakeVisible (searchBox);
    searchBox.setEditable (true, false, false);
    searchBox.addListener (this);

    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (false);

    addChildComponent (modeButton);
    modeButton.setButtonText ("Presets");
    modeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    modeButton.addListener (this);
    modeButton.setTooltip ("Search Audio or Presets");
    modeButton.setToggleState (false, juce::dontSendNotification);
    modeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff00008b));
    modeButton.setColour (StyleSheet::controlColourId, juce::Colours::blue.withAlpha (0.2f));

    addAndMakeVisible (libraryToggle);
    if (auto* sheet = defaultSheet())
        libraryToggle.setImages (&sheet->cloudIcon, nullptr, nullptr, nullptr, &sheet->folderIcon);
    libraryToggle.setTooltip ("Search online or local presets");
    libraryToggle.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    libraryToggle.setClickingTogglesState (true);
    libraryToggle.setToggleState (false, juce::dontSendNotification);
    libraryToggle.addListener (this);
    libraryToggle.setColour (StyleSheet::controlColourId, juce::Colours::transparentBlack);
    libraryToggle.setVisible (false);

    webClient->addChangeListener (this);
    focusedTree.addListener (this);

    refreshUI();
    setInterceptsMouseClicks (true, true);
    addMouseListener (this, true);

    // The kind has to be settled before refreshSearch below, because both the request and the
    // lookup of pack details go by it. Only the Sample Player starts with clips and gets the mode
    // button.
    getSearchParams()->kind = presetSearch;
    if (processor->getName() == "Sample Player")
    {
        showModeButton = true;
        refreshUI();
        getSearchParams()->kind = audioClipSearch;
        modeButton.setButtonText ("Audio");
        modeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffff4500));
        modeButton.setVisible (false);
    }

    refreshSearch (true);
    refreshUI();
}

// The panel stops listening first, so that no reply reaches it while it is taken apart. The search
// thread is stopped before the columns are taken off results, because that thread changes the
// tree, and a ValueTree calls its listeners on the thread that makes the change.
SearchLayout::~SearchLayout()
{
    webClient->removeChangeListener (this);
    focusedTree.removeListener (this);
    stopThreadCooperatively (searchThread, 1000);
    results.removeListener (&searchCols);
    removeMouseListener (this);
}

SearchParameters* SearchLayout::getSearchParams()
{
    // This points into the shared client and is no copy: what is written through it goes out with
    // the next request, and another panel on the same client sees it too.
    return &webClient->lastSearch;
}

bool SearchLayout::isPackMode()
{
    const int kind = getSearchParams()->kind;
    return kind == audioPackSearch || kind == presetPackSearch;
}

bool SearchLayout::isSearchEndpoint (const juce::String& address)
{
    // The address must come without query parameters, as toString (false) gives it; with them it
    // would match none of the paths.
    for (const auto& path : SearchLayout::searchEndpoints())
        if (address == API_Adaptor::endpointAddress (path).toString (false))
            return true;
    return false;
}

// Brings the mode button in line with the search kind, then lays the panel out again. While the
// library toggle is on, the button is hidden even where showModeButton is set.
void SearchLayout::refreshUI()
{
    const int kind = getSearchParams()->kind;
    const bool audio = kind == audioClipSearch || kind == audioPackSearch;
    modeButton.setButtonText (audio ? "Audio" : "Presets");
    modeButton.setColour (juce::TextButton::buttonOnColourId, audio ? juce::Colour (0xff008080) : juce::Colour (0xffff4500));
    modeButton.setVisible (! libraryToggle.getToggleState() && showModeButton);
    resized();
}

void SearchLayout::clearSearch()
{
    // The running local search is asked to end first, so that the tree is swapped between two of its
    // merges rather than after the whole walk.
    searchThread.signalThreadShouldExit();
    const juce::ScopedLock sl (searchLock);
    // Listeners belong to the results object and not to the tree it refers to, so they stay
    // attached and are told of the new tree. Nodes that others took from the old tree stay usable
    // but are no longer part of the results.
    results = juce::ValueTree ("Results");
}

// With clearFirst false, new finds are merged into the rows already there and requests under way
// carry on. searchLocal only starts its thread when called from here, so this returns without
// waiting for the new local walk.
void SearchLayout::refreshSearch (bool clearFirst)
{
    if (clearFirst)
        clearSearch();

    searchLocal();

    // Only this search's requests and replies go: the shared client also carries the library's and
    // other panels' downloads and pack installs.
    if (clearFirst)
        webClient->dropRequestsAndReplies (SearchLayout::searchEndpoints());
    // This has to follow the drop above, which would otherwise take the new request away with the
    // old ones.
    webClient->refreshSearch (*getSearchParams(), false);
    refreshUI();
}

void SearchLayout::setSearchMode (SearchType kind)
{
    // The kind is stored before the refresh, since the request that goes out is built from the
    // stored parameters.
    getSearchParams()->kind = kind;
    refreshSearch (true);
}

void SearchLayout::showLocalLibrary (bool show)
{
    // No notification is sent, so buttonClicked does not run and no new search begins.
    libraryToggle.setToggleState (show, juce::dontSendNotification);
    refreshUI();
}

void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != &searchBox)
        return;

    auto* search = getSearchParams();
    const auto text = searchBox.getText();
    // The word "search" in any case is taken as an empty query, because SearchBox keeps its
    // placeholder as real text. It can therefore not be searched for by itself.
    if (text.equalsIgnoreCase ("search"))
    {
        // Without a query before, nothing has changed, so the rows on show are kept instead of
        // being fetched again.
        if (search->searchText.isEmpty())
            return;
        search->searchText = {};
        refreshSearch (true);
        return;
    }

    // A new query starts at the first page and across packs; a page or pack left from the last
    // search would narrow it. An id of -1 stands for no pack.
    search->searchText = text;
    search->page = 1;
    search->packId = -1;
    search->packName = {};
    refreshSearch (true);
}

void SearchLayout::buttonClicked (juce::Button* button)
{
    if (button == &modeButton)
        refreshSearch (true);
    else if (button == &libraryToggle)
    {
        refreshUI();
        refreshSearch (true);
    }
}

// Plays two roles. Called from another thread, it restarts searchThread and returns; called on
// searchThread itself, it skips that block and does the walk. This keeps the slow part off the
// caller's thread.
void SearchLayout::searchLocal()
{
    if (juce::Thread::getCurrentThread() != &searchThread)
    {
        // Restarting never holds searchLock while it waits: a search that has just started and not
        // yet taken the lock could otherwise never end.
        stopThreadCooperatively (searchThread, 1000);
        // Written only after the old walk was told to stop and before the new one starts, so each
        // walk has a query text of its own and does not read the shared one, which may change
        // meanwhile.
        searchThread.text = getSearchParams()->searchText;
        searchThread.startThread();
        return;
    }

    // Held for the whole walk. addPresetResultToPack and addPackResult take it again on the same
    // thread, which a CriticalSection allows. libraryLock comes second; code that took the two in
    // the opposite order could deadlock with this walk.
    const juce::ScopedLock sl (searchLock);

    const auto text = searchThread.text;
    auto* library = sharedData->getLibrary();
    const juce::ScopedLock ll (library->libraryLock);

    processor->refreshPresetsTree();
    // The loop runs over a deep copy, so a later change to the processor's tree does not disturb
    // it.
    const auto records = processor->presetsTree.createCopy();
    const juce::File downloads = userDownloadsFolder;

    for (const auto& record : records)
    {
        if (! record.isValid())
            continue;

        if (text.isNotEmpty())
        {
            // A hit in one of the four fields is enough, in any case and anywhere in the text:
            // "bass" finds a preset named "SubBass 3" and also one whose pack is "Bass Tools".
            bool listed = false;
            for (const auto* key : {"name", "pack", "title", "producer"})
                listed = listed || record[key].toString().containsIgnoreCase (text);
            if (! listed)
                continue;
        }

        // Asked before each preset is merged. A search told to end returns here and so lets go of
        // searchLock, for which clearSearch may be waiting.
        if (searchThread.threadShouldExit())
            return;

        auto pack = record["pack"].toString();
        if (pack.isEmpty())
            pack = "User";

        if (record.hasProperty ("path"))
        {
            // A preset under the downloads folder counts only while its file exists, and is listed
            // under the folder that holds it: a file in downloads/Deep Pads goes to "Deep Pads",
            // whatever the record's own pack says. Files elsewhere are not checked and keep the
            // record's pack.
            const juce::File path (cleanFilePath (record["path"].toString()));
            if (path.isAChildOf (downloads))
            {
                if (! path.existsAsFile())
                    continue;
                pack = path.getParentDirectory().getFileName();
            }
        }

        addPresetResultToPack (pack, record, false);
    }

    const auto packs = processor->getPackTree (true).createCopy();
    if (! packs.isValid())
        return;

    for (const auto& node : packs)
    {
        // Packs are tested apart from presets, so a pack whose name matches is listed even when
        // none of its presets did. With an empty query the flag starts true and each pack passes.
        bool listed = text.isEmpty();
        for (const auto* key : {"name", "pack_name", "producer"})
            listed = listed || node[key].toString().containsIgnoreCase (text);
        if (listed)
            addPackResult (node);
    }
}

juce::ValueTree SearchLayout::getPacksList()
{
    // Made on first use after the results were emptied. The returned ValueTree refers to the node
    // inside results, so what a caller appends to it lands there.
    return results.getOrCreateChildWithName ("packs", nullptr);
}

// Pack names are compared exactly, case included. A node that is already there is returned as it
// is, without another lookup in the library. An id of -1 marks the "All" of presets.
juce::ValueTree SearchLayout::getOrAddPack (const juce::String& name, bool isAllOfPresets)
{
    auto packs = getPacksList();
    auto pack = packs.getChildWithProperty ("name", name);
    if (pack.isValid())
        return pack;

    pack = juce::ValueTree ("pack");
    pack.setProperty ("name", name, nullptr);
    if (isAllOfPresets)
        pack.setProperty ("id", -1, nullptr);
    packs.appendChild (pack, nullptr);
    if (name != "All")
        refreshPack (pack); // a new pack node learns what the library knows of its pack
    return pack;
}

// Ids are tried before names, so a renamed preset still finds its row: an item with id 7 named
// "Pad 2" matches the child with id 7 named "Pad". Names are compared without regard to case. With
// replace false, a match is left untouched.
void SearchLayout::mergeItem (juce::ValueTree list, const juce::ValueTree& item, bool replace)
{
    // Only a number the service gave says two items are one: presets saved offline have none (or -1)
    // and are told apart by their names, so each keeps its own row.
    const auto knownId = [] (const juce::ValueTree& tree) { return tree.hasProperty ("id") && (int) tree["id"] != -1; };

    juce::ValueTree match;
    if (knownId (item))
        for (const auto& child : list)
            if (knownId (child) && child["id"] == item["id"])
            {
                match = child;
                break;
            }
    if (! match.isValid())
        for (const auto& child : list)
            if (child["name"].toString().equalsIgnoreCase (item["name"].toString()))
            {
                match = child;
                break;
            }

    // A copy is appended because a ValueTree node can have only one parent, while the same item
    // goes into two lists. Replacing also removes properties and children of the old row that the
    // new item lacks.
    if (! match.isValid())
        list.appendChild (item.createCopy(), nullptr);
    else if (replace)
        match.copyPropertiesAndChildrenFrom (item, nullptr);
}

// Each preset is merged twice, into its own pack and into "All", and the two rows are separate
// copies. A change to one does not reach the other, which is why setOwned goes through the whole
// tree.
void SearchLayout::addPresetResultToPack (juce::String packName, juce::ValueTree item, bool replace)
{
    const juce::ScopedLock sl (searchLock);

    auto all = getOrAddPack ("All", true);
    auto pack = getOrAddPack (packName, false);
    auto list = pack.getOrCreateChildWithName ("presets", nullptr);
    auto allList = all.getOrCreateChildWithName ("presets", nullptr);
    mergeItem (list, item, replace);
    mergeItem (allList, item, replace);
}

void SearchLayout::parseAudioClipsTree (juce::ValueTree clips)
{
    const juce::ScopedLock sl (searchLock);

    results.setProperty ("searchtype", "clips", nullptr);
    // The "All" of clips has no "id".
    auto all = getOrAddPack ("All", false);
    auto allList = all.getOrCreateChildWithName ("presets", nullptr);

    // Clips are matched by id, and one that is already listed is not updated, unlike an online
    // preset. Each of the two lists is tested for itself before a copy goes in.
    for (const auto& clip : clips)
    {
        auto packName = clip["pack"].toString();
        if (packName.isEmpty())
            packName = "User";

        auto list = getOrAddPack (packName, false).getOrCreateChildWithName ("presets", nullptr);

        if (! allList.getChildWithProperty ("id", clip["id"]).isValid())
            allList.appendChild (clip.createCopy(), nullptr);
        if (! list.getChildWithProperty ("id", clip["id"]).isValid())
            list.appendChild (clip.createCopy(), nullptr);
    }
}

void SearchLayout::addOnlineResults (juce::ValueTree reply)
{
    // A reply without children leaves here, before the paging below, so it also ends the chain of
    // pages.
    if (! reply.isValid() || reply.getNumChildren() == 0)
        return;

    const auto presets = reply.getChildWithName ("presets");
    const auto clips = reply.getChildWithName ("clips");
    if (presets.isValid())
    {
        for (const auto& child : presets)
        {
            auto pack = child["pack"].toString();
            addPresetResultToPack (pack.isEmpty() ? juce::String ("User") : pack, child, true);
        }
    }
    else if (clips.isValid())
        parseAudioClipsTree (clips);

    const auto pagination = reply.getChildWithName ("pagination");
    if (pagination.isValid())
    {
        const int pages = pagination["pages"];
        const int page = pagination["page"];
        auto* search = getSearchParams();
        search->page = page;
        search->pageCount = pages;
        // Each page asks for the next one, so pages arrive one after another up to the last or the
        // twentieth: page 3 of 8 goes on, while page 8 of 8 and page 20 of 50 stop.
        if (page < pages && page < 20)
            webClient->nextPageOfSearchResults();
    }
}

void SearchLayout::addPackResult (juce::ValueTree record)
{
    const juce::ScopedLock sl (searchLock);

    auto packs = getPacksList();
    // A node that a preset of this pack has already made is filled in rather than doubled. It
    // keeps its "presets" child, since only properties are taken from the record.
    auto node = packs.getChildWithProperty ("name", record["name"].toString());
    if (! node.isValid())
    {
        node = juce::ValueTree ("pack");
        packs.appendChild (node, nullptr);
    }
    takeProperties (node, record);
}

// The id is tried first. If it finds a record whose name or id disagrees with the node, nothing is
// taken and the name is not tried either. A node without an id, as getOrAddPack makes for a named
// pack, goes straight to the lookup by name.
void SearchLayout::refreshPack (juce::ValueTree node)
{
    const int id = node.getProperty ("id", -1);
    const auto name = node.getProperty ("name", "User").toString();
    const int kind = getSearchParams()->kind;
    // The library keeps pack details by product. In a clip search they are looked up under "Sample
    // Player", whatever the processor is called.
    const auto product = (kind == presetSearch || kind == presetPackSearch) ? processor->getName()
                                                                             : juce::String ("Sample Player");
    auto* library = sharedData->getLibrary();

    juce::ValueTree meta;
    if (id != -1)
    {
        meta = library->getPackMeta (product, id);
        if (meta.getNumProperties() > 0)
        {
            if (meta["name"].toString() == name && (int) meta["id"] == id)
                takeProperties (node, meta);
            return;
        }
    }

    meta = library->getPackMeta (product, name);
    if (meta.getNumProperties() > 0)
        takeProperties (node, meta);
}

// Goes down to the full depth, because a bought item can stand both in its pack and in "All". It
// takes no lock itself: handleReply holds searchLock around the call.
void SearchLayout::setOwned (juce::ValueTree tree, int id)
{
    for (auto child : tree)
    {
        if (child.hasProperty ("id") && (int) child["id"] == id)
        {
            child.setProperty ("owned", 1, nullptr);
            if (child.hasProperty ("title"))
                webClient->getClipInfo (id, false, false);
            else
                webClient->getPreset (id, false);
        }
        setOwned (child, id);
    }
}

// Returns true for a reply of a kind this panel deals with, even if it changed nothing, as with
// the purchases list. changeListenerCallback refreshes the UI once if at least one reply returned
// true.
bool SearchLayout::handleReply (const API_Adaptor::Response& reply)
{
    const auto address = reply.url.toString (false);

    // The copy gives addOnlineResults a tree of its own, apart from the reply that the client
    // stores.
    if (isSearchEndpoint (address))
        addOnlineResults (reply.tree.createCopy());
    else if (sameAddress (reply, "customer/get_purchases/"))
    {
    }
    else if (sameAddress (reply, "presets/get_pack/"))
    {
        if (reply.tree.hasProperty ("name"))
        {
            // The library gets the details whether or not the pack is on show. Below, only a row
            // that already exists is filled in, and none is made.
            sharedData->getLibrary()->updatePackMeta (processor->getName(), reply.tree);
            const juce::ScopedLock sl (searchLock);
            auto node = getPacksList().getChildWithProperty ("name", reply.tree["name"]);
            if (node.isValid())
                takeProperties (node, reply.tree);
        }
    }
    else if (sameAddress (reply, "clip/get_pack_info/"))
    {
        if (reply.tree.hasProperty ("pack_name"))
        {
            auto stored = reply.tree; // the stored reply itself keeps the name
            stored.setProperty ("name", stored["pack_name"], nullptr);
            sharedData->getLibrary()->updatePackMeta ("Sample Player", stored);
            const juce::ScopedLock sl (searchLock);
            auto node = getPacksList().getChildWithProperty ("name", stored["name"]);
            if (node.isValid())
                takeProperties (node, stored);
        }
    }
    else if (sameAddress (reply, "presets/purchase/") || sameAddress (reply, "clip/purchase/"))
    {
        const auto* key = sameAddress (reply, "presets/purchase/") ? "preset_id" : "clip_id";
        const int id = reply.tree.getProperty (key, -1);
        // A reply without the id yields -1 and is passed over, so a failed purchase marks nothing
        // as owned.
        if (id >= 1)
        {
            const juce::ScopedLock sl (searchLock);
            setOwned (results, id);
        }
    }
    else if (address.startsWith ("file"))
    {
        processor->API_DownloadFinished (reply);
        // A finished download may be a tile's picture, or what a row stands for.
        for (auto* tile : searchCols.packColumn.packItems)
            tile->refreshUI();
        searchCols.presetColumn.refreshFromDisk();
    }
    else
        return false;

    const auto pagination = reply.tree.getChildWithName ("pagination");
    if (pagination.isValid())
    {
        getSearchParams()->page = pagination.getProperty ("page", 1);
        getSearchParams()->pageCount = pagination.getProperty ("pages", 1);
    }
    return true;
}

void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == webClient)
    {
        if (webClient->responses.size() >= 10)
            webClient->removeOldResponses();

        // Change messages are coalesced, so one message can stand for several replies: every stored
        // reply is handled once, oldest first, rather than only the newest (which would lose a page
        // behind a pack reply, and ask again for the next page of a reply handled before).
        const auto replies = webClient->copyOfResponses();
        juce::StringArray stillStored;
        bool handledAny = false;
        for (const auto& reply : replies)
        {
            // The address with its parameters, the time and the code together stand for one reply.
            // If A and B were handled before and A, B and C are stored now, only C goes to
            // handleReply.
            const auto key = reply.url.toString (true) + "@" + juce::String (reply.time) + "#" + juce::String (reply.code);
            stillStored.add (key);
            if (handledReplies.contains (key))
                continue;
            handledReplies.add (key);
            handledAny = handleReply (reply) || handledAny;
        }
        // Keys of replies that the client no longer stores are forgotten here, so the list cannot
        // outgrow the stored replies.
        handledReplies = stillStored;
        if (handledAny)
            refreshUI();
    }

    if (getSearchParams()->searchText.isEmpty())
        refreshUI();
}

void SearchLayout::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears of changes in the nodes below. Those are turned away, so
    // setting "owned" on the first child further down does not run this method's body again.
    if (tree != focusedTree)
        return;

    auto first = focusedTree.getChild (0);
    if (property == juce::Identifier ("balance") && first.isValid())
    {
        first.setProperty ("owned", 1, nullptr);
        // The refresh runs later on the message thread. The panel may be gone by then, so it is
        // held by a weak reference and tested first.
        juce::MessageManager::callAsync ([panel = juce::WeakReference<SearchLayout> (this)] {
            if (panel != nullptr)
                panel->refreshUI();
        });
    }
    if (property == juce::Identifier ("owned") && first.isValid()
        && processor->getCurrentMetadata()["id"] == first["id"])
        processor->updateLibraryMeta (first);
}

void SearchLayout::resized()
{
    if (libraryToggle.isVisible())
        libraryToggle.setBounds (0, 0, 25, 20);
    // The box is centred and at most 140 wide. A panel 300 wide gives s = 140, the box from 80 to
    // 220 and the mode button from 224; one 100 wide gives s = 96, with 2 pixels free on each
    // side.
    const int s = juce::jmin (getWidth() - 4, 140);
    searchBox.setBounds (getWidth() / 2 - s / 2, 0, s, 24);
    modeButton.setBounds (searchBox.getRight() + 4, 0, 40, 20);
    const int top = searchBox.getBottom() + 4;
    searchCols.setBounds (0, top, getWidth(), getHeight() - top);
}

// Lays the controls out in one row within the left quarter. At a width of 808 the quarter is 200,
// the mode button ends at x = 79 and the box gets 200 - 79 - 4 = 117. The columns are not placed
// here.
void SearchLayout::resized_sidebar()
{
    libraryToggle.setBounds (4, 4, 30, 20);
    modeButton.setVisible (showModeButton);
    modeButton.setBounds (libraryToggle.getRight(), 4, 45, 20);
    const int x = modeButton.getRight();
    searchBox.setBounds (x, 4, (getWidth() - 8) / 4 - x - 4, 20);
}

void SearchLayout::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
}

int SearchLayout::offlineDots() const
{
    // The service is out of reach when the client's last search failed to connect: say so while the
    // client is idle, with dots that move until it works again.
    if (webClient->isThreadRunning())
        return 0;
    const auto reply = webClient->getMostRecentResponseOfType (API_Adaptor::endpointAddress ("presets/get_presets/"));
    // A reply without an address counts as none, so the box stays hidden as long as there is no
    // failed preset search to report.
    if (reply.code != API_Adaptor::noConnection || reply.url.isEmpty())
        return 0;
    return 1 + (int) (juce::Time::getCurrentTime().getMilliseconds() / 300) % 4;
}

void SearchLayout::showDots (int dots)
{
    if (dots == shownDots)
        return;
    // The text is built only when the count changes: 2 gives ".. Offline ..", and 0 gives an empty
    // text, which goes with no box.
    shownDots = dots;
    const auto ends = juce::String::repeatedString (".", dots);
    offlineText = dots == 0 ? juce::String() : ends + " Offline " + ends;
}

void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    // The client is watched while it works or the box shows, so the box comes, moves and goes; while
    // it is watched, the timer keeps the dots, and a paint of the views behind (many a second under a
    // moving scope) asks the client nothing.
    if (! dotsTicker.isRunning())
    {
        // Painting and timerCallback take turns. A paint starts the ticker when the client is busy
        // or the box shows, and the timer stops it once neither holds; the next paint can then
        // start it again.
        showDots (offlineDots());
        if (shownDots != 0 || webClient->isThreadRunning())
            dotsTicker.start (100);
    }
    if (shownDots == 0)
        return;

    const auto box = offlineBox();
    const auto background = findColour (StyleSheet::backgroundColourId), ink = findColour (StyleSheet::textColourId);
    const auto drawBox = [&] (juce::Graphics& target, juce::Rectangle<float> area)
    {
        target.setColour (background.withAlpha (0.9f));
        target.fillRoundedRectangle (area, 3.0f);
        target.setColour (ink);
        target.setFont (14.0f);
        target.drawText (offlineText, area, juce::Justification::centred, false);
    };
    // Scaled (a window wider than the design), the box is drawn as it is: a picture of it enlarged
    // would blur its text.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        drawBox (g, box.toFloat());
        return;
    }
    // Under the moving scope this is painted at each of its frames: unscaled, the box is drawn once
    // for its text, size and colours, and laid over from then on.
    auto& inputs = offlineLayer.inputsFrom ({(float) shownDots});
    CachedLayer::addColour (inputs, background);
    CachedLayer::addColour (inputs, ink);
    if (offlineLayer.needsDrawing (box.getWidth(), box.getHeight(), inputs))
    {
        juce::Graphics layer (offlineLayer.image);
        // The image has an origin of its own, so the box is drawn at 0, 0 here and only
        // drawImageAt puts it in its place.
        drawBox (layer, box.withZeroOrigin().toFloat());
    }
    DirectDraw::drawImageAt (g, offlineLayer.image, box.getX(), box.getY());
}

void SearchLayout::timerCallback()
{
    // Only the box, and only when what it shows changed: the layout behind it stays as it is. Not while
    // the host keeps every window of ours hidden (a closed editor in Ardour): the box shows its dots as
    // they are when it is seen again, and a window asked for nothing sends the display nothing.
    const int dots = offlineDots();
    if (dots != shownDots)
    {
        showDots (dots);
        if (! RefreshClock::getInstance().isUnseen())
            repaint (offlineBox());
    }
    if (dots == 0 && ! webClient->isThreadRunning())
        dotsTicker.stop();
}

//==================================================================================================
// Preset browser window

PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* p)
    : processor (p), searchLayout (p), propertiesBox (browserPreset)
{
    addAndMakeVisible (loadButton);
    loadButton.addListener (this);
    loadButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    loadButton.setEnabled (false);

    addAndMakeVisible (searchLayout);
    addAndMakeVisible (propertiesBox);
    setVisible (true);

    centreWithSize (450, 600);
    startTimer (100);
    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (true);
}

PresetBrowserLayout::~PresetBrowserLayout()
{
    loadButton.removeListener (this);
}

void PresetBrowserLayout::resized()
{
    // Leaves 30 pixels free at the top and 4 at the other edges: in the 450 by 600 window the
    // search panel is 442 by 566 and ends at y = 596.
    searchLayout.setBounds (4, 30, getWidth() - 8, getHeight() - 34);
    propertiesBox.setVisible (false);
    loadButton.setBounds (propertiesBox.getX() + 4, getHeight() - 30, propertiesBox.getWidth() - 8, 26);
    loadButton.toFront (false);
    loadButton.setAlwaysOnTop (true);
    loadButton.setVisible (false);
}

void PresetBrowserLayout::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    setAlwaysOnTop (true);
    toFront (true);
}

void PresetBrowserLayout::buttonClicked (juce::Button* button)
{
    if (button != &loadButton)
        return;

    auto focused = searchLayout.focusedTree;
    const int kind = searchLayout.getSearchParams()->kind;
    if (kind == audioClipSearch)
    {
        // Without either link there is nothing to fetch, so the click does nothing.
        if (! focused.hasProperty ("download_link") && ! focused.hasProperty ("preview_link"))
            return;
        const auto link = (bool) focused["owned"] ? focused["download_link"].toString() : focused["preview_link"].toString();
        const auto file = getLocalFileForDownload (juce::URL (link));
        // A file already on disk is loaded at once. Otherwise this click only starts the download
        // and does not load the clip itself.
        if (file.existsAsFile())
            processor->loadAudio (file);
        else
            processor->webClient.download (juce::URL (link));
    }
    else if (kind == presetSearch)
    {
        // The keys are tried in this order, and the first one that is not empty names the preset.
        // The window hides only after such a load; it stays open for clips and when no name is
        // found.
        for (const auto* key : {"preset_name", "presetName", "name"})
        {
            const auto name = focused[key].toString();
            if (name.isNotEmpty())
            {
                processor->loadChosenPreset (name);
                setVisible (false);
                return;
            }
        }
    }
}

//==================================================================================================
// Search box

SearchBox::SearchBox (const juce::String& nameOfBox, const juce::String& placeholderText)
    : juce::Label (nameOfBox, placeholderText), placeholder (placeholderText)
{
    setJustificationType (juce::Justification::centred);
    setEditable (true, false, false);
    setBorderSize ({4, 4, 4, 4});
    setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
    // The placeholder is the label's real text, not an overlay. Code that reads getText has to
    // tell it from a query.
    setText (placeholder, juce::dontSendNotification);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SearchBox::~SearchBox()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void SearchBox::mouseDown (const juce::MouseEvent& e)
{
    // A blank replaces the placeholder before the editor opens, so that the user does not type
    // into it. No notification goes out, so this alone starts no search.
    if (getText() == placeholder)
        setText (" ", juce::dontSendNotification);
    // This is the square at the right end where paint draws the X, so the two have to change
    // together. In a box of 140 by 24, a click past x = 116 clears the text and tells the
    // listeners at once.
    if (e.x > getWidth() - getHeight())
        setText ({}, juce::sendNotificationSync);
    juce::Label::mouseDown (e);
}

void SearchBox::textWasChanged()
{
    // An emptied box takes its placeholder back, and the notification lets the listeners see that
    // text in place of the query.
    if (getText().isEmpty())
        setText (placeholder, juce::sendNotificationSync);
}

void SearchBox::editorShown (juce::TextEditor* shownEditor)
{
    // The colour set on an editor applies to text entered from then on, so the text it already
    // holds is recoloured by a call of its own. The text colour read here is the one that paint
    // sets on this box.
    shownEditor->setColour (juce::TextEditor::backgroundColourId, findColour (StyleSheet::backgroundColourId));
    shownEditor->setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));
    shownEditor->applyColourToAllText (findColour (juce::TextEditor::textColourId));
}

void SearchBox::paint (juce::Graphics& g)
{
    const auto text = findColour (StyleSheet::textColourId);
    setColour (juce::TextEditor::textColourId, text);

    // The label's own text is covered by the fill below: the box draws its query itself.
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));

    const int w = getWidth(), h = getHeight();
    const auto shown = getText();
    const auto ink = findColour (StyleSheet::backgroundColourId).withBrightness (0.8f);
    g.setFont (getFont());
    if (shown.containsIgnoreCase ("Search") || shown.trim().isEmpty())
    {
        if (auto* sheet = defaultSheet())
        {
            auto icon = sheet->searchIcon.getPath();
            // In a box 24 high the icon is 14 pixels square and ends 5 pixels from the right edge.
            const auto side = (float) (h - 10);
            g.setColour (ink);
            g.strokePath (icon, juce::PathStrokeType (1.3f),
                          icon.getTransformToScaleToFit ({(float) w - side - 5.0f, 5.0f, side, side}, true));
        }
        g.setColour (ink);
        g.drawText ("Search", 4, 2, w - 8, h - 4, juce::Justification::centredLeft, true);
    }
    else if (! isBeingEdited())
    {
        // Reached only while no editor is open, since an open editor shows the text itself.
        g.setColour (ink);
        g.drawText (shown, 4, 2, w - 8, h - 4, juce::Justification::centredLeft, true);
        g.setColour (juce::Colour (0xff8b0000).interpolatedWith (juce::Colour (0xff555555), 0.66f));
        g.setFont ((float) (h - 4));
        g.drawText ("X", w - h, 0, h, h, juce::Justification::centred, false);
    }
    paintBorder (g, this);
}

//==================================================================================================
// Details box

PropertiesBox::PropertiesBox (juce::ValueTree newItem)
{
    // Made before setItem is called below, which uses the box as soon as the item is valid.
    userBox = std::make_unique<UserInfoBox> (-1);
    addAndMakeVisible (*userBox);
    // Any value but 0 makes paint choose the preset view.
    displayMode = 2;
    setItem (newItem);
    // Both picture boxes are added hidden. paint_audioclip shows them once a clip brings a picture
    // link or a pack id.
    addChildComponent (thumbnailBox);
    addChildComponent (packImageBox);
    thumbnailBox.placement = ImageBox::fitted;
    packImageBox.placement = 0;
}

PropertiesBox::~PropertiesBox() = default;

void PropertiesBox::setItem (juce::ValueTree newItem)
{
    // item refers to the caller's tree and is no copy, so later changes to that tree show at the
    // next paint. An invalid item leaves the child boxes alone here; paint then hides the user box
    // and draws the welcome text.
    item = newItem;
    if (! item.isValid())
        return;
    userBox->setUser ((int) item.getProperty ("id", 0));
    userBox->setVisible (true);
    thumbnailBox.setVisible (false);
    packImageBox.setVisible (false);
    repaint();
}

void PropertiesBox::resized()
{
    // The user box takes the bottom third below a 20 pixel heading: at a height of 300 it starts
    // at y = 220 and is 72 high.
    const int y = 2 * getHeight() / 3 + 20;
    userBox->setBounds (4, y, getWidth() - 8, getHeight() - y - 8);
}

void PropertiesBox::paint (juce::Graphics& g)
{
    refreshColors();
    // The two factors multiply, so a box on the desktop under the mouse gets 1.3 * 1.5 = 1.95. The
    // result is capped at 1: a brightness of 0.4 becomes 0.78, and 0.6 would be 1.17 and becomes
    // 1.
    float brightness = 1.0f;
    if (isMouseOverOrDragging())
        brightness *= 1.3f;
    if (isOnDesktop())
        brightness *= 1.5f;
    const auto fill = findColour (StyleSheet::surfaceColourId);
    const auto edge = findColour (StyleSheet::edgeColourId);
    g.setColour (fill.withBrightness (juce::jmin (1.0f, fill.getBrightness() * brightness)));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (edge.withBrightness (juce::jmin (1.0f, edge.getBrightness() * brightness)));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 4.0f, 1.0f);

    if (item.isValid() && item.getNumProperties() > 0)
    {
        if (displayMode != 0)
            paint_preset (g);
        else
            paint_audioclip (g);
        return;
    }

    userBox->setVisible (false);
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (16.0f);
    g.drawFittedText ("Welcome to the Preset Browser! \n\n Search for the latest presets from Vozezar users worldwide!\n\n",
                      10, 45, getWidth() - 20, getHeight(), juce::Justification::centredTop, 10);
}

juce::StringArray PropertiesBox::splitTags (const juce::String& tags)
{
    // Quotes keep a tag of several words together: warm "deep bass" pad gives three tags. The
    // tokens still carry their quotes, so these are taken off afterwards, and what is then empty
    // or blank is dropped.
    juce::StringArray words;
    words.addTokens (tags, " \t\r\n", "\"");
    for (auto& word : words)
        word = word.unquoted();
    words.removeEmptyStrings (true);
    return words;
}

// Returns one position for each width, in the same order. For w = 200, widths 40 and 60 fit and
// start centred at x = 40 and x = 85, both at y = 38. Widths 100 and 100 sum to 220, more than
// 180, so the row starts at x = 10 and the second tag wraps to x = 10, y = 50.
juce::Array<juce::Point<int>> PropertiesBox::layoutTags (const juce::Array<int>& widths, int w)
{
    int sum = 0;
    bool wide = false;
    for (auto width : widths)
    {
        sum += width + 10;
        wide = wide || sum > w - 20;
    }
    int x = wide ? 10 : w / 2 - sum / 2;
    int y = 38;
    juce::Array<juce::Point<int>> positions;
    for (auto width : widths)
    {
        if (x + width >= w - 10)
        {
            x = 10;
            y += 12;
        }
        positions.add ({x, y});
        x += width + 5;
    }
    return positions;
}

void PropertiesBox::paint_preset (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto text = findColour (StyleSheet::textColourId);
    g.setColour (text);
    g.setFont (22.0f);
    auto title = item["preset_name"].toString();
    // Items without a "preset_name" fall back to "name".
    if (title.isEmpty())
        title = item["name"].toString();
    g.drawText (title, 10, 8, w - 20, 20, juce::Justification::centred, true);

    // Tags as chips; JUCE 7 has no TextLayout::getStringBounds, so words are measured with the font.
    const auto font = g.getCurrentFont();
    auto words = splitTags (item["tags"].toString());
    juce::Array<int> widths;
    // Measured in the font that is set at this point and also draws the words below; changing the
    // font in between would make the chips misfit.
    for (const auto& word : words)
        widths.add ((int) font.getStringWidthFloat (word));
    const auto positions = layoutTags (widths, w);
    for (int i = 0; i < words.size(); ++i)
    {
        const auto p = positions[i];
        g.setColour (text.withAlpha (0.5f));
        g.fillRoundedRectangle ((float) p.x - 1.0f, (float) p.y - 1.0f, (float) widths[i] + 2.0f, 15.0f, 2.0f);
        g.setColour (text);
        g.drawText (words[i], p.x, p.y, widths[i], 12, juce::Justification::centred, true);
    }

    const auto comments = item["comments"].toString();
    // A comment that is just the word "comments" is treated as none and not drawn.
    if (comments != "comments")
    {
        g.setFont (14.0f);
        g.drawFittedText (comments, 10, 100, w - 20, h, juce::Justification::centredTop, 10);
    }
}

void PropertiesBox::showThumbnail (const juce::String& address)
{
    thumbnailBox.setImageURL (address);
    thumbnailBox.setVisible (true);
}

void PropertiesBox::showPackImage (int packId)
{
    // Each pack's picture has a cache file of its own; the endpoint's address alone would name one file for all.
    const auto file = API_Adaptor::getPackImageFile (packId);
    // A picture already in the cache is shown at once. Otherwise it is asked for, and a later
    // paint finds the file and sets it. The box is made visible either way.
    if (file.existsAsFile())
        packImageBox.setImageURL (file.getFullPathName());
    else
        sharedData->getLibrary()->webClient.getPackImage (packId);
    packImageBox.setVisible (true);
}

void PropertiesBox::paint_audioclip (juce::Graphics& g)
{
    // The view has three blocks, starting at the top, at h / 3 and at 2 * h / 3. For h = 300 the
    // pack heading is at y = 100, its picture runs from 122 to 202 and the artist heading is at
    // 200.
    const int w = getWidth(), h = getHeight();
    const auto text = findColour (StyleSheet::textColourId);
    g.setColour (text);
    g.setFont (22.0f);
    g.drawText (item["title"].toString(), 10, 10, w - 20, 20, juce::Justification::centredLeft, true);

    if (item.hasProperty ("thumb_link"))
    {
        thumbnailBox.setBounds (10, 30, w - 20, 30);
        showThumbnail (item["thumb_link"].toString());
    }

    g.setColour (text.withAlpha (0.7f));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.drawText ("pack", 10, h / 3, w - 20, 20, juce::Justification::centredLeft, true);
    if (item.hasProperty ("pack_id"))
    {
        packImageBox.setBounds (10, h / 3 + 22, w - 20, 80);
        showPackImage ((int) item["pack_id"]);
        g.setColour (text);
        g.setFont (12.0f);
        g.drawText (item["pack"].toString(), 60, h / 3 + 22, w - 70, 25, juce::Justification::centredLeft, true);
    }
    g.setColour (text.withAlpha (0.7f));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    // This heading is 20 pixels high and ends where resized places the user box, so the two
    // offsets belong together.
    g.drawText ("artist", 10, 2 * h / 3, w - 20, 20, juce::Justification::centredLeft, true);
}
