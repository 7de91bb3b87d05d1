#include "effects/character/FIRImpulseFilter.h"

#include "effects/character/FIRImpulseFilterUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"
#include "shared/globals.h"
#include "shared/SafeMedia.h"

ConvolutionProcessor::ConvolutionProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    params.add (shareParam (mixParam));
    initParams();
    loadsDefaultPreset = false;
    formats.registerBasicFormats();
    // The base listens to its own web client already: finished downloads arrive in changeListenerCallback.
}

ConvolutionProcessor::~ConvolutionProcessor()
{
    webClient.removeChangeListener (this);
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

juce::File ConvolutionProcessor::getImpulseFile() const
{
    const juce::ScopedLock sl (fileLock);
    return impulseFile;
}

int ConvolutionProcessor::latencyForBlockSize (int blockSize)
{
    return blockSize <= 0 ? 0 : juce::nextPowerOfTwo (juce::jmax (64, blockSize));
}

juce::String ConvolutionProcessor::cleanScenePath (const juce::String& path)
{
    return cleanFilePath (path).replaceCharacter ('/', juce::File::getSeparatorChar());
}

//==================================================================================================
void ConvolutionProcessor::reset()
{
    const juce::ScopedLock sl (fileLock);
    if (engine != nullptr)
        engine->reset();
    impulseFile = juce::File();
}

void ConvolutionProcessor::loadIntoEngine (const juce::File& file)
{
    if (engine == nullptr)
        return;
    const double shared = sharedData->getSampleRate();
    const double rate = shared > 0.0 ? shared : getSampleRate();
    engine->loadImpulseResponse (file, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::yes,
                                 (size_t) (rate * maxImpulseSeconds), juce::dsp::Convolution::Normalise::yes);
}

bool ConvolutionProcessor::loadImpulseFromFile (juce::File file)
{
    if (! file.existsAsFile())
        return false;

    // Only audio that can be read is taken; anything else leaves the impulse (and its name) as it was.
    if (auto reader = SafeMedia::checkedReader (formats.createReaderFor (file));
        reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1)
        return false;

    const juce::ScopedLock sl (fileLock);
    impulseFile = file;
    loadIntoEngine (file);
    return true;
}

void ConvolutionProcessor::prepareToPlay_internal (double newRate, int block)
{
    setPlayConfigDetails (2, 2, newRate, block);
    setLatencySamples (latencyForBlockSize (block));

    const juce::ScopedLock sl (fileLock);
    const bool newEngine = engine == nullptr || block != preparedBlock;
    if (newEngine)
        engine = std::make_unique<juce::dsp::Convolution> (
            juce::dsp::Convolution::Latency{latencyForBlockSize (block)});
    preparedBlock = block;

    engine->prepare ({newRate, (juce::uint32) juce::jmax (1, block), 2});

    // A new rate (or a new engine) needs the response built again.
    if ((double) preparedRate != newRate || newEngine)
    {
        preparedRate = (int) newRate;
        if (impulseFile.existsAsFile())
            loadIntoEngine (impulseFile);
    }
}

void ConvolutionProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    if (engine == nullptr || preparedBlock <= 0)
        return;

    juce::AudioBuffer<float> stereo (buffer.getArrayOfWritePointers(), juce::jmin (2, buffer.getNumChannels()), 0,
                                     buffer.getNumSamples());
    forEachPiece (stereo, preparedBlock,
                  [this] (juce::AudioBuffer<float>& piece)
                  {
                      juce::dsp::AudioBlock<float> block (piece);
                      engine->process (juce::dsp::ProcessContextReplacing<float> (block));
                  });
}

//==================================================================================================
void ConvolutionProcessor::saveScene (juce::ValueTree tree)
{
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
    if (! candidate.existsAsFile())
        candidate = getSafeChildFile (folder, getSafeFileName (presetName.replace (" ", "_") + ".wav"));

    if (candidate.existsAsFile())
    {
        loadImpulseFromFile (candidate);
        return;
    }

    if (juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension().isEmpty())
        return;

    const auto name = presetName.isNotEmpty() ? presetName : tree.getProperty ("presetName").toString();
    webClient.downloadAudio (name, "Sablewick");
}

void ConvolutionProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The base walks the client's stored replies from the newest to the oldest and hands each finished
    // download to API_DownloadFinished: the newest one that is readable audio becomes the impulse.
    walkSettled = false;
    if (source == &webClient && webClient.responses.size() >= repliesBeforeCleanUp)
        webClient.removeOldResponses();
    InternalPlugin::changeListenerCallback (source);
    walkSettled = false;
}

void ConvolutionProcessor::API_DownloadFinished (API_Adaptor::Response reply)
{
    if (walkSettled || reply.failed() || ! juce::File::isAbsolutePath (reply.text))
        return;
    const juce::File file (reply.text);
    // A download whose file has gone ends the walk; one that is not audio is passed over.
    if (! file.existsAsFile() || loadImpulseFromFile (file))
        walkSettled = true;
}
