/*
 * Runs the convolution reverb's editor: a picture fills the window, with a parameter panel and an
 * impulse browser over it that two toggle buttons show or hide. A change message from the
 * processor leads through refreshUI to a request for the clip's record; the web client's change
 * message then brings the reply to takeClipInfoReply, which picks the picture. shownAssetId ties
 * the two halves together, so a late reply for another clip is dropped. Two timers poll what sends
 * no message here: the feedback lock and the impulse file on disk.
 */
#include "effects/character/SablewickUI.h"

#include "effects/character/Sablewick.h"
#include "shared/globals.h"
#include "ui/VM_Slider.h"

namespace
{
// Null when the default look and feel is not a StyleSheet; setIcon then leaves the button without
// an image.
StyleSheet* defaultSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

/** The same icon as the normal and the toggled-on image. */
void setIcon (juce::DrawableButton& button, juce::DrawablePath StyleSheet::*icon)
{
    if (auto* sheet = defaultSheet())
        button.setImages (&(sheet->*icon), nullptr, nullptr, nullptr, &(sheet->*icon));
}

// Matches by substring and without regard to case, so "aif" also accepts ".AIFF". A name without
// an extension matches nothing.
bool extensionContainsAny (const juce::File& file, std::initializer_list<const char*> kinds)
{
    const auto extension = file.getFileExtension();
    for (const auto* kind : kinds)
        if (extension.containsIgnoreCase (kind))
            return true;
    return false;
}

// takeClipInfoReply finds its reply by this path, so it has to stay the one that clip info
// requests go to.
const juce::String clipInfoPath = "clip/get_audio_info/";
} // namespace

//==================================================================================================
SablewickUI::ParamPanel::ParamPanel (SablewickProcessor* p)
    : processor (p)
{
    // The knobs follow the processor's parameter order, which resized relies on: mix, push and
    // pre-delay first, then the equaliser bands, and the output volume last.
    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        auto* knob = knobs.add (new VM_Slider (processor->getControlParameter (i)));
        knob->forceRotary = true;
        addAndMakeVisible (knob);
    }
}

SablewickUI::ParamPanel::~ParamPanel() = default;

void SablewickUI::ParamPanel::resized()
{
    const int n = knobs.size();
    const int W = getWidth(), H = getHeight();
    // The layout below indexes the first three knobs and divides by n - 2, so fewer than three
    // controls cannot be placed.
    if (n < 3)
        return;

    // With eight controls and H = 308, step is 50 and row 46: the bars start at 0, 50 and 100. The
    // equaliser knobs get the space from 150 down, as four squares of 37 pixels.
    const float step = (float) (H - 8) / (float) (n - 2);
    const int row = (int) (step - 4.0f);
    for (int k = 0; k < 3; ++k)
        knobs[k]->setBounds (4, (int) ((float) k * step), W - 8, row);

    if (n > 4)
    {
        const int top = knobs[2]->getBottom() + 4;
        const float side = (float) (H - top - 8) * 0.25f;
        // Stops at n - 2 because the last knob is hidden below. The 0.25 above assumes four
        // squares, so another band would need a new share.
        for (int k = 3; k <= n - 2; ++k)
            knobs[k]->setBounds ((int) ((float) (W / 2) - side / 2.0f), (int) ((float) top + (float) (k - 3) * side),
                                 (int) side, (int) side);
    }
    // The last control has no place here: the output meter's fader carries it.
    knobs[n - 1]->setVisible (false);
}

void SablewickUI::ParamPanel::paint (juce::Graphics& g)
{
    refreshColors();
    const float W = (float) getWidth(), H = (float) getHeight();
    const auto c = findColour (StyleSheet::backgroundColourId).withAlpha (0.9f);
    g.setColour (c);
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, W - 2.0f), juce::jmax (0.0f, H - 2.0f), 4.0f);

    const float x = 0.0f;
    // A radial gradient, brighter near the top left and darker towards the bottom right. The hue
    // shift grows with the width: 150 pixels turn it by 0.01 of the colour circle.
    const juce::ColourGradient edge (c.withMultipliedBrightness (1.35f).withRotatedHue (x / 15000.0f), 0.2f * W, 0.2f * H,
                                     c.withMultipliedBrightness (0.75f).withRotatedHue ((x + W) / 15000.0f), 0.9f * W,
                                     0.9f * H, true);
    g.setGradientFill (edge);
    // The two 1.5-pixel strokes overlap: this one covers 0.75 to 2.25 pixels from the border and
    // the next 0 to 1.5, which gives one rounded edge 2.25 pixels wide.
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (0.0f, W - 3.0f), juce::jmax (0.0f, H - 3.0f), 4.0f, 1.5f);
    g.drawRoundedRectangle (0.75f, 0.75f, juce::jmax (0.0f, W - 1.5f), juce::jmax (0.0f, H - 1.5f), 4.0f, 1.5f);
}

