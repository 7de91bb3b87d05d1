// The journeys of a user through the browser, the account window and the update panel against the
// stand-in service, driven through the windows' own components: clicks on rows, tiles and buttons,
// and text typed into their fields.

#include "content/AccountUI.h"
#include "content/AutoUpdater.h"
#include "content/PresetPanel.h"
#include "content/WebPages.h"
#include "content_ui/BrowserTestFixture.h"
#include "web/StoreTestFixture.h"

namespace quintara::test
{
namespace
{
SearchCols::PresetColumn::PresetItem* rowNamed (SearchLayout& panel, const juce::String& name)
{
    for (auto* row : panel.searchCols.presetColumn.presetItems)
        if (row->row["name"].toString() == name)
            return row;
    return nullptr;
}

SearchCols::PackColumn::PackItem* tileNamed (SearchLayout& panel, const juce::String& name)
{
    for (auto* tile : panel.searchCols.packColumn.packItems)
        if (tile->pack["name"].toString() == name)
            return tile;
    return nullptr;
}

/** A press on component at (x, y), delivered to it and to the result view that listens to all of its
    children, as a mouse press is. */
void clickAt (juce::Component& component, float x, float y)
{
    const auto e = mouseEventAt (component, {x, y}, {x, y});
    component.mouseDown (e);
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* view = dynamic_cast<SearchCols*> (parent))
            view->mouseDown (e);
}

/** A click at a row's action end (its last 20 pixels). */
void clickRowEnd (SearchCols::PresetColumn::PresetItem& row) { clickAt (row, (float) row.getWidth() - 8.0f, 10.0f); }

/** A click on a button, delivered through the message loop as the button's own click is. */
void click (juce::Button& button)
{
    bool clicked = false;
    const auto previous = button.onClick;
    button.onClick = [&] {
        clicked = true;
        if (previous)
            previous();
    };
    button.triggerClick();
    runMessageLoopUntil ([&] { return clicked; }, 2000);
    button.onClick = previous;
}

/** Types text into a label as a user does: opens its editor, replaces what it shows, closes it. */
void typeInto (juce::Label& field, const juce::String& text)
{
    field.showEditor();
    auto* editor = field.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->selectAll();
    editor->insertTextAtCaret (text);
    field.hideEditor (false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** Counts the paints of a window put on the desktop. */
struct PaintProbe : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::transparentBlack);
    }
    std::atomic<int> paints{0};
};
} // namespace

class StoreJourneyTest : public BrowserTest
{
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        WebPages::setSink ([] (const juce::URL&) {});
    }

    void TearDown() override
    {
        // Calls of closed windows end on their own: they must not outlive the test's service.
        EXPECT_TRUE (BackgroundCall::waitForAllCalls (30000));
        WebPages::setSink ({});
        BrowserTest::TearDown();
    }

    /** An account of the stand-in (balance 20), logged in as the login form leaves it. */
    int registerAndLogIn (const juce::String& email = "ann@example.com", const juce::String& name = "ann_k")
    {
        API_Adaptor client;
        const int id = client.customerRegistration (email, name, "Secret1")["userId"];
        EXPECT_GT (id, 0);
        logIn (id, email);
        return id;
    }

    /** The browser window of p, searched for text typed into its search box, with row for name shown. */
    PresetBrowserLayout* openBrowserAndSearch (InternalPlugin& p, const juce::String& text, const juce::String& name)
    {
        auto* browser = new PresetBrowserLayout (&p);
        typeInto (browser->searchLayout.searchBox, text);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return rowNamed (browser->searchLayout, name) != nullptr; }, 15000))
            << requestLog();
        return browser;
    }

    /** Whether every listing of the preset id in the panel's result tree is marked owned. */
    static bool ownedEverywhere (SearchLayout& panel, int id)
    {
        const juce::ScopedLock sl (searchLock);
        int listed = 0, owned = 0;
        for (const auto& pack : panel.results.getChildWithName ("packs"))
            for (const auto& item : pack.getChildWithName ("presets"))
                if ((int) item.getProperty ("id", -1) == id)
                {
                    ++listed;
                    owned += (int) item["owned"] == 1 ? 1 : 0;
                }
        return listed >= 2 && owned == listed;
    }

    double balance() { return (double) data().getUserData()["balance"]; }
};

