/*
 * Fills a form from the processor's current metadata, writes the fields back into that metadata on
 * save, has the processor write the preset file, and then uploads and lists that file. The
 * constructor reads the metadata to fill the fields; save() fetches it again, because a rename
 * first swaps the processor's record. resized() places the fields and paint() draws the captions
 * from their positions. changeListenerCallback() folds upload replies held by the panel's web
 * client into the metadata.
 */
#include "content/PresetPanel.h"

#include "content/PresetFiles.h"
#include "ui/DisplayWindow.h"
#include "ui/Style.h"
#include "web/ProperName.h"

PresetSavePanel::PresetSavePanel (InternalPlugin* p)
    : processor (p)
{
    userBox = std::make_unique<UserInfoBox> (-1);

    // The preset's record is asked for without waiting: the processor merges the reply when it comes,
    // and the form opens at once with what the metadata holds now.
    metadata = processor->getCurrentMetadata();
    if (! metadata.hasProperty ("userId"))
        processor->refreshPresetMeta (false);

    // Falls back from "preset_name" to "name" and then to the literal text "name", which save()
    // takes for an untouched title and refuses.
    auto title = metadata["preset_name"].toString();
    if (title.isEmpty())
        title = metadata.getProperty ("name", "name").toString();
    addAndMakeVisible (titleEditor);
    titleEditor.setText (title, true);
    titleEditor.addListener (this);

    addAndMakeVisible (packBox);
    const auto packs = processor->getPresetPacks();
    for (int i = 0; i < packs.size(); ++i)
        if (packs[i].isNotEmpty())
            packBox.addItem (packs[i], i + 1);
    packBox.addItem ("User", packBox.getNumItems() + 1);
    if (sharedData->isUserAdmin())
    {
        packBox.setEditableText (true);
        const auto current = metadata.getProperty ("pack", "User").toString();
        // A pack that is not in the list selects nothing here; an administrator can still type
        // one, as the box is editable in this branch.
        for (int i = 0; i < packBox.getNumItems(); ++i)
            if (packBox.getItemText (i) == current)
                packBox.setSelectedItemIndex (i, juce::sendNotificationAsync);
    }
    else
    {
        packBox.setEditableText (false);
        packBox.setEnabled (false);
        // "User" was added last, so the last index finds it however many packs come before it.
        packBox.setSelectedItemIndex (packBox.getNumItems() - 1, juce::sendNotificationAsync);
    }

    addAndMakeVisible (tagsEditor);
    tagsEditor.setText (metadata.getProperty ("tags", "tags").toString());
    addAndMakeVisible (commentsEditor);
    commentsEditor.setMultiLine (true, true);
    commentsEditor.setText (metadata.getProperty ("comments", "comments").toString());

    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    addAndMakeVisible (shareToggle);
    shareToggle.setToggleState ((bool) metadata.getProperty ("shared", true), juce::dontSendNotification);

    addAndMakeVisible (*userBox);
    userBox->setUser (sharedData->getUserData());

    // Setting the size calls resized() at once, and that uses all the fields and userBox, so this
    // has to come after they are created.
    centreWithSize (300, 420);
    setVisible (true);
    setRepaintsOnMouseActivity (true);

    webClient.addChangeListener (this);
}

PresetSavePanel::~PresetSavePanel()
{
    webClient.removeChangeListener (this);
    saveButton.removeListener (this);
    titleEditor.removeListener (this);
    userBox.reset();
}

void PresetSavePanel::resized()
{
    const int w = getWidth(), h = getHeight();
    // Fields with a caption start 45 pixels apart (30, 75, 120, 165). A 20 pixel field leaves a
    // gap of 25, into which paint() draws the next 15 pixel caption: the pack field at 75 has its
    // caption at 60.
    titleEditor.setBounds (0, 30, w, 20);
    packBox.setBounds (0, 75, w, 20);
    tagsEditor.setBounds (0, 120, w, 20);
    commentsEditor.setBounds (0, 165, w, 60);
    shareToggle.setBounds (0, commentsEditor.getBottom() + 2, w, 20);
    shareToggle.setToggleState (true, juce::dontSendNotification);
    shareToggle.setVisible (false);
    // The login state is read at layout time. paint() goes by the button's enabled flag instead of
    // asking again, so the hint and the button agree.
    const bool loggedIn = sharedData->is_Logged_In();
    saveButton.setEnabled (loggedIn);
    saveButton.setTooltip (loggedIn ? juce::String() : juce::String (loginHint));
    saveButton.setBounds (0, commentsEditor.getBottom() + 4, w, 30);
    userBox->setBounds (4, h - 104, w - 8, 100);
}

