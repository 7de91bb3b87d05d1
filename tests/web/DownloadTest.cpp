#include "shared/globals.h"
#include "WebTestFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace quintara::test;

namespace
{
class Downloads : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        // Both folders are emptied because a file left by an earlier test would count as already
        // downloaded, and the client would then send no request for it.
        userDownloadsFolder.get().deleteRecursively();
        userPresetsFolder.get().deleteRecursively();
    }

    /** Every file below the per-user root whose name marks an unfinished download. */
    static juce::Array<juce::File> partialFiles()
    {
        return userRootFolder.get().findChildFiles (juce::File::findFiles, true, "*.part");
    }

    // Looks up the reply by the local file, not by the web address. Text that is not empty marks
    // its arrival, for failures too. After 8 s it returns whatever is stored, so a missing reply
    // shows up in the caller's checks instead of hanging the run. A reply kept from an earlier
    // attempt at the same target would end the wait at once.
    static API_Adaptor::Response waitForDownloadReply (API_Adaptor& client, const juce::File& target)
    {
        const juce::URL address (target);
        runMessageLoopUntil ([&] { return client.getMostRecentResponseOfType (address).text.isNotEmpty(); }, 8000);
        return client.getMostRecentResponseOfType (address);
    }

    /** Queues the download of a path of the stand-in and returns its local file. */
    static juce::File requestDownload (API_Adaptor& client, const juce::String& path)
    {
        // Returns without waiting: the file it names need not exist yet, and after a failure it
        // never will. The body has to be served before this is called.
        const juce::URL address (service->baseAddress() + path);
        client.download (address);
        return getLocalFileForDownload (address);
    }

    /** A 16-bit mono WAV of exactly size bytes (size even, at least 46) whose samples vary from byte to byte:
        audio is only taken when it reads as its format. */
    static juce::MemoryBlock payload (size_t size)
    {
        juce::MemoryOutputStream out;
        // The header written below takes 44 bytes. For a size of 2000 that leaves 1956 bytes of
        // samples, and the RIFF size field holds 1992 because it leaves out its own first 8 bytes.
        const auto dataBytes = (juce::uint32) (size - 44);
        out.write ("RIFF", 4);
        out.writeInt ((int) (size - 8));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);      // PCM
        out.writeShort (1);      // one channel
        out.writeInt (44100);    // rate
        out.writeInt (44100 * 2); // bytes per second
        out.writeShort (2);      // bytes per frame
        out.writeShort (16);     // bits
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        // As 7 is odd, the pattern runs through 256 different byte values before it repeats, so a
        // lost or shifted piece shows when the saved file is compared.
        for (juce::uint32 i = 0; i < dataBytes; ++i)
            out.writeByte ((char) (i * 7 + 3));
        return out.getMemoryBlock();
    }

    /** MPEG-1 layer III frames at 128 kbit/s and 44.1 kHz (417 bytes each) of silence. */
    static juce::MemoryBlock mpegFrames (int count)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < count; ++i)
        {
            for (int b : {0xff, 0xfb, 0x90, 0x64})
                out.writeByte ((char) b);
            // Four header bytes and 413 zeros make the 417 bytes of a frame: 144 * 128000 / 44100
            // is 417.96, rounded down for a frame without padding.
            out.writeRepeatedByte (0, 413);
        }
        return out.getMemoryBlock();
    }

    static juce::MemoryBlock picture (juce::Colour colour = juce::Colours::teal)
    {
        juce::Image image (juce::Image::RGB, 16, 16, true);
        image.clear (image.getBounds(), colour);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }
};

