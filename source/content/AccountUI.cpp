// The account window: the login and sign-up form, the news list, the profile page, the window
// itself with its section selector, and the user strip.

#include "content/AccountUI.h"
#include "editor/AP_Editor.h"

#include "content/WebPages.h"
#include "content/libraryManager.h"
#include "shared/ScreenAccess.h"
#include "ui/DisplayWindow.h"
#include "ui/Style.h"

#include <memory>

namespace
{
// Gives null when the application's default look-and-feel is not a StyleSheet. The user strip
// tests for that and then leaves its add button without an icon.
StyleSheet* defaultSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

// Drops every character other than ASCII letters, digits and the underscore. The sign-up check
// uses it as a test, not as a repair: "jo.smith" comes back as "josmith", differs from what was
// typed and is refused.
juce::String asIdentifier (juce::String text)
{
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

/** A validation message that shrinks and fades inside component. */
void displayMessageBox (juce::Component* component, juce::String text)
{
    // When the message may not be shown, nothing is created. The form sets lastMessage before it
    // calls this, so the text is still recorded there.
    if (! ScreenAccess::canShow ("Message", text))
        return;
    auto* window = new DisplayWindow (text);
    component->addAndMakeVisible (window);
    window->setCentrePosition (component->getLocalBounds().getCentre());
    const auto b = window->getBounds();
    window->getAnimator().animateComponent (window, {b.getX() + b.getWidth() / 4, b.getY() + b.getHeight() / 4, b.getWidth() / 2,
                                                     b.getHeight() / 2},
                                            0.0f, 2500, true, 0.0, 1.0);
}

// Scales only the brightness; hue, saturation and alpha stay. The clamp matters for factors above
// 1: 0.8 times 1.35 would be 1.08 and becomes 1.0.
juce::Colour timesBrightness (juce::Colour c, float factor)
{
    return c.withBrightness (juce::jlimit (0.0f, 1.0f, c.getBrightness() * factor));
}

/** The two account replies of one click, handed from the request thread to the message thread. */
struct AccountOutcome
{
    // "info" stays an invalid tree when the account request fails. The completion does not read it
    // then, because takeAccountReply returns false for the same replies that make the worker skip
    // the second request.
    juce::ValueTree account, info;
};
} // namespace

//==================================================================================================
// Login and sign-up form

LoginLayout::LoginLayout()
{
    // From here on the word "email" is both the field's placeholder and the mark for "no address
    // stored", which the choice of the starting tab below tests.
    auto email = storedEmail();
    if (email.isEmpty())
        email = "email";

    const auto text = findColour (StyleSheet::textColourId);
    for (auto* field : {&emailField, &userNameField, &passwordField, &confirmField})
    {
        field->setColour (juce::Label::textWhenEditingColourId, text);
        field->setColour (juce::Label::outlineColourId, text);
        // A single click starts editing, a double click adds nothing, and losing the focus keeps
        // the typed text instead of discarding it.
        field->setEditable (true, false, false);
        field->addListener (this);
        addAndMakeVisible (field);
    }
    emailField.setText (email, juce::dontSendNotification);
    userNameField.setText ("username or email", juce::dontSendNotification);
    passwordField.setText ("password", juce::dontSendNotification);
    confirmField.setText ("password (confirm)", juce::dontSendNotification);

    for (auto* button : {&signUpTab, &loginTab, &actionButton})
    {
        button->setConnectedEdges (3);
        button->addListener (this);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (128, 0, 128));
        addAndMakeVisible (button);
    }
    signUpTab.setButtonText ("Sign Up");
    signUpTab.setToggleState (true, juce::dontSendNotification);
    loginTab.setButtonText ("Login");
    loginTab.setToggleState (false, juce::dontSendNotification);
    actionButton.setButtonText ("Login");
    actionButton.setToggleState (false, juce::dontSendNotification);

    // With a stored address the form starts on the Login tab, otherwise on Sign Up.
    if (email != "email")
    {
        loginTab.setToggleState (true, juce::dontSendNotification);
        signUpTab.setToggleState (false, juce::dontSendNotification);
    }

    // These two come last and in this order: checkLayout reads the tab's toggle state and rewrites
    // the user name field, and refreshUI then picks each field's font and colour from the text it
    // finds.
    checkLayout();
    refreshUI();
}

