// The Sablewick reverb's editor and the reverb's traffic with the service: the layout and the controls moved
// through their widgets, impulses and pictures taken from local files, the clip's picture, impulse uploads and
// the default preset's impulse downloaded.

#include "content/PresetTestFixture.h"
#include "effects/character/Sablewick.h"
#include "effects/character/SablewickUI.h"
#include "support/ImpulseFiles.h"
#include "support/UiTestHelpers.h"
#include "ui/VM_Slider.h"

#include <thread>

using namespace quintara::test;

namespace
{
class SablewickEditor : public PresetTest
{
protected:
    void SetUp() override
    {
        PresetTest::SetUp();
        MySharedData::refreshStyleSheet();
        scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("sablewick-editor", "");
        scratch.createDirectory();
        // Impulses and pictures a test before downloaded would be taken without asking.
        ConvolutionProcessor::getImpulseFolder().deleteRecursively();
        userDownloadsFolder.getChildFile ("API/Media/30").deleteRecursively();
    }

    void TearDown() override
    {
        ui.reset();
        // Replies still on their way belong to nobody: let the clients go quiet first.
        for (auto& r : reverbs)
            runMessageLoopUntil ([&] { return !r->webClient.isThreadRunning(); }, 10000);
        reverbs.clear();
        // What the reverbs downloaded or saved would be taken by the next reverb made in this process.
        ConvolutionProcessor::getImpulseFolder().deleteRecursively();
        userPresetsFolder.getChildFile ("Sablewick").deleteRecursively();
        runMessageLoopUntil ([this] { return !library()->webClient.isThreadRunning(); }, 10000);
        library()->webClient.reset();
        scratch.deleteRecursively();
        PresetTest::TearDown();
    }

    SablewickProcessor& makeReverb()
    {
        reverbs.push_back (std::make_unique<SablewickProcessor>());
        return *reverbs.back();
    }

    SablewickUI& openEditor (SablewickProcessor& p)
    {
        ui.reset (dynamic_cast<SablewickUI*> (p.createNativeUI()));
        EXPECT_NE (ui, nullptr);
        return *ui;
    }

    juce::File impulseNamed (const juce::String& fileName)
    {
        const auto file = scratch.getChildFile (fileName);
        EXPECT_TRUE (writeUnitImpulse (file));
        return file;
    }

    /** Logs a registered user of the stand-in in, in the shared user data and the web clients'. */
    void logIn (const juce::String& email)
    {
        API_Adaptor client;
        const int id = client.customerRegistration (email, "Ann", "pw")["userId"];
        ASSERT_GT (id, 0);
        for (auto tree : {data().getUserData(), userData})
            tree.setProperty ("id", id, nullptr).setProperty ("email", email, nullptr);
    }

    static void click (juce::Button& b)
    {
        const bool before = b.getToggleState();
        b.triggerClick();
        pumpUntil ([&] { return b.getToggleState() != before; }, 5000);
    }

    /** Drags a widget vertically from its centre by dy pixels. */
    static void dragVertically (juce::Component& c, float dy)
    {
        const juce::Point<float> from ((float) c.getWidth() / 2.0f, (float) c.getHeight() / 2.0f);
        const auto to = from.translated (0.0f, dy);
        c.mouseDown (mouseEventAt (c, from, from));
        c.mouseDrag (mouseEventAt (c, to, from));
        c.mouseUp (mouseEventAt (c, to, from));
    }

    juce::File scratch;
    std::vector<std::unique_ptr<SablewickProcessor>> reverbs;
    std::unique_ptr<SablewickUI> ui;
};

juce::ValueTree clipRecord (int id, const juce::String& name, const juce::String& link)
{
    return treeOf ("response", {{"id", id}, {"name", name}, {"download_link", link}});
}
} // namespace