TEST_F (Downloads, LocalFilesFollowTheAddressPath)
{
    const auto downloads = userDownloadsFolder.get();
    const auto base = API_Adaptor::getServiceAddress();

    // The query is dropped, "%20" is decoded and the number after "media" becomes 1. The host
    // plays no part in the local path, as the next check shows, so equal paths on two hosts share
    // one file.
    EXPECT_EQ (getLocalFileForDownload (juce::URL (base + "media/5462/images/pack%20one.png?size=2")),
               downloads.getChildFile ("media/1/images/pack one.png"));
    EXPECT_EQ (getLocalFileForDownload (juce::URL ("https://cdn.example.com/a/b.wav")),
               downloads.getChildFile ("a/b.wav"));

    // The drive letter is removed only from the path written with backslashes; the same path with
    // forward slashes comes back unchanged.
    EXPECT_EQ (cleanFilePath ("C:\\Media\\a.wav"), "/Media/a.wav");
    EXPECT_EQ (cleanFilePath ("C:/Media/a.wav"), "C:/Media/a.wav");
    EXPECT_EQ (cleanFilePath ("x\\y"), "x/y");

    // The preset download endpoint maps into the presets folder whatever its path.
    const auto preset = API_Adaptor::endpointAddress ("presets/download_preset/")
                            .withParameter ("preset_name", "Big Lead")
                            .withParameter ("product_name", "Quintara Synth");
    EXPECT_EQ (getLocalFileForDownload (preset), userPresetsFolder.get().getChildFile ("Quintara Synth/Big Lead.fx"));
}

TEST_F (Downloads, AFullQualityFileStandsInForItsPreview)
{
    const auto folder = userDownloadsFolder.get().getChildFile ("clips");
    const juce::URL preview ("https://cdn.example.com/clips/clip_p.mp3");

    EXPECT_EQ (getLocalFileForDownload (preview), folder.getChildFile ("clip_p.mp3"));

    // An empty file is enough, since only its existence counts here. The "_p" at the end of the
    // preview's name is what links "clip_p.mp3" to "clip.flac".
    folder.getChildFile ("clip.flac").create();
    EXPECT_EQ (getLocalFileForDownload (preview), folder.getChildFile ("clip.flac"));

    // The FLAC file is still there, so this also fixes the order of preference: WAV comes before
    // FLAC.
    folder.getChildFile ("clip.wav").create();
    EXPECT_EQ (getLocalFileForDownload (preview), folder.getChildFile ("clip.wav"));
}

TEST_F (Downloads, HostilePathsStayInsideTheirFolders)
{
    const auto downloads = userDownloadsFolder.get();
    const auto presets = userPresetsFolder.get();

    // The addresses climb in different notations: plain dots, encoded dots, encoded slashes, a
    // home folder, backslashes and a drive letter. Either outcome is accepted, an empty File that
    // stands for no target or a path below the downloads folder.
    for (const auto* address : {"https://x.com/../../etc/passwd", "https://x.com/a/%2e%2e/%2e%2e/%2e%2e/evil",
                                "https://x.com/a/..%2f..%2f..%2fevil", "https://x.com/~root/.bashrc",
                                "https://x.com/a\\..\\..\\evil", "https://x.com/C:\\..\\evil"})
    {
        const auto file = getLocalFileForDownload (juce::URL (address));
        EXPECT_TRUE (file == juce::File() || file.isAChildOf (downloads))
            << address << " -> " << file.getFullPathName();
    }

    // With no file name left in the path there is nothing to save to, so the result is an empty
    // File and not the downloads folder itself.
    EXPECT_EQ (getLocalFileForDownload (juce::URL ("https://x.com/")), juce::File());
    EXPECT_EQ (getLocalFileForDownload (juce::URL ("https://x.com/../..")), juce::File());

    // Preset targets are built from the parameters and not from the address path, so the climbing
    // has to be tried in both names.
    const auto preset = API_Adaptor::endpointAddress ("presets/download_preset/")
                            .withParameter ("preset_name", "../../../../evil")
                            .withParameter ("product_name", "..");
    const auto presetFile = getLocalFileForDownload (preset);
    EXPECT_TRUE (presetFile == juce::File() || presetFile.isAChildOf (presets)) << presetFile.getFullPathName();

    // Separators turn into underscores and the line break is dropped, while a name made only of
    // dots leaves nothing. Callers must therefore expect an empty result.
    EXPECT_EQ (getSafeFileName (".."), "");
    EXPECT_EQ (getSafeFileName ("a/b\\c"), "a_b_c");
    EXPECT_EQ (getSafeFileName (juce::String ("x\ny")), "xy");
}