LoginLayout::~LoginLayout() = default;

// Turns the default address into an empty string, so that callers need only one test for "no
// stored e-mail".
juce::String LoginLayout::storedEmail()
{
    const auto email = sharedData->getEmail();
    return email == MySharedData::unregisteredEmail ? juce::String() : email;
}

// Fits the fields and the button's text to the mode; the e-mail and confirmation fields belong to
// sign-up alone. Each call also resets the user name field, so a name typed there does not outlast
// a change of tab. Callers run refreshUI afterwards where the placeholder style has to follow the
// new text.
void LoginLayout::checkLayout()
{
    const bool signUp = sharedData->is_Logged_In() || isSignUpMode();
    emailField.setVisible (signUp);
    confirmField.setVisible (signUp);
    if (signUp)
    {
        userNameField.setText ("username", juce::dontSendNotification);
        actionButton.setButtonText ("Register");
    }
    else
    {
        const auto email = storedEmail();
        userNameField.setText (email.isEmpty() ? juce::String ("username or email") : email, juce::dontSendNotification);
        actionButton.setButtonText ("Login");
    }
    resized();
}

void LoginLayout::refreshUI()
{
    const auto text = findColour (StyleSheet::textColourId);
    const std::pair<juce::Label*, const char*> fields[] = {
        {&userNameField, "username"}, {&passwordField, "password"}, {&confirmField, "password"}, {&emailField, "email"}};
    for (const auto& [field, word] : fields)
    {
        // A placeholder is recognised by a word it contains, ignoring case, not by a separate
        // flag. "username or email" contains "username" and is drawn italic at half alpha, while
        // "joe" is drawn plain. "password (confirm)" is caught by "password". A new placeholder
        // text must keep its field's word.
        const bool placeholder = field->getText().containsIgnoreCase (word);
        field->setFont (juce::Font (12.0f, placeholder ? juce::Font::italic : juce::Font::plain));
        field->setColour (juce::Label::textColourId, placeholder ? text.withAlpha (0.5f) : text);
    }
    repaint();
}

void LoginLayout::labelTextChanged (juce::Label* field)
{
    // A field left empty gets its placeholder back. It is set without notification, so this
    // callback is not entered a second time.
    if (field->getText().isEmpty())
    {
        if (field == &emailField)
            field->setText ("email", juce::dontSendNotification);
        else if (field == &userNameField)
            field->setText ("username or email", juce::dontSendNotification);
        else if (field == &passwordField)
            field->setText ("password", juce::dontSendNotification);
        else if (field == &confirmField)
            field->setText ("password (confirm)", juce::dontSendNotification);
    }
    refreshUI();
}

void LoginLayout::editorShown (juce::Label* field, juce::TextEditor& editor)
{
    // A label makes a new editor each time editing begins, so the mask character has to be set on
    // every one of them.
    if (field == &passwordField || field == &confirmField)
        editor.setPasswordCharacter ('*');
}

// AccountUI::resized shows and hides the form as the login state changes, so the mode and the
// texts are worked out again whenever that happens.
void LoginLayout::visibilityChanged()
{
    checkLayout();
    refreshUI();
    resized();
}

void LoginLayout::resized()
{
    // A logged-in user does not see the form, so its old layout is left alone.
    if (sharedData->is_Logged_In())
        return;
    const int w = getWidth();
    const int half = (int) (w * 0.5);
    signUpTab.setBounds (0, 0, half, 20);
    loginTab.setBounds (half, 0, half, 20);
    // Each row has a fixed place, 30 pixels apart, whether or not its field is visible. The user
    // name and password fields therefore stay where they are when the tab changes.
    emailField.setBounds (0, 30, w, 20);
    userNameField.setBounds (0, 60, w, 20);
    passwordField.setBounds (0, 90, w, 20);
    confirmField.setBounds (0, 120, w, 20);
    actionButton.setBounds (0, 150, w, 20);
    actionButton.setVisible (true);
}