TEST_F (StoreJourneyTest, SearchAndBuyAPresetThatIsThenFetchedLoadedAndShownOwned)
{
    registerAndLogIn();
    auto& p = make();
    service->serveFile ("presets/Quintara Synth/Warm Pad.fx", bytes (presetText ("Warm Pad", stateWithDrive (0.8f))));

    auto* browser = openBrowserAndSearch (p, "warm", "Warm Pad");
    auto& panel = browser->searchLayout;
    auto* row = rowNamed (panel, "Warm Pad");
    ASSERT_NE (row, nullptr);
    EXPECT_FALSE ((bool) row->row["owned"]);

    // The user declines first: nothing is bought.
    purchaseAnswer = false;
    clickRowEnd (*row);
    ASSERT_EQ (questions.size(), 1);
    EXPECT_TRUE (questions[0].contains ("Warm Pad") && questions[0].contains ("7.5")) << questions[0];
    settle();
    EXPECT_TRUE (service->requestsTo ("presets/purchase/").empty());

    purchaseAnswer = true;
    clickRowEnd (*row);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return balance() == 12.5; }, 15000)) << requestLog();
    const auto bought = service->requestsTo ("presets/purchase/");
    ASSERT_EQ (bought.size(), 1u);
    EXPECT_EQ (bought[0].field ("preset_id"), "1");

    // Bought, fetched into the library under its pack, loaded, and shown owned in every list.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getCurrentPresetName() == "Warm Pad"; }, 15000)) << requestLog();
    ASSERT_TRUE (waitForRestore (p));
    EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.8f);
    EXPECT_TRUE (userFile ("Quintara Synth/Deep Pads/Warm Pad.fx").existsAsFile());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ownedEverywhere (panel, 1); }, 10000));

    // Once on disk the row has nothing left to buy or fetch: its end only selects.
    clickRowEnd (*rowNamed (panel, "Warm Pad"));
    settle();
    EXPECT_EQ (service->requestsTo ("presets/purchase/").size(), 1u);
    EXPECT_EQ (questions.size(), 2);
    // Pack pictures the stand-in does not have are asked for once per tile, not at every reply.
    EXPECT_LE (service->requestsTo ("media/packs/2.png").size(), 3u);
    saveSnapshot (*browser, "PresetBrowser_AfterPurchase");
    delete browser;
}

TEST_F (StoreJourneyTest, BuyAPackWithItsTileButtonThenFetchAnOwnedPresetOfIt)
{
    registerAndLogIn();
    auto& p = make();
    service->serveFile ("presets/Quintara Synth/Glass Keys.fx", bytes (presetText ("Glass Keys", stateWithDrive (0.2f))));

    auto* browser = openBrowserAndSearch (p, "glass", "Glass Keys");
    auto& panel = browser->searchLayout;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        auto* tile = tileNamed (panel, "Factory Basics");
        return tile != nullptr && tile->pack.hasProperty ("price");
    }, 15000)) << requestLog();

    // A click on the pack's tile focuses it; its buy button offers the pack.
    auto* tile = tileNamed (panel, "Factory Basics");
    clickAt (*tile, 10.0f, 10.0f);
    ASSERT_TRUE (tile->focused);
    panel.searchCols.resized();
    EXPECT_TRUE (tile->buyButton.isVisible());
    EXPECT_FALSE (tileNamed (panel, "All")->buyButton.isVisible());
    click (tile->buyButton);
    ASSERT_EQ (questions.size(), 1);
    EXPECT_TRUE (questions[0].contains ("Factory Basics")) << questions[0];

    ASSERT_TRUE (runMessageLoopUntil ([&] { return balance() == 15.0; }, 15000)) << requestLog();
    EXPECT_EQ (service->requestsTo ("presets/purchase_pack/")[0].field ("pack_id"), "1");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (bool) tile->pack["owned"]; }, 5000));
    EXPECT_FALSE (tile->buyButton.isVisible());

    // The pack's list is asked for again and comes back owned.
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        auto* row = rowNamed (panel, "Glass Keys");
        return row != nullptr && (int) row->row["owned"] == 1;
    }, 15000)) << requestLog();

    // An owned preset that is not on disk is fetched at its row's end, without a question or a purchase.
    clickRowEnd (*rowNamed (panel, "Glass Keys"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return userFile ("Quintara Synth/Factory Basics/Glass Keys.fx").existsAsFile(); }, 15000))
        << requestLog();
    EXPECT_EQ (questions.size(), 1);
    EXPECT_TRUE (service->requestsTo ("presets/purchase/").empty());
    EXPECT_EQ (service->requestsTo ("presets/download_preset/").back().field ("preset_name"), "Glass Keys");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getPresetsList().contains ("Glass Keys"); }, 10000));
    EXPECT_NE (p.getCurrentPresetName(), "Glass Keys"); // fetched, not loaded
    delete browser;
}

