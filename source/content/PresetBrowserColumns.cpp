// The result columns of the search panel: pack tiles, result rows, paging, clicks and drags.

#include "content/PresetBrowser.h"

#include "content/libraryManager.h"
#include "shared/globals.h"
#include "ui/Style.h"
#include "shared/SafeMedia.h"

namespace
{
// Shows search results as two scrolling columns, pack tiles on the left and the rows of the
// focused pack on the right, both built from one shared ValueTree. Tree listeners bring new nodes
// in: a new pack refreshes the view, and a new row of the focused pack joins the right column. A
// click on a tile moves the focus, swaps the row list and restarts the client's search, while a
// click on a row selects it and may act on its right end. More pages are asked for while the rows
// leave the viewport unfilled or are scrolled near the bottom. Purchases go out from a worker
// thread after the user's yes, and weak references let a late answer find its window gone.
StyleSheet* defaultSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

juce::Colour timesBrightness (juce::Colour c, float factor)
{
    return c.withBrightness (juce::jlimit (0.0f, 1.0f, c.getBrightness() * factor));
}

/** The list a pack node shows: its "presets" child, else its "clips" child (invalid when neither). */
juce::ValueTree listOf (const juce::ValueTree& pack)
{
    const auto presets = pack.getChildWithName ("presets");
    return presets.isValid() ? presets : pack.getChildWithName ("clips");
}

/** The file a row stands for on disk: its asset's download, its path, or its preset file in the
    per-user Presets folder (the last that exists wins). */
juce::File localFileOfRow (juce::ValueTree row)
{
    // An asset address takes precedence over the row's own paths, which are tried only when the
    // row has no address.
    const auto url = getAssetURL (row);
    juce::File local = getLocalFileForDownload (url);
    if (url.isEmpty() && row.hasProperty ("path"))
        for (const auto* key : {"path", "source", "originalFile"})
        {
            // The loop does not stop at the first hit, so an existing "originalFile" replaces an
            // existing "source", which replaces an existing "path".
            const juce::File candidate (cleanFilePath (row[key].toString()));
            if (row[key].toString().isNotEmpty() && juce::File::isAbsolutePath (candidate.getFullPathName())
                && candidate.existsAsFile())
                local = candidate;
        }

    auto label = row["title"].toString();
    if (label.isEmpty())
        label = row["name"].toString();
    const auto product = row["product_name"].toString(), packName = row["pack"].toString();
    if (product.isNotEmpty() && packName.isNotEmpty() && label.isNotEmpty())
    {
        const juce::File presets = userPresetsFolder;
        // The preset's place is product, then pack, then label: product "A", pack "B" and label
        // "C" give "A/B/C.fx" under the presets folder. This check comes last, so a preset found
        // here overrides a file found above.
        const auto file = getSafeChildFile (presets, getSafeFileName (product) + "/" + getSafeFileName (packName) + "/"
                                                         + getSafeFileName (label + ".fx"));
        if (file.existsAsFile())
            local = file;
    }
    return local;
}

/** What a click at the end of a row does. A clip is bought once its asset is on disk and fetched
    before that. A preset of the store that is not on disk is bought when the user does not own it
    and fetched into the library when they do; a preset on disk has nothing at its end. */
enum class RowEnd
{
    nothing,
    fetch,
    buy
};

/** What the row end needs to know of the disk: whether a clip's asset, or a preset's file, is there. */
bool isRowOnDisk (juce::ValueTree row)
{
    // A "title" property is what marks a row as a clip throughout this code. A clip counts as
    // present only through its asset's download, without the looser path and preset lookups used
    // for other rows.
    if (row.hasProperty ("title"))
        return getLocalFileForDownload (getAssetURL (row)).existsAsFile();
    return localFileOfRow (row).existsAsFile();
}

// Takes the disk state as an argument so that painting can pass the value cached in the row item.
// A clip with an asset address moves from fetch to buy once its asset is there; a preset moves to
// nothing.
RowEnd rowEndOf (juce::ValueTree row, int userId, bool onDisk)
{
    if (row.hasProperty ("title"))
    {
        if (onDisk)
            return RowEnd::buy;
        return getAssetURL (row).isEmpty() ? RowEnd::nothing : RowEnd::fetch;
    }

    // Presets without a store id (missing, 0 or negative) or without a name have nothing to buy or
    // fetch, whether or not they are on disk.
    if ((int) row.getProperty ("id", -1) < 1 || row["name"].toString().isEmpty() || onDisk)
        return RowEnd::nothing;
    return LibraryManager::isPresetOwned (row, userId) ? RowEnd::fetch : RowEnd::buy;
}

// Looks at the disk at the moment of the call, so a click acts on the present state even when the
// painted mark is older.
RowEnd rowEndOf (juce::ValueTree row, int userId)
{
    return rowEndOf (row, userId, isRowOnDisk (row));
}

// Gives the tail of the purchase question, with its leading space: a price of "5" yields " for 5".
// An item without a price yields an empty string, and the question simply leaves it out.
juce::String priceText (const juce::ValueTree& item)
{
    return item.hasProperty ("price") ? " for " + item["price"].toString() : juce::String();
}

/** A purchase whose window closed before the service answered is still recorded: the library's
    client (which outlives every window) stores the reply, takes the new balance and tells the user. */
std::function<void (juce::var)> finishWithoutWindow (API_Adaptor* libraryClient,
                                                     std::shared_ptr<API_Adaptor::PendingPurchase> pending)
{
    // The shared pointer keeps the purchase record alive after the window and its BackgroundCall
    // are gone, and the weak reference makes the callback do nothing if the client has gone too.
    return [client = juce::WeakReference<API_Adaptor> (libraryClient), pending] (juce::var) {
        if (client != nullptr)
            client->finishPurchase (*pending);
    };
}

/** Buys an item without waiting on the message thread: the purchase is sent from a worker, and the
    library's client records the service's answer (stored reply, balance, message to the user).
    bought runs once the purchase went through, while its window is still there. */
void purchaseInBackground (BackgroundCall& call, API_Adaptor* libraryClient, API_Adaptor::PurchaseKind kind, int itemId,
                           std::function<void()> bought)
{
    // One record is shared by the worker, which sends it, and by the callbacks, which settle it. A
    // shared pointer is needed because this function returns before any of them has finished.
    auto pending = std::make_shared<API_Adaptor::PendingPurchase> (API_Adaptor::newPurchase (kind, itemId));
    if (pending->userId == -1)
    {
        libraryClient->finishPurchase (*pending); // tells the user to log in; nothing is sent
        return;
    }

    // Three steps are handed over: the work for the worker, the reply for a window still open, and
    // the reply for a window that closed. Both replies call finishPurchase, so the purchase is
    // recorded either way.
    call.start (
        [pending] {
            // The worker sends through a client of its own, which leaves the library's shared
            // client out of the background thread.
            API_Adaptor client;
            client.sendPurchase (*pending);
            return juce::var();
        },
        [libraryClient, pending, bought] (juce::var) {
            // finishPurchase runs first because it records the answer, and its result decides
            // whether bought may run. A refused purchase is therefore still recorded but marks
            // nothing as owned.
            if (libraryClient->finishPurchase (*pending) && bought)
                bought();
        },
        finishWithoutWindow (libraryClient, pending));
}

// Returns at once, and the answer arrives later through the callback. The box reports 0 for Cancel
// and a nonzero value for Buy, which becomes the yes or no passed on.
void askInAlertWindow (const juce::String& question, std::function<void (bool)> answer)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Unlock", question, "Buy", "Cancel",
                                        nullptr, juce::ModalCallbackFunction::create ([answer] (int result) {
                                            answer (result != 0);
                                        }));
}
} // namespace

