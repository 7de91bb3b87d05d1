#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "content/PresetBrowser.h"
#include "content/UserBox.h"
#include "host/InternalPlugin.h"
#include "shared/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"
#include "web/API_Adaptor.h"

#include <functional>

/** The login and sign-up form of the account window. Requests run off the message thread; a click
    while one is in flight is ignored. A successful reply (one that names the account) is merged into
    the user data, without the typed password, and announced by a change message. */
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster,
                    public juce::Button::Listener,
                    public juce::Label::Listener
{
public:
    LoginLayout();
    ~LoginLayout() override;

    void checkLayout();
    void refreshUI();
    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void editorShown (juce::Label*, juce::TextEditor&) override;
    void editorHidden (juce::Label*, juce::TextEditor&) override {}
    void visibilityChanged() override;
    void resized() override;
    /** A box behind each field, so the user sees where to type. */
    void paint (juce::Graphics& g) override;

    bool isSignUpMode() const { return signUpTab.getToggleState(); }

    /** Waits for a request in flight (tests). */
    void waitUntilIdle (int timeoutMs) { call.waitUntilIdle (timeoutMs); }

    juce::Label emailField, userNameField, passwordField{"password"}, confirmField{"password2"};
    juce::TextButton signUpTab{"Sign Up"}, loginTab{"Login"}, actionButton{"Login"};
    juce::SharedResourcePointer<MySharedData> sharedData;

    /** The last message shown inside the form (for tests and accessibility). */
    juce::String lastMessage;

private:
    /** The stored e-mail, empty when none or the default address. */
    juce::String storedEmail();
    void showMessage (const juce::String& text);

    /** Merges an account reply; false (nothing stored, failure shown) when it names no account. */
    bool takeAccountReply (juce::ValueTree reply);
    void takeUserInfo (juce::ValueTree info, const juce::String& typedName);

    BackgroundCall call;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};

/** The "NEWS" page: the entries the web service publishes, each with picture, headline, body and an
    optional action (a web page, or a ".zip" that the content library downloads and installs). */
class NewsList : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    class NewsItem : public ColorShiftingComponent, public juce::Button::Listener
    {
    public:
        explicit NewsItem (juce::ValueTree entry);
        ~NewsItem() override;

        void resized() override;
        void paint (juce::Graphics&) override;
        void buttonClicked (juce::Button*) override;

        /** Shows the entry's picture (the picture box fetches it once when it is not on disk). */
        void refreshPicture (API_Adaptor& client);

        juce::ValueTree entry;
        ImageBox picture;
        juce::TextButton actionButton;
        juce::SharedResourcePointer<MySharedData> sharedData;

    private:
        JUCE_DECLARE_NON_COPYABLE (NewsItem)
    };

    NewsList();
    ~NewsList() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resized() override;
    void paint (juce::Graphics&) override;

    API_Adaptor webClient;
    juce::OwnedArray<NewsItem> items;

private:
    /** The news reply handled last (its time), so that a picture download does not rebuild the list. */
    juce::uint32 shownReplyTime = 0;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};

/** The "MY ACCOUNT" page: the logged-in user's picture and name, profile edits sent to the service,
    and the "Login"/"Logout" button. */
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::TextEditor::Listener,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::ValueTree::Listener,
                          public juce::ChangeBroadcaster,
                          public juce::DeletedAtShutdown
{
public:
    UserProfileLayout();
    ~UserProfileLayout() override;

    void refreshUI();
    void resized() override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void buttonClicked (juce::Button*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    API_Adaptor webClient;
    juce::SharedResourcePointer<MySharedData> sharedData;
    UserImageBox picture;
    juce::TextButton loginButton{"Login"};
    juce::ValueTree userData;
    int minimumHeight = 200;
    juce::TextEditor nameEditor{"userName"}, headlineEditor{"userHeadline"}, urlEditor{"userURL"};
    BackgroundCall profileCall;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};

/** The content of the "My Account" window: the login form while nobody is logged in, otherwise a
    section selector ("NEWS", "MY ACCOUNT", "LATEST PRESETS") beside the selected page. */
class AccountUI : public ColorShiftingComponent, public juce::ChangeListener, public juce::DeletedAtShutdown
{
public:
    class SectionSelector : public juce::Component, public juce::ChangeBroadcaster
    {
    public:
        SectionSelector() = default;
        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;

        int selected = 0;
    };

    explicit AccountUI (InternalPlugin* processor);
    ~AccountUI() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::OwnedArray<juce::Component> pages;
    juce::Viewport viewport;
    SectionSelector sectionSelector;
    LoginLayout loginForm;
    juce::SharedResourcePointer<MySharedData> sharedData;
    InternalPlugin* processor;

    NewsList* getNewsPage() const { return dynamic_cast<NewsList*> (pages[0]); }
    UserProfileLayout* getProfilePage() const { return dynamic_cast<UserProfileLayout*> (pages[1]); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};

/** A compact strip with the logged-in user's picture, name and balance, a log-out button and a
    button that opens the store's customer page. */
class UserLayoutStrip : public ColorShiftingComponent, public juce::Button::Listener, public juce::ValueTree::Listener
{
public:
    UserLayoutStrip();
    ~UserLayoutStrip() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    UserImageBox picture;
    juce::Label emailLabel{"email", "email"};
    juce::TextButton userButton{"Register"};
    juce::DrawableButton addButton{"add", juce::DrawableButton::ImageOnButtonBackground};
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::ValueTree userData;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserLayoutStrip)
};