TEST_F (StoreJourneyTest, LogInByEmailOrUserNameThenLogOutAndTheUpdatePanelStillKnowsTheInstalledVersion)
{
    struct Case
    {
        const char* typed;
        const char* snapshot;
    };
    const Case cases[] = {{"ann@example.com", "AccountUI_LoggedInByEmail"}, {"ann_k", "AccountUI_LoggedInByUserName"}};

    API_Adaptor client;
    const int id = client.customerRegistration ("ann@example.com", "ann_k", "Secret1")["userId"];
    ASSERT_GT (id, 0);
    auto& p = make();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        auto* window = new AccountUI (&p);
        window->resized();
        auto& form = window->loginForm;
        click (form.loginTab);
        ASSERT_FALSE (form.isSignUpMode());
        typeInto (form.userNameField, c.typed);
        typeInto (form.passwordField, "Secret1");
        click (form.actionButton);

        ASSERT_TRUE (runMessageLoopUntil ([&] { return window->sectionSelector.isVisible(); }, 15000)) << requestLog();
        EXPECT_EQ (data().getUserId(), id);
        EXPECT_EQ (data().getEmail(), "ann@example.com");
        EXPECT_EQ (form.lastMessage, "Success!!");
        EXPECT_EQ (service->requestsTo ("customer/login/").back().field ("email"), c.typed);
        saveSnapshot (*window, c.snapshot);

        // The profile page's button logs out; the form comes back and the installed version stays.
        auto* profile = window->getProfilePage();
        click (profile->loginButton);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return window->loginForm.isVisible(); }));
        EXPECT_FALSE (data().is_Logged_In());
        EXPECT_DOUBLE_EQ ((double) data().getProductNode()["version"], (double) MySharedData::getCurrentProductVersion());
        delete window;
    }

    // The update panel opened on the shared user data after all this compares the installed version,
    // and offers an update only when the service has a newer one.
    struct Versions
    {
        const char* available;
        const char* caption;
        bool enabled;
    };
    const Versions versions[] = {{"9.09", "Up To Date", false}, {"9.5", "Get Update", true}, {"9.01", "Download", true}};
    for (const auto& v : versions)
    {
        SCOPED_TRACE (v.available);
        service->setReply ("updates/get_all_current_versions/",
                           juce::JSON::parse (juce::String (R"({"versions": [{"product_name": "Quintara Synth", "version": "V"}]})").replace ("V", v.available)));
        UpdatePanel panel (data().getUserData());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.actionButtons.size() == 1; }, 10000));
        EXPECT_FLOAT_EQ (panel.getInstalledVersion ("Quintara Synth"), 9.09f);
        EXPECT_EQ (panel.actionButtons[0]->getButtonText(), v.caption);
        EXPECT_EQ (panel.actionButtons[0]->isEnabled(), v.enabled);
    }
}

TEST_F (StoreJourneyTest, WithoutTheServiceTheUpdatePanelSaysSoAndShowsTheInstalledVersion)
{
    struct Case
    {
        const char* name;
        std::function<void()> cut;
    };
    const Case cases[] = {
        {"refused", [] { API_Adaptor::setServiceAddress (StandInService::refusedAddress()); }},
        {"unanswered", [] { service->setFailure ("updates/get_all_current_versions/", StandInService::Failure::slow, -1, 20.0); }},
        {"failing", [] { service->setFailure ("updates/get_all_current_versions/", StandInService::Failure::http500); }}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();
        API_Adaptor::setServiceAddress (service->baseAddress());
        c.cut();

        data().logout();
        auto* panel = new UpdatePanel (data().getUserData());
        EXPECT_TRUE (panel->getStatusText().contains ("Checking Online"));
        // Within a request's connection time-out (and the loop's own slack) the panel knows.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->isServiceUnreachable(); }, API_Adaptor::apiCallTimeoutMs + 5000));
        EXPECT_EQ (panel->getStatusText(), "The update service could not be reached");
        const auto installed = panel->getInstalledProducts();
        ASSERT_EQ (installed.size(), 1);
        EXPECT_EQ (installed[0].first, "Quintara Synth");
        EXPECT_FLOAT_EQ (installed[0].second, 9.09f);
        EXPECT_TRUE (panel->actionButtons.isEmpty());
        if (juce::String (c.name) == "refused")
            saveSnapshot (*panel, "UpdatePanel_Offline");
        delete panel;
        service->clearFailure ("updates/get_all_current_versions/");
    }
}

