/*
 * Exercises the picture box, the filter graph and its editor, the limiter control and the spectrum
 * views against real processors, and reads back bounds, parameters, pixels and filtered audio. The
 * fixtures for the audio views set the shared sample rate and block size before a test builds its
 * view; the picture tests talk to a local service and start with an empty cache. Much of the work
 * arrives through the message loop: pumpUntil waits for something that must happen, while a fixed
 * run of the loop gives something unwanted the time to show itself. Views that draw only while
 * showing are put on the desktop first.
 */
#include "UiTestSupport.h"

#include "dsp/SignalProbes.h"
#include "shared/globals.h"
#include "support/StandInService.h"
#include "synth/AutoFilter.h"
#include "synth/FFT.h"
#include "synth/FFTHistory.h"
#include "ui/AutoFilterUI.h"
#include "ui/FFTUI.h"
#include "ui/ImageBox.h"
#include "ui/LimiterUI.h"

using namespace uitest;

namespace
{
// The millisecond checks of the limiter depend on this rate: 48 samples are 1 ms.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Reads a file from the fixtures folder of the test support directory. A file that cannot be
// opened gives an empty block, not an error at this point.
juce::MemoryBlock fixture (const char* name)
{
    juce::MemoryBlock data;
    juce::File (QUINTARA_TEST_SUPPORT_DIR).getChildFile ("fixtures").getChildFile (name).loadFileAsData (data);
    return data;
}

/** A dark panel around a transparent view, so that its snapshot shows what the user sees. */
struct Backdrop : public ColorShiftingComponent
{
    explicit Backdrop (juce::Component& child)
    {
        // The child's size is copied once, so the child must have its size before the backdrop is
        // built. The child is not owned and has to outlive it.
        setSize (child.getWidth(), child.getHeight());
        addAndMakeVisible (child);
    }
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleSheet::darkBackgroundColourId)); }
};

// Counts only fully opaque pixels: a column drawn from top to bottom gives the image's height, an
// untouched transparent one gives 0.
int opaquePixelsInColumn (const juce::Image& image, int x)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        count += image.getPixelAt (x, y).getAlpha() == 255 ? 1 : 0;
    return count;
}

/** Runs a signal through a processor in blocks, as a host does, and returns the output. */
juce::AudioBuffer<float> runThrough (InternalPlugin& p, const juce::AudioBuffer<float>& input)
{
    // Works on a copy, so the caller's input stays as it was.
    auto output = input;
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 24000 samples are 46 blocks of 512 and one of 448.
        const int n = juce::jmin (blockSize, output.getNumSamples() - start);
        // This buffer only refers to the output's samples from start on, so the processor writes
        // its result straight into the output.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        p.processBlock (block, midi);
    }
    return output;
}
} // namespace

//==================================================================================================
// Image box

class ImageBoxTest : public UiTest
{
protected:
    // One service runs for the whole suite and each test resets it in SetUp. The teardown sets the
    // pointer back to null, so that a repeated run of the suite makes a new one.
    static void SetUpTestSuite()
    {
        if (service == nullptr)
            service = new quintara::test::StandInService();
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the service.
        ASSERT_TRUE (service->isRunning());
        // The tests below count requests in absolute numbers, so those of the previous test must
        // be gone.
        service->reset();
        API_Adaptor::setServiceAddress (service->baseAddress());
        // A picture left in the cache by an earlier test would be shown without a request and
        // upset the download checks.
        userDownloadsFolder.get().deleteRecursively();
    }
    // From here on the address is one that refuses connections, so later tests do not reach this
    // service.
    void TearDown() override { API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress()); }

    // The path comes without a leading slash. An empty one gives the bare base address, which
    // serves below as an address that names no file.
    static juce::String address (const juce::String& path) { return service->baseAddress() + path; }

    static inline quintara::test::StandInService* service = nullptr;
};

TEST_F (ImageBoxTest, ACachedPictureShowsAtOnceWithoutARequest)
{
    // The place in the cache mirrors the path of the address, "art/cached.png", which is how the
    // box finds the picture.
    const auto cached = userDownloadsFolder.get().getChildFile ("art/cached.png");
    cached.getParentDirectory().createDirectory();
    ASSERT_TRUE (cached.replaceWithData (fixture ("picture.png").getData(), fixture ("picture.png").getSize()));

    ImageBox box;
    box.setSize (200, 100);
    box.setImageURL (address ("art/cached.png"));
    // No message loop has run yet, so a cached picture must be loaded within the call itself.
    ASSERT_TRUE (box.sourceImage.isValid());
    EXPECT_EQ (box.sourceImage.getWidth(), 40);
    // Gives a needless request 100 ms to reach the service before the list is found empty.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (service->requests().empty());

    // An empty address clears the picture; text that is neither an address nor an absolute path keeps it.
    box.setImageURL ("relative/path.png");
    EXPECT_TRUE (box.sourceImage.isValid());
    box.setImageURL ({});
    EXPECT_FALSE (box.sourceImage.isValid());
    EXPECT_FALSE (box.displayImage.isValid());
}