// The question is asked through this replaceable function, shared by row and pack purchases. A
// replacement must call the answer with true for a purchase to go ahead.
std::function<void (const juce::String&, std::function<void (bool)>)> SearchCols::confirmPurchase = askInAlertWindow;

// Picks the address by precedence: the row's own "preview_link" wins over the asset's
// "download_link", which wins over the asset's "preview_link". With none of them the URL is empty,
// which callers take as having no remote asset.
juce::URL getAssetURL (juce::ValueTree& row)
{
    juce::URL url;
    const auto asset = row.getChildWithName ("asset");
    if (asset.isValid())
    {
        if (asset.hasProperty ("download_link"))
            url = juce::URL (asset["download_link"].toString());
        else if (asset.hasProperty ("preview_link"))
            url = juce::URL (asset["preview_link"].toString());
    }
    if (row.hasProperty ("preview_link"))
        url = juce::URL (row["preview_link"].toString());
    return url;
}

// Draws a two-pixel frame shaded from top to bottom, brighter under the mouse and brighter again
// with keyboard focus. The factors multiply: the top colour starts at 0.5 of its brightness,
// reaches 0.6 when hovered and 0.84 when also focused. Components under 8 pixels in either
// direction get no frame.
void paintBorder (juce::Graphics& g, juce::Component* c)
{
    const int w = c->getWidth(), h = c->getHeight();
    if (w < 8 || h < 8)
        return;

    auto top = timesBrightness (c->findColour (StyleSheet::controlColourId), 0.5f);
    auto bottom = c->findColour (StyleSheet::surfaceColourId);
    // The hue drifts slightly with width, so a component 300 pixels wide is rotated by 0.02 of the
    // colour circle.
    bottom = bottom.withRotatedHue ((float) w / 15000.0f);
    if (c->isMouseOverOrDragging())
    {
        top = timesBrightness (top, 1.2f);
        bottom = timesBrightness (bottom, 1.25f);
    }
    if (c->hasKeyboardFocus (true))
    {
        bottom = timesBrightness (bottom, 1.5f);
        top = timesBrightness (top, 1.4f);
    }
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) h, false));
    g.drawRect (0, 0, w, h, 2);
}

// Lists a node's properties as text, with one submenu for each direct child; deeper levels are
// left out. No callback is attached, so choosing an entry changes nothing.
void displayAsPopup (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    juce::PopupMenu menu;
    // Item ids start at 1 because a popup menu reserves 0 for a dismissal without a choice, and
    // the count runs on across submenus to keep ids distinct.
    int id = 1;
    for (const auto& child : tree)
    {
        juce::PopupMenu sub;
        for (int i = 0; i < child.getNumProperties(); ++i)
        {
            const auto key = child.getPropertyName (i);
            sub.addItem (id++, key.toString() + " : " + child[key].toString());
        }
        menu.addSubMenu (child.getType().toString(), sub);
    }
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        menu.addItem (id++, key.toString() + " : " + tree[key].toString());
    }
    menu.showMenuAsync (juce::PopupMenu::Options());
}

//==================================================================================================
// Result view

SearchCols::SearchCols (InternalPlugin* p)
    : processor (p)
{
    // This is the library's client, borrowed and shared, so its lastSearch and its request queue
    // are also visible to other users of the library.
    webClient = &sharedData->getLibrary()->webClient;

    addAndMakeVisible (packsViewport);
    addAndMakeVisible (rowsViewport);
    // The columns are members of this view. Passing false keeps the viewports from deleting them,
    // which would otherwise destroy them twice.
    packsViewport.setViewedComponent (&packColumn, false);
    rowsViewport.setViewedComponent (&presetColumn, false);
    packsViewport.setScrollBarsShown (true, false);
    rowsViewport.setScrollBarsShown (true, false);
    packsViewport.setScrollBarPosition (true, false);  // the pack column's bar on the left
    rowsViewport.setScrollBarPosition (false, false);
    packsViewport.getVerticalScrollBar().addListener (this);
    rowsViewport.getVerticalScrollBar().addListener (this);
    // Listening to nested children as well brings clicks on tiles, buttons and rows to this view's
    // own mouse handlers, which then work out what was hit.
    addMouseListener (this, true);
}

SearchCols::~SearchCols()
{
    removeMouseListener (this);
    packsViewport.getVerticalScrollBar().removeListener (this);
    rowsViewport.getVerticalScrollBar().removeListener (this);
    results.removeListener (this);
}

void SearchCols::linkSearchResults (juce::ValueTree& tree)
{
    results = tree;
    tree.addListener (this);
}

// Adds the tiles that are missing, then refills the row column from the focused pack. addPacks has
// to come first, since it focuses the first tile when nothing is focused yet, and the focus read
// after it decides which rows appear.
void SearchCols::refreshUI()
{
    const auto packs = results.getChildWithName ("packs");
    if (! packs.isValid())
        return;

    packColumn.addPacks (packs);
    const auto focused = packColumn.getFocusedPack();
    if (focused.isValid())
    {
        const auto list = listOf (focused);
        if (list.isValid())
            presetColumn.setPresets (list, false);
        checkForMorePresets();
    }
}