void LoginLayout::paint (juce::Graphics& g)
{
    const auto fill = findColour (juce::TextEditor::backgroundColourId);
    const auto edge = findColour (juce::TextEditor::outlineColourId);
    for (auto* field : {&emailField, &userNameField, &passwordField, &confirmField})
    {
        // In login mode the hidden e-mail and confirmation fields get no box, so two boxes are
        // drawn instead of four.
        if (! field->isVisible())
            continue;
        // Half a pixel inwards puts the one-pixel outline on whole pixels and keeps it inside the
        // field's bounds.
        const auto box = field->getBounds().toFloat().reduced (0.5f);
        g.setColour (fill);
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (edge);
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
    }
}

void LoginLayout::showMessage (const juce::String& text)
{
    lastMessage = text;
    displayMessageWindow (text);
}

bool LoginLayout::takeAccountReply (juce::ValueTree reply)
{
    // Tested before the account id, so that the service's own explanation is shown rather than the
    // general network message.
    if (reply.hasProperty ("error_message"))
    {
        showMessage (reply["error_message"].toString());
        return false;
    }
    // A failed request or a reply that is not JSON names no account: nothing is stored.
    if ((int) reply.getProperty ("userId", -1) < 1)
    {
        showMessage ("Network Error");
        return false;
    }

    showMessage ("Success!!");
    // The password is never kept: the account's id and profile are all the user data needs.
    reply.removeProperty ("password", nullptr);
    // The id is copied from "userId" only when the reply brings none: a reply with userId 42 and
    // no id is stored with id 42.
    if (! reply.hasProperty ("id"))
        reply.setProperty ("id", reply["userId"], nullptr);
    sharedData->update_VM_UserData (reply);
    // The change message is delivered later on the message thread, not inside this call. The user
    // data is already merged when AccountUI hears it and lays itself out for the logged-in state.
    sendChangeMessage();
    return true;
}

void LoginLayout::takeUserInfo (juce::ValueTree info, const juce::String& typedName)
{
    // Runs only after takeAccountReply has accepted the account. A failure here shows a message
    // but does not undo that login: the account data merged before stays.
    if (! info.hasProperty ("userId"))
    {
        showMessage ("Network Error");
        return;
    }
    info.removeProperty ("password", nullptr);
    sharedData->update_VM_UserData (info);
    // When the service holds no name for the account, the name typed into the form is sent to it.
    // After a login that text can be an e-mail address, since the field accepts either.
    if (info["name"].toString().isEmpty())
    {
        info.setProperty ("name", typedName, nullptr);
        // The job holds its own reference to the tree and does not touch the form. Its outcome is
        // not used, so the completion is empty.
        call.start ([info] {
            API_Adaptor client;
            client.setUserInfo (info);
            return juce::var();
        }, {});
    }
    checkLayout();
    refreshUI();
}

void LoginLayout::buttonClicked (juce::Button* button)
{
    // The tabs act as a pair: exactly one is on after a click. They are handled before the busy
    // test, so they still work while a request is in flight.
    if (button == &signUpTab || button == &loginTab)
    {
        signUpTab.setToggleState (button == &signUpTab, juce::dontSendNotification);
        loginTab.setToggleState (button == &loginTab, juce::dontSendNotification);
        checkLayout();
        return;
    }
    if (button != &actionButton || call.busy())
        return;

    // The texts and the mode are copied here, on the message thread, because the worker must not
    // read components. Typing or changing the tab during the request does not alter what is sent.
    const auto email = emailField.getText(), userName = userNameField.getText(), password = passwordField.getText();
    const bool signUp = isSignUpMode();
    if (signUp)
    {
        if (email.isEmpty() || ! email.contains ("@") || ! email.contains (".") || email.contains (" "))
        {
            lastMessage = "Invalid Email";
            displayMessageBox (this, lastMessage);
            return;
        }
        if (userName.isEmpty() || userName == "username or email" || userName != asIdentifier (userName))
        {
            lastMessage = "User Name Invalid";
            displayMessageBox (this, lastMessage);
            return;
        }
        // Two untouched password fields fail here as well, since "password" and "password
        // (confirm)" differ.
        if (password != confirmField.getText())
        {
            lastMessage = "Passwords Don't Match";
            displayMessageBox (this, lastMessage);
            return;
        }
    }
    else
        sharedData->logout();

    // The requests wait for the service: they run off the message thread, and their outcome comes back here.
    auto outcome = std::make_shared<AccountOutcome>();
    // Both lambdas hold the shared outcome, which keeps it alive between the threads: the worker
    // fills it, and the completion reads it afterwards. The worker captures no "this"; only the
    // completion touches the form.
    call.start ([outcome, signUp, email, userName, password] {
        API_Adaptor client;
        outcome->account = signUp ? client.customerRegistration (email, userName, password)
                                  : client.customer_Login (userName, password);
        // The same test as in takeAccountReply: without a valid account there is nobody to ask
        // about, so the second request is skipped.
        if (outcome->account.hasProperty ("error_message") || (int) outcome->account.getProperty ("userId", -1) < 1)
            return juce::var();
        auto accountEmail = outcome->account["email"].toString();
        // The second request needs an address. If the reply has none, the typed e-mail is used
        // after a registration, and the typed user name, which may be an e-mail, after a login.
        if (accountEmail.isEmpty())
            accountEmail = signUp ? email : userName;
        API_Adaptor infoClient;
        outcome->info = infoClient.get_VM_UserInfo (accountEmail, true);
        return juce::var();
    },
                [this, outcome, userName] (juce::var) {
                    if (takeAccountReply (outcome->account))
                        takeUserInfo (outcome->info, userName);
                });
}

