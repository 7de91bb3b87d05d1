/*
 * Convolves stereo audio with an impulse read from a file, keeping file access, resampling and
 * engine construction off the audio thread. Scenes, finished downloads and direct loads meet in
 * loadImpulseFromFile, which records the file and wakes the loader. The loader reads and builds,
 * then leaves the engine in handedOver; processBlock_internal takes it, crossfades, and returns
 * the old one through handedBack for deletion. prepareToPlay_internal does the same build in place
 * under buildLock. Where both locks are needed, buildLock is taken before fileLock, and that order
 * must hold to avoid a deadlock.
 */
#include "effects/character/FIRImpulseFilter.h"

#include "effects/character/FIRImpulseFilterUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"
#include "shared/globals.h"
#include "shared/SafeMedia.h"
#include "dsp/BufferSlices.h"

ConvolutionProcessor::ConvolutionProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    params.add (shareParam (mixParam));
    initParams();
    loadsDefaultPreset = false;
    // Used by loadImpulseFromFile on its caller's thread; readImpulse makes its own manager, so
    // the loader shares no format state with it.
    formats.registerBasicFormats();
    // The base listens to its own web client already: finished downloads arrive in changeListenerCallback.
}

juce::Component* ConvolutionProcessor::createNativeUI()
{
    return new FIRImpulseFilterUI (this);
}

juce::Component* ConvolutionProcessor::createIRGraph()
{
    return new IR_Histogram (this);
}

juce::File ConvolutionProcessor::getImpulseFolder()
{
    return userDownloadsFolder.getChildFile ("API/Media/1/Sablewick");
}

// Returns a copy taken under the lock, because a load or a reset may replace the file on another
// thread.
juce::File ConvolutionProcessor::getImpulseFile() const
{
    const juce::ScopedLock sl (fileLock);
    return impulseFile;
}

// A block of 480 gives 512, 512 stays 512, 600 gives 1024, and 32 is raised to 64.
int ConvolutionProcessor::latencyForBlockSize (int blockSize)
{
    return juce::nextPowerOfTwo (juce::jmax (64, blockSize));
}

juce::String ConvolutionProcessor::cleanScenePath (const juce::String& path)
{
    return cleanFilePath (path).replaceCharacter ('/', juce::File::getSeparatorChar());
}

//==================================================================================================
/** Builds the engines asked for and deletes the ones the audio thread let go. */
class ConvolutionProcessor::Loader : public juce::Thread
{
public:
    explicit Loader (ConvolutionProcessor& o) : juce::Thread ("Impulse loader"), owner (o) {}

    // Wakes at once when requestBuild notifies, and otherwise every 20 ms, because the audio
    // thread fills handedBack without notifying anyone.
    void run() override
    {
        while (! threadShouldExit())
        {
            owner.deleteHandedBack();
            // The flag is cleared before the build, so a request that arrives during it sets the
            // flag again and gets its own pass.
            if (owner.buildWanted.exchange (false))
                owner.buildRequested();
            wait (20);
        }
    }

private:
    ConvolutionProcessor& owner;
};

// Returns an impulse without samples when the file cannot be read, which responseFor turns into a
// unit impulse.
ConvolutionProcessor::Impulse ConvolutionProcessor::readImpulse (const juce::File& file, double rate)
{
    Impulse impulse;
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (SafeMedia::checkedReader (manager.createReaderFor (file)));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return impulse;

    // The limit is counted at the engine's rate: 48000 Hz allows 144000 samples of the file,
    // whatever the file's own rate. With no rate known yet (0) the whole file is read.
    const auto longest = (juce::int64) (rate * maxImpulseSeconds);
    const int length = (int) juce::jmin (longest > 0 ? longest : reader->lengthInSamples, reader->lengthInSamples);
    juce::AudioBuffer<float> read (juce::jlimit (1, 2, (int) reader->numChannels), length);
    reader->read (read.getArrayOfWritePointers(), read.getNumChannels(), 0, length);
    impulse.rate = reader->sampleRate;

    // Silence below -80 dB off both ends of the first channel.
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    const float* data = read.getReadPointer (0);
    // The kept range is first up to, but not including, last; quiet samples between them stay.
    // With a threshold of 0.0001, the samples 0, 0.00005, 0.5, 0, 0.2, 0 give first = 2 and last =
    // 5, so three are kept.
    int first = 0, last = length;
    while (first < length && std::abs (data[first]) < threshold)
        ++first;
    while (last > first && std::abs (data[last - 1]) < threshold)
        --last;
    // An all-silent file ends with first == last == length and keeps one zero sample. It is
    // therefore not mistaken for "no file read", and convolves to silence instead of passing the
    // input through.
    impulse.samples.setSize (1, juce::jmax (1, last - first));
    impulse.samples.clear();
    if (first < length)
        impulse.samples.copyFrom (0, 0, read, 0, first, last - first);
    return impulse;
}