// Asks for more rows while the loaded ones do not fill the viewport. Once the scroll bar shows,
// scrollBarMoved takes over the paging.
void SearchCols::checkForMorePresets()
{
    if (rowsViewport.getVerticalScrollBar().isVisible())
        return;

    const auto focused = packColumn.getFocusedPack();
    // The target is the larger of the presets already in the tree and the pack's announced count.
    // With 12 presets loaded and a "preset_count" of 40 it is 40, so paging goes on. An absent
    // count stands as 1, which makes an empty list ask at least once.
    const int needed = juce::jmax (focused.getChildWithName ("presets").getNumChildren(),
                                   (int) focused.getProperty ("preset_count", 1));
    if (presetColumn.shownList.getNumChildren() >= needed)
        return;

    const int id = focused.getProperty ("id", -1);
    const auto* search = &webClient->lastSearch;
    // The next page belongs to the last search, so it is used only when that search matches the
    // focus: a text search with a pack that has no id, or a search without text for this very
    // pack. Otherwise the focused tile asks for its own list below.
    if ((id == -1 && search->searchText.isNotEmpty()) || (id == search->packId && search->searchText.isEmpty()))
    {
        webClient->nextPageOfSearchResults();
        return;
    }
    for (auto* tile : packColumn.packItems)
        if (tile->focused)
        {
            tile->viewPackItems();
            return;
        }
}

// Starts a download only when the asset's file is missing, so repeated clicks do not fetch a file
// that is already there.
void SearchCols::downloadAsset (juce::ValueTree& row)
{
    const auto url = getAssetURL (row);
    if (! getLocalFileForDownload (url).existsAsFile())
        webClient->download (url);
}

void SearchCols::actOnRowEnd (juce::ValueTree row)
{
    // Decided afresh from the disk, since a download may have finished after the row was last
    // painted.
    const auto action = rowEndOf (row, sharedData->getUserId());
    const bool clip = row.hasProperty ("title");
    if (action == RowEnd::nothing)
        return;

    if (action == RowEnd::fetch)
    {
        if (clip)
            downloadAsset (row);
        else
        {
            // The record tells the processor which pack folder the preset belongs in.
            processor->updateLibraryMeta (row.createCopy());
            processor->downloadPreset (row["name"].toString());
        }
        return;
    }

    // A purchase spends the user's balance: it waits for the user's yes.
    const int id = row.getProperty ("id", -1);
    const auto label = clip ? row["title"].toString() : row["name"].toString();
    // The window can close while the question is open, so the answer holds a weak reference to the
    // view. The row is captured as a ValueTree, which shares the node and keeps it alive until the
    // answer comes.
    confirmPurchase ("Buy \"" + label + "\"" + priceText (row) + "?",
                     [view = juce::WeakReference<SearchCols> (this), clip, id, row] (bool yes) {
                         if (! yes || view == nullptr)
                             return;
                         if (clip)
                             view->webClient->purchaseAudioClip (id);
                         else
                             view->buyPreset (row);
                     });
}

void SearchCols::buyPreset (juce::ValueTree row)
{
    // One purchase at a time for this view: a second yes while the first is under way is dropped
    // rather than sent.
    if (purchaseCall.busy())
        return;

    // The service may take seconds to answer: the window goes on meanwhile.
    purchaseInBackground (purchaseCall, webClient, API_Adaptor::PurchaseKind::preset, row.getProperty ("id", -1),
                          [this, row]() mutable {
                              // The stored reply marks the preset owned in every list of the panel;
                              // the row clicked shows it at once.
                              row.setProperty ("owned", 1, nullptr);

                              // What was bought is fetched into the library and loaded once it arrives.
                              auto record = row.createCopy();
                              // The mark is set on a detached copy made for the processor's
                              // record, apart from the one set on the shared row above.
                              record.setProperty ("owned", true, nullptr);
                              processor->updateLibraryMeta (record);
                              processor->loadPreset (row["name"].toString(), false);
                          });
}

// Walks from the component that was hit up through its parents until it meets a row or a tile, so
// a click on a nested child counts for its owner. Clicks that meet neither, and clicks on a tile's
// buttons, just check whether more rows are needed.
void SearchCols::mouseDown (const juce::MouseEvent& e)
{
    auto* clicked = e.originalComponent;
    while (clicked != nullptr && clicked != this)
    {
        if (auto* rowItem = dynamic_cast<PresetColumn::PresetItem*> (clicked))
        {
            auto row = rowItem->row;
            presetColumn.selectedRow = row;
            // The whole column is updated because the previously selected row must lose its mark
            // as the new one gains it. The comparison is by node identity, so two rows with equal
            // contents are not confused.
            for (auto* item : presetColumn.presetItems)
                item->selected = item->row == row;
            presetColumn.repaint();

            // A row's parent is the "presets" or "clips" list, and that list's parent is the pack.
            packColumn.setFocusedPack (row.getParent().getParent());

            if (sharedData->isUserAdmin() && e.mods.isPopupMenu())
                displayAsPopup (row);

            // The event may come from a nested child, so its position is converted to the row's
            // own coordinates. The last 20 pixels are the action end: on a row 300 wide, x from
            // 280 onwards. The mark painted there occupies the same strip.
            const auto local = e.getEventRelativeTo (rowItem);
            if (local.x >= rowItem->getWidth() - 20)
                actOnRowEnd (row);

            checkForMorePresets();
            return;
        }

        if (auto* tile = dynamic_cast<PackColumn::PackItem*> (clicked))
        {
            if (dynamic_cast<juce::Button*> (e.originalComponent) != nullptr)
                break; // the tile's buttons act on their own

            auto pack = tile->pack;
            packColumn.setFocusedPack (pack);
            // Rows already held in the tree appear at once, before the service answers the new
            // search. A pack without a list empties the column, so the former pack's rows do not
            // stay under the new focus.
            const auto list = listOf (pack);
            if (list.isValid())
                presetColumn.setPresets (list, false);
            else
                presetColumn.clear();

            // A reference to the client's own record, so the edits below also set what later
            // paging and checkForMorePresets compare against.
            auto& search = webClient->lastSearch;
            if (pack.hasProperty ("id"))
            {
                // The pack is searched by id when it has one and by name otherwise. The other
                // field is reset in both cases, or a value from the previous click would narrow
                // the new search.
                search.packId = pack["id"];
                search.packName = {};
            }
            else if (pack.hasProperty ("name"))
            {
                search.packId = -1;
                search.packName = pack["name"].toString();
            }

            // Only the search's own requests and replies go: the client is shared with the library's
            // downloads and pack installs and with other panels.
            webClient->dropRequestsAndReplies (SearchLayout::searchEndpoints());
            // Paging starts over; a page number left from the former pack would skip the start of
            // the new one.
            search.page = 0;
            search.pageCount = 0;
            webClient->refreshSearch (search, false);

            // Without this the new list would open at the scroll offset of the old one.
            rowsViewport.setViewPosition (0, 0);

            if (sharedData->isUserAdmin() && e.mods.isPopupMenu())
                displayAsPopup (pack);

            checkForMorePresets();
            return;
        }
        clicked = clicked->getParentComponent();
    }

    checkForMorePresets();
}