TEST_F (SablewickEditor, TogglesLayOutThePanelsAndTheKnobsMoveTheReverb)
{
    auto& p = makeReverb();
    auto& editor = openEditor (p);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 920, 460));
    EXPECT_EQ (editor.picture.getBounds(), editor.getLocalBounds());
    EXPECT_TRUE (editor.picture.showVignette);
    for (auto* hidden : std::initializer_list<juce::Component*> {&editor.paramPanel, &editor.outputMeter, &editor.browser,
                                                                 &editor.loadButton, &editor.artButton})
        EXPECT_FALSE (hidden->isVisible()) << hidden->getName();
    EXPECT_EQ (editor.loadButton.getTooltip(), "Load IR\nLoad your own impulse responses!");
    EXPECT_EQ (editor.browserButton.getTooltip(), "Show Browser");

    click (editor.controlsButton);
    ASSERT_TRUE (editor.paramPanel.isVisible());
    EXPECT_TRUE (editor.outputMeter.isVisible());
    EXPECT_EQ (editor.paramPanel.getBounds(), juce::Rectangle<int> (4, 33, 115, 423));
    auto& knobs = editor.paramPanel.knobs;
    ASSERT_EQ (knobs.size(), 8);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (knobs[k]->getBounds(), juce::Rectangle<int> (4, 69 * k, 107, 65)) << k;
    for (int k = 3; k < 7; ++k)
        EXPECT_EQ (knobs[k]->getBounds(), juce::Rectangle<int> (31, 207 + 52 * (k - 3), 52, 52)) << k;
    EXPECT_FALSE (knobs[7]->isVisible());
    EXPECT_EQ (editor.outputMeter.getBounds(), juce::Rectangle<int> (123, 306, 25, 149));
    ASSERT_NE (editor.outputMeter.slider, nullptr);
    EXPECT_EQ (editor.outputMeter.slider->getName(), "V");

    click (editor.browserButton);
    EXPECT_TRUE (editor.browser.isVisible());
    EXPECT_TRUE (editor.loadButton.isVisible());
    EXPECT_EQ (editor.browser.getBounds(), juce::Rectangle<int> (644, 28, 276, 428));
    EXPECT_EQ (editor.loadButton.getBounds(), juce::Rectangle<int> (644, 4, 20, 20));

    // The knobs move the reverb: "PreDelay" lengthens the pre-delay, "Lo" the equaliser's low band, and the
    // meter's fader "V" the output volume.
    dragVertically (*knobs[SablewickProcessor::preDelayIndex], -80.0f);
    EXPECT_GT (p.getPreDelaySamples(), 0);
    const float lowBefore = p.bandEQ.params[MultiBandEQProcessor::lowIndex]->getParamValue();
    dragVertically (*knobs[SablewickProcessor::loIndex], 60.0f);
    EXPECT_LT (p.bandEQ.params[MultiBandEQProcessor::lowIndex]->getParamValue(), lowBefore);
    dragVertically (*editor.outputMeter.slider, 60.0f);
    EXPECT_LT (p.outNode.volume.getParamValue(), -1.0f);

    click (editor.controlsButton);
    EXPECT_FALSE (editor.paramPanel.isVisible());
    EXPECT_FALSE (editor.outputMeter.isVisible());
}

TEST_F (SablewickEditor, LocalImpulseBecomesAPresetAndItsLossShowsNotLoaded)
{
    auto& p = makeReverb();
    auto& editor = openEditor (p);

    const auto gif = scratch.getChildFile ("Cave.gif");
    ASSERT_TRUE (gif.replaceWithText ("GIF89a"));
    editor.loadImpulseFile (gif);
    editor.loadImpulseFile ({});
    EXPECT_EQ (p.convolution.getImpulseFile(), juce::File());

    const auto hall = impulseNamed ("My Hall.wav");
    editor.loadImpulseFile (hall);
    EXPECT_EQ (p.convolution.getImpulseFile(), hall);
    const auto meta = p.getCurrentMetadata();
    EXPECT_EQ (meta["name"].toString(), "My Hall");
    EXPECT_EQ (meta["preset_name"].toString(), "My Hall");
    EXPECT_EQ (meta["product_name"].toString(), "Sablewick");
    EXPECT_FALSE (meta.hasProperty ("id"));
    EXPECT_FALSE (editor.isShowingNotLoaded());

    // A picture with an upper-case ending is taken; nothing is uploaded for a clip the service does not know.
    const auto picture = scratch.getChildFile ("Hall.PNG");
    ASSERT_TRUE (writePicture (picture));
    editor.loadImage (picture);
    EXPECT_EQ (editor.picture.imageURL, picture.getFullPathName());
    EXPECT_EQ (editor.picture.sourceImage.getWidth(), 460);
    editor.loadImage (gif);
    EXPECT_EQ (editor.picture.imageURL, picture.getFullPathName());

    pump (300);
    for (const auto* path : {"presets/upload_preset/", "clip/upload_audio/", "clip/set_audio_thumbnail/"})
        EXPECT_TRUE (service->requestsTo (path).empty()) << path;

    // The impulse file deleted: the editor marks it, and the picture goes.
    ASSERT_TRUE (hall.deleteFile());
    EXPECT_TRUE (pumpUntil ([&] { return editor.isShowingNotLoaded(); }, 5000));
    EXPECT_TRUE (editor.picture.imageURL.isEmpty());
    saveSnapshot (editor, "SablewickUI-NotLoaded");
}