//==================================================================================================
// News list

NewsList::NewsList()
{
    // The listener is registered before the request starts, so the reply cannot arrive unheard.
    webClient.addChangeListener (this);
    webClient.makeAPICall (API_Adaptor::endpointAddress ("marketing/get_news/").withParameter ("OS", "OSX"), false);
}

NewsList::~NewsList()
{
    webClient.removeChangeListener (this);
}

// Called for each change the client announces, picture downloads included, so it must first find
// out whether there is news to show. The list is rebuilt only for a news reply with a new time;
// the pictures are refreshed on every call.
void NewsList::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (webClient.responses.size() >= 10)
        webClient.removeOldResponses();

    // Both addresses are compared without their parameters, so the "OS" parameter added in the
    // constructor does not prevent a match.
    const auto news = API_Adaptor::endpointAddress ("marketing/get_news/").toString (false);
    const auto replies = webClient.copyOfResponses();
    for (const auto& reply : replies)
    {
        if (reply.url.toString (false) != news)
            continue;
        if (reply.time != shownReplyTime)
        {
            shownReplyTime = reply.time;
            // The items are taken out of the component first and then deleted by the array that
            // owns them.
            removeAllChildren();
            items.clear();
            for (const auto& entry : reply.tree)
                addAndMakeVisible (items.add (new NewsItem (entry)));
            resized();
        }
        // Only the first matching reply counts, whether or not it led to a rebuild.
        break;
    }

    // Pictures arrive as downloads of this client.
    for (auto* item : items)
        item->refreshPicture (webClient);
}

void NewsList::resized()
{
    if (items.isEmpty())
        return;
    const int w = getWidth();
    // The row step follows the width. At 380 wide it is 152, so three items start at 2, 154 and
    // 306 and are each 150 high.
    const auto step = (float) (w / 2.5);
    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (2, (int) ((float) i * step + 2.0f), w - 14, (int) (step - 2.0f));
    const int bottom = items.getLast()->getBottom() + 4;
    // The list grows to hold its items so that the viewport can scroll it; it does not shrink
    // here. In the example above the last item ends at 456, so a height of 382 becomes 460.
    // setSize enters this method again, but with the same width the bottom is the same and the
    // second pass stops.
    if (getHeight() < bottom)
        setSize (w, bottom);
}

void NewsList::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

NewsList::NewsItem::NewsItem (juce::ValueTree newsEntry)
    : entry (newsEntry)
{
    addAndMakeVisible (picture);
    picture.placement = ImageBox::fitted;
    actionButton.addListener (this);
    addChildComponent (actionButton);
}

NewsList::NewsItem::~NewsItem()
{
    actionButton.removeListener (this);
}

void NewsList::NewsItem::refreshPicture (API_Adaptor&)
{
    // The box fetches a picture that is not on disk once: the same address again asks for nothing.
    if (entry.hasProperty ("news_image"))
        picture.setImageURL (entry["news_image"].toString());
}

void NewsList::NewsItem::resized()
{
    const int w = getWidth(), h = getHeight();
    // The picture is a square as high as the item less 8 pixels on each side. paint relies on this
    // when it starts the text at h + 8, to the right of the picture.
    picture.setBounds (8, 8, h - 16, h - 16);
    actionButton.setBounds (w - 110, h - 30, 100, 25);
}

