#include "content/AccountUI.h"
#include "content/AutoUpdater.h"
#include "content/WebPages.h"
#include "content_ui/BrowserTestFixture.h"

namespace quintara::test
{
namespace
{
/** Counts the change messages of a broadcaster. */
struct Changes : juce::ChangeListener
{
    // The broadcaster is held by reference and must outlive this object, because the destructor
    // still unregisters from it. Declare it after the broadcaster.
    explicit Changes (juce::ChangeBroadcaster& b) : source (b) { source.addChangeListener (this); }
    ~Changes() override { source.removeChangeListener (this); }
    // Change messages are delivered by the message loop and several sent in a row may be merged,
    // so this counts deliveries, not sends.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    juce::ChangeBroadcaster& source;
    int count = 0;
};

/** A JPEG or PNG picture of a left and right half in two colours around a middle square. */
juce::File writePicture (const juce::String& name, int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::red);
    g.setColour (juce::Colours::blue);
    // For 300 x 200 the blue square starts at x = (300 - 200) / 2 = 50 and is 200 wide, leaving a
    // red strip of 50 pixels on either side. The width must not be less than the height.
    g.fillRect ((w - h) / 2, 0, h, h);
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    // A FileOutputStream appends to an existing file, so a picture left by an earlier run has to
    // go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}
} // namespace

// The page sink is installed after the base set-up and taken out before the base tear-down, so it
// is in place only while a test runs.
class AccountTest : public BrowserTest
{
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        WebPages::setSink ([this] (const juce::URL& url) { openedPages.add (url.toString (true)); });
    }

    void TearDown() override
    {
        // The sink's lambda captures this fixture, so it must not stay installed once the fixture
        // is gone.
        WebPages::setSink ({});
        BrowserTest::TearDown();
    }

    // The synchronous notification makes the label's listeners run before this returns, so the
    // form knows the text when the button is pressed.
    static void type (juce::Label& field, const juce::String& text) { field.setText (text, juce::sendNotificationSync); }

    /** Fills the sign-up form and presses its action button as a click would. */
    static void signUp (LoginLayout& form, const juce::String& email, const juce::String& name, const juce::String& password,
                        const juce::String& confirmation)
    {
        // The tab comes first, since the same action button serves both login and sign-up.
        form.buttonClicked (&form.signUpTab);
        type (form.emailField, email);
        type (form.userNameField, name);
        type (form.passwordField, password);
        type (form.confirmField, confirmation);
        form.buttonClicked (&form.actionButton);
        form.waitUntilIdle (20000);
    }

    // GoogleTest makes a new fixture object for each test, so the list starts empty every time.
    juce::StringArray openedPages;
};

// Each row breaks one rule: no dot after the @, a space in the address, a hyphen in the name, an
// empty name, passwords that differ only in case. The last row also shows that an underscore is
// accepted, as "max_power" gets past the name check.
TEST_F (AccountTest, SignUpChecksItsFieldsBeforeSendingAnything)
{
    struct Case
    {
        const char* email;
        const char* name;
        const char* password;
        const char* confirmation;
        const char* message;
    };
    const Case cases[] = {{"a@b", "max", "pw", "pw", "Invalid Email"},
                          {"a b@c.d", "max", "pw", "pw", "Invalid Email"},
                          {"a@b.c", "max-power", "pw", "pw", "User Name Invalid"},
                          {"a@b.c", "", "pw", "pw", "User Name Invalid"},
                          {"a@b.c", "max_power", "Secret", "secret", "Passwords Don't Match"}};

    LoginLayout form;
    form.setSize (200, 300);
    for (const auto& c : cases)
    {
        // Without this, the message of the previous row could satisfy a row that expects the same
        // text.
        form.lastMessage = {};
        signUp (form, c.email, c.name, c.password, c.confirmation);
        EXPECT_EQ (form.lastMessage, c.message) << c.email << " " << c.name;
    }
    // Checked once after the loop, so it covers all the rows together.
    EXPECT_TRUE (service->requestsTo ("customer/register/").empty());
    EXPECT_FALSE (data().is_Logged_In());
}

