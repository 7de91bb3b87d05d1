/*
 * Shows the picture and profile texts of a user or producer and lets the logged-in user change
 * their own. Requests go out through webClient, and the answers are picked up in
 * changeListenerCallback, which tells them apart by comparing the reply's address with the
 * endpoint addresses. UserInfoBox turns a reply into editor texts and hands the id to its picture,
 * which then requests its own data. Edits travel the other way: a chosen picture or an edited text
 * is stored locally first and then sent by a background job using an API_Adaptor of its own.
 */
#include "content/UserBox.h"

#include "shared/SafeFiles.h"
#include "shared/globals.h"
#include "ui/Style.h"
#include "shared/SafeMedia.h"

namespace
{
// Null when the default look-and-feel is not a StyleSheet, so callers have to check.
StyleSheet* defaultSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

// The fallback stands in only for an absent property; one that is present but empty comes back as
// empty text. refreshUI relies on that difference to hide empty fields.
juce::String textOr (const juce::ValueTree& tree, const char* key, const juce::String& fallback)
{
    return tree.hasProperty (key) ? tree[key].toString() : fallback;
}
/** The browser's frame: a 2-pixel vertical gradient that brightens under the mouse and with focus. */
void paintFrame (juce::Graphics& g, juce::Component& c, juce::Colour control, juce::Colour surface)
{
    const int w = c.getWidth(), h = c.getHeight();
    if (w < 8 || h < 8)
        return;
    // Scales brightness and clamps it to 0..1, so the factors for mouse and focus can be applied
    // one after the other. With both active the top colour ends at about 0.5 * 1.2 * 1.4 = 0.84 of
    // the control colour's brightness.
    auto times = [] (juce::Colour colour, float f) {
        return colour.withBrightness (juce::jlimit (0.0f, 1.0f, colour.getBrightness() * f));
    };
    auto top = times (control, 0.5f);
    // The hue shifts slightly with the width: a component 300 pixels wide turns it by 300 / 15000
    // = 0.02 of the colour circle.
    auto bottom = surface.withRotatedHue ((float) w / 15000.0f);
    if (c.isMouseOverOrDragging())
    {
        top = times (top, 1.2f);
        bottom = times (bottom, 1.25f);
    }
    if (c.hasKeyboardFocus (true))
    {
        bottom = times (bottom, 1.5f);
        top = times (top, 1.4f);
    }
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) h, false));
    g.drawRect (0, 0, w, h, 2);
}
} // namespace

//==================================================================================================
UserImageBox::UserImageBox (int)
{
    profileImageFile = userSettingsFolder.get().getChildFile ("Profile Image.jpeg");
    webClient.addChangeListener (this);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setUserToDisplay (sharedData->getUserId());
    userData = sharedData->getUserData();
    // JUCE attaches listeners to this ValueTree object rather than to the data it shares, so the
    // tree is kept as a member and the destructor removes the listener from the same object.
    userData.addListener (this);
}

UserImageBox::~UserImageBox()
{
    userData.removeListener (this);
    webClient.removeChangeListener (this);
    fileChooser.reset();
}

void UserImageBox::setUserToDisplay (int userId)
{
    // The same number counts as new after a producer was shown, because shownId holds user and
    // producer ids alike and only showingProducer tells them apart.
    if (! showingProducer && userId == shownId)
        return;
    shownId = userId;
    // Blanks the previous picture to the background grey of paint(), so that it is not shown under
    // the new id while the reply is pending.
    image.clear (image.getBounds(), juce::Colour (85, 85, 85));
    showingProducer = false;
    webClient.getUserInfo (userId, false);
    repaint();
}

void UserImageBox::set_OV_ProducerToDisplay (int producerId)
{
    if (showingProducer && producerId == shownId)
        return;
    showingProducer = true;
    shownId = producerId;
    image.clear (image.getBounds(), juce::Colours::transparentBlack);
    webClient.getProducerImage (producerId);
    repaint();
}