TEST_F (ImageBoxTest, DownloadsOnceIntoTheCacheAndTakesPicturesOfAnyCase)
{
    service->serveFile ("art/5462/Stripes.PNG", fixture ("picture.png"));
    ImageBox box;
    box.setSize (200, 100);
    const auto url = address ("art/5462/Stripes.PNG");

    box.setImageURL (url);
    box.setImageURL (url); // the same address again asks for nothing
    ASSERT_TRUE (pumpUntil ([&] { return box.sourceImage.isValid(); }, 10000));
    EXPECT_EQ (service->requestsTo ("art/5462/Stripes.PNG").size(), 1u);
    // The cache path is not simply the address path: the picture from folder 5462 is kept under
    // folder 1.
    EXPECT_TRUE (userDownloadsFolder.get().getChildFile ("art/1/Stripes.PNG").existsAsFile());
    // The picture's reply is taken out of the client once shown.
    for (const auto& reply : box.webClient.copyOfResponses())
        EXPECT_FALSE (reply.text.endsWithIgnoreCase ("Stripes.PNG"));
    // The shorter side of the 200 x 100 box is 100, and the picture is scaled up to that height.
    EXPECT_EQ (box.displayImage.getHeight(), 100);
}

TEST_F (ImageBoxTest, AGifReplyIsLeftForOthersAndUnsafeAddressesFetchNothing)
{
    service->serveFile ("art/anim.gif", fixture ("picture.gif"));
    ImageBox box;
    box.setSize (200, 100);
    box.setImageURL (address ("art/anim.gif"));
    // Counts the replies for the GIF that are still held by the box's client; one that the box had
    // taken would be missing.
    const auto gifReplies = [&]
    {
        int n = 0;
        for (const auto& reply : box.webClient.copyOfResponses())
            n += reply.text.endsWith ("anim.gif") ? 1 : 0;
        return n;
    };
    ASSERT_TRUE (pumpUntil ([&] { return gifReplies() == 1; }, 10000));
    // The reply is there already. This gives the box further time in which it could wrongly take
    // it, before the count is repeated.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (gifReplies(), 1);
    EXPECT_FALSE (box.sourceImage.isValid());

    // An address that names no file of its own.
    ImageBox other;
    other.setImageURL (address (""));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_FALSE (other.sourceImage.isValid());
    // Both boxes use the same service, so the single request is the GIF's and the second box sent
    // none.
    EXPECT_EQ (service->requests().size(), 1u);
}