TEST_F (AccountTest, RepliesThatNameNoAccountStoreNothing)
{
    struct Case
    {
        StandInService::Failure failure;
        const char* message;
    };
    const Case cases[] = {{StandInService::Failure::errorMessage, "Invalid e-mail or password!"},
                          {StandInService::Failure::notJson, "Network Error"},
                          {StandInService::Failure::http500, "Network Error"}};
    for (const auto& c : cases)
    {
        service->reset();
        // The same text is passed for every kind of failure, but only the errorMessage case is
        // expected to show it; the other two must end in "Network Error".
        service->setFailure ("customer/login/", c.failure, -1, 0, "Invalid e-mail or password!");
        LoginLayout form;
        Changes changes (form);
        form.buttonClicked (&form.loginTab);
        // Logging in takes the e-mail address in the user name field, not in emailField as sign-up
        // does.
        type (form.userNameField, "ann@example.com");
        type (form.passwordField, "wrong");
        form.buttonClicked (&form.actionButton);
        form.waitUntilIdle (20000);
        // The condition is never true, so this simply runs the message loop for 100 ms. A change
        // message still in the queue would be delivered here; without it the count of 0 would
        // prove nothing.
        runMessageLoopUntil ([] { return false; }, 100);

        EXPECT_EQ (form.lastMessage, c.message);
        EXPECT_EQ (changes.count, 0);
        EXPECT_FALSE (data().is_Logged_In());
        EXPECT_TRUE (service->requestsTo ("registration/get_user_info/").empty());
    }
}

// Follows one window through a whole session: logged out, signed up, news page, profile page,
// logged out again. Each stage relies on the one before, so the order matters.
TEST_F (AccountTest, SignUpLogsInWithoutKeepingThePasswordAndTheWindowShowsItsPages)
{
    for (const auto* picture : {"pads", "sale", "update"})
        service->serveFile (juce::String ("media/news/") + picture + ".png",
                            packPicture (juce::String (picture) == "pads" ? juce::Colours::mediumpurple : juce::Colours::seagreen));
    auto& p = make();
    auto* window = new AccountUI (&p);
    window->resized();
    EXPECT_TRUE (window->loginForm.isVisible());
    EXPECT_FALSE (window->sectionSelector.isVisible());
    EXPECT_FALSE (window->viewport.isVisible());
    saveSnapshot (*window, "AccountUI_LoggedOut");

    signUp (window->loginForm, "max@example.com", "max_power", "Secret1", "Secret1");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return data().is_Logged_In(); }));
    EXPECT_EQ (window->loginForm.lastMessage, "Success!!");
    EXPECT_FALSE (data().getUserData().hasProperty ("password"));
    EXPECT_EQ (data().getEmail(), "max@example.com");
    // Only requests that carry this address are counted, so user info requests made in another way
    // do not disturb the check for exactly one.
    int byEmail = 0;
    for (const auto& request : service->requestsTo ("registration/get_user_info/"))
        byEmail += request.field ("user_email") == "max@example.com" ? 1 : 0;
    EXPECT_EQ (byEmail, 1);
    EXPECT_EQ (service->requestsTo ("customer/register/")[0].field ("user_name"), "max_power");

    // The window follows the form's change message.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window->sectionSelector.isVisible(); }));
    EXPECT_EQ (window->getBounds().getWidth(), 640);
    EXPECT_EQ (window->sectionSelector.getBounds(), juce::Rectangle<int> (20, 50, 200, 352));
    // The selector ends at 20 + 200 = 220 and the viewport runs from 250 to 630, ten pixels short
    // of the window's width of 640.
    EXPECT_EQ (window->viewport.getBounds(), juce::Rectangle<int> (250, 40, 380, 372));
    EXPECT_EQ (window->viewport.getViewedComponent(), window->getNewsPage());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return window->getNewsPage()->items.size() == 3; }));
    // Waits for the address as well as the decoded image of every item, so that the snapshot below
    // shows the pictures.
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        for (auto* item : window->getNewsPage()->items)
            if (item->picture.imageURL.isEmpty() || ! item->picture.sourceImage.isValid())
                return false;
        return true;
    }, 10000));
    // The item is 14 pixels narrower than the viewport's 380, the same margin as in the list of
    // 400 in the news test below.
    EXPECT_EQ (window->getNewsPage()->items[0]->getBounds(), juce::Rectangle<int> (2, 2, 366, 150));
    saveSnapshot (*window, "AccountUI");

    // A click at y 117 of the selector is in its middle third: the profile page.
    window->sectionSelector.mouseDown (mouseEventAt (window->sectionSelector, {50.0f, 117.0f}, {50.0f, 117.0f}));
    runMessageLoopUntil ([&] { return window->viewport.getViewedComponent() == window->getProfilePage(); });
    // Sections count from 0. The selector is 352 high and 352 / 3 is 117 in whole pixels, so the
    // click at 117 falls on the very start of section 1.
    EXPECT_EQ (window->sectionSelector.selected, 1);
    EXPECT_EQ (window->getProfilePage()->getBounds(), juce::Rectangle<int> (0, 0, 380, 382));

    // Logging out on the profile page brings the form back.
    window->getProfilePage()->buttonClicked (&window->getProfilePage()->loginButton);
    runMessageLoopUntil ([&] { return window->loginForm.isVisible(); });
    EXPECT_FALSE (data().is_Logged_In());
    EXPECT_FALSE (window->viewport.isVisible());
    // The window was given a pointer to the processor, so it is deleted here, while the processor
    // still exists.
    delete window;
}