TEST_F (Downloads, DownloadLandsUnderItsFinalNameOnlyWhenComplete)
{
    const auto data = payload (100000);
    service->serveFile ("media/clips/loop.wav", data);
    API_Adaptor client;
    ChangeCounter changes (client);
    const auto target = requestDownload (client, "media/clips/loop.wav");
    const juce::URL address (service->baseAddress() + "media/clips/loop.wav");

    const auto reply = waitForDownloadReply (client, target);
    // For a file, code 0 means success, and the text of the reply is the full local path instead
    // of a body.
    EXPECT_EQ (reply.code, 0);
    EXPECT_TRUE (reply.url.toString (false).startsWith ("file"));
    EXPECT_EQ (reply.text, target.getFullPathName());

    juce::MemoryBlock saved;
    ASSERT_TRUE (target.loadFileAsData (saved));
    EXPECT_EQ (saved, data);
    EXPECT_TRUE (partialFiles().isEmpty());
    // An empty File asks whether anything at all is being downloaded; a real file asks about that
    // one alone.
    EXPECT_FALSE (client.isDownloading (juce::File()));
    EXPECT_EQ (client.downloadProgress.load(), 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count >= 1; }));

    // A file that is already there is not fetched again.
    const auto before = service->requestsTo ("media/clips/loop.wav").size();
    client.download (address);
    // The same rule has to hold for both ways in, whether the target is derived from the address
    // or given by the caller.
    client.addDownload (address, target);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (service->requestsTo ("media/clips/loop.wav").size(), before);
}

// Asked for again and again while the worker takes the request, while the download runs and while its file
// is put in place: whichever moment a request meets, the file is fetched once.
TEST_F (Downloads, RequestsRepeatedWhileAFileArrivesFetchItOnce)
{
    // The timing differs from run to run, so the race is tried five times. Each round has its own
    // path and client, because a file from an earlier round would stop the fetch before it began.
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        const auto path = "media/clips/burst" + juce::String (round) + ".wav";
        service->serveFile (path, payload (2000));
        API_Adaptor client;
        const juce::URL address (service->baseAddress() + path);
        const auto target = getLocalFileForDownload (address);
        int afterArrival = 0;
        // Asks without a pause until 50 more requests have been made after the file appeared, or 8
        // s have passed. The requests after arrival matter: they fall into the moment when the
        // file is in place but the client may still be finishing that download.
        for (const auto start = juce::Time::getMillisecondCounter();
             afterArrival < 50 && juce::Time::getMillisecondCounter() - start < 8000;)
        {
            client.download (address);
            if (target.existsAsFile())
                ++afterArrival;
        }
        ASSERT_TRUE (target.existsAsFile());
        // Gives a second fetch, if one was queued by mistake, time to reach the service before the
        // requests are counted.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        EXPECT_EQ (service->requestsTo (path).size(), 1u);
    }
}