TEST_F (ImageBoxTest, ScalesToTheShortSideAndDrawsItsFrame)
{
    ImageBox box;
    auto picture = juce::Image (juce::Image::ARGB, 400, 80, true);
    {
        // The drawing context ends with this block, so the drawing is finished before the picture
        // is written to a file.
        juce::Graphics g (picture);
        for (int x = 0; x < 400; x += 40)
        {
            g.setColour (juce::Colour::fromHSV ((float) x / 400.0f, 0.6f, 0.8f, 1.0f));
            g.fillRect (x, 0, 40, 80);
        }
    }
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("imagebox-source.png");
    {
        // A FileOutputStream continues at the end of an existing file, so one left by an earlier
        // run has to go first. The block closes the stream before the box reads the file.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }

    box.setSize (200, 100);
    box.setImageFile (file);
    // 80 pixels of height become 100, a factor of 1.25, so the width grows from 400 to 500 and is
    // wider than the box.
    EXPECT_EQ (box.displayImage.getWidth(), 500);
    EXPECT_EQ (box.displayImage.getHeight(), 100);

    EXPECT_EQ (ImageBox::loadingText (0), "..");
    EXPECT_EQ (ImageBox::loadingText (400), "...");
    EXPECT_EQ (ImageBox::loadingText (999), "....");

    box.setSize (400, 80);
    box.placement = 1;
    box.showBorder = true;
    box.showVignette = true;
    box.setImageFile (juce::File (QUINTARA_TEST_SUPPORT_DIR).getChildFile ("fixtures/picture.png"));
    const auto image = render (box);
    saveSnapshot (box, "ImageBox");
    // Tiles across the whole width: the picture is 40 wide at this height, so the far right shows it too.
    EXPECT_NE (image.getPixelAt (395, 40), image.getPixelAt (1, 40));

    box.placement = 2; // no picture at all
    const auto empty = render (box);
    EXPECT_NE (empty.getPixelAt (200, 40), image.getPixelAt (200, 40));
    file.deleteFile();
}

TEST_F (ImageBoxTest, ANewPictureFadesTheOldOneOut)
{
    // The box needs a parent here because the fading copy is added beside it, which the child
    // counts below rely on.
    juce::Component parent;
    parent.setSize (400, 200);
    ImageBox box;
    parent.addAndMakeVisible (box);
    box.setBounds (0, 0, 400, 80);
    box.setFade (true);
    // A full path on the disk is accepted as well as an address, and it loads at once, without the
    // message loop.
    box.setImageURL (juce::File (QUINTARA_TEST_SUPPORT_DIR).getChildFile ("fixtures/picture.png").getFullPathName());
    ASSERT_TRUE (box.sourceImage.isValid());

    // The old picture leaves as a growing, fading copy while the box waits hidden, then the box returns.
    box.setImageURL ({});
    EXPECT_FALSE (box.isVisible());
    EXPECT_EQ (parent.getNumChildComponents(), 2);
    ASSERT_TRUE (pumpUntil ([&] { return box.isVisible(); }, 10000));
    // The copy has removed itself, and only the box is left.
    EXPECT_EQ (parent.getNumChildComponents(), 1);
    // Only the copy grows during the fade; the box must come back with the bounds it had.
    EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (0, 0, 400, 80));

    // The same text again changes nothing and fades nothing.
    box.setImageURL ({});
    EXPECT_TRUE (box.isVisible());
}

//==================================================================================================
// Filter graph and the auto filter's editor

class FilterViews : public UiTest
{
protected:
    FilterViews()
    {
        shared->setAudioSetup (rate, blockSize);
        // The filter is prepared with the same rate and block size as the shared setup, so that
        // the views and the processor agree on frequencies.
        filter.prepareToPlay (rate, blockSize);
    }

    MidiParam& param (int i) { return *filter.getControlParameter (i); }

    /** The level of a 3 kHz tone after the filter, in dB, once the glides have settled. */
    double levelOfToneDb()
    {
        // Half a second of tone. Only the second half is measured, 12000 samples from 12000 on,
        // which leaves the first for the glides and holds 750 whole cycles. Dividing by the
        // input's 0.25 makes an unchanged tone read 0 dB.
        const auto input = quintara::test::makeSine (2, 24000, 3000.0, rate, 0.25f);
        const auto output = runThrough (filter, input);
        EXPECT_TRUE (quintara::test::allFinite (output));
        return quintara::test::toDb (quintara::test::amplitudeAt (output, 0, 12000, 12000, 3000.0, rate) / 0.25);
    }

    AutoFilterProcessor filter;
};

TEST_F (FilterViews, TheSelectorsFollowAndSetTheFilter)
{
    FilterGraph graph (&filter);
    graph.setSize (400, 300);

    // A type the selector lacks becomes low-pass on the first refresh.
    filter.setFilterType (8);
    graph.refreshUI();
    EXPECT_EQ (filter.getFilterType(), 1);
    // The filter's types count from 1 and the selector's index from 0, so low-pass is 1 in one and
    // 0 in the other.
    EXPECT_EQ (graph.typeSelector.selectedIndex, 0);

    // Choosing an icon sets the type.
    VM_IconComboBox::myMenuCallback (3, &graph.typeSelector);
    EXPECT_EQ (filter.getFilterType(), 3);

    // Notified synchronously, so the filter already has the new order on the next line.
    graph.orderSelector.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (filter.getFilterOrder(), 4);

    // An order the selector does not offer is left to the filter.
    filter.setFilterOrder (3);
    graph.refreshUI();
    // Lets a queued notification from the selector arrive, since the refresh must not write an
    // order back to the filter.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (filter.getFilterOrder(), 3);
    // A JUCE combo box reports id 0 when nothing is selected.
    EXPECT_EQ (graph.orderSelector.getSelectedId(), 0);

    // The spectrum follows the filter's switch.
    param (AutoFilterProcessor::enabledIndex).setParamValue (0.0f);
    graph.refreshUI();
    EXPECT_FALSE (graph.spectrumView.isEnabled());
    param (AutoFilterProcessor::enabledIndex).setParamValue (1.0f);
    graph.refreshUI();
    EXPECT_TRUE (graph.spectrumView.isEnabled());

    graph.resized();
    // In a graph 400 wide, a selector 50 wide and 2 from the right edge starts at 348. The second
    // one starts at 2 + 20 + 2 = 24, and the spectrum is set in by 1 on each side.
    EXPECT_EQ (graph.typeSelector.getBounds(), juce::Rectangle<int> (348, 2, 50, 20));
    EXPECT_EQ (graph.orderSelector.getBounds(), juce::Rectangle<int> (348, 24, 50, 20));
    EXPECT_EQ (graph.spectrumView.getBounds(), juce::Rectangle<int> (1, 1, 398, 298));
}