void NewsList::NewsItem::paint (juce::Graphics& g)
{
    refreshColors();
    const int w = getWidth(), h = getHeight();
    const auto panel = findColour (StyleSheet::surfaceColourId);
    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (panel);
    g.fillRoundedRectangle (area, 4.0f);
    const auto light = timesBrightness (panel, 1.35f);
    const auto dark = timesBrightness (panel, 0.75f).withRotatedHue ((float) w / 15000.0f);
    const auto centre = area.getCentre();
    // The two outlines use the same radial gradient with its colours swapped, the second slightly
    // further out, which gives the panel a bevelled edge.
    g.setGradientFill (juce::ColourGradient (light, centre.x, 0.0f, dark, centre.x, (float) h, true));
    g.drawRoundedRectangle (area, 4.0f, 1.5f);
    g.setGradientFill (juce::ColourGradient (dark, centre.x, 0.0f, light, centre.x, (float) h, true));
    g.drawRoundedRectangle (area.expanded (0.75f), 4.0f, 1.5f);

    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (15.0f);
    // The headline takes the top third and the body the rest. For an item 150 high the headline is
    // at y 4 and 46 high, the body at y 54 and 92 high.
    g.drawText (entry["headline"].toString(), h + 8, 4, w - h - 24, h / 3 - 4, juce::Justification::centredLeft, true);
    g.setFont (12.5f);
    g.drawFittedText (entry["body"].toString(), h + 8, h / 3 + 4, w - h - 24, 2 * h / 3 - 8, juce::Justification::topLeft, 5, 1.0f);

    // The button starts hidden and takes its text from the entry here, so it appears with the
    // first paint, and only if the entry has an action.
    const auto action = entry["action"].toString();
    actionButton.setButtonText (action);
    actionButton.setVisible (action.isNotEmpty());
}

void NewsList::NewsItem::buttonClicked (juce::Button*)
{
    const auto address = entry["action_url"].toString();
    // The test is on the very end of the address and is case-sensitive: "pack.zip" goes to the
    // library, while "pack.zip?x=1" opens as a web page.
    if (address.endsWith (".zip"))
        sharedData->getLibrary()->downloadFile (juce::URL (address));
    else
        WebPages::open (juce::URL (address));
}

//==================================================================================================
// Profile page

UserProfileLayout::UserProfileLayout()
{
    userData = sharedData->getUserData();
    // Listeners belong to this ValueTree object and not to the data behind it, so the tree is kept
    // as a member and the listener is registered on, and removed from, that member.
    userData.addListener (this);

    const auto email = sharedData->getEmail();
    addAndMakeVisible (loginButton);
    loginButton.addListener (this);
    loginButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    if (email.isNotEmpty() && email != MySharedData::unregisteredEmail)
        loginButton.setButtonText ("Logout");

    addAndMakeVisible (picture);
    picture.readProfileImage();
    picture.setUserToDisplay (sharedData->getUserId());

    const std::pair<juce::TextEditor*, std::pair<const char*, const char*>> editors[] = {
        {&nameEditor, {"Your Name", "name"}}, {&headlineEditor, {"Your headline!", "headline"}}, {&urlEditor, {"Your Website!", "url"}}};
    for (const auto& [editor, texts] : editors)
    {
        addAndMakeVisible (editor);
        editor->setTextToShowWhenEmpty (texts.first, findColour (StyleSheet::textColourId).withAlpha (0.5f));
        editor->setText (userData[texts.second].toString(), true);
        editor->addListener (this);
    }

    setRepaintsOnMouseActivity (true);
    webClient.addChangeListener (this);
    // The reply arrives in changeListenerCallback, for which the page was registered one line
    // earlier. Until then the page shows the stored values.
    webClient.getUserInfo (sharedData->getUserId(), false);
    refreshUI();
}

UserProfileLayout::~UserProfileLayout()
{
    userData.removeListener (this);
    webClient.removeChangeListener (this);
}