TEST_F (SablewickEditor, AdministratorsImpulseIsSavedAndUploadedAsAPreset)
{
    logIn ("admin@quintara.io");
    ASSERT_TRUE (data().isUserAdmin());
    auto& p = makeReverb();
    auto& editor = openEditor (p);
    EXPECT_NE (editor.compressorCurve, nullptr);
    EXPECT_NE (editor.bandEditor, nullptr);

    editor.loadImpulseFile (impulseNamed ("My Hall.wav"));
    EXPECT_TRUE (p.getPresetFile ("My Hall").existsAsFile());
    ASSERT_TRUE (service->waitForRequests ("presets/upload_preset/", 1, 10000));
    const auto upload = service->requestsTo ("presets/upload_preset/").front();
    EXPECT_EQ (upload.field ("name"), "My Hall");
    EXPECT_EQ (upload.field ("product_name"), "Sablewick");
    ASSERT_NE (upload.part ("preset_file"), nullptr);
    EXPECT_GT (upload.part ("preset_file")->data.getSize(), 0u);

    // The debug view shows the picture button and the members' editors.
    data().debugUI = true;
    editor.resized();
    EXPECT_TRUE (editor.artButton.isVisible());
    EXPECT_EQ (editor.artButton.getBounds(), juce::Rectangle<int> (320, 426, 30, 30));
    EXPECT_TRUE (editor.compressorCurve->isVisible());
    EXPECT_EQ (editor.bandEditor->getBounds(), juce::Rectangle<int> (300, 50, 300, 300));
    data().debugUI = false;
}

TEST_F (SablewickEditor, PictureIsTheClipsThumbnailElseTheLocalPictureOfThePreset)
{
    auto& p = makeReverb();
    auto& editor = openEditor (p);
    p.newProgram();
    p.getCurrentMetadata().setProperty ("preset_name", "Big Hall", nullptr).setProperty ("id", 12, nullptr);

    // The clip's record names its thumbnail: the picture is fetched from there. Its impulse, not on this machine,
    // is downloaded and taken when it lands.
    const auto plateLink = service->baseAddress() + "API/Media/1/Sablewick/Big_Plate.wav";
    p.addAssetMetaData (clipRecord (200, "Big Plate", plateLink), true);
    const auto thumbLink = service->baseAddress() + "API/Media/30/Sablewick/thumbs/200.png";
    EXPECT_TRUE (pumpUntil ([&] { return editor.picture.imageURL == thumbLink && editor.picture.sourceImage.getWidth() == 64; }, 10000))
        << editor.picture.imageURL;
    ASSERT_FALSE (service->requestsTo ("clip/get_audio_info/").empty());
    EXPECT_EQ (service->requestsTo ("clip/get_audio_info/").back().field ("id"), "200");
    const auto plate = ConvolutionProcessor::getImpulseFolder().getChildFile ("Big_Plate.wav");
    EXPECT_TRUE (pumpUntil ([&] { return p.convolution.getImpulseFile() == plate; }, 10000));

    // A picture chosen now is uploaded as the clip's thumbnail.
    const auto chosen = scratch.getChildFile ("Arches.png");
    ASSERT_TRUE (writePicture (chosen));
    editor.loadImage (chosen);
    ASSERT_TRUE (service->waitForRequests ("clip/set_audio_thumbnail/", 1, 10000));
    EXPECT_EQ (service->requestsTo ("clip/set_audio_thumbnail/").front().field ("id"), "200");

    click (editor.controlsButton);
    click (editor.browserButton);
    saveSnapshot (editor, "SablewickUI");

    // No answer about the next clip: the local picture named after the preset, in the order of its endings.
    service->setFailure ("clip/get_audio_info/", StandInService::Failure::http500);
    const auto pictures = userDownloadsFolder.getChildFile ("API/Media/30/Sablewick");
    for (const auto* ending : {".jpeg", ".JPG"})
        ASSERT_TRUE (writePicture (pictures.getChildFile (juce::String ("BigHall") + ending)));
    p.addAssetMetaData (clipRecord (201, "Hall", service->baseAddress() + "API/Media/1/Sablewick/Hall.wav"), true);
    const auto expected = pictures.getChildFile ("BigHall.jpeg").getFullPathName();
    EXPECT_TRUE (pumpUntil ([&] { return editor.picture.imageURL == expected; }, 10000)) << editor.picture.imageURL;
}