//==================================================================================================
SablewickUI::FeedbackAlert::FeedbackAlert (SablewickProcessor* p)
    : processor (p)
{
    setVisible (false);
}

SablewickUI::FeedbackAlert::~FeedbackAlert()
{
    stopTimer();
}

// Polls the processor's atomic flag on the message thread. It can only show the alert; hiding is
// left to mouseDown. The visibility test makes onShown fire once per alert and not on every tick.
void SablewickUI::FeedbackAlert::timerCallback()
{
    if (processor->feedbackLock.load() && !isVisible())
    {
        setVisible (true);
        repaint();
        if (onShown)
            onShown (true);
    }
}

void SablewickUI::FeedbackAlert::paint (juce::Graphics& g)
{
    if (!processor->feedbackLock.load())
        return;
    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.7f));
    g.fillRect (getLocalBounds());
    g.setColour (juce::Colour (0xFFFF8C00));
    g.setFont (22.0f);
    g.drawText ("-= Feedback Detected =-", getLocalBounds(), juce::Justification::centred, false);
}

void SablewickUI::FeedbackAlert::mouseDown (const juce::MouseEvent&)
{
    // Clearing the lock lets the processor's blocks sound again. If it stayed set, the next tick
    // would bring the alert straight back.
    processor->feedbackLock.store (false);
    setVisible (false);
    // Called after the visibility has changed, because the repaint it causes reads isVisible to
    // decide on the "Volume lowered" label.
    if (onShown)
        onShown (false);
}

//==================================================================================================
void SablewickUI::Backdrop::paint (juce::Graphics& g)
{
    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.75f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
}

//==================================================================================================
SablewickUI::SablewickUI (SablewickProcessor* p)
    : outputMeter (&p->outNode, "Volume"),
      browser (p),
      feedbackAlert (p),
      paramPanel (p),
      processor (p)
{
    feedbackAlert.startTimer (333);

    if (sharedData->isUserAdmin())
    {
        // Built for admins alone; for other users both pointers stay null, which is why resized
        // checks them.
        compressorCurve.reset (processor->compressor.createGraph());
        bandEditor.reset (processor->bandEQ.createNativeUI());
        for (auto* c : {compressorCurve.get(), bandEditor.get()})
            if (c != nullptr)
                addAndMakeVisible (c);
    }

    addAndMakeVisible (outputMeter);
    outputMeter.addSliderParam (processor->getControlParameter (SablewickProcessor::outIndex), false);
    if (outputMeter.slider != nullptr && outputMeter.slider->getName() != "V")
    {
        outputMeter.slider->setName ("V");
        outputMeter.slider->refreshLabel();
    }
    outputMeter.setSliderVisible (true);

    addAndMakeVisible (paramPanel);
    paramPanel.setAlpha (0.85f);
    addAndMakeVisible (picture);
    picture.setSavedir (userDownloadsFolder.get());
    picture.showVignette = true;
    picture.placement = 0;
    // Added without being shown: resized makes it visible together with the browser. It ignores
    // clicks, being pure background.
    addChildComponent (browserBackdrop);
    browserBackdrop.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (browser);
    browser.setAlpha (0.9f);

    const auto edges = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight;
    setIcon (loadButton, &StyleSheet::folderIcon);
    loadButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF000000));
    loadButton.setTooltip ("Load IR\nLoad your own impulse responses!");
    setIcon (artButton, &StyleSheet::cameraIcon);
    artButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF008000));
    artButton.setTooltip ("Image\nAdd an image of the space");
    setIcon (controlsButton, &StyleSheet::mixerIcon);
    controlsButton.setTooltip ("Show Controls");
    setIcon (browserButton, &StyleSheet::searchIcon);
    browserButton.setTooltip ("Show Browser");
    for (auto* b : {&loadButton, &artButton, &controlsButton, &browserButton})
    {
        b->addListener (this);
        b->setConnectedEdges (edges);
        addAndMakeVisible (b);
    }
    // The toggle states are the record of what is open; resized reads them, so a click needs
    // nothing more than a new layout.
    controlsButton.setClickingTogglesState (true);
    browserButton.setClickingTogglesState (true);

    addChildComponent (feedbackAlert);
    feedbackAlert.onShown = [this] (bool shown) { showFeedback (shown); };
    refreshUI();
    // Triggers the first resized, so it follows the creation of the children that the layout
    // places.
    setSize (editorWidth, editorHeight);
    processor->addChangeListener (this);
    webClient.addChangeListener (this);
    // A file deleted or moved on disk sends no change message, so it is looked for once a second.
    impulseWatch.tick = [this] { checkImpulseFile(); };
    impulseWatch.startTimer (1000);
}