// The stand-in holds its reply for 3 s: the windows go on answering meanwhile, and closing one while
// its request is pending neither waits for the request nor crashes when its answer comes.
TEST_F (StoreJourneyTest, WindowsAnswerWhileTheServiceIsSlowAndCloseWithoutWaiting)
{
    registerAndLogIn();
    auto& p = make();
    service->serveFile ("presets/Quintara Synth/Warm Pad.fx", bytes (presetText ("Warm Pad", stateWithDrive (0.8f))));
    auto* browser = openBrowserAndSearch (p, "a", "Warm Pad");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowNamed (browser->searchLayout, "Glass Keys") != nullptr; }, 15000));
    settle();

    browser->setBounds (0, 0, 450, 600);
    browser->addToDesktop (0);
    browser->setVisible (true);
    PaintProbe probe;
    browser->addAndMakeVisible (probe);
    probe.setBounds (0, 0, 10, 10);

    // The purchase is held by the service; the click returns at once.
    service->setFailure ("presets/purchase/", StandInService::Failure::slow, 1, 3.0);
    clickRowEnd (*rowNamed (browser->searchLayout, "Warm Pad"));
    ASSERT_TRUE (service->waitForRequests ("presets/purchase/", 1));
    EXPECT_TRUE (browser->searchLayout.searchCols.purchaseCall.busy());
    EXPECT_EQ (balance(), 20.0);

    // Meanwhile the window repaints, and a click selects another row.
    const int paintsBefore = probe.paints;
    for (int i = 0; i < 5; ++i)
    {
        probe.repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    }
    EXPECT_GT (probe.paints.load(), paintsBefore);
    auto* other = rowNamed (browser->searchLayout, "Glass Keys");
    clickAt (*other, 20.0f, 10.0f);
    EXPECT_TRUE (other->selected);
    EXPECT_TRUE (browser->searchLayout.searchCols.purchaseCall.busy());
    EXPECT_EQ (balance(), 20.0);

    // Closed while pending: nothing waits, and the purchase that was paid for is still recorded.
    browser->removeChildComponent (&probe);
    delete browser;
    EXPECT_FALSE (BackgroundCall::waitForAllCalls (0));
    EXPECT_EQ (balance(), 20.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return balance() == 12.5; }, 15000));

    // The account window closed during a held login does not wait either.
    data().logout();
    service->setFailure ("customer/login/", StandInService::Failure::slow, 1, 3.0);
    auto* window = new AccountUI (&p);
    window->resized();
    click (window->loginForm.loginTab);
    typeInto (window->loginForm.userNameField, "ann_k");
    typeInto (window->loginForm.passwordField, "Secret1");
    click (window->loginForm.actionButton);
    ASSERT_TRUE (service->waitForRequests ("customer/login/", 1));
    delete window;
    EXPECT_FALSE (BackgroundCall::waitForAllCalls (0));
    EXPECT_TRUE (BackgroundCall::waitForAllCalls (15000));
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_FALSE (data().is_Logged_In());

    // The save panel opens at once although it asks for the preset's record, which is held: the
    // request is still unanswered once the panel is there.
    auto& master = make();
    master.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForRestore (master));
    master.setMetadata (treeOf ("Preset", {{"name", "Night Drive"}, {"product_name", "Quintara Synth"}}));
    service->setFailure ("presets/get_preset/", StandInService::Failure::slow, -1, 3.0);
    const auto asked = service->requestsTo ("presets/get_preset/").size();
    auto* savePanel = new PresetSavePanel (&master);
    ASSERT_TRUE (service->waitForRequests ("presets/get_preset/", asked + 1));
    EXPECT_TRUE (master.webClient.isThreadRunning());
    EXPECT_EQ (savePanel->titleEditor.getText(), "Night Drive");
    delete savePanel;
    service->clearFailure ("presets/get_preset/");

    // The update panel closed while the service holds its request does not sit out the hold.
    const juce::String versions ("updates/get_all_current_versions/");
    service->setFailure (versions, StandInService::Failure::slow, 1, 20.0);
    const auto askedVersions = service->requestsTo (versions).size();
    // Before the panel asks, so before the service's hold begins: a close that sat the hold out ends at least 20 s
    // after this, however busy the machine; one that did not, before.
    const auto opening = juce::Time::getMillisecondCounter();
    auto* updates = new UpdatePanel (data().getUserData());
    ASSERT_TRUE (service->waitForRequests (versions, askedVersions + 1));
    delete updates;
    EXPECT_LT (juce::Time::getMillisecondCounter() - opening, 20000u);
    runMessageLoopUntil ([] { return false; }, 200);
}