// Opens the row under the mouse. In a preset search the preset is loaded into the processor; in
// other searches the audio file is loaded if it is on disk and downloaded if not, so a first
// double click may only fetch it.
void SearchCols::mouseDoubleClick (const juce::MouseEvent& e)
{
    PresetColumn::PresetItem* rowItem = nullptr;
    for (auto* c = e.originalComponent; c != nullptr && c != this && rowItem == nullptr; c = c->getParentComponent())
        rowItem = dynamic_cast<PresetColumn::PresetItem*> (c);
    if (rowItem == nullptr)
        return;

    auto row = rowItem->row;
    if (webClient->lastSearch.kind == presetSearch)
    {
        if (row.hasProperty ("name"))
        {
            // A newer version the row's record brings is fetched for the user, who is told if it fails.
            const InternalPlugin::UserRequest asked (*processor);
            processor->updateLibraryMeta (row.createCopy());
            processor->loadChosenPreset (row["name"].toString());
        }
        return;
    }

    const auto url = getAssetURL (row);
    // A row with an asset address is looked up among the downloads, and a row without one by its
    // local path. With neither there is nothing to open.
    const juce::File path = url.isEmpty() ? juce::File (cleanFilePath (row["path"].toString()))
                                          : getLocalFileForDownload (url);
    if (url.isEmpty() && row["path"].toString().isEmpty())
        return;
    if (path.existsAsFile())
        processor->loadAudio (path);
    else
        downloadAsset (row);
}

// Splits the width in two, the right side taking the odd pixel: 301 gives 150 and 151. The columns
// are narrowed by their scroll bars' thickness plus a margin of 4.
void SearchCols::resized()
{
    const int w = getWidth(), h = getHeight();
    packsViewport.setBounds (0, 0, w / 2, h);
    rowsViewport.setBounds (w / 2, 0, w - w / 2, h);
    const int tp = packsViewport.getScrollBarThickness();
    const int tr = rowsViewport.getScrollBarThickness();
    packColumn.setBounds (tp + 4, 0, w / 2 - 4 - tp, h);
    presetColumn.setBounds (4, 0, w / 2 - 4 - tr, h);
    // setBounds triggers a layout only when the size changes, so the columns are laid out
    // explicitly. Their own resized also replaces the viewport height given here with the height
    // of their content.
    packColumn.resized();
    presetColumn.resized();
}

// Asks for the next page when the row list is scrolled close to its end. Movements of the pack
// column's bar are ignored.
void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar != &rowsViewport.getVerticalScrollBar() || ! bar->isVisible())
        return;

    const int total = (int) bar->getMaximumRangeLimit();
    // The end counts as reached within 15 pixels of the bottom: with a range of 820, a visible end
    // at 805 asks for a page and one at 804 does not. Ranges of 30 or less are ignored.
    if (total <= 30 || bar->getCurrentRange().getEnd() + 15 < total)
        return;
    // One drag of the bar sends many movements; while the client is working they are ignored, so
    // they do not queue a page apiece.
    if (webClient->isThreadRunning())
        return;

    const auto focused = packColumn.getFocusedPack();
    if (focused.isValid())
        webClient->lastSearch.packId = focused.getProperty ("id", 0);
    webClient->nextPageOfSearchResults();
}

// Sorts a new node by where it was added: a pack under "packs", a row in the focused pack's list,
// or a row in another pack's list. The first two change components and are posted to the message
// thread; the last only completes the data.
void SearchCols::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == results.getChildWithName ("packs"))
    {
        juce::MessageManager::callAsync ([view = juce::WeakReference<SearchCols> (this)] {
            if (view != nullptr)
                view->refreshUI();
        });
        return;
    }

    const auto focused = packColumn.getFocusedPack();
    if (focused.isValid() && parent.getParent() == focused)
    {
        // Posted with a weak reference because the column may be gone by the time the message
        // runs. The row is captured as a node, so it stays valid while it waits.
        juce::MessageManager::callAsync ([column = juce::WeakReference<PresetColumn> (&presetColumn), child] {
            if (column != nullptr)
                column->addPreset (child);
        });
        return;
    }

    // A row of a pack that is not focused: remember the library's id of its pack beside the row, under
    // a key of its own, so that the row's "id" stays the id of the item a click at its end buys.
    const auto pack = parent.getParent();
    // The look-up is limited to rows that name the pack they sit in, carry an id other than the
    // pack's and have no "pack_id" yet, so a row already completed is left alone.
    if (pack.hasType ("pack") && child["pack"].toString() == pack["name"].toString()
        && (int) child.getProperty ("id", -1) != (int) pack.getProperty ("id", -1)
        && ! child.hasProperty ("pack_id") && child["pack"].toString().isNotEmpty())
    {
        const auto entry = sharedData->getLibrary()->getPackMeta (processor->getName(), child["pack"].toString());
        if (entry.hasProperty ("id"))
            child.setProperty ("pack_id", entry["id"], nullptr);
    }
}

// Tiles and rows hold nodes of the former tree, so they are dropped before the new root is
// adopted. The view stays empty until a refresh or an added node fills it.
void SearchCols::valueTreeRedirected (juce::ValueTree& tree)
{
    packColumn.clear();
    presetColumn.clear();
    results = tree.getRoot();
    repaint();
}

// Refreshes the tiles that show the changed pack, for instance when it becomes owned or gains a
// picture link. Changes to rows and other nodes stop at the type check.
void SearchCols::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (! tree.hasType ("pack"))
        return;

    // Tiles are components: they are refreshed on the message thread whichever thread changed the node.
    auto refreshTiles = [view = juce::WeakReference<SearchCols> (this), tree] {
        if (view == nullptr)
            return;
        for (auto* tile : view->packColumn.packItems)
            if (tile->pack == tree)
                tile->refreshUI();
    };
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        refreshTiles();
    else
        juce::MessageManager::callAsync (refreshTiles);
}

