// Writes the seed corpus of the fuzz targets from the project's own saves: the synthesizer's state
// in both its forms, preset files holding it, packs of them (stored and compressed), replies of the
// store and short audio files of every kind the library reads.
//
//   fuzz_seeds tests/fuzz_corpus

#include "FuzzSupport.h"

#include "content/PresetFiles.h"
#include "shared/SafeFiles.h"
#include "synth/QuintaraSynthAP.h"


namespace
{
// The state goes into the tree as text through PresetFiles::encodeState, so the same builder
// serves the binary and the XML form of the synthesizer's state. The name is stored under both
// name and preset_name, and the result is the tree's XML as a string.
juce::String presetText (const juce::String& name, const juce::MemoryBlock& state)
{
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", name, nullptr);
    preset.setProperty ("preset_name", name, nullptr);
    preset.setProperty ("product_name", "Quintara Synth", nullptr);
    preset.setProperty ("product_version", "9.09", nullptr);
    preset.setProperty ("pack", "Core", nullptr);
    preset.setProperty ("state", PresetFiles::encodeState (state), nullptr);
    juce::ValueTree asset ("asset");
    asset.setProperty ("id", 12, nullptr);
    preset.appendChild (asset, nullptr);
    return preset.createXml()->toString();
}

// Packs the given (entry name, text) pairs into a zip at target, in their order. Level 0 stores
// the bytes as they are, 9 compresses them hardest.
void writeZip (const juce::File& target, const std::vector<std::pair<juce::String, juce::String>>& entries, int level)
{
    const auto folder = juce::File::createTempFile ("seedzip");
    folder.createDirectory();
    juce::ZipFile::Builder builder;
    int n = 0;
    for (const auto& [name, text] : entries)
    {
        // Sources get plain numbers as names because entry names hold folder paths; the path is
        // given to the builder separately as the name stored in the zip.
        const auto source = folder.getChildFile (juce::String (n++));
        source.replaceWithText (text);
        builder.addFile (source, level, name);
    }
    // A FileOutputStream opens an existing file at its end, so without this a second run would
    // append to the old archive.
    target.deleteFile();
    juce::FileOutputStream out (target);
    // The builder opens its source files here, not in addFile, so the temporary folder has to
    // outlive this call.
    builder.writeToStream (out, nullptr);
    out.flush();
    folder.deleteRecursively();
}

// Writes 400 samples per channel. The writer owns the stream and completes the file when it is
// destroyed on return.
void writeAudio (juce::AudioFormat& format, const juce::File& target, int channels, int bits, double rate)
{
    target.deleteFile();
    juce::StringPairArray tags;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (target), rate,
                                                                           (unsigned int) channels, bits, tags, 0));
    if (writer == nullptr)
        quintara::fuzz::finding ("no writer for a seed audio file");
    juce::AudioBuffer<float> tone (channels, 400);
    // Channel ch runs at ch + 1 times the first one's frequency, so stereo channels differ; the
    // 0.5 amplitude stays clear of clipping.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (ch, i, 0.5f * std::sin (0.06f * (float) i * (float) (ch + 1)));
    writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
}