TEST_F (FilterViews, DraggingTheGraphMovesTheCutoffHeardInTheOutput)
{
    filter.setFilterType (1);
    filter.setFilterOrder (2);
    param (AutoFilterProcessor::resIndex).setParamValue (0.7f);
    FilterGraph graph (&filter);
    graph.setSize (400, 300);

    // Both presses are at the same height, so only the horizontal position, and with it the
    // cutoff, differs between the two measurements.
    graph.mouseDown (mouseEventAt (graph, {40.0f, 150.0f}));
    graph.mouseUp (mouseEventAt (graph, {40.0f, 150.0f}));
    const double low = levelOfToneDb();

    graph.mouseDown (mouseEventAt (graph, {390.0f, 150.0f}));
    graph.mouseUp (mouseEventAt (graph, {390.0f, 150.0f}));
    const double high = levelOfToneDb();

    // A cutoff well below 3 kHz must take at least 20 dB off the tone, and one near the right edge
    // must leave it nearly whole. The wide limits keep the test free of the exact cutoff.
    EXPECT_LT (low, -20.0);
    EXPECT_GT (high, -3.0);

    // The response drawn: picture on screen.
    auto noise = quintara::test::makeSine (2, 4096, 2000.0, rate, 0.3f);
    runThrough (filter, noise);
    ShownOnDesktop shown (graph);
    render (graph);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto image = render (graph);
    saveSnapshot (graph, "FilterGraph");
    EXPECT_FALSE (graph.responsePath.isEmpty());
}