juce::AudioBuffer<float> ConvolutionProcessor::responseFor (const Impulse& impulse, double rate)
{
    juce::AudioBuffer<float> response;
    if (impulse.samples.getNumSamples() == 0)
    {
        // This return comes before the scaling below, so the unit impulse keeps its gain of 1.
        response.setSize (1, 1);
        response.setSample (0, 0, 1.0f);
        return response;
    }
    response.makeCopyOf (impulse.samples);

    if (impulse.rate != rate && impulse.rate > 0.0 && rate > 0.0)
    {
        // Input samples consumed per output sample: from 96000 to 48000 Hz the ratio is 2, and
        // 1000 samples become 500.
        const double ratio = impulse.rate / rate;
        // The source refers to the samples of response without copying them, so response may be
        // replaced only after the resampler has delivered its block.
        juce::MemoryAudioSource source (response, false);
        juce::ResamplingAudioSource resampler (&source, false, 1);
        const int length = juce::roundToInt (juce::jmax (1.0, response.getNumSamples() / ratio));
        resampler.setResamplingRatio (ratio);
        resampler.prepareToPlay (length, impulse.rate);
        juce::AudioBuffer<float> resampled (1, length);
        resampler.getNextAudioBlock ({&resampled, 0, length});
        response = std::move (resampled);
    }

    // A sum of squares of 1/64 (the sum taken in order, in floats).
    float sum = 0.0f;
    for (int i = 0; i < response.getNumSamples(); ++i)
        sum = sum + response.getSample (0, i) * response.getSample (0, i);
    // A sum of 4 gives a gain of 0.0625, and the scaled sum is 4 * 0.0625 * 0.0625 = 1/64. A
    // nearly silent response keeps its level, which avoids a division by zero or a huge boost.
    const float gain = sum < 1.0e-8f ? 1.0f : 0.125f / std::sqrt (sum);
    juce::FloatVectorOperations::multiply (response.getWritePointer (0), gain, response.getNumSamples());
    return response;
}

std::unique_ptr<PartitionedConvolver> ConvolutionProcessor::buildEngine() const
{
    Impulse impulse;
    double rate = 0.0;
    int latency = 0;
    {
        // A copy, so that the message thread never waits for a resampling.
        const juce::ScopedLock sl (fileLock);
        impulse.samples.makeCopyOf (loadedImpulse.samples);
        impulse.rate = loadedImpulse.rate;
        rate = getProcessingRate();
        latency = engineLatency;
    }
    // No latency is set before the first prepare. A load made earlier still leaves its samples in
    // loadedImpulse, from which prepare builds.
    if (latency <= 0)
        return nullptr;
    const auto response = responseFor (impulse, rate);
    auto built = std::make_unique<PartitionedConvolver>();
    built->prepare (response.getReadPointer (0), response.getNumSamples(), latency);
    return built;
}

// The file is read with fileLock released, so a slow disk does not hold up loads or saves.
void ConvolutionProcessor::readWantedImpulse()
{
    juce::File file;
    double rate = 0.0;
    {
        const juce::ScopedLock sl (fileLock);
        file = responseFile;
        rate = getProcessingRate();
    }
    auto impulse = readImpulse (file, rate);
    const juce::ScopedLock sl (fileLock);
    if (file == responseFile) // a newer file waits for its own read
        loadedImpulse = std::move (impulse);
}

void ConvolutionProcessor::buildRequested()
{
    // Held over both the read and the build, so that prepare cannot change rate or latency between
    // them and then meet an engine built for the old ones.
    const juce::ScopedLock bl (buildLock);
    readWantedImpulse();
    if (auto built = buildEngine())
        delete handedOver.exchange (built.release()); // one the audio thread never took is replaced
}

void ConvolutionProcessor::deleteHandedBack()
{
    // Emptying the slot also lets the audio thread take its next engine, which it does not do
    // while the slot is occupied.
    delete handedBack.exchange (nullptr);
}

void ConvolutionProcessor::requestBuild()
{
    // Set before the notify, so the woken loader finds it. Several requests in quick succession
    // collapse into one build of the last file.
    buildWanted = true;
    if (loader == nullptr)
    {
        loader = std::make_unique<Loader> (*this);
        loader->startThread();
    }
    loader->notify();
}