// Item 0 offers a pack to install and item 1 a page to open, so clicking both shows that the two
// actions are kept apart.
TEST_F (AccountTest, NewsItemsStackAndTheirActionsOpenPagesOrInstallPacks)
{
    NewsList news;
    news.setSize (400, 300);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return news.items.size() == 3; }));
    EXPECT_EQ (service->requestsTo ("marketing/get_news/")[0].field ("OS"), "OSX");
    EXPECT_EQ (news.items[0]->getBounds(), juce::Rectangle<int> (2, 2, 386, 158));
    // Items are 158 high with 2 pixels between them, so the tops are 2, 2 + 160 = 162 and 322. The
    // last one ends at 480, and the list is 4 pixels higher.
    EXPECT_EQ (news.items[1]->getBounds(), juce::Rectangle<int> (2, 162, 386, 158));
    EXPECT_EQ (news.items[2]->getBounds(), juce::Rectangle<int> (2, 322, 386, 158));
    EXPECT_EQ (news.getHeight(), 484);

    // The bytes need not be a real pack: the test only checks that the file is requested.
    service->serveFile ("media/news/Deep_Pads.zip", bytes ("not really a zip"));
    news.items[0]->buttonClicked (&news.items[0]->actionButton);
    news.items[1]->buttonClicked (&news.items[1]->actionButton);
    EXPECT_TRUE (service->waitForRequests ("media/news/Deep_Pads.zip", 1));
    // Comparing the whole list also proves that installing the pack opened no page.
    EXPECT_EQ (openedPages, juce::StringArray ({"https://example.invalid/sale"}));
}

// Three attempts share one box: a good picture, a file that is no picture, and a target that
// cannot be written. Only the first may cause an upload, so the request count stays at 1 to the
// end.
TEST_F (AccountTest, ProfilePictureIsTheMiddleSquareAt80PixelsAndIsUploadedOnce)
{
    logIn (1, "ann@example.com");
    UserImageBox box;
    const auto wide = writePicture ("wide.png", 300, 200);
    ASSERT_TRUE (box.setImage (wide));
    box.upload.waitUntilIdle (20000);

    const auto stored = userSettingsFolder.get().getChildFile ("Profile Image.jpeg");
    ASSERT_TRUE (stored.existsAsFile());
    // The source was a PNG, so this shows that the picture is encoded again and not just copied
    // under a new name.
    EXPECT_TRUE (juce::JPEGImageFormat().canUnderstand (*stored.createInputStream()));
    // JPEG loses some colour accuracy, so the pixels below are compared with a threshold and not
    // with pure blue.
    const auto image = juce::ImageFileFormat::loadFrom (stored);
    ASSERT_EQ (image.getWidth(), 80);
    ASSERT_EQ (image.getHeight(), 80);
    // Only the blue middle square is left: no red at the edges.
    for (const auto& point : {juce::Point<int> (1, 40), juce::Point<int> (78, 40), juce::Point<int> (40, 40)})
        EXPECT_GT (image.getPixelAt (point.x, point.y).getBlue(), 200) << point.toString();
    ASSERT_TRUE (service->waitForRequests ("registration/upload_profile_image/", 1)) << requestLog();
    EXPECT_EQ (service->requestsTo ("registration/upload_profile_image/").size(), 1u);

    // A file that is not a picture is refused: the stored picture stays byte for byte, nothing is sent.
    juce::MemoryBlock before, after;
    stored.loadFileAsData (before);
    auto broken = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("broken.png");
    broken.replaceWithText ("no picture here");
    EXPECT_FALSE (box.setImage (broken));
    stored.loadFileAsData (after);
    EXPECT_EQ (after, before);
    // Gives an upload started by mistake the time to reach the service before the requests are
    // counted.
    settle();
    EXPECT_EQ (service->requestsTo ("registration/upload_profile_image/").size(), 1u);

    // The picture is replaced whole: where it cannot be put (a folder in its place), nothing there changes
    // and nothing is sent; no half-written file is left beside it.
    stored.deleteFile();
    // Creating a file below this path also creates its parent folders, so "Profile Image.jpeg" is
    // now a folder with something in it and cannot simply be replaced.
    stored.getChildFile ("kept.txt").create();
    EXPECT_FALSE (box.setImage (wide));
    EXPECT_TRUE (stored.getChildFile ("kept.txt").existsAsFile());
    EXPECT_EQ (userSettingsFolder.get().findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);
    settle();
    EXPECT_EQ (service->requestsTo ("registration/upload_profile_image/").size(), 1u);
}