TEST_F (FilterViews, TheEditorLaysOutItsColumnsAndRelinksTheDragToGain)
{
    // The caller owns the editor that createNativeUI returns; ui is only a typed view of it.
    std::unique_ptr<juce::Component> made (filter.createNativeUI());
    auto* ui = dynamic_cast<AutoFilterUI*> (made.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getName(), "filter control");
    EXPECT_TRUE ((bool) ui->getProperties()["miniview"]);
    EXPECT_EQ (ui->getBounds().getWidth(), 550);
    EXPECT_EQ (ui->getHeight(), 420);
    // There is one slider per parameter, in the same order, so the processor's index constants can
    // pick sliders below.
    ASSERT_EQ (ui->sliders.size(), filter.getNumParams());

    // Low-pass: two columns under the graph, no "Gain".
    filter.setFilterType (1);
    // Change messages are delivered by the message loop, so the new layout can be checked only
    // after it has run.
    filter.sendChangeMessage();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (ui->graph.getBounds(), juce::Rectangle<int> (0, 0, 520, 189));
    EXPECT_EQ (ui->sliders[AutoFilterProcessor::mixIndex]->getBounds(), juce::Rectangle<int> (525, 4, 20, 181));
    // Two columns share the 520 pixels under the graph, 260 each. The bar for "Mix" stands to the
    // right of the graph, from 525 to 545 of 550.
    EXPECT_EQ (ui->sliders[AutoFilterProcessor::freqIndex]->getBounds(), juce::Rectangle<int> (0, 189, 260, 17));
    EXPECT_EQ (ui->sliders[AutoFilterProcessor::resIndex]->getBounds(), juce::Rectangle<int> (260, 189, 260, 17));
    EXPECT_FALSE (ui->sliders[AutoFilterProcessor::gainIndex]->isVisible());
    EXPECT_EQ (ui->modLayout.getY(), 189 + 17 + 4);

    // Choosing a shelf in the graph shows "Gain" in a third column and the graph's vertical drag sets it.
    VM_IconComboBox::myMenuCallback (5, &ui->graph.typeSelector);
    EXPECT_EQ (filter.getFilterType(), 5);
    ASSERT_TRUE (pumpUntil ([&] { return ui->sliders[AutoFilterProcessor::gainIndex]->isVisible(); }));
    // With three columns, 520 / 3 is cut to 173, so they start at 0, 173 and 346.
    EXPECT_EQ (ui->sliders[AutoFilterProcessor::freqIndex]->getBounds(), juce::Rectangle<int> (0, 189, 173, 17));
    EXPECT_EQ (ui->sliders[AutoFilterProcessor::resIndex]->getX(), 173);
    EXPECT_EQ (ui->sliders[AutoFilterProcessor::gainIndex]->getX(), 346);
    // Kept for comparison: while the vertical drag sets "Gain", the same press must leave "Res"
    // alone.
    const float resBefore = param (AutoFilterProcessor::resIndex).getValue();
    ui->graph.mouseDown (mouseEventAt (ui->graph, {260.0f, 20.0f}));
    ui->graph.mouseUp (mouseEventAt (ui->graph, {260.0f, 20.0f}));
    // The top of the graph is 1 and the bottom is 0, so a press at y = 20 of 189 gives about 0.89.
    EXPECT_NEAR (param (AutoFilterProcessor::gainIndex).getValue(), 1.0f - 20.0f / 189.0f, 0.01f);
    EXPECT_EQ (param (AutoFilterProcessor::resIndex).getValue(), resBefore);

    // Back to low-pass: the drag sets "Res" again.
    VM_IconComboBox::myMenuCallback (1, &ui->graph.typeSelector);
    ASSERT_TRUE (pumpUntil ([&] { return !ui->sliders[AutoFilterProcessor::gainIndex]->isVisible(); }));
    ui->graph.mouseDown (mouseEventAt (ui->graph, {260.0f, 150.0f}));
    ui->graph.mouseUp (mouseEventAt (ui->graph, {260.0f, 150.0f}));
    // The same mapping on the other parameter: y = 150 of 189 gives about 0.21.
    EXPECT_NEAR (param (AutoFilterProcessor::resIndex).getValue(), 1.0f - 150.0f / 189.0f, 0.01f);

    {
        // Holds the editor on the desktop for this block only, so it is off again before the
        // resize below.
        ShownOnDesktop shown (*ui);
        auto tone = quintara::test::makeSine (2, 8192, 800.0, rate, 0.3f);
        runThrough (filter, tone);
        render (*ui);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        saveSnapshot (*ui, "AutoFilterUI");
    }

    // Smaller than its default size: the graph covers the panel, in front of everything.
    ui->setSize (400, 300);
    EXPECT_EQ (ui->graph.getBounds(), ui->getLocalBounds());
    // JUCE draws children in index order, so the last one is in front.
    EXPECT_EQ (ui->getIndexOfChildComponent (&ui->graph), ui->getNumChildComponents() - 1);
}

TEST_F (FilterViews, AKnobOfTheEditorMovesTheFilter)
{
    filter.setFilterType (1);
    filter.setFilterOrder (2);
    AutoFilterUI ui (&filter);
    auto& freq = *ui.sliders[AutoFilterProcessor::freqIndex];

    // The bar is dragged from its left end to its right end.
    freq.mouseDown (mouseEventAt (freq, {2.0f, 8.0f}));
    freq.mouseDrag (mouseEventAt (freq, {-400.0f, 8.0f}, {2.0f, 8.0f}));
    freq.mouseUp (mouseEventAt (freq, {-400.0f, 8.0f}, {2.0f, 8.0f}));
    const double closed = levelOfToneDb();
    freq.mouseDown (mouseEventAt (freq, {2.0f, 8.0f}));
    freq.mouseDrag (mouseEventAt (freq, {800.0f, 8.0f}, {2.0f, 8.0f}));
    freq.mouseUp (mouseEventAt (freq, {800.0f, 8.0f}, {2.0f, 8.0f}));
    const double open = levelOfToneDb();
    // Compares the two ends with each other, so the test does not depend on the level of either.
    EXPECT_GT (open - closed, 20.0);
}

//==================================================================================================
// Limiter control

class LimiterControlTest : public UiTest
{
protected:
    // The control shows milliseconds while the limiter keeps samples, so the rate must be set
    // before values are converted.
    LimiterControlTest() { shared->setAudioSetup (rate, blockSize); }
    SimpleLimiter limiter;
};