void UserImageBox::readProfileImage()
{
    if (! profileImageFile.existsAsFile())
        return;
    // The picture is replaced only by one that decoded; a missing or unreadable file leaves the
    // current one in place.
    const auto loaded = SafeMedia::loadFrom (profileImageFile);
    if (loaded.isValid())
        image = loaded;
}

bool UserImageBox::writeProfileImage()
{
    // Encoded in memory and put in place whole: a crash or a full disk keeps the previous picture.
    auto* format = juce::ImageFileFormat::findImageFormatForFileExtension (profileImageFile);
    juce::MemoryOutputStream encoded;
    if (format == nullptr || ! image.isValid() || ! format->writeImageToStream (image, encoded))
        return false;
    return SafeFiles::replaceFileAtomically (profileImageFile, encoded.getData(), encoded.getDataSize());
}

bool UserImageBox::setImage (juce::File file)
{
    // This also covers a cancelled chooser, which gives an empty File, and a chosen folder, which
    // does not exist as a file.
    if (file == juce::File() || ! file.existsAsFile())
        return false;
    if (juce::ImageFileFormat::findImageFormatForFileExtension (file) == nullptr)
        return false;

    // A file that does not decode is refused: nothing is written or uploaded.
    const auto chosen = SafeMedia::loadFrom (file);
    if (! chosen.isValid())
        return false;

    // Cuts the largest centred square before scaling, so the picture is not distorted: 300 x 200
    // gives side 200, taken from x 50, y 0, and then shrunk to 80 x 80. The result becomes RGB
    // because the stored JPEG has no alpha channel.
    const int side = juce::jmin (chosen.getWidth(), chosen.getHeight());
    const auto square = chosen.getClippedImage ({(chosen.getWidth() - side) / 2, (chosen.getHeight() - side) / 2, side, side});
    image = square.rescaled (80, 80, juce::Graphics::mediumResamplingQuality).convertedToFormat (juce::Image::RGB);
    if (! writeProfileImage())
        return false; // the service gets the picture only once it is stored here

    // The upload waits for the service: it runs off the message thread, one at a time.
    const auto stored = profileImageFile;
    // The job captures only a copy of the file and creates its own client, so it does not depend
    // on this component. The return value below reports the local store, not the outcome of the
    // upload.
    upload.start ([stored] {
        API_Adaptor client;
        client.uploadProfileImage (stored);
        return juce::var();
    }, {});
    return true;
}

void UserImageBox::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (85, 85, 85));
    if (shownId == -1)
    {
        if (auto* sheet = defaultSheet())
        {
            auto icon = sheet->userIcon.getPath();
            g.setColour (juce::Colours::lightgrey);
            // The icon fills a centred square half the width wide: at 80 x 80 it is 40 pixels a
            // side, starting at 20, 20.
            const auto side = (float) w / 2.0f;
            g.fillPath (icon, icon.getTransformToScaleToFit ({(float) w / 4.0f, (float) h / 2.0f - (float) w / 4.0f, side, side}, true));
        }
    }
    else
        g.drawImageWithin (image, 0, 0, w, h, juce::RectanglePlacement::centred);

    paintFrame (g, *this, findColour (StyleSheet::controlColourId), findColour (StyleSheet::surfaceColourId));
}

void UserImageBox::mouseDown (const juce::MouseEvent&)
{
    // Read at the time of the click, so the current user data decides. Without a "userId" the
    // value is 0, which does not match the -1 of an empty box.
    const int own = userData.getProperty ("userId", 0);
    if (own != shownId)
        return;

    // The chooser is a member because the dialog runs asynchronously and must outlive this call.
    // The SafePointer in the callback turns null if the box is deleted in the meantime.
    fileChooser = std::make_unique<juce::FileChooser> ("Set Profile Image", juce::File(), "*.jpg, *.jpeg, *.png", true, false, nullptr);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::canSelectDirectories,
                              [box = juce::Component::SafePointer<UserImageBox> (this)] (const juce::FileChooser& chooser) {
                                  if (box != nullptr)
                                      box->setImage (chooser.getResult());
                              });
}