//==================================================================================================
// Pack column

SearchCols::PackColumn::PackColumn() = default;

SearchCols::PackColumn::~PackColumn()
{
    clear();
}

// The lock guards the handle against a focus change on another thread, since tree callbacks read
// it too. The returned ValueTree refers to the same node, so its contents are shared and not
// copied.
juce::ValueTree SearchCols::PackColumn::getFocusedPack()
{
    const juce::ScopedLock sl (searchLock);
    return focusedPack;
}

// Can be given the complete pack list repeatedly: packs whose name already has a tile are skipped,
// and nodes without a name get none. Existing tiles keep their order, and new ones go to the end.
void SearchCols::PackColumn::addPacks (juce::ValueTree packs)
{
    {
        const juce::ScopedLock sl (searchLock);
        for (const auto& node : packs)
        {
            if (! node.hasProperty ("name"))
                continue;
            bool known = false;
            for (auto* tile : packItems)
                known = known || tile->pack["name"].toString() == node["name"].toString();
            if (known)
                continue;
            auto* tile = packItems.add (new PackItem (node));
            addAndMakeVisible (tile);
        }
    }
    if (! getFocusedPack().isValid() && ! packItems.isEmpty())
    {
        // The first pack takes the focus when there is none. setFocusedPack does its own layout
        // and repaint, so the steps below are not needed in this case.
        setFocusedPack (packItems.getFirst()->pack);
        return;
    }
    resized();
    repaint();
}

// Focus is held twice, as the node read by other code and as a flag on each tile for layout and
// painting; both are set here so they agree. A pack without a tile leaves no tile flagged.
void SearchCols::PackColumn::setFocusedPack (juce::ValueTree pack)
{
    {
        const juce::ScopedLock sl (searchLock);
        focusedPack = pack;
    }
    for (auto* tile : packItems)
    {
        tile->focused = tile->pack == pack;
        tile->repaint();
    }
    // The focused tile is taller than the others, so a change of focus moves the tiles below it.
    resized();
    repaint();
}

void SearchCols::PackColumn::viewFocusedPackItems()
{
    for (auto* tile : packItems)
        if (tile->focused)
        {
            tile->viewPackItems();
            return;
        }
}

void SearchCols::PackColumn::clear()
{
    packItems.clear();
    const juce::ScopedLock sl (searchLock);
    focusedPack = {};
}

// Stacks the tiles with a gap of 2 and fits the column's height to them. At a width of 180 the
// focused tile is 180 high and the others 90, so three tiles with the first focused start at 0,
// 182 and 274, and the column becomes 380 high, including 16 spare pixels at the bottom.
void SearchCols::PackColumn::resized()
{
    const int w = getWidth();
    int y = 0;
    for (auto* tile : packItems)
    {
        const int h = tile->focused ? juce::jmin (w, 200) : juce::jmin (w / 2, 200);
        tile->setBounds (0, y, w, h);
        y += h + 2;
    }
    const int height = packItems.isEmpty() ? 16 : y - 2 + 16;
    // setSize calls resized again. The second pass computes the same height and stops here, which
    // ends the recursion.
    if (getHeight() != height)
        setSize (w, height);
}

//==================================================================================================
// Row column

SearchCols::PresetColumn::~PresetColumn()
{
    clear();
}

// Matches the row components to the list by position, reusing those that exist so that a refresh
// does not rebuild the column. Components are created only for surplus nodes and deleted only for
// surplus components.
void SearchCols::PresetColumn::setPresets (juce::ValueTree list, bool)
{
    if (! list.isValid() || list.getNumChildren() == 0)
        presetItems.clear();
    shownList = list;

    // Counts the nodes that earned a row. It falls behind the child index when nodes without a
    // name and title are skipped, so it is the index to use for the components.
    int kept = 0;
    for (const auto& child : list)
    {
        if (! child.hasProperty ("name") && ! child.hasProperty ("title"))
            continue;
        if (presetItems.size() <= kept)
            addAndMakeVisible (presetItems.add (new PresetItem (child)));
        else if (presetItems[kept]->row != child)
        {
            // A reused component still carries the cached disk state of its former row, so that is
            // read again before the repaint.
            presetItems[kept]->row = child;
            presetItems[kept]->refreshFromDisk();
            presetItems[kept]->repaint();
        }
        ++kept;
    }
    // The list got shorter: with five components and three usable nodes, the last two go.
    while (presetItems.size() > kept)
        presetItems.removeLast();
    resized();
}

// Inserts a single row without rebuilding the list. The node is checked again because the call was
// posted: it may have left its list meanwhile, or setPresets may already have shown it.
void SearchCols::PresetColumn::addPreset (juce::ValueTree row)
{
    const auto parent = row.getParent();
    if (parent.isValid() && (row.hasProperty ("name") || row.hasProperty ("title")))
    {
        // A row is a duplicate if its name or its title equals that of a shown row, even when the
        // two are different nodes.
        bool known = false;
        for (auto* item : presetItems)
        {
            if (row.hasProperty ("name") && item->row["name"] == row["name"])
                known = true;
            if (row.hasProperty ("title") && item->row["title"] == row["title"])
                known = true;
        }
        if (! known)
        {
            // The row takes its place in the tree, limited to the current number of components:
            // position 7 with five rows shown becomes 5, the end.
            const int index = juce::jmin (parent.indexOf (row), presetItems.size());
            auto* item = presetItems.insert (index, new PresetItem (row));
            addAndMakeVisible (item);
        }
    }
    resized();
    repaint();
}

// Rereads the disk state of the shown rows, for example after a download, and repaints only those
// whose state changed.
void SearchCols::PresetColumn::refreshFromDisk()
{
    for (auto* item : presetItems)
    {
        const bool was = item->onDisk;
        item->refreshFromDisk();
        if (item->onDisk != was)
            item->repaint();
    }
}

void SearchCols::PresetColumn::clear()
{
    presetItems.clear();
    selectedRow = {};
}

// Rows are 20 pixels high without gaps, a pitch the stripes in the row's paint depend on. The
// height has room for one more row, so seven rows give 160. As in the pack column, the height
// check ends the recursion through setSize.
void SearchCols::PresetColumn::resized()
{
    const int w = getWidth();
    for (int i = 0; i < presetItems.size(); ++i)
        presetItems[i]->setBounds (0, 20 * i, w, 20);
    const int height = 20 * (presetItems.size() + 1);
    if (getHeight() != height)
        setSize (w, height);
}