// Forgets only the name: the engine keeps convolving with the same response, while saveScene has
// no file to write until another is loaded.
void ConvolutionProcessor::reset()
{
    {
        const juce::ScopedLock sl (fileLock);
        impulseFile = juce::File();
    }
    // The audio thread clears its engine's history before its next block.
    resetWanted = true;
}

// The reader opened here only checks the file; the loader opens it again for the samples. True
// means the file was accepted, not that its engine is running yet.
bool ConvolutionProcessor::loadImpulseFromFile (juce::File file)
{
    if (! file.existsAsFile())
        return false;

    // Only audio that can be read is taken; anything else leaves the impulse (and its name) as it was.
    if (auto reader = SafeMedia::checkedReader (formats.createReaderFor (file));
        reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1)
        return false;

    {
        const juce::ScopedLock sl (fileLock);
        impulseFile = file;
        responseFile = file;
    }
    requestBuild();
    return true;
}

void ConvolutionProcessor::prepareToPlay_internal (double newRate, int block)
{
    setPlayConfigDetails (2, 2, newRate, block);
    const int latency = latencyForBlockSize (block);
    setLatencySamples (latency);

    // No build runs meanwhile, and the audio thread is stopped.
    const juce::ScopedLock bl (buildLock);
    const double rate = newRate > 0.0 ? newRate : getProcessingRate();
    {
        const juce::ScopedLock sl (fileLock);
        preparedBlock = juce::jmax (1, block);
        engineLatency = latency;
    }
    delete handedBack.exchange (nullptr);
    // An engine still waiting was built for the earlier settings and is deleted when this method
    // returns. Its presence forces a rebuild, since loadedImpulse is then newer than what the
    // running engine holds.
    std::unique_ptr<PartitionedConvolver> waiting (handedOver.exchange (nullptr));
    const bool unread = buildWanted.exchange (false);
    if (unread)
        readWantedImpulse(); // the loader had not come to it
    const bool rebuild = engine == nullptr || waiting != nullptr || unread || engine->getLatency() != latency
                         || rate != preparedRate;
    preparedRate = rate;
    fadingOut.reset();
    fading = false;
    resetWanted = false;
    if (rebuild)
        engine = buildEngine();
    else
        engine->reset();

    // The ramp is the weight of the engine being let go, falling from 1 to 0; at 48000 Hz it takes
    // 2400 samples.
    fade.reset (newRate, 0.05);
    fade.setCurrentAndTargetValue (1.0f);
    // Allocated here so that runEngines need not allocate; its pieces must not be longer than
    // preparedBlock.
    fadeBuffer.setSize (2, preparedBlock, false, true, false);
    fadeGains.setSize (1, preparedBlock, false, true, false);
}

ConvolutionProcessor::~ConvolutionProcessor()
{
    webClient.removeChangeListener (this);
    // The loader stops before the slots are emptied, or it could still hand over an engine that
    // nobody deletes. A build in progress is finished first, hence the long timeout.
    if (loader != nullptr)
        loader->stopThread (10000);
    delete handedOver.exchange (nullptr);
    delete handedBack.exchange (nullptr);
}

// Works in place. The caller guarantees an engine, and a second one in fadingOut while fading is
// set.
void ConvolutionProcessor::runEngines (juce::AudioBuffer<float>& piece) noexcept
{
    const int n = piece.getNumSamples();
    const int channels = piece.getNumChannels();
    if (! fading)
    {
        engine->process (piece.getArrayOfReadPointers(), piece.getArrayOfWritePointers(), channels, n);
        return;
    }

    // Over 50 ms from the engine let go to the one taken, each running on the same input.
    float* gains = fadeGains.getWritePointer (0);
    // The ramp is stored once per piece so that both channels get the same weights; stepping it
    // per channel would advance it twice as fast.
    for (int i = 0; i < n; ++i)
        gains[i] = fade.getNextValue();
    // The input is copied before either engine runs, because the new engine overwrites piece.
    for (int c = 0; c < channels; ++c)
        fadeBuffer.copyFrom (c, 0, piece, c, 0, n);
    fadingOut->process (fadeBuffer.getArrayOfReadPointers(), fadeBuffer.getArrayOfWritePointers(), channels, n);
    engine->process (piece.getArrayOfReadPointers(), piece.getArrayOfWritePointers(), channels, n);
    for (int c = 0; c < channels; ++c)
    {
        juce::FloatVectorOperations::multiply (fadeBuffer.getWritePointer (c), gains, n);
        float* out = piece.getWritePointer (c);
        // The weights add up to 1: at a gain of 0.25 the new engine contributes 0.75 and the old
        // one 0.25.
        for (int i = 0; i < n; ++i)
            out[i] = out[i] * (gains[i] * -1.0f + 1.0f) + fadeBuffer.getSample (c, i);
    }
    if (! fade.isSmoothing())
        fading = false;
}

void ConvolutionProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    if (engine == nullptr || preparedBlock <= 0)
        return;

    if (resetWanted.exchange (false))
    {
        // A reset cuts a running fade short; the engine left in fadingOut is then handed back just
        // below.
        engine->reset();
        fading = false;
        fade.setCurrentAndTargetValue (1.0f);
    }
    // The engine faded out is handed back for deletion once the slot for it is free.
    if (! fading && fadingOut != nullptr)
    {
        PartitionedConvolver* none = nullptr;
        // Ownership is released only if the swap succeeded. If the slot is still full, fadingOut
        // keeps the engine and the next block tries again.
        if (handedBack.compare_exchange_strong (none, fadingOut.get()))
            fadingOut.release();
    }
    // A new engine is taken only when the one it replaces has somewhere to go.
    if (fadingOut == nullptr && handedBack.load() == nullptr)
        if (auto* next = handedOver.exchange (nullptr))
        {
            // The old engine is moved out before the reset, which would otherwise delete it on the
            // audio thread.
            fadingOut = std::move (engine);
            engine.reset (next);
            fade.setCurrentAndTargetValue (1.0f);
            fade.setTargetValue (0.0f);
            fading = true;
        }

    // Refers to the host's buffer without copying; channels beyond the second are left as they
    // came.
    juce::AudioBuffer<float> stereo (buffer.getArrayOfWritePointers(), juce::jmin (2, buffer.getNumChannels()), 0,
                                     buffer.getNumSamples());
    forEachPiece (stereo, preparedBlock, [this] (juce::AudioBuffer<float>& piece) { runEngines (piece); });
}

//==================================================================================================
void ConvolutionProcessor::saveScene (juce::ValueTree tree)
{
    // Without an existing file nothing is written, and loadScene leaves the current impulse alone
    // when it finds no path.
    const auto file = getImpulseFile();
    if (file.existsAsFile())
        tree.setProperty ("file", file.getFullPathName(), nullptr);
}

void ConvolutionProcessor::loadScene (juce::ValueTree tree)
{
    const auto path = cleanScenePath (tree.getProperty ("file").toString());
    if (path.isEmpty())
        return;

    if (juce::File::isAbsolutePath (path))
    {
        // Found where it was saved, or nothing: an absolute path is never searched for or downloaded.
        loadImpulseFromFile (juce::File (path));
        return;
    }

    const auto folder = getImpulseFolder();
    const auto presetName = tree.getProperty ("preset_name").toString();
    auto candidate = getSafeChildFile (folder, path.replaceCharacter ('\\', '/'));
    // The second try uses the preset's name: "Big Hall" is looked for as "Big_Hall.wav".
    if (! candidate.existsAsFile())
        candidate = getSafeChildFile (folder, getSafeFileName (presetName.replace (" ", "_") + ".wav"));

    if (candidate.existsAsFile())
    {
        loadImpulseFromFile (candidate);
        return;
    }

    // A path ending in a separator names no file and starts no download. The unchecked constructor
    // is used because the path is relative here.
    if (juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension().isEmpty())
        return;

    const auto name = presetName.isNotEmpty() ? presetName : tree.getProperty ("presetName").toString();
    // The current impulse plays on until the reply reaches API_DownloadFinished.
    webClient.downloadAudio (name, "Sablewick");
}

void ConvolutionProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The base walks the client's stored replies from the newest to the oldest and hands each finished
    // download to API_DownloadFinished: the newest one that is readable audio becomes the impulse.
    walkSettled = false;
    // Trimmed before the base walks the replies, so the walk sees the shortened list.
    if (source == &webClient && webClient.responses.size() >= repliesBeforeCleanUp)
        webClient.removeOldResponses();
    InternalPlugin::changeListenerCallback (source);
    walkSettled = false;
}

// Once a reply settles the walk, the older ones return at the first test. If the newest is a text
// file and the next a readable WAV, the WAV is taken and the rest are ignored.
void ConvolutionProcessor::API_DownloadFinished (API_Adaptor::Response reply)
{
    if (walkSettled || reply.failed() || ! juce::File::isAbsolutePath (reply.text))
        return;
    const juce::File file (reply.text);
    // A download whose file has gone ends the walk; one that is not audio is passed over.
    if (! file.existsAsFile() || loadImpulseFromFile (file))
        walkSettled = true;
}