TEST_F (SablewickEditor, ImpulseUploadNamesTheClipAsThePresetsAsset)
{
    logIn ("ann@example.com");
    auto& p = makeReverb();
    p.loadImpulseFromFile (impulseNamed ("Cave.wav"));
    p.newProgram();
    p.getCurrentMetadata().setProperty ("name", "Cave", nullptr).setProperty ("preset_name", "Cave", nullptr);
    p.getCurrentMetadata().setProperty ("id", 77, nullptr);

    // On the message thread the upload is queued; a preset saved meanwhile is written again naming the clip, and
    // the service's copy of the preset is told.
    p.uploadAssets (false);
    EXPECT_EQ (p.getAssetId(), -1);
    ASSERT_TRUE (p.saveCurrentPreset());
    ASSERT_TRUE (pumpUntil ([&] { return p.getAssetId() != -1; }, 10000));
    const int clipId = p.getAssetId();
    const auto request = service->requestsTo ("clip/upload_audio/").front();
    EXPECT_EQ (request.field ("pack"), "Sablewick");
    ASSERT_NE (request.part ("audio_file"), nullptr);
    EXPECT_EQ (request.part ("audio_file")->fileName, "Cave.wav");
    EXPECT_TRUE (pumpUntil ([&] {
        const auto saved = InternalPlugin::loadPresetXml (p.getPresetFile ("Cave"));
        return (int) saved.getChildWithName ("asset").getProperty ("id", -1) == clipId;
    }, 10000));
    ASSERT_TRUE (service->waitForRequests ("presets/update/", 1, 10000));
    EXPECT_EQ (service->requestsTo ("presets/update/").front().field ("preset_id"), "77");
    EXPECT_EQ (service->requestsTo ("presets/update/").front().field ("asset_id"), juce::String (clipId));

    // Elsewhere (the maintenance thread's save) the caller waits for the record.
    p.newProgram();
    std::thread saver ([&] { p.uploadAssets (true); });
    saver.join();
    EXPECT_NE (p.getAssetId(), -1);
    EXPECT_NE (p.getAssetId(), clipId);

    // A refused or failed upload changes nothing.
    for (auto failure : {StandInService::Failure::errorMessage, StandInService::Failure::http500})
    {
        p.newProgram();
        service->setFailure ("clip/upload_audio/", failure, 1);
        const auto before = service->requestsTo ("clip/upload_audio/").size();
        p.uploadAssets (false);
        ASSERT_TRUE (service->waitForRequests ("clip/upload_audio/", before + 1, 10000));
        pumpUntil ([&] { return !p.webClient.isThreadRunning(); }, 10000);
        pump (200);
        EXPECT_EQ (p.getAssetId(), -1);
    }
}

TEST_F (SablewickEditor, DefaultPresetBringsItsImpulseFromTheService)
{
    // The state of a fresh reverb stands for the preset's settings. That reverb asks for its default
    // preset too, on its own threads: its request is over before the preset is served, so that it is
    // not the one that fetches it (two requests in a row for one preset ask only once).
    auto& first = makeReverb();
    const auto state = stateOf (first);
    pumpUntil ([&] { return !first.getLoadSaveThread()->isThreadRunning() && !first.webClient.isThreadRunning()
                            && first.webClient.getNumRunningDownloads() == 0; },
               20000);
    serveImpulsePreset (*service, "Jfk Underpass", state, 202, "Jfk_Underpass.wav");
    InternalPlugin::forgetLastDownloadRequest();
    // The first reverb's fetch of the store's copy was its run's one: the next asks as if in a new run.
    InternalPlugin::forgetOwnFetches();

    auto& p = makeReverb();
    const auto impulse = ConvolutionProcessor::getImpulseFolder().getChildFile ("Jfk_Underpass.wav");
    EXPECT_TRUE (pumpUntil ([&] { return p.convolution.getImpulseFile() == impulse; }, 60000))
        << p.convolution.getImpulseFile().getFullPathName();
    EXPECT_EQ (p.getAssetId(), 202);
    EXPECT_TRUE (impulse.existsAsFile());
    EXPECT_EQ (p.getCurrentPresetName(), "Jfk Underpass");
}