TEST_F (Downloads, FailedDownloadsLeaveNoFileAndAreReported)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
    };
    // Each arrange step runs after the service has been reset and given a good file, so it changes
    // one thing about a working setup. The "missing" case does this by resetting again, which
    // takes the file away.
    const std::vector<Case> cases{
        {"truncated", [] { service->setFailure ("media/x.wav", StandInService::Failure::truncated, 1); }},
        {"HTTP 500", [] { service->setFailure ("media/x.wav", StandInService::Failure::http500, 1); }},
        {"dropped", [] { service->setFailure ("media/x.wav", StandInService::Failure::drop, 1); }},
        {"missing", [] { service->reset(); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->reset();
        service->serveFile ("media/x.wav", payload (5000));
        c.arrange();

        API_Adaptor client;
        ChangeCounter changes (client);
        const auto target = requestDownload (client, "media/x.wav");

        const auto reply = waitForDownloadReply (client, target);
        EXPECT_TRUE (reply.failed());
        EXPECT_FALSE (target.exists());
        EXPECT_TRUE (partialFiles().isEmpty());
        // Listeners are told about failures as well, so something waiting for a file learns that
        // it will not come.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.count >= 1; }));

        // Nothing blocks the next attempt.
        service->serveFile ("media/x.wav", payload (5000));
        requestDownload (client, "media/x.wav");
        // Waits for the file and not for a reply, since the failed reply from the first attempt
        // may still be stored under the same target and would end that wait early.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return target.existsAsFile(); }, 8000));
        EXPECT_EQ (target.getSize(), 5000);
        // The next case uses the same path, and a file left here would keep it from sending a
        // request.
        target.deleteFile();
    }
}

// A reply can report success and still not be the file: an error page, nothing, a file cut short or one of
// another kind. None of them is kept (so the next request fetches the real file again); what is right is.
// Each kind the client keeps is walked whole before a decoder sees it, as PNG is: a GIF from its header to its
// trailer with its codes inside its tables, a JPEG segment by segment to its end marker, MP3 frame by frame,
// FLAC decoded with its checksums, WAV by its sample data alone, an archive entry by entry with sizes and
// checksums. The service's cached pictures (no extension) are pictures too; any other kind is refused.
TEST_F (Downloads, ABodyThatIsNotWhatItsFileMustHoldIsNotKept)
{
    const auto wav = payload (2000);
    const auto png = picture();
    juce::MemoryOutputStream zip;
    {
        juce::ZipFile::Builder builder;
        // The builder takes ownership of the stream, and the stream keeps its own copy of the
        // data, so nothing here has to outlive the block.
        builder.addEntry (new juce::MemoryInputStream (wav, true), 5, "Presets/Quintara Synth/Pack/A.fx", juce::Time());
        builder.writeToStream (zip, nullptr);
    }
    const auto html = bytes ("<!DOCTYPE html>\n<html><body>Not here</body></html>");
    const auto half = [] (const juce::MemoryBlock& b) { return juce::MemoryBlock (b.getData(), b.getSize() / 2); };

    // Builds a GIF of one pixel with two colours. The offsets matter to the cases below: 6 bytes
    // of signature, 7 of screen data and 6 of colours put the image block at 19, which makes byte
    // 24 the low byte of its width and byte 29 the code size.
    const auto gif = [] (int codeSize, std::initializer_list<int> lzw, bool trailer = true) {
        juce::MemoryOutputStream out;
        out.write ("GIF89a", 6);
        for (int b : {1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, codeSize, (int) lzw.size()})
            out.writeByte ((char) b);
        for (int b : lzw)
            out.writeByte ((char) b);
        out.writeByte (0);
        if (trailer)
            out.writeByte (0x3b);
        return out.getMemoryBlock();
    };
    // clear, colour 0, end in 3-bit codes; then clear, colour 0, a code past the table's end, end.
    const auto goodGif = gif (2, {0x44, 0x01}), codeOutsideTable = gif (2, {0xc4, 0x0b});

    const auto encoded = [] (juce::AudioFormat&& format, int numSamples) {
        juce::MemoryBlock out;
        {
            // The writer owns the output stream and has to be destroyed before the block is
            // returned, because the file is completed only then. The inner scope sees to that.
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (out, false), 44100.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> sound (1, numSamples);
            for (int i = 0; i < numSamples; ++i)
                sound.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
            writer->writeFromAudioSampleBuffer (sound, 0, numSamples);
        }
        return out;
    };
    const auto flac = encoded (juce::FlacAudioFormat(), 20000);
    auto flippedFlac = flac;
    // One flipped bit in the middle leaves the length and the header as they were, so only the
    // checksums can tell this file from the good one.
    static_cast<char*> (flippedFlac.getData())[flac.getSize() / 2] ^= 0x10;

    juce::MemoryOutputStream jpegOut;
    {
        juce::Image image (juce::Image::RGB, 32, 32, true);
        image.clear (image.getBounds(), juce::Colours::orange);
        juce::JPEGImageFormat().writeImageToStream (image, jpegOut);
    }
    const auto jpeg = jpegOut.getMemoryBlock();

    juce::MemoryOutputStream stored; // entries kept as they are, so a byte of one can be spoiled
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (payload (4000), true), 0, "Presets/Quintara Synth/Pack/A.fx", juce::Time());
        builder.writeToStream (stored, nullptr);
    }
    auto flippedZip = stored.getMemoryBlock();
    // The entry's data starts after a 30-byte header and a 32-byte name, so it covers bytes 62 to
    // 4061 and byte 200 lies well inside. Without compression the change harms no structure and
    // shows only in the checksum.
    static_cast<char*> (flippedZip.getData())[200] ^= 0x01; // inside the stored entry

    const auto cut = [] (const juce::MemoryBlock& b, size_t bytes) { return juce::MemoryBlock (b.getData(), b.getSize() - bytes); };
    // Takes the block by value, so the good file it is given stays as it was for its own case.
    const auto changed = [] (juce::MemoryBlock b, size_t at, int value) {
        static_cast<juce::uint8*> (b.getData())[at] = (juce::uint8) value;
        return b;
    };

    // An RF64 file announcing 2^60 one-byte frames and holding 4000: its size in bits overflows 64 bits.
    juce::MemoryOutputStream endless;
    endless.write ("RF64", 4);
    // In RF64 a 32-bit size of -1 means that the real size is in the ds64 chunk. That chunk is 28
    // bytes long here: three 64-bit sizes and a 32-bit table length of zero.
    endless.writeInt (-1);
    endless.write ("WAVEds64", 8);
    endless.writeInt (28);
    endless.writeInt64 ((juce::int64) 1 << 61); // the whole file
    endless.writeInt64 ((juce::int64) 1 << 60); // the sample data
    // At 8 bits a frame this makes 2^63 bits, one more than a signed 64-bit number can hold. A
    // check that multiplies first would get a negative size and could take the file for complete.
    endless.writeInt64 ((juce::int64) 1 << 60); // frames
    endless.writeInt (0);
    endless.write ("fmt ", 4);
    endless.writeInt (16);
    endless.writeShort (1);     // PCM
    endless.writeShort (1);     // one channel
    endless.writeInt (44100);   // rate
    endless.writeInt (44100);   // bytes per second
    endless.writeShort (1);     // bytes per frame
    endless.writeShort (8);     // bits
    endless.write ("data", 4);
    endless.writeInt (-1);
    for (int i = 0; i < 4000; ++i)
        endless.writeByte ((char) (i * 7 + 3));

    // The extension in the path decides what the body must be, so the same bytes can be kept under
    // one name and refused under another.
    struct Case
    {
        const char* path;
        juce::MemoryBlock body;
        bool kept;
    };
    // The WAV with 20 bytes cut off has 1980 left, still more than its 1956 bytes of samples.
    // Comparing the sample size with the whole file would let it pass; the 44 header bytes have to
    // be counted too.
    const std::vector<Case> cases{
        {"media/good.wav", wav, true},         {"media/page.wav", html, false},
        {"media/empty.wav", {}, false},        {"media/short.wav", half (wav), false},
        {"media/picture.wav", png, false},     {"media/good.png", png, true},
        {"media/page.png", html, false},       {"media/short.png", half (png), false},
        {"media/sound.png", wav, false},       {"media/good.zip", zip.getMemoryBlock(), true},
        {"media/page.zip", html, false},       {"media/short.zip", half (zip.getMemoryBlock()), false},
        {"media/picture.zip", png, false},     {"media/good.mp3", mpegFrames (4), true},
        {"media/page.mp3", html, false},       {"media/other.bin", bytes ("anything at all"), false},
        {"media/page.bin", html, false},       {"media/empty.bin", {}, false},
        {"media/good.gif", goodGif, true},
        {"media/no-trailer.gif", gif (2, {0x44, 0x01}, false), false},
        {"media/code-size-12.gif", changed (goodGif, 29, 12), false},
        {"media/code-outside-table.gif", codeOutsideTable, false},
        {"media/zero-width.gif", changed (goodGif, 24, 0), false},
        {"media/good.jpg", jpeg, true},
        {"media/short.jpg", cut (jpeg, jpeg.getSize() / 3), false},
        {"media/good.flac", flac, true},
        {"media/short.flac", cut (flac, flac.getSize() / 3), false},
        {"media/flipped.flac", flippedFlac, false},
        {"media/header-short.wav", cut (wav, 20), false}, // fewer bytes missing than the header holds
        {"media/short.mp3", cut (mpegFrames (4), 100), false},
        {"media/junk.mp3", bytes ("ID3 tagged frames"), false},
        {"media/flipped.zip", flippedZip, false},
        {"media/API/Users/7/profile_image", picture(), true},
        {"media/API/Users/8/profile_image", codeOutsideTable, false},
        {"media/sound.ogg", flac, false},
        {"media/endless.wav", endless.getMemoryBlock(), false},
    };

    // One client serves the whole table because the paths all differ: each target has its own
    // stored reply, and no earlier reply can end a wait too soon.
    API_Adaptor client;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        service->serveFile (c.path, c.body);
        const auto target = requestDownload (client, c.path);
        const auto reply = waitForDownloadReply (client, target);

        // The transfer itself succeeded in the refused cases, so they get a code of their own that
        // sets them apart from connection and HTTP errors.
        EXPECT_EQ (reply.code, c.kept ? 0 : (int) API_Adaptor::unexpectedContent);
        EXPECT_EQ (target.existsAsFile(), c.kept);
        if (c.kept)
        {
            juce::MemoryBlock saved;
            target.loadFileAsData (saved);
            // What is kept is the body byte for byte; the check reads it but must not rewrite it.
            EXPECT_EQ (saved, c.body);
        }
    }
    EXPECT_TRUE (partialFiles().isEmpty());
}