SablewickUI::~SablewickUI()
{
    // The timers and both broadcasters hold ways back into this editor, so they are cut off before
    // its members go.
    impulseWatch.stopTimer();
    webClient.removeChangeListener (this);
    processor->removeChangeListener (this);
    feedbackAlert.stopTimer();
    // The meter keeps a plain pointer to glow and does not own it, so the effect is detached
    // before glow is destroyed.
    outputMeter.setComponentEffect (nullptr);
    chooser.reset();
}

void SablewickUI::resized()
{
    const int w = getWidth(), h = getHeight();

    picture.setBounds (0, 0, w, h);
    // The picture is opaque and covers the window, so it has to lie behind all the other children.
    picture.toBack();
    picture.setOpaque (true);

    controlsButton.setBounds (4, 4, 25, 25);
    const bool controlsShown = controlsButton.getToggleState();
    const int a = controlsButton.getBottom() + 4;
    paramPanel.setBounds (4, a, w / 8, h - a - 4);
    paramPanel.setVisible (controlsShown);

    browserButton.setBounds (w - 24, 4, 20, 20);
    browserButton.setAlwaysOnTop (true);
    const int c = browserButton.getBottom() + 4;
    browser.setBounds ((int) (w * 0.7), c, (int) (w * 0.3), h - c - 4);
    // Measured from the browser, so it comes after the browser's bounds. With the browser at y 28
    // the button sits at y 4, level with the browser toggle.
    loadButton.setBounds (browser.getX(), browser.getY() - 24, 20, 20);
    loadButton.setAlwaysOnTop (true);
    const bool browserShown = browserButton.getToggleState();
    browser.setVisible (browserShown);
    loadButton.setVisible (browserShown);
    // Reaches up behind the load button and 2 pixels past the browser on the left, but stops 2
    // short of the window's edge. At w = 1000 the browser spans 700 to 1000 and the backdrop 698
    // to 998.
    browserBackdrop.setBounds (browser.getBounds().withTop (loadButton.getY() - 2).expanded (2, 0).withRight (w - 2));
    browserBackdrop.setVisible (browserShown);
    browserBackdrop.toBehind (&browser);

    // Evaluated anew at each layout, so a changed debugUI flag takes effect at the next resized.
    const bool debugView = sharedData->isUserAdmin() && sharedData->debugUI;
    artButton.setBounds (w / 2 - 140, h - 34, 30, 30);
    artButton.setVisible (debugView);
    if (debugView)
        artButton.toFront (false);
    if (compressorCurve != nullptr)
    {
        compressorCurve->setBounds (100, h - 100, 100, 100);
        compressorCurve->setVisible (debugView);
    }
    if (bandEditor != nullptr)
    {
        bandEditor->setBounds (300, 50, 300, 300);
        bandEditor->setVisible (debugView);
    }

    feedbackAlert.setBounds (getLocalBounds());

    // Fills the lower third beside the panel: at h = 600 it runs from 400 to 596. The panel's
    // bounds are set even while it is hidden, so the meter's place does not move.
    outputMeter.setBounds (paramPanel.getRight() + 4, (int) (2 * h / 3), 25, h / 3 - 4);
    outputMeter.setVisible (controlsShown || feedbackAlert.isVisible());
    // The alert covers the whole window; the meter is raised above it so that its fader stays
    // within reach.
    outputMeter.toFront (false);
}

juce::Rectangle<int> SablewickUI::getNoImpulseBox() const
{
    // The library panel, when shown, is where the user picks an impulse: the message stays clear of it.
    auto free = getLocalBounds();
    if (browserBackdrop.isVisible())
        free.setRight (browserBackdrop.getX());
    // At most 480 wide, with 4 pixels free on either side; the outer jmax below catches a window
    // too narrow for that.
    const int width = juce::jmin (480, free.getWidth() - 8);
    // Text that does not fit on one line gets 60 pixels for the two lines that drawFittedText may
    // use; otherwise 40 is enough.
    const int height = juce::Font (18.0f).getStringWidth (noImpulseText) + 8 > width ? 60 : 40;
    return free.withSizeKeepingCentre (juce::jmax (0, width), height);
}