// Names with any character a file name holds go the whole way through the windows: saved (typed into the
// save panel, whose title becomes a legal file name, or kept as they came from another machine), uploaded
// with the bytes written, listed by the browser's search, fetched back at the row's end once the file is
// gone, and loaded by a double-click on the row.
TEST_F (StoreJourneyTest, PresetNamesWithAnyFileNameCharacterSaveUploadListFetchAndLoad)
{
    struct Case
    {
        const char* typed;  // into the save panel; empty: the preset arrived under name and is saved as it is
        const char* name;   // the preset's name afterwards
        const char* search; // typed into the browser's search box
    };
    const Case cases[] = {{"Soft, Pad", "Soft Pad", "soft"},
                          {"[Lead] (Wide)", "[Lead] (Wide)", "lead"},
                          {"Café Ümlaut Œuvre", "Café Ümlaut Œuvre", "mlaut"},
                          {"", "Soft, Pad", "soft,"},
                          {"", "Bass; Deep", "bass;"},
                          {"", "What*", "what"},
                          {"", "Why?", "why"}};

    registerAndLogIn();
    auto& p = make();
    // A file a wildcard reading of "What*" or "Why?" would take for the preset.
    write (userFile ("Quintara Synth/User/Whatever.fx"), presetText ("Whatever", stateWithDrive (0.1f)));
    const auto decoy = userFile ("Quintara Synth/User/Whatever.fx").loadFileAsString();

    for (const auto& c : cases)
    {
        const juce::String name (juce::CharPointer_UTF8 (c.name)), typed (juce::CharPointer_UTF8 (c.typed));
        SCOPED_TRACE (name.toStdString());
        InternalPlugin::forgetLastDownloadRequest();
        const auto uploaded = service->requestsTo ("presets/upload_preset/").size();
        p.drive->setValueNotifyingHost (0.8f);

        if (typed.isNotEmpty())
        {
            auto* panel = new PresetSavePanel (&p);
            panel->titleEditor.setText (typed, true);
            click (panel->saveButton);
            EXPECT_FALSE (panel->isVisible());
            delete panel;
        }
        else
        {
            auto& other = make();
            other.drive->setValueNotifyingHost (0.8f);
            other.getCurrentMetadata().setProperty ("name", name, nullptr);
            InternalPlugin::Preset_Scanner (&other).saveSync (true);
        }

        const auto file = userFile ("Quintara Synth/User/" + name + ".fx");
        ASSERT_TRUE (file.existsAsFile());
        ASSERT_TRUE (service->waitForRequests ("presets/upload_preset/", uploaded + 1)) << requestLog();
        const auto upload = service->requestsTo ("presets/upload_preset/").back();
        EXPECT_EQ (upload.field ("name"), name);
        ASSERT_NE (upload.part ("preset_file"), nullptr);
        EXPECT_EQ (upload.part ("preset_file")->data.toString(), file.loadFileAsString());
        const auto saved = file.loadFileAsString();

        // Listed by the browser; with the file gone (another machine), the row's end fetches it back.
        auto* browser = openBrowserAndSearch (p, c.search, name);
        auto& panel = browser->searchLayout;
        ASSERT_TRUE (runMessageLoopUntil ([&] {
            auto* row = rowNamed (panel, name);
            return row != nullptr && (int) row->row["owned"] == 1;
        }, 15000)) << requestLog();
        ASSERT_TRUE (file.deleteFile());
        clickRowEnd (*rowNamed (panel, name));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return file.existsAsFile(); }, 15000)) << requestLog();
        EXPECT_EQ (service->requestsTo ("presets/download_preset/").back().field ("preset_name"), name);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return file.loadFileAsString() == saved; }));

        // A double-click on the row loads the saved sound.
        p.drive->setValueNotifyingHost (0.1f);
        panel.searchCols.mouseDoubleClick (mouseEventAt (*rowNamed (panel, name), {30.0f, 10.0f}));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getCurrentPresetName() == name && p.drive->getParamValue() == 0.8f; },
                                          10000));
        ASSERT_TRUE (waitForRestore (p));
        EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.8f);
        EXPECT_TRUE (p.getPresetsList().contains (name));
        settle();
        delete browser;
    }
    EXPECT_EQ (userFile ("Quintara Synth/User/Whatever.fx").loadFileAsString(), decoy);
    // "Soft Pad" and "Soft, Pad" are two presets, each with its own record and the service's number for it
    // (a record the service sent during a load lands once the load is done).
    EXPECT_EQ (p.getMetaForPreset ("Soft Pad")["path"].toString(), userFile ("Quintara Synth/User/Soft Pad.fx").getFullPathName());
    auto idOf = [&p] (const char* name) { return (int) p.getMetaForPreset (name).getProperty ("id", -1); };
    EXPECT_TRUE (runMessageLoopUntil ([&] { return idOf ("Soft Pad") != -1 && idOf ("Soft, Pad") != -1; }, 10000));
    EXPECT_NE (idOf ("Soft Pad"), idOf ("Soft, Pad"));
}