//==================================================================================================
// Pack tiles

SearchCols::PackColumn::PackItem::PackItem (juce::ValueTree packNode)
    : pack (packNode)
{
    webClient = &sharedData->getLibrary()->webClient;

    viewButton.setTooltip ("Explore");
    buyButton.setTooltip ("Unlock");
    downloadButton.setTooltip ("Download");
    if (auto* sheet = defaultSheet())
    {
        // The last image is the one for the toggled-on state. For the download button that is the
        // cancel icon, shown while refreshUI keeps it toggled on during a download.
        viewButton.setImages (&sheet->viewIcon, nullptr, nullptr, nullptr, &sheet->listOnIcon);
        buyButton.setImages (&sheet->getPriceIcon());
        downloadButton.setImages (&sheet->downloadIcon, nullptr, nullptr, nullptr, &sheet->cancelIcon);
    }
    for (auto* button : {&viewButton, &buyButton, &downloadButton})
        addAndMakeVisible (button);

    const juce::URL image (pack["image_link"].toString());
    if (! getLocalFileForDownload (image).existsAsFile())
        askForArtwork (image.toString (true));

    viewButton.onClick = [this] { viewPackItems(); };
    // One button both starts and cancels: a click while this pack is downloading cancels, and
    // otherwise it starts the download.
    downloadButton.onClick = [this] {
        auto* library = sharedData->getLibrary();
        const int id = pack["id"];
        if (library->isDownloadingPack (id))
            library->cancelPackDownload();
        else
            library->downloadPack (pack["plugin"].toString(), id);
        // The library is polled ten times a second to move the progress bar; timerCallback ends
        // the polling when the download is no longer running.
        startTimer (100);
    };
    buyButton.onClick = [this] { buyPack(); };

    refreshUI();
}

SearchCols::PackColumn::PackItem::~PackItem() = default;

// "All" and "User" are recognised by name as collections of rows. They offer no buttons or
// purchase and show no preset count.
bool SearchCols::PackColumn::PackItem::isGroupingPack() const
{
    const auto name = pack["name"].toString();
    return name == "All" || name == "User";
}

// The id is checked first, so a pack without one is not looked up in the library with the 0 an
// absent property would convert to.
bool SearchCols::PackColumn::PackItem::isDownloading()
{
    return pack.hasProperty ("id") && sharedData->getLibrary()->isDownloadingPack (pack["id"]);
}

void SearchCols::PackColumn::PackItem::askForArtwork (const juce::String& link)
{
    // Every reply of the shared client refreshes the tiles: a picture the service does not have
    // (a 404) must not be asked for again at each of them.
    if (link.isEmpty() || link == askedForArtwork)
        return;
    // Noted before the request goes out, so a refresh that comes while it is pending does not
    // repeat it.
    askedForArtwork = link;
    webClient->download (juce::URL (link));
}

// A pack can be bought when it has a store id of at least 1, a price and no owned mark. buyPack
// asks this again on the click, in addition to the button's visibility.
bool SearchCols::PackColumn::PackItem::isForSale() const
{
    return ! isGroupingPack() && (int) pack.getProperty ("id", -1) >= 1 && pack.hasProperty ("price")
           && ! (bool) pack.getProperty ("owned", false);
}

void SearchCols::PackColumn::PackItem::buyPack()
{
    if (purchaseCall.busy() || ! isForSale())
        return;

    auto title = pack["name"].toString();
    if (title.isEmpty())
        title = pack["pack_name"].toString();
    // The column can delete this tile while the question is open, for instance after a new search,
    // so the answer reaches it through a weak reference.
    SearchCols::confirmPurchase ("Buy \"" + title + "\"" + priceText (pack) + "?",
                                 [tile = juce::WeakReference<PackItem> (this)] (bool yes) {
                                     if (yes && tile != nullptr)
                                         tile->startPurchase();
                                 });
}

// Sends the purchase after the user's yes. The "producer" property tells an audio pack from a
// preset pack, here and in the other requests of the tile.
void SearchCols::PackColumn::PackItem::startPurchase()
{
    const auto kind = pack.hasProperty ("producer") ? API_Adaptor::PurchaseKind::audioPack
                                                    : API_Adaptor::PurchaseKind::presetPack;
    purchaseInBackground (purchaseCall, webClient, kind, pack["id"], [this] {
        // Setting the property first makes isForSale false, so the refresh that follows removes
        // the price button.
        pack.setProperty ("owned", 1, nullptr);
        refreshUI();
        repaint();
        // The pack's presets are the user's now: its list is asked for again to show them so.
        viewPackItems();
    });
}

// Asks the service for the pack's contents: an audio pack from its first page, a preset pack by
// its id. A pack with neither a producer nor an id sends no request.
void SearchCols::PackColumn::PackItem::viewPackItems()
{
    const int id = pack["id"];
    if (pack.hasProperty ("producer"))
        webClient->viewPack (id, 1);
    else if (pack.hasProperty ("id"))
        webClient->viewPresetPackItems (id);
}

// Brings the buttons and the artwork in line with the pack's node, the library and the disk. It
// runs on construction, on property changes and on timer ticks, so it must be cheap when nothing
// has changed.
void SearchCols::PackColumn::PackItem::refreshUI()
{
    const bool downloading = isDownloading();
    viewButton.setVisible (! downloading);
    buyButton.setVisible (! downloading && isForSale());
    downloadButton.setToggleState (downloading, juce::dontSendNotification);

    auto link = pack["image_link"].toString();
    if (link.isEmpty())
        link = pack["artwork_link"].toString();
    if (link.isNotEmpty())
    {
        const auto local = getLocalFileForDownload (juce::URL (link));
        if (! local.existsAsFile())
            askForArtwork (link);
        else if (local != artworkFile && juce::ImageFileFormat::findImageFormatForFileExtension (local) != nullptr)
        {
            // Remembering the file keeps later refreshes from decoding the same picture again, as
            // the comparison above then fails.
            artworkFile = local;
            artwork = SafeMedia::loadFrom (local);
            if (! artwork.isValid())
            {
                // A broken download is fetched again at the next refresh.
                local.deleteFile();
                askedForArtwork.clear();
                artworkFile = juce::File();
                // A black placeholder stands in until the picture has been fetched again. Both the
                // link and the file have to be forgotten, or the checks above would block the new
                // attempt.
                artwork = juce::Image (juce::Image::RGB, 200, 200, true);
            }
        }
    }
    resized();
}