TEST_F (LimiterControlTest, ShowsAndSetsTheLimiterInMilliseconds)
{
    // At 48000 Hz, 48 samples are 1 ms and the release's 4800 samples are 100 ms, the values
    // expected on the knobs.
    limiter.setAttack (48.0f);
    limiter.setRelease (4800.0f);
    limiter.setThreshold (-30.0f); // outside the bar's range
    LimiterControl control (&limiter);
    control.setSize (100, 200);
    control.refreshUI();
    EXPECT_DOUBLE_EQ (control.attackKnob.getValue(), 1.0);
    EXPECT_DOUBLE_EQ (control.releaseKnob.getValue(), 100.0);
    // The bar cannot show -30, so it stops at -12 and the limiter follows it. That happens through
    // the message loop, hence the wait.
    ASSERT_TRUE (pumpUntil ([&] { return limiter.threshold.load() == -12.0f; }));

    // The other direction: 10 ms are written back as 480 samples, and 250 ms below as 12000. The
    // synchronous notification has set the limiter before the next line.
    control.attackKnob.setValue (10.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (limiter.attack.load(), 480.0f);
    control.releaseKnob.setValue (250.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (limiter.release.load(), 12000.0f);
    control.thresholdBar.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (limiter.threshold.load(), -6.0f);

    const bool wasOn = limiter.useLimiter.load();
    // JUCE carries out a triggered click later, through the message loop, so the switch is waited
    // for. The test compares with the earlier state and does not assume which one it was.
    control.enableButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return limiter.useLimiter.load() != wasOn; }));

    // The limiter's own change message refreshes the widgets.
    limiter.setAttack (960.0f);
    limiter.sendChangeMessage();
    // 960 samples at 48000 Hz are 20 ms.
    ASSERT_TRUE (pumpUntil ([&] { return control.attackKnob.getValue() == 20.0; }));
}