// A double-click on a row whose file is older than the service's record fetches the newer file over it.
// Whatever comes back instead of that preset, the user's file stays byte for byte, the sound stays, and a
// message says the download failed; a store preset whose name leaves its folder lands nowhere outside it.
TEST_F (StoreJourneyTest, BadDownloadRepliesLeaveTheUsersFileAndSaySo)
{
    registerAndLogIn();
    auto& p = make();
    const auto file = outdatedPad (p);
    const auto before = file.loadFileAsString();
    setLocalPresets (p, {p.getMetaForPreset ("Pad")});
    const juce::String path ("presets/download_preset/");

    auto* browser = openBrowserAndSearch (p, "pad", "Pad");
    for (const auto& c : badPadReplies())
    {
        SCOPED_TRACE (c.name);
        service->reset();
        registerAndLogIn();
        servePad();
        c.arrange();
        clearPopUps();
        InternalPlugin::forgetLastDownloadRequest();
        const auto asked = service->requestsTo (path).size();
        p.drive->setValueNotifyingHost (0.3f);

        browser->searchLayout.searchCols.mouseDoubleClick (mouseEventAt (*rowNamed (browser->searchLayout, "Pad"), {30.0f, 10.0f}));
        ASSERT_TRUE (service->waitForRequests (path, asked + 1)) << requestLog();
        ASSERT_TRUE (runMessageLoopUntil ([] { return shownPopUps().contains ("Download Failed: Pad"); }, 10000)) << shownPopUps().joinIntoString ("|");
        settle();
        EXPECT_EQ (file.loadFileAsString(), before);
        EXPECT_TRUE (userRootFolder.get().findChildFiles (juce::File::findFiles, true, "*.part").isEmpty());
        EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.3f);
    }
    delete browser;

    // A store preset named to climb out of its folder, bought at its row's end, writes nothing outside
    // the presets folder and nothing over the user's Pad.
    service->clearFailure (path);
    clearPopUps();
    const juce::String hostile ("../../../Core/Pad");
    ASSERT_TRUE (service->addToStore ("preset", juce::JSON::parse (R"({"name": "../../../Core/Pad", "price": 1.0})")));
    service->setRawReply (path, 200, presetText (hostile, stateWithDrive (0.9f)));
    const auto outsideThePresets = [&] {
        juce::StringArray found;
        for (const auto& f : userRootFolder.get().getParentDirectory().findChildFiles (juce::File::findFiles, true, "*.fx"))
            if (! f.isAChildOf (userPresetsFolder.get()))
                found.add (f.getFullPathName() + " " + juce::String (f.getLastModificationTime().toMilliseconds()));
        return found;
    };
    const auto outsideBefore = outsideThePresets();
    browser = openBrowserAndSearch (p, "core/", hostile);
    clickRowEnd (*rowNamed (browser->searchLayout, hostile));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return balance() == 19.0; }, 15000)) << requestLog();
    settle();
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (outsideThePresets(), outsideBefore);
    delete browser;
}
} // namespace quintara::test