// Drawn over the children because the opaque picture would hide anything painted by the editor
// itself. At most one of the two messages applies: a missing file has a path, an absent impulse
// has none.
void SablewickUI::paintOverChildren (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (impulseMissing)
    {
        const juce::Rectangle<int> box (w / 2 - 200, h / 2 - 20, 400, 40);
        g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.7f));
        g.fillRect (box);
        g.setColour (juce::Colour (0xFFFF8C00));
        g.setFont (22.0f);
        g.drawText ("-= Not Loaded =-", box, juce::Justification::centred, false);
    }
    else if (impulseAbsent)
    {
        // Without an impulse the reverb passes only its dry part: the window tells why it is quiet.
        const auto box = getNoImpulseBox();
        g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.7f));
        g.fillRect (box);
        g.setColour (findColour (StyleSheet::textColourId));
        g.setFont (18.0f);
        g.drawFittedText (noImpulseText, box.reduced (4, 0), juce::Justification::centred, 2, 1.0f);
    }

    if (feedbackAlert.isVisible())
    {
        g.setColour (juce::Colour (0xFFFFA500));
        g.setFont (14.0f);
        g.drawText ("Volume lowered", outputMeter.getRight() + 4, outputMeter.getY() - 20, 100, 20,
                    juce::Justification::centredLeft, false);
    }
}

// Reached through the alert's onShown. The meter is forced visible while the alert is up and then
// goes back to following the controls toggle, the same rule that resized applies.
void SablewickUI::showFeedback (bool shown)
{
    if (shown)
    {
        glow.setGlowProperties (3.0f, juce::Colour (0xFFFFA500));
        outputMeter.setComponentEffect (&glow);
        outputMeter.setVisible (true);
    }
    else
    {
        outputMeter.setComponentEffect (nullptr);
        outputMeter.setVisible (controlsButton.getToggleState());
    }
    repaint();
}

void SablewickUI::buttonClicked (juce::Button* button)
{
    // The file dialogs answer later, when the editor may already be closed; the callbacks test
    // this pointer before they touch it.
    const juce::Component::SafePointer<SablewickUI> safe (this);
    if (button == &loadButton)
    {
        // Kept as a member because a FileChooser must outlive its asynchronous dialog.
        chooser = std::make_unique<juce::FileChooser> ("Load Impulse Response", juce::File(), "*.wav;*.aif;*.aiff;*.mp3");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::canSelectDirectories,
                              [safe] (const juce::FileChooser& fc) {
                                  if (safe != nullptr)
                                      safe->loadImpulseFile (fc.getResult());
                              });
    }
    else if (button == &artButton)
    {
        chooser = std::make_unique<juce::FileChooser> ("Load Impulse Response", juce::File(), "*.png;*.jpeg;*.jpg");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe] (const juce::FileChooser& fc) {
                                  if (safe != nullptr)
                                      safe->loadImage (fc.getResult());
                              });
    }
    else if (button == &controlsButton || button == &browserButton)
        resized();
}

void SablewickUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == processor)
        refreshUI();
    else if (source == &webClient)
        takeClipInfoReply();
}

void SablewickUI::loadImpulseFile (juce::File file)
{
    // A cancelled dialog gives an empty File and ends here, as does a folder without a matching
    // extension.
    if (file == juce::File() || !extensionContainsAny (file, {"wav", "aif", "mp3", "aiff"}))
        return;

    processor->loadImpulseFromFile (file);
    picture.setImageURL ({});
    processor->newProgram();

    const auto name = file.getFileNameWithoutExtension();
    // Fetched after newProgram, so the properties land in the new preset's metadata. A file "Big
    // Hall.wav" names the preset "Big Hall".
    auto meta = processor->getCurrentMetadata();
    meta.setProperty ("product_name", processor->getName(), nullptr);
    meta.setProperty ("product_version", MySharedData::getCurrentProductVersion(), nullptr);
    meta.setProperty ("name", name, nullptr);
    meta.setProperty ("preset_name", name, nullptr);
    // Without its id the metadata no longer points to a preset the service already knows.
    meta.removeProperty ("id", nullptr);

    if (sharedData->isUserAdmin())
    {
        // Saved first, since the upload sends the preset file. It gets a copy of the metadata
        // because ValueTree handles share their data, and later edits would show through.
        processor->saveCurrentPreset();
        // Looked up by name, not with the name as a wildcard pattern (which "," and ";" would split).
        processor->webClient.uploadPreset (meta.createCopy(), processor->getPresetFile (name), false);
    }
    refreshUI();
}

