#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "content/BackgroundCall.h"
#include "shared/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

#include <atomic>
#include <functional>
#include <memory>

/** The picture of one user or producer of the web service, a person icon while it shows nobody.
    The logged-in user's own picture can be replaced: a click opens "Set Profile Image", and the
    chosen picture is cut to its middle square, stored as an 80 by 80 "Profile Image.jpeg" in the
    per-user "Settings" folder and uploaded. */
class UserImageBox : public juce::Component, public juce::ChangeListener, public juce::ValueTree::Listener
{
public:
    explicit UserImageBox (int unused = 0);
    ~UserImageBox() override;

    void setUserToDisplay (int userId);
    void set_OV_ProducerToDisplay (int producerId);
    void readProfileImage();
    /** Stores the picture shown as the profile picture file, replacing the old one whole; false when it
        could not be stored (the old file then stays). */
    bool writeProfileImage();

    /** Takes a chosen picture: false (nothing written or sent) when it cannot be read as an image. */
    bool setImage (juce::File file);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::SharedResourcePointer<MySharedData> sharedData;
    API_Adaptor webClient;
    juce::Image image{juce::Image::RGB, 200, 200, true};
    juce::File profileImageFile;
    int shownId = -1;
    bool showingProducer = false;
    std::unique_ptr<juce::FileChooser> fileChooser;
    BackgroundCall upload;

private:
    juce::ValueTree userData;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserImageBox)
};

/** The compact profile of a user or producer: a picture beside the name, headline and web address.
    It shows the author of a preset in the save panel and the details box; only the logged-in
    user's own box can be edited, and an edit is sent to the web service. */
class UserInfoBox : public ColorShiftingComponent, public juce::TextEditor::Listener, public juce::ChangeListener
{
public:
    explicit UserInfoBox (int userId);
    ~UserInfoBox() override;

    /** Asks the service for a user's profile (nothing below 0); the box changes when it arrives. */
    void setUser (int userId);

    /** Asks the service for a producer's profile. */
    void set_OV_Producer (int producerId);

    /** Shows a user or producer record. */
    void setUser (juce::ValueTree reply);

    void refreshUI();

    /** Whether the box shows the logged-in user (whose editors are enabled). */
    bool showsLoggedInUser();

    void resized() override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void textEditorFocusLost (juce::TextEditor&) override;

    API_Adaptor webClient;
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::ValueTree userTree;
    BackgroundCall profileCall;
    UserImageBox picture;
    juce::TextEditor nameEditor{"userName"}, headlineEditor{"userHeadline"}, urlEditor{"userURL"};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoBox)
};
