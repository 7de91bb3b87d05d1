#include "effects/character/FIRImpulseFilter.h"

#include "effects/SecondHandle.h"
#include "shared/globals.h"

ConvolutionProcessor::ConvolutionProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    params.add (makeSecondHandle (mixParam));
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
    auto* view = new juce::Component ("FIRImpulseFilterUI");
    view->setSize (400, 200);
    return view;
}

juce::Component* ConvolutionProcessor::createIRGraph()
{
    return new juce::Component ("IR_Histogram");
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
    if (std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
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

    const int channels = juce::jmin (2, buffer.getNumChannels());
    for (int start = 0; start < buffer.getNumSamples(); start += preparedBlock)
    {
        const int n = juce::jmin (preparedBlock, buffer.getNumSamples() - start);
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) start,
                                            (size_t) n);
        engine->process (juce::dsp::ProcessContextReplacing<float> (block));
    }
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
    InternalPlugin::changeListenerCallback (source);
    if (source != &webClient)
        return;

    if (webClient.responses.size() >= repliesBeforeCleanUp)
        webClient.removeOldResponses();

    juce::Array<API_Adaptor::Response> replies;
    {
        const juce::ScopedLock sl (webClient.responses.getLock());
        replies.addArray (webClient.responses);
    }

    // Newest first: the newest finished download that is readable audio is the impulse.
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        if (! reply.url.toString (false).startsWith ("file") || reply.failed())
            continue;
        if (! juce::File::isAbsolutePath (reply.text))
            continue;
        const juce::File file (reply.text);
        if (! file.existsAsFile())
            break;
        if (loadImpulseFromFile (file))
            break;
    }
}
