/*
 * Drives ConvolutionProcessor through scenes and files and measures the impulse response it really
 * plays. A scene's file is looked up locally; a bare name that is not found is asked for by preset
 * name from the fixture's web service and arrives while messages are pumped. Tests therefore wait
 * for getImpulseFile() or the file on disk, then let tapAfter listen for the second tap. The
 * impulse folder is shared by all processors, so each test starts and ends with it deleted.
 */
#include "EffectTestSupport.h"

#include "effects/character/FIRImpulseFilter.h"
#include "web/WebTestFixture.h"

using namespace quintara::test;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

/** A mono 16-bit WAV with a unit impulse at 0 and a second tap. */
juce::MemoryBlock impulseWav (int tapPosition, float tap)
{
    juce::MemoryBlock data;
    {
        juce::WavAudioFormat wav;
        // The writer owns the stream. Leaving this scope destroys both, which completes the WAV
        // header and trims the block to its written size before data is returned.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (data, false), rate, 1, 16, {}, 0));
        juce::AudioBuffer<float> b (1, 2048);
        b.clear();
        b.setSample (0, 0, 1.0f);
        // Keep tapPosition within 1 to 2047: 0 would overwrite the unit impulse and 2048 lies past
        // the buffer.
        b.setSample (0, tapPosition, tap);
        writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
    return data;
}

struct ConvolutionTest : public WebServiceTest
{
    void SetUp() override
    {
        WebServiceTest::SetUp();
        shared->setAudioSetup (rate, block);
        // Deleted before the processor exists, so that a file from an earlier run cannot stand in
        // for a download.
        ConvolutionProcessor::getImpulseFolder().deleteRecursively();
        conv = std::make_unique<ConvolutionProcessor>();
        conv->prepareToPlay (rate, block);
    }

    void TearDown() override
    {
        // The processor goes first, while its folder and the web service are still there.
        conv.reset();
        ConvolutionProcessor::getImpulseFolder().deleteRecursively();
        WebServiceTest::TearDown();
    }

    juce::ValueTree scene (const juce::String& file, const juce::String& presetName = {},
                           const juce::String& otherName = {})
    {
        juce::ValueTree tree ("ImpulseTester");
        tree.setProperty ("file", file, nullptr);
        if (presetName.isNotEmpty())
            tree.setProperty ("preset_name", presetName, nullptr);
        if (otherName.isNotEmpty())
            tree.setProperty ("presetName", otherName, nullptr);
        return tree;
    }

    /** Feeds a unit impulse and returns the strongest output sample after `delay` samples past the latency,
        processing until the engine has switched to a response with such a tap (or giving up). */
    float tapAfter (int delay, int timeoutMs = 5000)
    {
        float best = 0.0f;
        // Each try starts with reset(), so the tail of the last try cannot be taken for a tap.
        // That reset also makes saveScene leave out "file", so callers save the scene before they
        // call this.
        pumpUntil (
            [&]
            {
                conv->reset();
                juce::AudioBuffer<float> b (2, block);
                juce::MidiBuffer m;
                best = 0.0f;
                const int latency = conv->getLatencySamples();
                for (int k = 0; k < 8; ++k)
                {
                    b.clear();
                    if (k == 0)
                        b.setSample (0, 0, 1.0f);
                    conv->processBlock_internal (b, m);
                    for (int i = 0; i < block; ++i)
                    {
                        // Time since the impulse, latency removed: with 512 samples of latency, a
                        // tap at 300 comes out at k = 1, i = 300, as 512 + 300 - 512 = 300. Eight
                        // blocks reach t = 3583, which bounds the delays that can be tested.
                        const int t = k * block + i - latency;
                        if (t >= delay - 2 && t <= delay + 2)
                            best = juce::jmax (best, std::abs (b.getSample (0, i)));
                    }
                }
                // best is cleared on every try, so after a timeout the caller gets the last try's
                // weak value and its own check fails.
                return best > 0.03f;
            },
            timeoutMs);
        return best;
    }

    juce::SharedResourcePointer<MySharedData> shared;
    std::unique_ptr<ConvolutionProcessor> conv;
};
} // namespace

TEST_F (ConvolutionTest, LatencyIsOneBlockAndTheMixHandleIsTheOnlyParameter)
{
    EXPECT_EQ (conv->getLatencySamples(), block);
    conv->prepareToPlay (48000.0, 256);
    EXPECT_EQ (conv->getLatencySamples(), 256);
    EXPECT_EQ (conv->getName(), "Impulse Tester");
    ASSERT_EQ (conv->getParameters().size(), 1);
    EXPECT_EQ (conv->getParameters()[0]->getName (100), "Mix");
}

TEST_F (ConvolutionTest, WindowsPathIsLookedUpAsAnAbsolutePathAndNothingElseHappens)
{
    // The preset name alone would be enough for a download, as the next test shows with a bare
    // file name; a missing absolute path must not cause one.
    conv->loadScene (scene ("C:\\IRs\\plate.wav", "Big Plate"));
    pump (100);
    EXPECT_EQ (conv->getImpulseFile(), juce::File());
    EXPECT_TRUE (service->requests().empty());

    // An absolute path that exists is taken as it is.
    auto local = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quintara_ir.wav");
    // Two calls give identical bytes, so the pointer of one fits the size of the other, and both
    // temporaries live until the statement ends.
    ASSERT_TRUE (local.replaceWithData (impulseWav (300, 0.5f).getData(), impulseWav (300, 0.5f).getSize()));
    conv->loadScene (scene (local.getFullPathName()));
    EXPECT_EQ (conv->getImpulseFile(), local);
    EXPECT_GT (tapAfter (300), 0.03f);
    local.deleteFile();
}

