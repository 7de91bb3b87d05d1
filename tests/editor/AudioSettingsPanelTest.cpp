// The "Audio & Midi" panel shows and changes the device manager of the wrapper that plays (the
// Standalone app's), and a device setting never touches the rate the processors run at.

#include "ui/UiTestSupport.h"

#include "editor/AP_Editor.h"
#include "editor/Screen.h"
#include "effects/modulation_time/Delay.h"
#include "host/GainProcessor.h"
#include "shared/WrapperDevices.h"
#include "ui/SettingsWindow.h"

using namespace uitest;

namespace
{
/** An output device that runs nothing: two rates and two block sizes to pick from. */
struct QuietDevice : public juce::AudioIODevice
{
    QuietDevice() : juce::AudioIODevice ("Quiet Out", "Quiet") {}
    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {256, 512}; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double sampleRate, int bufferSize) override
    {
        rate = sampleRate > 0.0 ? sampleRate : 48000.0;
        block = bufferSize > 0 ? bufferSize : 512;
        active = outputs;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        callback = cb;
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);
    }
    void stop() override
    {
        if (auto* cb = std::exchange (callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    double rate = 48000.0;
    int block = 512;
    juce::BigInteger active;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

struct QuietType : public juce::AudioIODeviceType
{
    QuietType() : juce::AudioIODeviceType ("Quiet") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool input) const override { return input ? juce::StringArray() : juce::StringArray ("Quiet Out"); }
    int getDefaultDeviceIndex (bool input) const override { return input ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool input) const override { return d != nullptr && ! input ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String&) override
    {
        return out == "Quiet Out" ? new QuietDevice() : nullptr;
    }
};

void findAll (juce::Component& root, juce::Array<juce::ComboBox*>& boxes)
{
    for (auto* c : root.getChildren())
    {
        if (auto* box = dynamic_cast<juce::ComboBox*> (c))
            boxes.add (box);
        findAll (*c, boxes);
    }
}

/** The box of the panel that offers an item with that text. */
juce::ComboBox* boxOffering (juce::Component& panel, const juce::String& text)
{
    juce::Array<juce::ComboBox*> boxes;
    findAll (panel, boxes);
    for (auto* box : boxes)
        for (int i = 0; i < box->getNumItems(); ++i)
            if (box->getItemText (i) == text)
                return box;
    return nullptr;
}

void choose (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
}

struct AudioSettingsPanel : public UiTest
{
    AudioSettingsPanel()
    {
        wrapper.addAudioDeviceType (std::make_unique<QuietType>());
        wrapper.setCurrentAudioDeviceType ("Quiet", true);
        wrapper.initialise (0, 2, nullptr, true);
        WrapperDevices::use (&wrapper);
    }
    ~AudioSettingsPanel() override
    {
        Screen::closeAll();
        WrapperDevices::use (nullptr);
        shared->setAudioSetup (44100.0, 512);
        wrapper.closeAudioDevice();
    }
    juce::AudioDeviceManager wrapper;
};
} // namespace

TEST_F (AudioSettingsPanel, PicksTheWrappersDeviceSettingsAndLeavesTheProcessorsRateAlone)
{
    ASSERT_NE (wrapper.getCurrentAudioDevice(), nullptr);
    ASSERT_EQ (wrapper.getAudioDeviceSetup().sampleRate, 48000.0);

    // The synthesizer runs at twice the device's rate and says so process-wide.
    shared->setAudioSetup (96000.0, 1024);
    DelayProcessor delay;
    delay.prepareToPlay (96000.0, 1024);
    delay.recalculateDelayTimes();
    const auto delayBefore = delay.lines[0]->delayTime;

    GainProcessor fx; // a processor the app's own wrapper plays
    AP_Layout frame (fx.createNativeUI(), &fx);
    ASSERT_TRUE (frame.offersAudioSettings());
    AP_Layout::myMenuCallback (2, &frame);
    ASSERT_EQ (Screen::getOpenScreens().size(), 1);
    auto* window = dynamic_cast<SettingsWindow*> (Screen::getOpenScreens()[0]->getContent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Audio & Midi");
    auto* panel = dynamic_cast<AudioSettingsLayout*> (window->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->deviceManager, &wrapper) << "one device setting: the wrapper's";
    EXPECT_EQ (shared->getDeviceManager(), &wrapper);
    pumpUntil ([] { return false; }, 50);

    // The panel lists the wrapper's device and its rates and block sizes; the user picks some.
    EXPECT_NE (boxOffering (*panel, "Quiet Out"), nullptr);
    auto* rates = boxOffering (*panel, "44100 Hz");
    ASSERT_NE (rates, nullptr);
    choose (*rates, "44100 Hz");
    pumpUntil ([] { return false; }, 50);
    EXPECT_EQ (wrapper.getAudioDeviceSetup().sampleRate, 44100.0);
    juce::ComboBox* sizes = nullptr;
    juce::Array<juce::ComboBox*> boxes;
    findAll (*panel, boxes);
    for (auto* box : boxes)
        for (int i = 0; i < box->getNumItems(); ++i)
            if (box->getItemText (i).startsWith ("256 samples"))
                sizes = box;
    ASSERT_NE (sizes, nullptr);
    sizes->setSelectedItemIndex (0, juce::sendNotificationSync);
    pumpUntil ([] { return false; }, 50);
    EXPECT_EQ (wrapper.getAudioDeviceSetup().bufferSize, 256);
    saveSnapshot (*window, "AudioSettingsPanel");

    // What the processors run at is theirs: modulator timing (modulators read the shared rate) and
    // delay times stay.
    EXPECT_EQ (shared->getSampleRate(), 96000.0);
    EXPECT_EQ (shared->getBlockSize(), 1024);
    delay.recalculateDelayTimes();
    EXPECT_EQ (delay.lines[0]->delayTime, delayBefore);
}

// With no device playing, the app's window says so in a strip above the processor's view (which it pushes
// down rather than covers), and a click there opens the audio settings; once a device plays, the strip goes
// and the view moves back up.
TEST_F (AudioSettingsPanel, TheWindowSaysWhenNoDevicePlaysAndOpensTheSettingsOnAClick)
{
    GainProcessor fx;
    AP_Layout frame (fx.createNativeUI(), &fx);
    frame.tick();
    EXPECT_FALSE (frame.deviceStatus.isVisible()) << frame.deviceStatus.getMessage();
    ASSERT_NE (frame.getNativeUI(), nullptr);
    const auto viewWithoutStrip = frame.getNativeUI()->getBounds();
    const auto heightWithoutStrip = frame.getHeight();

    wrapper.closeAudioDevice();
    frame.tick();
    ASSERT_TRUE (frame.deviceStatus.isVisible());
    EXPECT_TRUE (frame.deviceStatus.getMessage().startsWith ("No audio device is open"));
    EXPECT_TRUE (frame.getLocalBounds().contains (frame.deviceStatus.getBounds()));
    EXPECT_GT (frame.deviceStatus.getWidth(), 200);
    EXPECT_FALSE (frame.deviceStatus.getBounds().intersects (frame.getNativeUI()->getBounds()));
    EXPECT_EQ (frame.getNativeUI()->getBounds().getHeight(), viewWithoutStrip.getHeight());
    EXPECT_GT (frame.getNativeUI()->getY(), viewWithoutStrip.getY());
    EXPECT_GT (frame.getHeight(), heightWithoutStrip);
    saveSnapshot (frame, "EditorFrameWithoutAudioDevice");

    // A device that is open but stopped is named.
    wrapper.restartLastAudioDevice();
    ASSERT_NE (wrapper.getCurrentAudioDevice(), nullptr);
    wrapper.getCurrentAudioDevice()->stop();
    frame.tick();
    EXPECT_TRUE (frame.deviceStatus.getMessage().contains ("\"Quiet Out\" is not running")) << frame.deviceStatus.getMessage();

    frame.deviceStatus.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {10.0f, 10.0f}, {},
                                                  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &frame.deviceStatus, &frame.deviceStatus,
                                                  juce::Time::getCurrentTime(), {10.0f, 10.0f}, juce::Time::getCurrentTime(), 1, false));
    ASSERT_EQ (Screen::getOpenScreens().size(), 1);
    auto* window = dynamic_cast<SettingsWindow*> (Screen::getOpenScreens()[0]->getContent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Audio & Midi");

    wrapper.closeAudioDevice();
    wrapper.restartLastAudioDevice();
    frame.tick();
    EXPECT_FALSE (frame.deviceStatus.isVisible()) << frame.deviceStatus.getMessage();
    EXPECT_EQ (frame.getNativeUI()->getBounds(), viewWithoutStrip);
    EXPECT_EQ (frame.getHeight(), heightWithoutStrip);
}

// The panel's input meter reads unlit with no input: the palette's thumb colour is bright, and blocks above
// the level drawn in it (at half alpha) made a silent, even an unopened, input look fully lit.
TEST (AudioSettingsInputMeter, BlocksAboveTheLevelAreDark)
{
    StyleSheet style;
    const auto meterAt = [&] (float level)
    {
        juce::Image image (juce::Image::ARGB, 140, 20, true);
        juce::Graphics g (image);
        style.drawLevelMeter (g, image.getWidth(), image.getHeight(), level);
        return image;
    };
    const auto silent = meterAt (0.0f), full = meterAt (1.0f), half = meterAt (0.5f);
    const auto firstBlock = juce::Point<int> (10, 10), lastBlock = juce::Point<int> (128, 10);
    const auto lit = full.getPixelAt (firstBlock.x, firstBlock.y);
    for (const auto& p : {firstBlock, lastBlock})
        EXPECT_LT (silent.getPixelAt (p.x, p.y).getBrightness(), 0.5f * full.getPixelAt (p.x, p.y).getBrightness())
            << "at " << p.toString();
    EXPECT_EQ (half.getPixelAt (firstBlock.x, firstBlock.y), lit);
    EXPECT_EQ (half.getPixelAt (lastBlock.x, lastBlock.y), silent.getPixelAt (lastBlock.x, lastBlock.y));
    // Whatever a device hands it, the meter draws.
    for (const float odd : {std::numeric_limits<float>::quiet_NaN(), -1.0f, 7.0f})
        meterAt (odd);
}

// The Standalone's save dialog proposes a file in a folder that is there: it does not make one.
TEST (SaveStateProposal, NamesTheFileAfterTheProductInAFolderThatIsThere)
{
    const auto root = juce::File::createTempFile ("proposal");
    const auto documents = root.getChildFile ("Documents"), home = root.getChildFile ("home");
    struct Case
    {
        bool documentsThere, homeThere;
        juce::File expectedFolder;
    };
    for (const auto& c : {Case{true, true, documents}, Case{false, true, home}, Case{false, false, documents}})
    {
        root.deleteRecursively();
        if (c.documentsThere)
            documents.createDirectory();
        if (c.homeThere)
            home.createDirectory();
        EXPECT_EQ (WrapperDevices::proposedStateFile ("Quintara Synth", documents, home),
                   c.expectedFolder.getChildFile ("Quintara Synth state"))
            << "documents " << c.documentsThere << ", home " << c.homeThere;
    }
    root.deleteRecursively();
}