void PresetSavePanel::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    g.setFont (juce::Font (15.0f, juce::Font::italic));
    g.setColour (findColour (StyleSheet::textColourId));
    // Captions are placed relative to their field, so moving a field in resized() moves its
    // caption too.
    auto label = [&g] (const char* text, const juce::Component& field, int above) {
        g.drawText (text, 0, field.getY() - above, field.getWidth(), 15, juce::Justification::centredLeft, true);
    };
    label ("Title ", titleEditor, 17);
    label ("Pack", packBox, 15);
    label ("Tags", tagsEditor, 15);
    label ("Comments ", commentsEditor, 15);
    g.drawText ("Preset by ", 4, userBox->getY() - 16, getWidth() - 8, 15, juce::Justification::centredLeft, true);
    if (! saveButton.isEnabled())
    {
        g.setFont (juce::Font (14.0f));
        g.setColour (findColour (StyleSheet::highlightColourId));
        g.drawText (loginHint, 0, saveButton.getBottom() + 4, getWidth(), 16, juce::Justification::centred, true);
    }
    g.setColour (findColour (StyleSheet::controlColourId));
    g.drawHorizontalLine (userBox->getY() - 1, 0.0f, (float) getWidth());
}

void PresetSavePanel::mouseDown (const juce::MouseEvent&)
{
    toFront (true);
}

void PresetSavePanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
        save();
}

bool PresetSavePanel::save()
{
    if (titleEditor.getText() == "name")
    {
        displayMessageWindow ("You must name the preset");
        return false;
    }
    // Refused without a message; the form stays open and the button can be pressed again once the
    // processor is idle.
    if (processor->isLoadingOrSaving())
        return false;

    // Characters that file names may not hold are dropped, so "A/B: Lead" is saved, listed and
    // uploaded as "AB Lead".
    const auto name = juce::File::createLegalFileName (titleEditor.getText());
    // Must run before the metadata is fetched: a rename replaces the processor's tree, and the
    // edits below would otherwise land in the record of the preset that was loaded.
    startNewRecordWhenRenamed (name);
    metadata = processor->getCurrentMetadata();
    metadata.setProperty ("name", name, nullptr);
    metadata.setProperty ("preset_name", name, nullptr);
    metadata.setProperty ("tags", tagsEditor.getText(), nullptr);
    metadata.setProperty ("group", juce::String(), nullptr);
    metadata.setProperty ("comments", commentsEditor.getText(), nullptr);
    metadata.setProperty ("pack", packBox.getText(), nullptr);
    metadata.setProperty ("product_name", processor->getName(), nullptr);
    // Stored as text with two decimals, so 1.5 becomes "1.50".
    metadata.setProperty ("product_version", juce::String (MySharedData::getCurrentProductVersion(), 2), nullptr);

    processor->uploadAssets (sharedData->isUserAdmin());
    processor->updateLibraryMeta (metadata);

    // The file uploaded is the one the save wrote (under the name's proper form); a save that wrote
    // nothing uploads nothing and leaves the form open for another try.
    if (! processor->saveCurrentPreset())
    {
        displayMessageWindow ("Preset could not be saved");
        return false;
    }
    // The file is looked up on disk even after a successful save, since both the upload and
    // addPreset() need a real file.
    const auto file = PresetFiles::findPresetFile (processor->getName(), toProperName (name));
    if (! file.existsAsFile())
    {
        displayMessageWindow ("Preset could not be saved");
        return false;
    }

    processor->webClient.uploadPreset (metadata, file, false);
    processor->addPreset (file);
    processor->refreshPresetsTree();
    // The form is hidden, not deleted, and only on success; the failing paths have returned before
    // this.
    setVisible (false);
    return true;
}

void PresetSavePanel::startNewRecordWhenRenamed (const juce::String& name)
{
    // After a load the current metadata is the loaded preset's own record in the list. A save under
    // another name is another preset: it starts from a copy, so the loaded preset keeps its record, and
    // the new one carries nothing that names the other (its number at the service, its file, its price
    // and ownership), which the upload would otherwise send along.
    const juce::ScopedLock pl (processor->getPresetsLock());
    auto current = processor->metaTree;
    auto previous = current["name"].toString();
    if (previous.isEmpty())
        previous = current["preset_name"].toString();
    // Both names are compared in their proper form and without regard to case, so changing only
    // the case keeps the same record. A record with no name at all is kept as well.
    if (previous.isEmpty() || toProperName (previous).equalsIgnoreCase (toProperName (name)))
        return;

    auto fresh = current.createCopy();
    // Whatever is not listed here, child trees included, carries over to the new preset; save()
    // then overwrites the fields the form shows.
    for (const auto* key : {"id", "preset_id", "path", "file", "owned", "price", "author", "download_link", "pack_id"})
        fresh.removeProperty (key, nullptr);
    processor->metaTree = fresh;
}

void PresetSavePanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &webClient)
        return;
    if (webClient.responses.size() >= 10)
        webClient.removeOldResponses();

    // Addresses are compared without their parameters, so a reply matches whatever parameters its
    // upload was sent with.
    const auto upload = API_Adaptor::endpointAddress ("presets/upload_preset/").toString (false);
    const auto replies = webClient.copyOfResponses();
    // Walks a copy of the replies from last to first. When several hold the same key, the one with
    // the lowest index is written last and wins.
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        if (reply.url.toString (false) != upload)
            continue;
        for (int k = 0; k < reply.tree.getNumProperties(); ++k)
        {
            const auto key = reply.tree.getPropertyName (k);
            metadata.setProperty (key, reply.tree[key], nullptr);
        }
    }
}