TEST_F (ConvolutionTest, MissingImpulseIsDownloadedByPresetNameAndThenLoaded)
{
    conv->loadScene (scene ("plate.wav", "Big Plate"));
    // No pumping yet: the request is out by the time loadScene returns, while the file comes
    // later.
    auto asked = service->requestsTo ("clip/get_audio_info/");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0].field ("file"), "Big Plate");
    EXPECT_EQ (asked[0].field ("pack"), "Sablewick");

    // The file is named after the preset, not the scene's "plate.wav", with the space turned into
    // an underscore.
    const auto expected = ConvolutionProcessor::getImpulseFolder().getChildFile ("Big_Plate.wav");
    ASSERT_TRUE (pumpUntil ([&] { return conv->getImpulseFile() == expected; }, 10000));
    auto saved = juce::ValueTree ("ImpulseTester");
    conv->saveScene (saved);
    EXPECT_EQ (saved.getProperty ("file").toString(), expected.getFullPathName());
    EXPECT_GT (tapAfter (441), 0.03f);

    // Found locally by the preset's name the next time: no request.
    service->reset();
    // A second instance has no memory of the download, so it can only find the file in the folder.
    ConvolutionProcessor other;
    other.loadScene (scene ("plate.wav", "Big Plate"));
    EXPECT_EQ (other.getImpulseFile(), expected);
    EXPECT_TRUE (service->requests().empty());
}

TEST_F (ConvolutionTest, OtherPresetNameKeyIsTheFallbackAndNewestDownloadWins)
{
    conv->loadScene (scene ("plate.wav", "Big Plate"));
    const auto plate = ConvolutionProcessor::getImpulseFolder().getChildFile ("Big_Plate.wav");
    ASSERT_TRUE (pumpUntil ([&] { return conv->getImpulseFile() == plate; }, 10000));

    conv->loadScene (scene ("room.wav", {}, "Hall"));
    auto asked = service->requestsTo ("clip/get_audio_info/");
    // The service was not reset, so the plate's request is still counted as the first.
    ASSERT_EQ (asked.size(), 2u);
    EXPECT_EQ (asked[1].field ("file"), "Hall");

    const auto hall = ConvolutionProcessor::getImpulseFolder().getChildFile ("Hall.wav");
    ASSERT_TRUE (pumpUntil ([&] { return hall.existsAsFile(); }, 10000));
    // The wait above ends once the file exists, perhaps before the processor has taken it.
    pump (200);
    EXPECT_EQ (conv->getImpulseFile(), hall) << "an older download replaced the newest";
    EXPECT_GT (tapAfter (2205), 0.03f);
}

TEST_F (ConvolutionTest, FileThatIsNotAudioIsNotTaken)
{
    auto folder = ConvolutionProcessor::getImpulseFolder();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("broken.wav").replaceWithText ("not a wave file"));
    // The name is found in the folder, but its content cannot be read, so the impulse stays unset.
    conv->loadScene (scene ("broken.wav"));
    EXPECT_EQ (conv->getImpulseFile(), juce::File());

    auto saved = juce::ValueTree ("ImpulseTester");
    conv->saveScene (saved);
    EXPECT_FALSE (saved.hasProperty ("file"));

    // A scene without a file keeps the current impulse; reset forgets its name.
    auto good = folder.getChildFile ("good.wav");
    ASSERT_TRUE (good.replaceWithData (impulseWav (100, 0.5f).getData(), impulseWav (100, 0.5f).getSize()));
    EXPECT_TRUE (conv->loadImpulseFromFile (good));
    conv->loadScene (scene ({}));
    EXPECT_EQ (conv->getImpulseFile(), good);
    conv->reset();
    saved = juce::ValueTree ("ImpulseTester");
    conv->saveScene (saved);
    EXPECT_FALSE (saved.hasProperty ("file"));
    EXPECT_TRUE (service->requests().empty());
}

TEST_F (ConvolutionTest, ResponseOutlivesItsFileThroughANewRateAndBlockSize)
{
    // The response is kept as read: a host that prepares again (another rate, another block size) after the
    // file was moved or cleaned away still hears it, where a rebuild from the file would give a bare impulse.
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quintara_kept_ir.wav");
    ASSERT_TRUE (file.replaceWithData (impulseWav (300, 0.5f).getData(), impulseWav (300, 0.5f).getSize()));
    ASSERT_TRUE (conv->loadImpulseFromFile (file));
    // Proves the response is in use before its file goes, so the later check tests keeping it and
    // not loading it.
    ASSERT_GT (tapAfter (300), 0.03f);
    file.deleteFile();

    shared->setAudioSetup (48000.0, 256);
    conv->prepareToPlay (48000.0, 256);
    EXPECT_EQ (conv->getLatencySamples(), 256);
    // 300 samples at 44.1 kHz are 327 at 48 kHz.
    EXPECT_GT (tapAfter (327), 0.03f);
}