void SablewickUI::loadImage (juce::File file)
{
    if (file == juce::File() || !extensionContainsAny (file, {"png", "jpg", "jpeg"}))
        return;

    picture.setImageURL (file.getFullPathName());
    const int assetId = processor->getAssetId();
    // The picture is shown in any case, but uploaded just when the preset has a service id and a
    // clip to attach it to.
    if (processor->getCurrentMetadata().hasProperty ("id") && assetId != -1)
        webClient.uploadAudioThumb (assetId, file, false);
}

// Updates both message flags and returns whether the impulse has a path but no file behind it. An
// empty path counts as absent, not as missing. It repaints on a change alone, so the one-second
// poll does not keep redrawing the window.
bool SablewickUI::checkImpulseFile()
{
    // A vanished impulse file clears the picture here, never in paint.
    const auto impulse = processor->convolution.getImpulseFile();
    const bool missing = impulse.getFullPathName().isNotEmpty() && !impulse.existsAsFile();
    const bool absent = impulse.getFullPathName().isEmpty();
    if (missing != impulseMissing || absent != impulseAbsent)
    {
        impulseMissing = missing;
        impulseAbsent = absent;
        repaint();
    }
    if (missing)
        picture.setImageURL ({});
    return missing;
}

void SablewickUI::refreshUI()
{
    if (checkImpulseFile())
        return;

    const int id = processor->getAssetId();
    // Change messages can come for other reasons than a new clip; the same id means that its
    // record was already asked for.
    if (id == shownAssetId)
        return;
    // Stored before the request, since the reply is checked against it.
    shownAssetId = id;

    if (id == -1)
    {
        picture.setImageURL ({});
        return;
    }
    // The record comes back on the client's change message (takeClipInfoReply).
    webClient.getClipInfo (id, false, false);
}

void SablewickUI::takeClipInfoReply()
{
    const auto reply = webClient.getMostRecentResponseOfType (API_Adaptor::endpointAddress (clipInfoPath));
    // Runs on any change message of the client, so there may be no clip reply waiting, or no clip
    // left to show one for.
    if (reply.url.isEmpty() || shownAssetId == -1)
        return;
    // Taken out of the client's store so that the next change message does not handle it a second
    // time.
    webClient.removeResponse (reply);

    // A failed request falls back to a local picture. A good reply counts if its id is still
    // current: after a switch from clip 12 to 15, a late record for 12 is ignored.
    if (reply.failed() || reply.tree.hasProperty ("error_message"))
        showPictureFor ({});
    else if ((int) reply.tree.getProperty ("id", -1) == shownAssetId)
        showPictureFor (reply.tree);
}

void SablewickUI::showPictureFor (const juce::ValueTree& clipRecord)
{
    // An empty record gives an empty link, which leads to the local picture below.
    const auto link = clipRecord["thumb_link"].toString();
    if (link.isNotEmpty())
    {
        // The link's path is repeated under the downloads folder: "a/b.png" is looked up there as
        // a/b.png. A copy found on disk is preferred to the link.
        const auto cached = getSafeChildFile (userDownloadsFolder.get(), juce::URL (link).getSubPath());
        if (cached.existsAsFile())
        {
            picture.setImageURL (cached.getFullPathName());
            processor->getCurrentMetadata().setProperty ("thumb_fileName", cached.getFileName(), nullptr);
        }
        else
            picture.setImageURL (link);
        return;
    }

    const auto local = localPictureFile();
    // An empty string clears the picture when there is no local file either.
    picture.setImageURL (local.existsAsFile() ? local.getFullPathName() : juce::String());
}

juce::File SablewickUI::localPictureFile() const
{
    // Spaces are dropped from the preset name, so "Big Hall" looks for BigHall.png first.
    const auto name = processor->getCurrentMetadata()["preset_name"].toString().removeCharacters (" ");
    const auto safeName = getSafeFileName (name);
    // With an empty name the search would be for files called just ".png" and the like.
    if (safeName.isEmpty())
        return {};
    const auto folder = userDownloadsFolder.getChildFile ("API/Media/30/Sablewick");
    // The first ending that exists wins. ".JPG" is listed separately for file systems that tell
    // upper from lower case.
    for (const auto* ending : {".png", ".jpeg", ".jpg", ".JPG"})
    {
        const auto candidate = folder.getChildFile (safeName + ending);
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}