void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (webClient.responses.size() >= 10)
        webClient.removeOldResponses();

    const auto userInfo = API_Adaptor::endpointAddress ("registration/get_user_info/").toString (false);
    const auto profileImage = API_Adaptor::endpointAddress ("registration/get_profile_image/").toString (false);
    const auto producerImage = API_Adaptor::endpointAddress ("producer/get_producer_image/").toString (false);

    // Works on a copy, so removeResponse in the loop cannot shift the entries being walked. The
    // walk goes from the last entry to the first.
    const auto replies = webClient.copyOfResponses();
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        const auto address = reply.url.toString (false);
        if (address == userInfo)
        {
            const auto link = reply.tree["profile_image"].toString();
            if (juce::URL::isProbablyAWebsiteURL (link))
            {
                // A copy already on disk is shown at once; the download is requested either way.
                const auto local = getLocalFileForDownload (juce::URL (link));
                if (local.existsAsFile())
                {
                    const auto loaded = SafeMedia::loadFrom (local);
                    if (loaded.isValid())
                        image = loaded;
                }
                webClient.download (juce::URL (link));
            }
        }
        else if (address == profileImage || address == producerImage)
        {
            // An image reply ends the walk even when its image is invalid, so entries earlier in
            // the list cannot replace the picture in this call.
            if (reply.image.isValid())
                image = reply.image;
            repaint();
            return;
        }
        else if (address.startsWith ("file"))
        {
            const juce::File file (reply.text);
            if (file.hasFileExtension (".jpg;.jpeg;.png"))
            {
                const auto loaded = SafeMedia::loadFrom (file);
                if (loaded.isValid())
                    image = loaded;
                // Removed once read, so the next change message does not decode the same file
                // again.
                webClient.removeResponse (reply);
            }
        }
    }
    repaint();
}

//==================================================================================================
UserInfoBox::UserInfoBox (int userId)
{
    for (auto* editor : {&nameEditor, &headlineEditor, &urlEditor})
    {
        addAndMakeVisible (editor);
        editor->setTextToShowWhenEmpty ({}, findColour (StyleSheet::textColourId).withAlpha (0.5f));
        editor->setText ({}, false);
        editor->addListener (this);
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    }
    nameEditor.setFont (juce::Font (17.0f, juce::Font::bold));
    picture.setUserToDisplay (userId);
    addAndMakeVisible (picture);

    setRepaintsOnMouseActivity (true);
    webClient.addChangeListener (this);
    if (userId >= 1)
        webClient.getUserInfo (userId, false);
    setVisible (true);
    refreshUI();
}

UserInfoBox::~UserInfoBox()
{
    webClient.removeChangeListener (this);
}

void UserInfoBox::setUser (int userId)
{
    if (userId < 0)
        return;
    webClient.getUserInfo (userId, false);
}

void UserInfoBox::set_OV_Producer (int producerId)
{
    webClient.getProducerInfo (producerId, false);
    picture.set_OV_ProducerToDisplay (producerId);
}

// Fills the box from a reply. "label_name" wins over "name", and absent texts show as "-". A reply
// without "id" passes -1 to the picture, which then paints the generic icon.
void UserInfoBox::setUser (juce::ValueTree reply)
{
    userTree = reply;
    nameEditor.setText (reply.hasProperty ("label_name") ? reply["label_name"].toString() : textOr (reply, "name", "-"), true);
    headlineEditor.setText (textOr (reply, "headline", "-"), true);
    urlEditor.setText (textOr (reply, "url", "-"), true);
    picture.setUserToDisplay (userTree.getProperty ("id", -1));
    refreshUI();
}

bool UserInfoBox::showsLoggedInUser()
{
    const int loggedIn = sharedData->getUserId();
    // The test against -1 comes first because a tree without "userId" also yields -1; otherwise a
    // logged-out session would count as the owner of an empty box.
    return loggedIn != -1 && loggedIn == (int) userTree.getProperty ("userId", -1);
}