TEST_F (Downloads, RefusedConnectionIsReported)
{
    const juce::URL address (StandInService::refusedAddress() + "media/y.wav");
    const auto target = getLocalFileForDownload (address);
    API_Adaptor client;
    client.download (address);

    // No service ever answered, yet the outcome is found under the target like any other, so
    // callers need no separate path for this error.
    EXPECT_EQ (waitForDownloadReply (client, target).code, API_Adaptor::noConnection);
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (partialFiles().isEmpty());
}

TEST_F (Downloads, OnlyWebAddressesAndContentFoldersAreAccepted)
{
    const auto secret = juce::File::createTempFile (".txt");
    secret.replaceWithText ("secret");

    API_Adaptor client;
    const auto target = userDownloadsFolder.get().getChildFile ("copied.txt");
    // Here the target is allowed but the address is a local file, which would otherwise simply be
    // copied. The next line turns this round, with a web address and a target outside the content
    // folders.
    client.addDownload (juce::URL (secret), target);
    client.addDownload (juce::URL (service->baseAddress() + "x"), juce::File::createTempFile (".out"));
    client.download (juce::URL());

    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_FALSE (target.exists());
    // With the worker idle and the request log empty, the three were turned down on entry and not
    // queued to fail later.
    EXPECT_FALSE (client.isThreadRunning());
    EXPECT_TRUE (service->requests().empty());
    secret.deleteFile();
}