// Places the buttons along the bottom of a centred square as wide as the tile. At a width of 180
// they are 30 wide, with buy at x 24, view at 58 and download at 92. In the focused tile, 180
// high, they sit at y 146; in an unfocused one, 90 high, y is 101, below its edge, so they are out
// of view.
void SearchCols::PackColumn::PackItem::resized()
{
    const int w = getWidth(), h = getHeight();
    const int s = w / 6;
    const int y = w / 2 + h / 2 - s - 4;
    viewButton.setBounds (w / 2 - s - 2, y, s, s);
    const bool downloading = isDownloading();
    if (downloading)
        downloadButton.setBounds (w / 2 - 10, y, 20, 20);
    else
        downloadButton.setBounds (w / 2 + 2, y, s, s);
    // A pack the user can buy offers its price mark left of the others.
    buyButton.setBounds (w / 2 - 2 * s - 6, y, s, s);
    buyButton.setVisible (! downloading && isForSale());
    // Runs last so that it overrides the visibility set just above and in refreshUI.
    if (isGroupingPack())
        for (auto* button : {&viewButton, &buyButton, &downloadButton})
            button->setVisible (false);
}

bool SearchCols::PackColumn::PackItem::isInterestedInFileDrag (const juce::StringArray&)
{
    return sharedData->isUserAdmin();
}

// Lets an administrator replace the pack's picture by dropping an image file on the tile. Only the
// first dropped file is considered, and it must end in one of the three image suffixes.
void SearchCols::PackColumn::PackItem::filesDropped (const juce::StringArray& files, int, int)
{
    if (! sharedData->isUserAdmin() || files.isEmpty())
        return;

    const auto& path = files[0];
    if (! (path.endsWith ("png") || path.endsWith ("jpeg") || path.endsWith ("jpg")))
        return;

    const bool audioPack = pack.hasProperty ("producer");
    const int id = pack["id"];
    const auto url = API_Adaptor::endpointAddress (audioPack ? "clips/pack/update/" : "presets/pack/update/")
                         .withParameter ("id", juce::String (id))
                         .withFileToUpload ("pack_image", juce::File (path), "image");
    webClient->addRequest (url, API_Adaptor::RequestType::apiCall, juce::File());
    // Asked for after the upload is queued; in the reverse order the answer could still describe
    // the pack without its new picture.
    if (audioPack)
        webClient->getAudioPackInfo (id);
    else
        webClient->getPresetPackInfo (id);
}

// The refresh also runs on the tick that stops the timer, and that last one brings the normal
// buttons back and clears the progress display.
void SearchCols::PackColumn::PackItem::timerCallback()
{
    if (! isDownloading())
        stopTimer();
    refreshUI();
    repaint();
}

void SearchCols::PackColumn::PackItem::paint (juce::Graphics& g)
{
    refreshColors();
    const int w = getWidth(), h = getHeight();
    const auto text = findColour (StyleSheet::textColourId);
    const auto veil = findColour (StyleSheet::darkBackgroundColourId);

    if (artwork.isValid())
    {
        // The square is as wide as the tile and centred vertically, so a flat tile shows the
        // middle of its picture: at 180 by 90 it starts at y -45.
        const juce::Rectangle<float> square (0.0f, (float) (h - w) / 2.0f, (float) w, (float) w);
        g.drawImage (artwork, square, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }
    // The veil darkens towards the bottom and is laid over the artwork before the text, which
    // keeps the title readable on bright pictures.
    g.setGradientFill (juce::ColourGradient (veil.withAlpha (0.2f), 0.0f, 0.0f, veil.withAlpha (0.7f), 0.0f, (float) h, false));
    g.fillRect (getLocalBounds());

    auto title = pack["name"].toString();
    if (title.isEmpty())
        title = pack["pack_name"].toString();
    g.setColour (text);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawFittedText (title, 4, 0, w - 8, h, juce::Justification::centred, 1);

    if (! isGroupingPack())
    {
        // A missing or zero count falls back to the number of presets already loaded into the
        // tree.
        int count = pack["preset_count"];
        if (count == 0)
            count = pack.getChildWithName ("presets").getNumChildren();
        g.setFont (14.0f);
        g.drawText (juce::String (count) + " presets", 4, h / 2 - w / 2 + 4, w / 2, 10, juce::Justification::centredLeft, false);
    }

    if (isDownloading())
    {
        const float p = juce::jlimit (0.0f, 1.0f, sharedData->getLibrary()->getPackDLProgress());
        g.setColour (veil.withAlpha (0.85f));
        g.fillRect (getLocalBounds());
        g.setColour (text);
        g.setFont (juce::Font (14.0f, juce::Font::italic));
        g.drawText ("downloading", getLocalBounds(), juce::Justification::centred, false);
        const auto bar = text.withBrightness (0.3f + 0.6f * p);
        g.setColour (bar);
        g.drawRect (juce::Rectangle<float> (10.0f, (float) h / 2 + 10.0f, (float) w - 20.0f, 15.0f), 1.5f);
        // The fill sits 3 pixels inside the frame: at a width of 180 it is 74 wide at half
        // progress and 154 when complete. Below about 4 percent the formula turns negative and is
        // held at 0.
        g.fillRect (juce::Rectangle<float> (13.0f, (float) h / 2 + 13.0f, juce::jmax (p * (float) (w - 20) - 6.0f, 0.0f), 9.0f));
    }

    paintBorder (g, this);

    // A soft highlight that leans towards the monitor's centre.
    const auto angle = getPositionalHueShift() * 20.0f;
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.08f), (float) w * (0.5f + angle), 0.0f,
                                             juce::Colours::transparentWhite, (float) w * 0.5f, (float) h, false));
    g.fillRect (getLocalBounds().reduced (2));

    if (focused)
    {
        g.setColour (text.withAlpha (0.33f));
        g.drawRect (getLocalBounds().reduced (1), 2);
    }
}

//==================================================================================================
// Result rows

SearchCols::PresetColumn::PresetItem::PresetItem (juce::ValueTree rowNode)
    : row (rowNode)
{
    refreshFromDisk();
}

// Caches the disk check so that painting, which can run a hundred times a second during a fade,
// does not touch the file system. The cache must be refreshed when the row or its file changes.
void SearchCols::PresetColumn::PresetItem::refreshFromDisk()
{
    onDisk = isRowOnDisk (row);
}