void UserInfoBox::refreshUI()
{
    const bool own = showsLoggedInUser();
    for (auto* editor : {&nameEditor, &headlineEditor, &urlEditor})
        editor->setEnabled (own);
    // The owner sees empty fields too, to be able to fill them in; for anyone else an empty field
    // is hidden.
    headlineEditor.setVisible (own || headlineEditor.getText().isNotEmpty());
    urlEditor.setVisible (own || urlEditor.getText().isNotEmpty());
    repaint();
}

void UserInfoBox::resized()
{
    const int w = getWidth(), h = getHeight();
    // Low boxes have room for the name only. At 300 x 40 the picture takes 40 x 40 and the name
    // runs from x 44 to 296.
    if (h < 90)
    {
        picture.setBounds (0, 0, h, h);
        const int r = picture.getRight();
        nameEditor.setBounds (r + 4, 4, w - (r + 4) - 4, h - 8);
        return;
    }
    // At 300 x 100 the picture is 92 pixels square and ends at x 96; the rows start at x 100, at y
    // 4, 29 and 54, and end at x 295.
    picture.setBounds (4, 4, h - 8, h - 8);
    const int r = picture.getRight(), top = picture.getY();
    nameEditor.setBounds (r + 4, top, w - r - 9, 20);
    headlineEditor.setBounds (r + 4, top + 25, w - r - 9, 20);
    urlEditor.setBounds (r + 4, top + 50, w - r - 9, 20);
    urlEditor.setVisible (false);
}

void UserInfoBox::paint (juce::Graphics& g)
{
    refreshColors();
    // Text already in a TextEditor keeps the colour it was inserted with, so the current text
    // colour is applied again on each paint.
    for (auto* editor : {&nameEditor, &headlineEditor, &urlEditor})
        editor->applyColourToAllText (findColour (StyleSheet::textColourId));
    juce::ignoreUnused (g);
}

void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (webClient.responses.size() >= 10)
        webClient.removeOldResponses();

    const auto userInfo = API_Adaptor::endpointAddress ("registration/get_user_info/").toString (false);
    const auto producerInfo = API_Adaptor::endpointAddress ("producer/get_producer_info/").toString (false);
    const auto replies = webClient.copyOfResponses();
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        // Failed or empty replies are skipped, which leaves the texts on show untouched.
        if (reply.failed() || reply.tree.getNumProperties() == 0)
            continue;
        const auto address = reply.url.toString (false);
        if (address == userInfo)
        {
            // The copy gives userTree data of its own, independent of the stored reply.
            setUser (reply.tree.createCopy());
            return;
        }
        if (address == producerInfo)
            setUser (reply.tree.createCopy());
    }
    repaint();
}

void UserInfoBox::textEditorFocusLost (juce::TextEditor& editor)
{
    // Only the logged-in user's own profile is written. There is no comparison with the old text,
    // so leaving a field unchanged saves and sends it as well.
    if (! showsLoggedInUser())
        return;

    // Each field has two keys, one for the service and one for the local user data: the headline
    // is "headline" there and "userHeadline" here.
    const char* field = &editor == &nameEditor ? "name" : &editor == &headlineEditor ? "headline" : "url";
    const char* userKey = &editor == &nameEditor ? "user_name" : &editor == &headlineEditor ? "userHeadline" : "userURL";
    auto user = sharedData->getUserData();
    user.setProperty (userKey, editor.getText(), nullptr);
    sharedData->saveUserData();

    // Carries just the field that lost focus, not the whole profile.
    juce::ValueTree info ("userInfo");
    info.setProperty (field, editor.getText(), nullptr);
    // The service may take seconds to answer: the edit is sent off the message thread.
    profileCall.start ([info] {
        API_Adaptor client;
        client.setUserInfo (info);
        return juce::var();
    }, {});
}