TEST_F (Downloads, RunningDownloadsCanBeWatchedAndCancelled)
{
    service->serveFile ("media/slow.wav", payload (1000));
    // The 20 s are far longer than the waits in this test, so only the cancellation can end the
    // download in time.
    service->setFailure ("media/slow.wav", StandInService::Failure::slow, 1, 20.0);
    const juce::URL address (service->baseAddress() + "media/slow.wav");
    const auto target = getLocalFileForDownload (address);

    API_Adaptor client;
    client.download (address);
    ASSERT_TRUE (service->waitForRequests ("media/slow.wav", 1));

    // While the service has not answered, the download counts as running and is not queued twice.
    EXPECT_TRUE (client.isDownloading (juce::File()));
    EXPECT_TRUE (client.isDownloading (target));
    EXPECT_FALSE (client.isDownloading (target.getSiblingFile ("other.wav")));
    client.download (address);

    client.cancelDownload (target);
    // Cancelling counts at once, before the message loop has run. The worker stops and removes its
    // partial file a little later, which is why the next check waits.
    EXPECT_FALSE (client.isDownloading (juce::File()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return !client.isThreadRunning() && partialFiles().isEmpty(); }, 3000));
    EXPECT_EQ (service->requestsTo ("media/slow.wav").size(), 1u);
    EXPECT_FALSE (target.exists());
}