TEST_F (LimiterControlTest, TheMeterFillsWithTheReductionAndTheLayoutFollowsTheWidth)
{
    // The meter's scale runs over 24 dB: no reduction gives 0, and 6 dB give 6 / 24 = 0.25. A gain
    // of zero or below has no finite level and counts as full.
    EXPECT_FLOAT_EQ (LimiterControl::reductionOf (1.0f), 0.0f);
    EXPECT_FLOAT_EQ (LimiterControl::reductionOf (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (LimiterControl::reductionOf (-1.0f), 1.0f);
    EXPECT_NEAR (LimiterControl::reductionOf (juce::Decibels::decibelsToGain (-6.0f)), 0.25f, 1.0e-5f);

    LimiterControl control (&limiter);
    control.setSize (100, 200);
    // The bar ends at 70 + 126 = 196 and the knobs at 63 + 33 = 96, so both stay 4 pixels inside
    // the 100 x 200 panel.
    EXPECT_EQ (control.thresholdBar.getBounds(), juce::Rectangle<int> (0, 70, 20, 126));
    EXPECT_EQ (control.attackKnob.getBounds(), juce::Rectangle<int> (63, 49, 33, 33));
    EXPECT_EQ (control.releaseKnob.getBounds(), juce::Rectangle<int> (63, 126, 33, 33));

    limiter.useLimiter = true;
    // Written straight into the limiter, so a chosen reduction can be shown without running audio.
    limiter.shownGain = juce::Decibels::decibelsToGain (-6.0f);
    limiter.setAttack (240.0f);
    control.refreshUI();
    saveSnapshot (control, "LimiterControl");

    // Samples one pixel near the top of the threshold bar, which spans y = 70 to 196. There is no
    // refreshUI in between, so the paint has to pick up both values itself.
    const auto meterPixel = [&] (float gain, bool on)
    {
        limiter.useLimiter = on;
        limiter.shownGain = gain;
        return render (control).getPixelAt (3, 74);
    };
    const auto none = meterPixel (1.0f, true);
    const auto full = meterPixel (0.0f, true);
    const auto off = meterPixel (0.0f, false);
    EXPECT_NE (none, full);
    // A limiter that is switched off shows an empty meter, whatever gain it last reported.
    EXPECT_EQ (none, off);

    control.setSize (50, 200);
    EXPECT_FALSE (control.attackKnob.isVisible());
    EXPECT_FALSE (control.releaseKnob.isVisible());
    EXPECT_TRUE (control.thresholdBar.isVisible());
}

//==================================================================================================
// Spectrum views

class SpectrumViews : public UiTest
{
protected:
    SpectrumViews()
    {
        shared->setAudioSetup (rate, blockSize);
        analyser.prepareToPlay (rate, blockSize);
    }
    FFTProcessor analyser;
};

TEST_F (SpectrumViews, BandsFollowTheWidth)
{
    FFTGraphView view (&analyser);
    // The counts are powers of two from 256 to 1024, and a width of exactly 1024 still gives 512.
    // One view goes through all the widths, so shrinking is covered as well as growing.
    for (auto [width, bands] : {std::pair{700, 512}, {3000, 1024}, {100, 256}, {1024, 512}})
    {
        view.setSize (width, 300);
        EXPECT_EQ (view.points.size(), bands) << width;
    }
}

TEST_F (SpectrumViews, ASilentViewFadesOutAndStopsRepainting)
{
    FFTGraphView view (&analyser);
    view.setSize (300, 300);
    ShownOnDesktop shown (view);

    auto tone = quintara::test::makeSine (2, 8192, 1000.0, rate, 0.5f);
    juce::MidiBuffer midi;
    analyser.processBlock_internal (tone, midi);
    EXPECT_TRUE (view.advanceFrame());
    ASSERT_TRUE (view.updated);

    // Frames move the view, paints only draw it.
    view.activity = view.activityMax;
    // Puts the last block a second into the past, which the view takes as silence.
    analyser.lastBlockTime = juce::Time::getMillisecondCounter() - 1000;
    // The activity falls by 5 per frame from 100, so the twentieth frame brings it to 0.
    for (int frame = 1; frame <= 20; ++frame)
    {
        EXPECT_TRUE (view.advanceFrame()) << frame;
        // Painted twice on purpose: if a paint moved the view too, the activity would fall faster
        // than the next check allows.
        render (view);
        render (view);
        EXPECT_EQ (view.activity, juce::jmax (0.0f, 100.0f - 5.0f * (float) frame)) << frame;
    }
    EXPECT_FALSE (view.active);
    EXPECT_TRUE (view.advanceFrame()) << "the trail is still fading";

    // Once the trail has faded no frame moves it.
    for (int frame = 0; frame < 100; ++frame)
        view.advanceFrame();
    EXPECT_FALSE (view.advanceFrame());

    // New audio wakes it.
    analyser.processBlock_internal (tone, midi);
    EXPECT_TRUE (view.advanceFrame());
}

TEST_F (SpectrumViews, AViewShownTheSameCurveRestsOnceItsTrailSettled)
{
    FFTGraphView view (&analyser);
    view.setSize (300, 300);
    ShownOnDesktop shown (view);
    auto tone = quintara::test::makeSine (2, 8192, 1000.0, rate, 0.5f);
    juce::MidiBuffer midi;

    // A steady signal gives the same curve frame after frame.
    int frames = 0;
    // The same tone is analysed each time, so after the first frames nothing new should be left to
    // draw.
    for (int i = 0; i < 200; ++i)
    {
        analyser.processBlock_internal (tone, midi);
        // Kept at the present moment, so the view does not count as silent and can come to rest
        // only because its curve no longer changes.
        analyser.lastBlockTime = juce::Time::getMillisecondCounter();
        frames += view.advanceFrame() ? 1 : 0;
    }
    // The early frames may still move while the trail settles; 120 of 200 leaves them room.
    EXPECT_LT (frames, 120) << "the view rests once its trail holds only the one curve";
    analyser.processBlock_internal (tone, midi);
    analyser.lastBlockTime = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (view.advanceFrame());

    // Another signal draws again.
    auto other = quintara::test::makeSine (2, 8192, 3000.0, rate, 0.5f);
    analyser.processBlock_internal (other, midi);
    EXPECT_TRUE (view.advanceFrame());
}

TEST_F (SpectrumViews, TheSpectrumOfASine)
{
    FFTGraphView view (&analyser);
    Backdrop backdrop (view);
    ShownOnDesktop shown (backdrop);
    auto tone = quintara::test::makeSine (2, 8192, 1000.0, rate, 0.5f);
    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
    {
        analyser.processBlock_internal (tone, midi);
        view.advanceFrame();
        render (backdrop);
    }
    ASSERT_TRUE (view.updated);
    EXPECT_GT (view.activity, 0.0f);
    view.advanceFrame();
    const auto image = render (backdrop);
    view.advanceFrame();
    saveSnapshot (backdrop, "FFTGraphView");

    // The peak sits near 1 kHz on the mel axis.
    int peak = 0;
    // Starts far below any level, so the first usable band is taken. Bands holding exactly -1 are
    // passed over in the search.
    float best = -1.0e9f;
    for (int i = 0; i < view.points.size(); ++i)
        if (view.points[i] > best && view.points[i] != -1.0f)
            best = view.points[i], peak = i;
    // The range maps 1 kHz to a position from 0 to 1, which the number of bands turns into an
    // index.
    const float expected = spectrumRange.convertTo0to1 (1000.0f) * (float) view.points.size();
    // The peak may be off by 6 % of the bands, about 31 of 512.
    EXPECT_NEAR ((float) peak, expected, 0.06f * (float) view.points.size());
}

TEST_F (SpectrumViews, TheSpectrogramDrawsTheFramesSinceItsLastPaintAcrossTheWrap)
{
    FFT_History history (&analyser);
    ASSERT_EQ (history.getNumFrames(), 128);
    for (int k = 0; k < 128; ++k)
    {
        auto* frame = history.getFrame (k);
        frame->melSpectrum.resize (128);
        // A diagonal pattern: it repeats every 32 bands and moves by one band per frame, so
        // neighbouring columns differ. The values go from 0 to 2.5 * 31 / 32, about 2.42.
        for (int m = 0; m < 128; ++m)
            frame->melSpectrum.set (m, 2.5f * (float) ((m + k) % 32) / 32.0f);
    }

    Spectrogram view (&history);
    view.viewSelector.setSelectedId (4, juce::dontSendNotification); // "Mel FFT"
    view.setSize (512, 200);
    // The paint has to go from 100 past the end to 3: it draws the columns 100 to 127 and then 0
    // to 2, 31 in all, and leaves the others untouched.
    view.lastDrawnFrame = 100;
    history.currentFrame = 3;
    const auto image = render (view);
    EXPECT_EQ (view.lastDrawnFrame, 3);
    for (int c : {100, 127, 0, 2})
        EXPECT_EQ (opaquePixelsInColumn (view.picture, c), view.picture.getHeight()) << c;
    // A column also covers the first pixel of the next one until that is drawn.
    for (int c : {4, 50, 99})
        EXPECT_EQ (opaquePixelsInColumn (view.picture, c), 0) << c;

    // The rest of the turn, then the picture.
    history.currentFrame = 99;
    render (view);
    history.currentFrame = 64;
    saveSnapshot (view, "Spectrogram");

    // A shrunk history or a wild index never hangs a paint.
    view.lastDrawnFrame = 500;
    history.currentFrame = 700;
    render (view);
    // The next paint starts from this index, so it must lie within the 128 frames again.
    EXPECT_LT (view.lastDrawnFrame, 128);

    // "FFT Phase" shows nothing for quiet bins.
    FFT_Frame frame (1024);
    frame.bins.resize (512);
    for (auto& bin : frame.bins)
    {
        // Only the magnitude changes between the two checks. The phase deviation stays at 0.5, so
        // the difference between 0 and 1.5 comes from the loudness of the bins.
        bin.magnitude = 0.005f;
        bin.phaseDeviation = 0.5f;
    }
    view.viewSelector.setSelectedId (2, juce::dontSendNotification);
    EXPECT_EQ (view.getSpectralDataForY (&frame, 0.5f), 0.0f);
    for (auto& bin : frame.bins)
        bin.magnitude = 0.5f;
    EXPECT_EQ (view.getSpectralDataForY (&frame, 0.5f), 1.5f);
}

TEST_F (SpectrumViews, AnEmptyHistoryPaintsWithoutFrames)
{
    // Without an analyser the history has no frames at all.
    FFT_History history (nullptr);
    Spectrogram view (&history);
    view.setSize (200, 100);
    // An index left from a longer history: the paint must cope with it although there is no frame
    // to read.
    view.lastDrawnFrame = 12;
    render (view);
    EXPECT_EQ (history.getNumFrames(), 0);
}

TEST_F (SpectrumViews, BevelsOfACentredComponentAreUnshifted)
{
    juce::Component c;
    const auto monitor = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // The bevel shifts with the component's place on the screen, so the middle of the user area is
    // where no shift is expected.
    c.setBounds (juce::Rectangle<int> (100, 40).withCentre (monitor.getCentre()));
    const auto top = getBevelPath (&c, Edge::top, 0.0f).getBounds();
    // Unshifted, the bevel reaches 2 pixels beyond the 100 x 40 component on each side: from -2 to
    // 102 across and from -2 to 42 down.
    EXPECT_NEAR (top.getX(), -2.0f, 0.01f);
    EXPECT_NEAR (top.getY(), -2.0f, 0.01f);
    EXPECT_NEAR (top.getRight(), 102.0f, 0.01f);
    const auto bottom = getBevelPath (&c, Edge::bottom, 0.0f).getBounds();
    EXPECT_NEAR (bottom.getBottom(), 42.0f, 0.01f);
    const auto right = getBevelPath (&c, Edge::right, 0.0f).getBounds();
    EXPECT_NEAR (right.getRight(), 102.0f, 0.01f);
}