// The page is given 150 in height but must end up at 200. With nobody logged in the picture and
// the name editor keep empty bounds, and the button offers the login.
TEST_F (AccountTest, ProfilePageKeepsItsMinimumHeightAndPlacesNothingLoggedOut)
{
    UserProfileLayout page;
    page.setSize (380, 150);
    EXPECT_EQ (page.getHeight(), 200);
    EXPECT_EQ (page.loginButton.getButtonText(), "Login");
    EXPECT_TRUE (page.nameEditor.getText().isEmpty());
    EXPECT_FALSE (page.nameEditor.isEnabled());
    EXPECT_TRUE (page.picture.getBounds().isEmpty());
    EXPECT_TRUE (page.nameEditor.getBounds().isEmpty());
}

TEST_F (AccountTest, UserInfoBoxShowsAnotherUserReadOnly)
{
    logIn (1, "ann@example.com");
    UserInfoBox box (-1);
    box.setSize (292, 100);
    // User 7 is not the one logged in. With both names given the label name is shown, and the
    // missing headline appears as "-".
    box.setUser (treeOf ("response", {{"userId", 7}, {"id", 7}, {"label_name", "Label Name"}, {"name", "Real Name"}}));
    EXPECT_EQ (box.nameEditor.getText(), "Label Name");
    EXPECT_EQ (box.headlineEditor.getText(), "-");
    EXPECT_FALSE (box.nameEditor.isEnabled());

    // The id now equals that of the logged-in user, which is what makes the editors usable.
    box.setUser (treeOf ("response", {{"userId", 1}, {"id", 1}, {"name", "Ann"}}));
    EXPECT_TRUE (box.nameEditor.isEnabled());
    EXPECT_TRUE (box.headlineEditor.isVisible());
}

//==================================================================================================
class UpdatePanelTest : public AccountTest
{
protected:
    // Product 0 is the synthesizer at the version under test; the others are "Product 1", "Product
    // 2" and so on at 1.5. The download addresses end in product0.pkg, product1.pkg and so on, the
    // names the tests use for installer files on disk.
    static juce::var versionsReply (int count, const juce::String& synthVersion)
    {
        juce::Array<juce::var> products;
        for (int i = 0; i < count; ++i)
        {
            auto* product = new juce::DynamicObject();
            product->setProperty ("product", i == 0 ? juce::String ("Quintara Synth") : "Product " + juce::String (i));
            product->setProperty ("version", i == 0 ? synthVersion : juce::String ("1.5"));
            product->setProperty ("download", "https://example.invalid/installers/product" + juce::String (i) + ".pkg");
            // The var takes a counted reference to the object, so nothing has to delete it.
            products.add (juce::var (product));
        }
        return juce::var (products);
    }

    static juce::File installer (const juce::String& name, double ageDays)
    {
        auto file = userUpdatesFolder.get().getChildFile (name);
        // The name may contain a subfolder, as "sub/old.exe" does, so the direct parent is created
        // and not just the updates folder.
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("installer");
        // Set after writing, because writing the text would make the file new again.
        file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (ageDays));
        return file;
    }

    juce::ValueTree installedSynth (const juce::String& version)
    {
        juce::ValueTree user ("userData");
        // The installed product's type has no space while the service says "Quintara Synth", so
        // the panel has to match the two spellings.
        user.appendChild (treeOf ("QuintaraSynth", {{"version", version}}), nullptr);
        return user;
    }
};