TEST_F (Downloads, DestroyingTheClientEndsItsDownloadsAtOnce)
{
    service->serveFile ("media/stalled.wav", payload (1000));
    service->setFailure ("media/stalled.wav", StandInService::Failure::slow, 1, 20.0);

    // Held by pointer so that the test chooses the moment of destruction and can time it.
    auto client = std::make_unique<API_Adaptor>();
    requestDownload (*client, "media/stalled.wav");
    ASSERT_TRUE (service->waitForRequests ("media/stalled.wav", 1));

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    // Each stalled download would take 20 s to give up on its own; ending them must not wait for that.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 15000u);
    // Checked without any wait, so the destructor must have stopped the transfer and removed the
    // partial file before it returned.
    EXPECT_TRUE (partialFiles().isEmpty());
}

TEST_F (Downloads, ProgressIsPercentOfTheTotal)
{
    API_Adaptor client;
    client.progress (nullptr, 512, 1024);
    EXPECT_EQ (client.downloadProgress.load(), 50);
    // A total of zero or -1 gives no percentage to work out. Both are reported as 100, which also
    // avoids a division by zero.
    client.progress (nullptr, 10, 0);
    EXPECT_EQ (client.downloadProgress.load(), 100);
    client.progress (nullptr, 10, -1);
    EXPECT_EQ (client.downloadProgress.load(), 100);
}

TEST_F (Downloads, PresetDownloadAsksForTheProperNameAndStoresItInItsPack)
{
    service->serveFile ("presets/Quintara Synth/Big Lead.fx", bytes ("<Preset name=\"Big Lead\" state=\"01 02\"/>"));

    API_Adaptor client;
    // The names are tidied first: "big_lead" becomes "Big Lead" and the "VM " in front of the
    // product is dropped. The pack only chooses the local folder and is not sent, as the field
    // names below show.
    client.downloadPreset ("big_lead", "VM Quintara Synth", "Leads");
    const auto target = userPresetsFolder.get().getChildFile ("Quintara Synth/Leads/Big Lead.fx");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return target.existsAsFile(); }));
    EXPECT_EQ (target.loadFileAsString(), "<Preset name=\"Big Lead\" state=\"01 02\"/>");

    const auto sent = service->requestsTo ("presets/download_preset/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].method, "GET");
    EXPECT_EQ (sent[0].fieldNames(), (std::vector<juce::String>{"preset_name", "product_name"}));
    EXPECT_EQ (sent[0].field ("product_name"), "Quintara Synth");

    // A pack name from elsewhere cannot lead out of the presets folder.
    client.downloadPreset ("x", "Quintara Synth", "../../../../outside");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    // The search looks in the folder above the per-user root, without going deeper. It asks for
    // "X.fx" because the name "x" gets its capital on the way.
    EXPECT_TRUE (
        userRootFolder.get().getParentDirectory().findChildFiles (juce::File::findFiles, false, "X.fx").isEmpty());
}