// Brings the name, picture and button in line with the login state. It runs on every property
// change of the user data too, so the name field is reset to the stored name each time.
void UserProfileLayout::refreshUI()
{
    if (sharedData->is_Logged_In())
    {
        nameEditor.setEnabled (true);
        nameEditor.setText (sharedData->getUserName(), false);
        picture.setUserToDisplay (sharedData->getUserId());
        loginButton.setButtonText ("Logout");
    }
    else
    {
        nameEditor.setText ({}, false);
        nameEditor.setEnabled (false);
        loginButton.setButtonText ("Login");
        picture.setUserToDisplay (-1);
    }
    resized();
    repaint();
}

void UserProfileLayout::resized()
{
    const int w = getWidth(), h = getHeight();
    // setSize calls this method again with the minimum height, and that inner call does the
    // layout; the outer one must return so as not to lay out with the old height.
    if (h < minimumHeight)
    {
        setSize (w, minimumHeight);
        return;
    }
    if (! sharedData->is_Logged_In())
        return;

    picture.setVisible (true);
    nameEditor.setVisible (true);
    // At a width of 380 the picture is 95 square at (10, 20). The right-hand column starts at 253
    // and is 116 wide, and the button's lower edge meets the picture's at 115.
    const int p = (int) (w * 0.25);
    picture.setBounds (10, 20, p, p);
    nameEditor.setBounds (2 * w / 3, picture.getY(), w / 3 - 10, 20);
    loginButton.setBounds (2 * w / 3, picture.getBottom() - 20, w / 3 - 10, 20);
}

void UserProfileLayout::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (webClient.responses.size() >= 10)
        webClient.removeOldResponses();

    const auto userInfo = API_Adaptor::endpointAddress ("registration/get_user_info/").toString (false);
    const auto replies = webClient.copyOfResponses();
    // Every successful reply from this endpoint is merged, from the last to the first. Where two
    // carry the same property, the one nearer the front is written later and wins.
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        if (reply.url.toString (false) != userInfo || reply.failed())
            continue;
        for (int k = 0; k < reply.tree.getNumProperties(); ++k)
        {
            const auto key = reply.tree.getPropertyName (k);
            // The password is left out so that it does not reach the user data. Each value that
            // really changes calls valueTreePropertyChanged at once, and with it refreshUI, so the
            // editors are filled after this loop.
            if (key != juce::Identifier ("password"))
                userData.setProperty (key, reply.tree[key], nullptr);
        }
        nameEditor.setText (userData["user_name"].toString(), false);
        headlineEditor.setText (userData["userHeadline"].toString(), false);
    }
    resized();
    repaint();
}

void UserProfileLayout::textEditorFocusLost (juce::TextEditor& editor)
{
    if (! sharedData->is_Logged_In())
        return;

    juce::ValueTree info ("userInfo");
    // The service and the local tree name the same field differently: the name editor is "name" in
    // the request but "user_name" in the user data. Any editor other than the first two counts as
    // the web address.
    const char* field = &editor == &nameEditor ? "name" : &editor == &headlineEditor ? "headline" : "url";
    const char* local = &editor == &nameEditor ? "user_name" : &editor == &headlineEditor ? "userHeadline" : "userURL";
    userData.setProperty (local, editor.getText(), nullptr);
    sharedData->saveUserData();
    info.setProperty (field, editor.getText(), nullptr);
    // The request carries only the field that was just left. The job works on its own reference to
    // that tree and needs nothing from the page.
    profileCall.start ([info] {
        API_Adaptor client;
        client.setUserInfo (info);
        return juce::var();
    }, {});
}

void UserProfileLayout::buttonClicked (juce::Button* button)
{
    if (button != &loginButton)
        return;
    // "Logout" forgets the user; either way the account window lays itself out again, showing the
    // login form once nobody is logged in.
    if (sharedData->is_Logged_In())
        sharedData->logout();
    refreshUI();
    sendChangeMessage();
}

void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    refreshUI();
}

//==================================================================================================
// Account window

AccountUI::AccountUI (InternalPlugin* p)
    : processor (p)
{
    addAndMakeVisible (sectionSelector);
    addAndMakeVisible (loginForm);

    // The order of the pages is fixed: it must match the names in SectionSelector::paint, and
    // getNewsPage and getProfilePage rely on indices 0 and 1.
    pages.add (new NewsList());
    auto* profile = new UserProfileLayout();
    pages.add (profile);
    profile->addChangeListener (this);
    pages.add (new SearchLayout (processor));

    addAndMakeVisible (viewport);
    viewport.setScrollBarsShown (true, false);

    sectionSelector.addChangeListener (this);
    loginForm.addChangeListener (this);
    setRepaintsOnMouseActivity (true);
    setSize (400, 300);
}