/** MPEG-1 layer III frames of silence (128 kbit/s, 44.1 kHz) behind an ID3v2 tag with a title. */
juce::MemoryBlock mp3Bytes()
{
    juce::MemoryOutputStream out;
    const juce::String title ("Seed Tone");
    // The size of the one tag frame: a 10-byte frame header, an encoding byte and the title. For
    // the 9 letters and spaces of "Seed Tone" that is 20.
    const int frameSize = 10 + 1 + title.length();
    out.write ("ID3\x03\x00\x00", 6);
    // The tag's size is written as four 7-bit groups, highest first, leaving each top bit clear;
    // 20 becomes 0, 0, 0, 20. It leaves out the tag's own 10-byte header.
    for (int shift : { 21, 14, 7, 0 })
        out.writeByte ((char) ((frameSize >> shift) & 0x7f));
    out.write ("TIT2", 4);
    // The frame's own size is a plain big-endian integer counting the encoding byte and title,
    // here 10; two flag bytes and encoding 0 (Latin-1) follow.
    out.writeIntBigEndian (1 + title.length());
    out.writeShort (0);
    out.writeByte (0);
    out.write (title.toRawUTF8(), (size_t) title.length());
    for (int frame = 0; frame < 8; ++frame)
    {
        // The length is given because the header ends in a zero byte. At this bit rate and sample
        // rate an unpadded frame takes 144 * 128000 / 44100 = 417 bytes, rounded down: these 4 and
        // 413 zeros.
        out.write ("\xff\xfb\x90\x00", 4);
        for (int i = 4; i < 417; ++i)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    quintara::fuzz::initialise();
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    // The state is read after the synthesizer's background thread has gone idle, or after 20
    // seconds at most.
    quintara::fuzz::pumpUntil ([&] { return ! synth->getLoadSaveThread()->isThreadRunning(); }, 20000);
    synth->loadsDefaultPreset = false;

    juce::MemoryBlock state;
    synth->getStateInformation (state);
    juce::MemoryBlock xmlState;
    {
        // The XML form is derived from the binary one, so both seeds describe the same state. The
        // state must parse to a valid tree, since createXml's result is dereferenced.
        auto tree = SafeFiles::readValueTree (state.getData(), state.getSize());
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), xmlState);
    }

    const auto stateFolder = corpus.getChildFile ("state");
    stateFolder.createDirectory();
    stateFolder.getChildFile ("default.bin").replaceWithData (state.getData(), state.getSize());
    stateFolder.getChildFile ("default-xml.bin").replaceWithData (xmlState.getData(), xmlState.getSize());

    const auto presetFolder = corpus.getChildFile ("preset");
    presetFolder.createDirectory();
    // The preset target loads its input under the name "Fuzzed", so the name inside the file
    // matches.
    presetFolder.getChildFile ("default.fx").replaceWithText (presetText ("Fuzzed", state));
    presetFolder.getChildFile ("xml-state.fx").replaceWithText (presetText ("Fuzzed", xmlState));

    const auto packFolder = corpus.getChildFile ("pack");
    packFolder.createDirectory();
    // The first entry has the path of the preset the pack target creates for the user, so
    // installing it meets an existing file. The two presets carry different state forms.
    const std::vector<std::pair<juce::String, juce::String>> pack {
        { "Presets/Quintara Synth/Core/Warm Pad.fx", presetText ("Warm Pad", xmlState) },
        { "Presets/Quintara Synth/Core/Deep Bass.fx", presetText ("Deep Bass", state) },
        { "Downloads/readme.txt", "A pack of two presets." },
    };
    writeZip (packFolder.getChildFile ("stored.zip"), pack, 0);
    writeZip (packFolder.getChildFile ("deflated.zip"), pack, 9);

    const auto replyFolder = corpus.getChildFile ("reply");
    replyFolder.createDirectory();
    // The second record gathers edge cases for the reader: the lowest 32-bit integer, escaped
    // quotes, a number near the limit of a double, mixed and nested arrays. In a raw string the
    // escapes reach the file undecoded.
    replyFolder.getChildFile ("presets.json").replaceWithText (
        R"({"presets": [{"id": 12, "name": "Warm Pad", "pack": "Core", "product_name": "Quintara Synth", "product_version": 9.09, "owned": true, "price": 0},)"
        R"( {"id": -2147483648, "name": "Deep \"Bass\"", "tags": ["bass", "deep", 1e308, null, false], "nested": {"a": {"b": [[1, 2], {"c": "\u00e9"}]}}}], "count": 2})");
    replyFolder.getChildFile ("account.json").replaceWithText (
        R"({"user": {"id": 7, "email": "someone@example.com", "name": "Some One", "token": "abc123", "admin": false}, "error_message": ""})");
    replyFolder.getChildFile ("clips.json").replaceWithText (
        R"([{"id": 3, "title": "Loop", "artist": "Band", "length": 12.5, "url": "http://127.0.0.1/clip.wav", "bpm": 120}, {"id": 4, "title": "", "length": -1}])");
    replyFolder.getChildFile ("error.json").replaceWithText (R"({"error_message": "Not signed in", "code": 401})");

    const auto audioFolder = corpus.getChildFile ("audio");
    audioFolder.createDirectory();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    writeAudio (wav, audioFolder.getChildFile ("mono16.wav"), 1, 16, 8000.0);
    writeAudio (wav, audioFolder.getChildFile ("stereo24.wav"), 2, 24, 44100.0);
    writeAudio (wav, audioFolder.getChildFile ("float32.wav"), 2, 32, 48000.0);
    writeAudio (aiff, audioFolder.getChildFile ("stereo16.aiff"), 2, 16, 22050.0);
    writeAudio (flac, audioFolder.getChildFile ("mono16.flac"), 1, 16, 16000.0);
    // Built by hand because JUCE's own MP3 format reads but does not write.
    const auto mp3 = mp3Bytes();
    audioFolder.getChildFile ("silence.mp3").replaceWithData (mp3.getData(), mp3.getSize());

    const auto pictureFolder = corpus.getChildFile ("picture");
    pictureFolder.createDirectory();
    juce::Image picture (juce::Image::ARGB, 12, 9, true);
    // The largest values, 11 * 20 = 220 and 8 * 25 = 200, fit a byte. Alpha falls from 255 to 244
    // across a row, giving the PNG partly transparent pixels.
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 20), (juce::uint8) (y * 25), 90, (juce::uint8) (255 - x)));
    // The list holds raw pointers, so each format is deleted at the end of its own pass.
    for (auto [format, name] : { std::pair<juce::ImageFileFormat*, const char*> (new juce::PNGImageFormat(), "seed.png"),
                                 std::pair<juce::ImageFileFormat*, const char*> (new juce::JPEGImageFormat(), "seed.jpg") })
    {
        const auto target = pictureFolder.getChildFile (name);
        target.deleteFile();
        juce::FileOutputStream out (target);
        format->writeImageToStream (picture, out);
        delete format;
    }

    std::printf ("seeds written to %s\n", corpus.getFullPathName().toRawUTF8());
    // _Exit runs no destructors, for locals or statics, so the synthesizer is destroyed explicitly
    // first; the file streams above have already closed with their scopes.
    synth.reset();
    std::_Exit (0);
}