TEST_F (Downloads, AudioIsFetchedThroughItsLink)
{
    userData.setProperty ("email", "ann@example.com", nullptr);
    service->serveFile ("media/clips/beat.wav", payload (2048));
    // The reply carries two links and only the full-quality one is served, so the file can arrive
    // only if the client follows download_link.
    service->setReply ("clip/get_audio_info/",
                       juce::JSON::parse ("{\"download_link\": \"" + service->baseAddress() +
                                          "media/clips/beat.wav\", "
                                          "\"preview_link\": \"" +
                                          service->baseAddress() + "media/clips/beat_p.mp3\"}"));

    API_Adaptor client;
    client.downloadAudio ("beat.wav", "Beats");
    const auto target = userDownloadsFolder.get().getChildFile ("media/clips/beat.wav");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return target.existsAsFile(); }));
    EXPECT_EQ (target.getSize(), 2048);

    auto info = service->requestsTo ("clip/get_audio_info/");
    ASSERT_EQ (info.size(), 1u);
    EXPECT_EQ (info[0].fieldNames(), (std::vector<juce::String>{"pack", "file", "email"}));

    // With the file still in place the second call would fetch nothing, and the wait below would
    // succeed without testing it.
    target.deleteFile();
    client.downloadAudio (7, "", true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return target.existsAsFile(); }));
    info = service->requestsTo ("clip/get_audio_info/");
    ASSERT_EQ (info.size(), 2u);
    EXPECT_EQ (info[1].fieldNames(), (std::vector<juce::String>{"id", "email", "owned"}));
    EXPECT_EQ (info[1].field ("id"), "7");

    // Nothing to ask for, or no link in the reply: nothing is queued.
    client.downloadAudio (-1, "Beats", false);
    client.downloadAudio ("", "Beats");
    service->setReply ("clip/get_audio_info/", juce::JSON::parse (R"({"error_message": "No such clip"})"));
    client.downloadAudio ("gone.wav", "");
    EXPECT_EQ (service->requestsTo ("clip/get_audio_info/").size(), 3u);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_FALSE (client.isThreadRunning());
}
} // namespace

namespace
{
TEST_F (Downloads, AtMostTenRunAtOnceAndDestroyingTheClientEndsThem)
{
    auto client = std::make_unique<API_Adaptor>();
    std::vector<juce::File> targets;

    // The bound is inclusive on purpose, giving one download more than the limit. The stalls keep
    // the earlier ones running, so no place becomes free before the last is requested.
    for (int i = 0; i <= API_Adaptor::maxDownloads; ++i)
    {
        const auto path = "media/stalled" + juce::String (i) + ".wav";
        service->serveFile (path, payload (4000));
        service->setFailure (path, StandInService::Failure::stall, 1, 20.0);
        targets.push_back (requestDownload (*client, path));
    }

    // The eleventh is refused and reported; the ten others run.
    EXPECT_EQ (waitForDownloadReply (*client, targets.back()).code, API_Adaptor::downloadRefused);
    // The refused target is taken out so that the loops below look only at downloads that were
    // accepted.
    targets.pop_back();
    for (const auto& target : targets)
        EXPECT_TRUE (client->isDownloading (target)) << target.getFileName();

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    // Each stalled download would take 20 s to give up on its own; ending them must not wait for that.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 15000u);
    EXPECT_TRUE (partialFiles().isEmpty());
    for (const auto& target : targets)
        EXPECT_FALSE (target.exists());
}
} // namespace

namespace
{
TEST_F (Downloads, AnImageRequestAbandonsTheCallInProgress)
{
    service->setFailure ("producer/list/", StandInService::Failure::slow, 1, 1.5);
    service->serveFile ("media/images/cover.png", picture());

    API_Adaptor client;
    client.addRequest (endpoint ("producer/list/"), API_Adaptor::RequestType::apiCall, {});
    // The call must have reached the service before the image is requested; otherwise it would
    // still be waiting and there would be nothing in progress to abandon.
    ASSERT_TRUE (service->waitForRequests ("producer/list/", 1));

    client.getImageAtUrl (service->baseAddress() + "media/images/cover.png");
    const auto image = userDownloadsFolder.get().getChildFile ("media/images/cover.png");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return image.existsAsFile(); }, 8000));
    EXPECT_TRUE (API_Adaptor::check_image_downloaded (juce::URL (service->baseAddress() + "media/images/cover.png")));

    // Once the worker has stopped, a late reply to the abandoned call would already have been
    // stored, so the empty text below is final.
    runMessageLoopUntil ([&] { return !client.isThreadRunning(); });
    EXPECT_TRUE (client.getMostRecentResponseOfType (endpoint ("producer/list/")).text.isEmpty());
    EXPECT_EQ (client.getMostRecentResponseOfType (juce::URL (image)).code, 0);
}
} // namespace