AccountUI::~AccountUI()
{
    sectionSelector.removeChangeListener (this);
    loginForm.removeChangeListener (this);
    if (auto* profile = getProfilePage())
        profile->removeChangeListener (this);
    // The pages belong to the "pages" array. The viewport lets go of the current one without
    // deleting it.
    viewport.setViewedComponent (nullptr, false);
}

void AccountUI::resized()
{
    // The window has one fixed size, whatever it is given. If the size differs, setSize enters
    // this method once more; that inner call finds the size already right and goes no deeper.
    setSize (640, 422);
    const int w = getWidth(), h = getHeight();
    const bool loggedIn = sharedData->is_Logged_In();
    loginForm.setVisible (! loggedIn);
    sectionSelector.setVisible (loggedIn);
    loginForm.setBounds (20, 140, 200, h - 100);
    sectionSelector.setBounds (20, 50, 200, h - 70);

    // The selected index can be one past the last page, as a click on the selector's bottom pixel
    // shows: the selector is 352 high, its rows 117, and 351 / 117 is 3. The page then stays as it
    // was.
    if (loggedIn && ! pages.isEmpty() && juce::isPositiveAndBelow (sectionSelector.selected, pages.size()))
    {
        auto* page = pages[sectionSelector.selected];
        if (viewport.getViewedComponent() != page)
            viewport.setViewedComponent (page, false);
        // Each layout sets the page back to 380 by 382; a page that needs more height enlarges
        // itself in its own resized, and the viewport scrolls it.
        page->setBounds (0, 0, w - 260, h - 40);
        page->setVisible (true);
        viewport.setBounds (250, 40, w - 260, h - 50);
    }
    viewport.setVisible (loggedIn);
}

void AccountUI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Serves the selector, the login form and the profile page alike. resized is called directly
    // because the window's size has not changed, and the layout must still follow the new section
    // or login state.
    resized();
    repaint();
    sectionSelector.repaint();
}

void AccountUI::SectionSelector::paint (juce::Graphics& g)
{
    g.setFont (17.0f);
    const int rowHeight = getHeight() / 3;
    const char* names[] = {"NEWS", "MY ACCOUNT", "LATEST PRESETS"};
    for (int i = 0; i < 3; ++i)
    {
        const int y = i * rowHeight;
        if (i == selected)
        {
            g.setColour (findColour (StyleSheet::controlColourId).withAlpha (0.5f));
            g.fillRect (4, y, getWidth(), rowHeight);
            g.setColour (findColour (StyleSheet::highlightColourId));
            g.fillRect (4, y, 10, rowHeight);
        }
        g.setColour (findColour (i == selected ? StyleSheet::highlightColourId : StyleSheet::textColourId));
        g.drawText (names[i], 24, y, getWidth() - 24, rowHeight, juce::Justification::centredLeft, true);
    }
}

void AccountUI::SectionSelector::mouseDown (const juce::MouseEvent& e)
{
    const int rowHeight = getHeight() / 3;
    // A selector less than 3 pixels high has a row height of 0; the test avoids dividing by it and
    // picks the first section.
    selected = rowHeight > 0 ? e.getMouseDownY() / rowHeight : 0;
    repaint();
    sendChangeMessage();
    repaint();
}

//==================================================================================================
// User strip


UserLayoutStrip::UserLayoutStrip()
{
    addAndMakeVisible (picture);
    userButton.setTooltip ("Log in or out");
    userButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    userButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0, 128, 128));
    userButton.addListener (this);
    addAndMakeVisible (userButton);

    if (auto* sheet = defaultSheet())
    {
        // The icon is copied before it is recoloured, so the style sheet's own icon keeps its
        // colour. setImages makes copies as well, so this one may go at the end of the block.
        auto plus = std::unique_ptr<juce::Drawable> (sheet->plusIcon.createCopy());
        if (auto* path = dynamic_cast<juce::DrawablePath*> (plus.get()))
            path->setFill (juce::Colour (173, 255, 47));
        addButton.setImages (plus.get());
    }
    addButton.setButtonText ("Add Cash");
    addButton.setToggleState (true, juce::dontSendNotification);
    addButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0, 128, 0).withAlpha (0.5f));
    addButton.setTooltip ("Add Credit\nAdd credit to your account");
    addButton.addListener (this);
    addAndMakeVisible (addButton);

    userData = sharedData->getUserData();
    userData.addListener (this);
    setSize (300, 200);
}