// The three rows cover three states: the synthesizer is installed, product 1 has only its
// installer on disk, and product 2 has neither.
TEST_F (UpdatePanelTest, RowsCompareInstalledAndAvailableVersions)
{
    struct Case
    {
        const char* available;
        const char* caption;
        bool installerKept;
    };
    // Versions compare as decimal numbers: 9.1 is newer than the installed 9.09. Comparing the
    // parts after the dot as whole numbers, 1 against 9, would turn this round.
    const Case cases[] = {{"9.1", "Get Update", true}, {"9.09", "Up To Date", false}};
    for (const auto& c : cases)
    {
        service->setReply ("updates/get_all_current_versions/", versionsReply (3, c.available));
        // Half a day old, so if it disappears the reason is that the version is already installed,
        // not its age.
        const auto leftover = installer ("product0.pkg", 0.5);
        const auto other = installer ("product1.pkg", 0.5);

        auto* panel = new UpdatePanel (installedSynth ("9.09"));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->actionButtons.size() == 3; }));
        EXPECT_EQ (panel->actionButtons[0]->getButtonText(), c.caption);
        EXPECT_EQ (leftover.existsAsFile(), c.installerKept);
        EXPECT_EQ (panel->actionButtons[1]->getButtonText(), "Install");
        EXPECT_EQ (panel->actionButtons[2]->getButtonText(), "Download");
        EXPECT_TRUE (other.existsAsFile());
        if (c.installerKept)
        {
            saveSnapshot (*panel, "UpdatePanel");
            // The button for product 2 opens its page, with the space dropped from the name, and
            // hides the panel.
            panel->buttonClicked (panel->actionButtons[2]);
            EXPECT_EQ (openedPages, juce::StringArray ({WebPages::siteAddress() + "products/Product2"}));
            EXPECT_FALSE (panel->isVisible());
        }
        delete panel;
        // Clears the kept installers so that the next case starts with its own files only.
        userUpdatesFolder.get().deleteRecursively();
    }
}

// An installer aged three days and an hour goes and one of two days stays, so the limit lies
// between them. Subfolders are searched too, and a text file stays however old it is.
TEST_F (UpdatePanelTest, OpeningCleansOldInstallersAndManyRowsGrowThePanel)
{
    const auto old = installer ("old.pkg", 3.0 + 1.0 / 24.0);
    const auto oldNested = installer ("sub/old.exe", 4.0);
    const auto recent = installer ("recent.pkg", 2.0);
    const auto other = installer ("notes.txt", 10.0);
    service->setReply ("updates/get_all_current_versions/", versionsReply (25, "9.09"));

    UpdatePanel panel (installedSynth ("9.09"));
    // No message loop has run yet, so the cleaning has to happen within the constructor.
    EXPECT_FALSE (old.existsAsFile());
    EXPECT_FALSE (oldNested.existsAsFile());
    EXPECT_TRUE (recent.existsAsFile());
    EXPECT_TRUE (other.existsAsFile());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.actionButtons.size() == 25; }));
    EXPECT_EQ (panel.getHeight(), 629);
}

// The file name is the last part of the address after decoding, so "Setup%20One.pkg" becomes
// "Setup One.pkg". An empty name, "." and ".." give an empty File, and so does "%2E%2E", which
// turns into ".." only when decoded.
TEST_F (UpdatePanelTest, InstallerNamesStayInsideTheUpdatesFolder)
{
    const juce::File folder = userUpdatesFolder;
    EXPECT_EQ (UpdatePanel::getUpdateFileForURL (juce::URL ("https://x.invalid/a/b/Setup%20One.pkg")), folder.getChildFile ("Setup One.pkg"));
    for (const auto* address : {"https://x.invalid/a/..", "https://x.invalid/a/.", "https://x.invalid/", "https://x.invalid/a/%2E%2E"})
        EXPECT_EQ (UpdatePanel::getUpdateFileForURL (juce::URL (address)), juce::File()) << address;
}

TEST_F (UpdatePanelTest, AFailingServiceIsAskedAgainWithGrowingPauses)
{
    service->setFailure ("updates/get_all_current_versions/", StandInService::Failure::http500);
    UpdatePanel panel (installedSynth ("9.09"));
    // The second request is the first repeat, so by now the pause between attempts has come into
    // use.
    ASSERT_TRUE (service->waitForRequests ("updates/get_all_current_versions/", 2, 10000));
    EXPECT_GE (panel.getRetryDelayMs(), 2000);
    // At 66 ms a tick this would be dozens of requests; with the pause it is a handful at most.
    runMessageLoopUntil ([] { return false; }, 1500);
    // Two requests were already seen, which leaves room for two more at most during the 1.5
    // seconds.
    EXPECT_LE (service->requestsTo ("updates/get_all_current_versions/").size(), 4u);
    EXPECT_TRUE (panel.actionButtons.isEmpty());
}
} // namespace quintara::test