SearchCols::PresetColumn::PresetItem::~PresetItem() = default;

juce::File SearchCols::PresetColumn::PresetItem::getLocalFile()
{
    return localFileOfRow (row);
}

void SearchCols::PresetColumn::PresetItem::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 30 || h <= 9)
        return;
    refreshColors();

    // The factors multiply: selected doubles, hover adds half, and every second row is dimmed by a
    // quarter. A selected, hovered and dimmed row gets 2 * 1.5 * 0.75 = 2.25, and timesBrightness
    // then limits the result.
    float brightness = 1.0f;
    if (selected)
        brightness *= 2.0f;
    if (isMouseOver())
        brightness *= 1.5f;
    else if (fadeCounter < 50)
        brightness *= 1.5f - 0.5f * (float) fadeCounter / 50.0f;
    // Rows stand in list order, 20 pixels apart: the position gives the stripe without reading the
    // list, which the local search may be appending to meanwhile.
    if ((getY() / 20) % 2 == 0)
        brightness *= 0.75f;

    const auto base = findColour (StyleSheet::surfaceColourId);
    g.setColour (timesBrightness (base.withBrightness (0.75f * base.getBrightness() + 0.0f), brightness));
    g.fillRect (getLocalBounds());

    // The action end: a download mark for what is fetched there, a price mark for what is bought
    // (a clip's purchase happens once its preview is on disk and keeps no mark).
    const auto action = rowEndOf (row, sharedData->getUserId(), onDisk);
    const bool clip = row.hasProperty ("title");
    if (action == RowEnd::fetch || (action == RowEnd::buy && ! clip))
        if (auto* sheet = defaultSheet())
        {
            auto icon = (action == RowEnd::fetch ? sheet->downloadIcon : sheet->getPriceIcon()).getPath();
            const auto side = 0.8f * (float) h;
            g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.5f));
            // The mark is a square at the far right: in a row 20 high it is 16 wide and 2 below
            // the top, within the strip where mouseDown looks for an end click.
            g.fillPath (icon, icon.getTransformToScaleToFit ({(float) (w - h), 0.1f * (float) h, side, side}, true));
        }

    auto label = row["title"].toString();
    if (label.isEmpty())
        label = row["name"].toString();
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont ((float) h * 0.7f);
    const auto asset = row.getChildWithName ("asset");
    // Labels leave room for what shares the row: rows with their own path or preview use the full
    // width, rows with a preview in their asset start after the play icon, and others keep the
    // right end clear.
    if (row.hasProperty ("path") || row.hasProperty ("preview_link"))
        g.drawText (label, 4, 0, w - 4, h, juce::Justification::centredLeft, true);
    else if (asset.hasProperty ("preview_link"))
    {
        if (auto* sheet = defaultSheet())
        {
            auto icon = sheet->playIcon.getPath();
            g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.5f));
            g.fillPath (icon, icon.getTransformToScaleToFit ({4.0f, 4.0f, (float) h - 8.0f, (float) h - 8.0f}, true));
            g.setColour (findColour (StyleSheet::textColourId));
        }
        g.drawText (label, h, 0, w - 25 - h, h, juce::Justification::centredLeft, true);
    }
    else
        g.drawText (label, 4, 0, w - 25, h, juce::Justification::centredLeft, true);
}

void SearchCols::PresetColumn::PresetItem::mouseDown (const juce::MouseEvent&)
{
    repaint();
}

// Restarting the counter at 0 makes the row leave at full highlight even if an earlier fade was
// under way. The timer runs during the hover but counts only after the mouse has gone.
void SearchCols::PresetColumn::PresetItem::mouseEnter (const juce::MouseEvent& e)
{
    ColorShiftingComponent::mouseEnter (e);
    fadeCounter = 0;
    startTimer (10);
    repaint();
}

void SearchCols::PresetColumn::PresetItem::mouseExit (const juce::MouseEvent& e)
{
    ColorShiftingComponent::mouseExit (e);
    repaint();
}

// Counts up at 10 milliseconds a tick, so the fade takes about half a second. It stops at 50, the
// value at which the paint code no longer adds a highlight.
void SearchCols::PresetColumn::PresetItem::timerCallback()
{
    if (isMouseOver())
        return;
    ++fadeCounter;
    repaint();
    if (fadeCounter > 49)
        stopTimer();
}

// Draws the label that follows the mouse during a drag, at a fixed 200 by 20 whatever the row's
// size. The image starts transparent, so the area outside the rounded shape is not filled.
juce::Image SearchCols::PresetColumn::PresetItem::createDragImage()
{
    auto label = row["title"].toString();
    if (label.isEmpty())
        label = row["name"].toString();

    juce::Image picture (juce::Image::ARGB, 200, 20, true);
    juce::Graphics g (picture);
    const juce::Rectangle<float> area (1.0f, 1.0f, 198.0f, 18.0f);
    g.setColour (findColour (StyleSheet::surfaceColourId));
    g.fillRoundedRectangle (area, 4.0f);
    const auto edge = findColour (StyleSheet::controlColourId);
    g.setGradientFill (juce::ColourGradient (edge.brighter(), 0.0f, 0.0f, edge.darker(), 0.0f, 20.0f, false));
    g.drawRoundedRectangle (area, 4.0f, 1.5f);
    g.setGradientFill (juce::ColourGradient (edge.darker(), 0.0f, 0.0f, edge.brighter(), 0.0f, 20.0f, false));
    g.drawRoundedRectangle (area.reduced (1.5f), 4.0f, 1.5f);
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (13.0f);
    g.drawText (label, juce::Rectangle<int> (0, 0, 200, 20).reduced (4), juce::Justification::centredLeft, true);
    g.setColour (edge);
    g.drawRect (0, 0, 200, 20, 1);
    return picture;
}

void SearchCols::PresetColumn::PresetItem::mouseDrag (const juce::MouseEvent& e)
{
    // A movement under 10 pixels still counts as a click, and further movement during a running
    // drag must not start another.
    if (e.getDistanceFromDragStart() < 10 || isDragAndDropActive())
        return;

    juce::String description;
    // The drop target receives the first of these that is not empty: the local path, then the
    // download link, then the preview link. They are read from the row itself and not from its
    // asset child.
    for (const auto* key : {"path", "download_link", "preview_link"})
        if (description.isEmpty())
            description = row[key].toString();

    startDragging (description, this, juce::ScaledImage (createDragImage()), true);
}