UserLayoutStrip::~UserLayoutStrip()
{
    userData.removeListener (this);
}

void UserLayoutStrip::resized()
{
    const int w = getWidth(), h = getHeight();
    if (sharedData->is_Logged_In())
    {
        picture.setVisible (true);
        picture.setBounds (4, 4, h - 8, h - 8);
        // The "X" is more than a label: buttonClicked compares the button's text with it to tell
        // logging out from opening the account window. Both places must change together.
        userButton.setButtonText ("X");
        // Both buttons are squares of half the inner height, one above the other at the right
        // edge. For a strip of 300 by 40 the side is 16, at x 280, with tops at 4 and 21.
        const float s = (float) (h - 8) * 0.5f;
        const int t = (int) s;
        userButton.setBounds ((int) ((float) w - 4.0f - s), 4, t, t);
        addButton.setVisible (true);
        addButton.setBounds ((int) ((float) w - 4.0f - s), h / 2 + 1, userButton.getWidth(), t);
    }
    else
    {
        userButton.setButtonText (sharedData->getEmail().isNotEmpty() ? "Login" : "Sign Up");
        userButton.setBounds (getLocalBounds().withSizeKeepingCentre (100, 20));
        picture.setVisible (false);
        addButton.setVisible (false);
    }
}

void UserLayoutStrip::paint (juce::Graphics& g)
{
    refreshColors();
    const int w = getWidth(), h = getHeight();
    if (w < 100 || h < 30 || ! sharedData->is_Logged_In())
        return;

    // The text fills the space resized left between picture and buttons. In a strip of 300 by 40
    // it runs from 40 to 276, so 236 are free: 78 for the label and 157 for the value, in two rows
    // 15 high.
    const int left = picture.getRight() + 4, right = userButton.getX() - 4;
    const int free = right - left;
    if (free < 5)
        return;
    const int rowHeight = (h - 8) / 2 - 1;
    const int rows[] = {4, (h - 8) / 2 + 5};
    const char* labels[] = {"user ", "balance"};
    const juce::String values[] = {sharedData->getUserName(), "$" + juce::String (sharedData->getUserBalance())};
    const auto text = findColour (StyleSheet::textColourId);
    for (int i = 0; i < 2; ++i)
    {
        g.setColour (findColour (StyleSheet::backgroundColourId).darker (0.3f));
        g.fillRect (left, rows[i], free / 3, rowHeight);
        g.setColour (text);
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        g.drawText (labels[i], left + 2, rows[i], free / 3 - 2, rowHeight, juce::Justification::centredLeft, true);
        // The value is left out when its two thirds are under 15 pixels: 23 free pixels give 15
        // and show it, 22 give 14 and do not.
        if (free * 2 / 3 >= 15)
        {
            g.setColour (text.interpolatedWith (juce::Colours::gold, 0.4f));
            g.setFont (14.0f);
            g.drawText (values[i], left + free / 3 + 2, rows[i], free * 2 / 3 - 2, rowHeight, juce::Justification::centredLeft, true);
        }
    }
}

void UserLayoutStrip::buttonClicked (juce::Button* button)
{
    if (button == &addButton)
    {
        WebPages::open (API_Adaptor::endpointAddress ("customer/view"));
        return;
    }
    if (userButton.getButtonText() == "X")
    {
        sharedData->logout();
        // The size is unchanged after logging out, so the layout is run by hand to hide the
        // picture and the add button and to centre the login button.
        resized();
        repaint();
        return;
    }
    // The strip has no processor of its own: the frame around it opens the account window.
    if (auto* frame = findParentComponentOfClass<AP_Layout>())
        frame->launchAccountUI();
}

// Any change to the user data may mean another user or another login state, so the picture, the
// layout and the texts are all brought up to date.
void UserLayoutStrip::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    if (sharedData->is_Logged_In())
        picture.setUserToDisplay (sharedData->getUserId());
    resized();
    repaint();
}