TEST_F (SablewickEditor, ImpulseThatFailsToDownloadLeavesNoImpulse)
{
    const auto state = stateOf (makeReverb());
    serveImpulsePreset (*service, "Jfk Underpass", state, 202, "Jfk_Underpass.wav");
    service->setFailure ("API/Media/1/Sablewick/Jfk_Underpass.wav", StandInService::Failure::http500);
    InternalPlugin::forgetLastDownloadRequest();

    auto& p = makeReverb();
    ASSERT_TRUE (service->waitForRequests ("API/Media/1/Sablewick/Jfk_Underpass.wav", 1, 20000));
    pumpUntil ([&] { return !p.webClient.isThreadRunning() && p.webClient.getNumRunningDownloads() == 0; }, 10000);
    pump (200);
    EXPECT_EQ (p.convolution.getImpulseFile(), juce::File());
    EXPECT_FALSE (ConvolutionProcessor::getImpulseFolder().getChildFile ("Jfk_Underpass.wav").existsAsFile());
}

TEST_F (SablewickEditor, FeedbackBannerShowsWhileTheLockHoldsAndAClickClearsIt)
{
    auto& p = makeReverb();
    auto& editor = openEditor (p);
    EXPECT_FALSE (editor.feedbackAlert.isVisible());

    p.feedbackLock.store (true);
    ASSERT_TRUE (pumpUntil ([&] { return editor.feedbackAlert.isVisible(); }, 5000));
    EXPECT_EQ (editor.feedbackAlert.getBounds(), editor.getLocalBounds());
    saveSnapshot (editor, "SablewickUI-Feedback");
    EXPECT_EQ (editor.outputMeter.getComponentEffect(), &editor.glow);
    EXPECT_TRUE (editor.outputMeter.isVisible());

    editor.feedbackAlert.mouseDown (mouseEventAt (editor.feedbackAlert, {460.0f, 230.0f}));
    EXPECT_FALSE (p.feedbackLock.load());
    EXPECT_FALSE (editor.feedbackAlert.isVisible());
}

TEST_F (SablewickEditor, EditorFrameOpensAndClosesWhileTheReverbPlays)
{
    auto& p = makeReverb();
    prepareAsMaster (p, 48000.0, 256);
    p.loadImpulseFromFile (impulseNamed ("Room.wav"));
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    for (int round = 0; round < 4; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> frame (p.createEditor());
        ASSERT_NE (frame, nullptr);
        fillSine (block, 0.1f);
        p.processBlock (block, midi);
        EXPECT_TRUE (isCleanAudio (block)) << round;
        p.sendChangeMessage();
        pump (30);
        p.editorBeingDeleted (frame.get());
        frame.reset();
        fillSine (block, 0.1f);
        p.processBlock (block, midi);
        EXPECT_TRUE (isCleanAudio (block)) << round;
    }
}

TEST_F (SablewickEditor, DoubleClickInTheBrowserTakesThatSpacesImpulseAndPicture)
{
    const auto state = stateOf (makeReverb());
    serveImpulsePreset (*service, "Big Plate", state, 200, "Big_Plate.wav");
    ASSERT_TRUE (service->addToStore ("preset", juce::JSON::parse (R"({"name": "Big Plate", "product_name": "Sablewick", "asset": 200})")));
    InternalPlugin::forgetLastDownloadRequest();

    auto& p = makeReverb();
    auto& editor = openEditor (p);
    click (editor.browserButton);
    const auto rowNamed = [&] (const juce::String& name) -> SearchCols::PresetColumn::PresetItem* {
        for (auto* row : editor.browser.searchCols.presetColumn.presetItems)
            if (row->row["name"].toString() == name)
                return row;
        return nullptr;
    };
    ASSERT_TRUE (pumpUntil ([&] { return rowNamed ("Big Plate") != nullptr; }, 15000));
    editor.browser.searchCols.mouseDoubleClick (mouseEventAt (*rowNamed ("Big Plate"), {30.0f, 10.0f}));

    const auto plate = ConvolutionProcessor::getImpulseFolder().getChildFile ("Big_Plate.wav");
    EXPECT_TRUE (pumpUntil ([&] { return p.convolution.getImpulseFile() == plate; }, 20000))
        << p.convolution.getImpulseFile().getFullPathName();
    EXPECT_EQ (p.getCurrentPresetName(), "Big Plate");
    EXPECT_TRUE (pumpUntil ([&] { return editor.picture.imageURL.endsWith ("thumbs/200.png"); }, 10000))
        << editor.picture.imageURL;
}
