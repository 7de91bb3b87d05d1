#include "effects/character/Sablewick.h"
#include "dsp/TouchedBuffer.h"

#include "effects/character/SablewickUI.h"

#include "effects/EmbeddedEffects.h"
#include "effects/modulation_time/TimeEffectCommon.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

SablewickProcessor::SablewickProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;

    params.add (shareParam (mixParam, "Mix"));
    mixParam.setParamValue (85.0f);
    mixParam.setDefaultValue (0.85f, true);
    params.add (shareParam (*compressor.params[CompressorProcessor::preGainIndex], "Push"));

    auto* preDelay = params.add (new MidiParam ("PreDelay", juce::NormalisableRange<float> (0.0f, 1.0f)));
    preDelay->setMaxRange (0.0f, maxPreDelayMs);
    preDelay->setRange (0.0f, maxPreDelayMs);
    preDelay->setUnits ("ms");
    preDelay->setDefaultValue (0.0f, true);
    preDelay->setSkewFactorFromMidPoint (15.0);
    preDelay->setParamValue (0.0f);

    params.add (shareParam (*bandEQ.params[MultiBandEQProcessor::hiIndex], "Hi"));
    params.add (shareParam (*bandEQ.params[MultiBandEQProcessor::midHiIndex], "Mid Hi"));
    params.add (shareParam (*bandEQ.params[MultiBandEQProcessor::midIndex], "Mid"));
    params.add (shareParam (*bandEQ.params[MultiBandEQProcessor::lowIndex], "Lo"));
    params.add (shareParam (outNode.volume, "Out"));
    outNode.volume.setParamValue (0.0f);
    jassert (params.size() == numParameters);

    compressor.params[CompressorProcessor::thresholdIndex]->setParamValue (-16.0f);
    compressor.params[CompressorProcessor::ratioIndex]->updateValue (0.75f, false, 0.0);
    compressor.params[CompressorProcessor::autoReleaseIndex]->setParamValue (1.0f);
    compressor.params[CompressorProcessor::softClipIndex]->setParamValue (1.0f);
    compressor.params[CompressorProcessor::postGainIndex]->setParamValue (0.0f);
    // Its compressor's own editor never opens here: the histories and analysers only that editor shows are not
    // kept (its transfer curve, which the editor's debug view shows, still gets its trail).
    compressor.leaveOutOwnEditorsDisplays();
    bandEQ.loadsDefaultPreset = false;
    compressor.loadsDefaultPreset = false;
    convolution.loadsDefaultPreset = false;
    loadsDefaultPreset = false;

    initParams();
    defaultPresetName = "Jfk Underpass";
    loadOwnPreset (defaultPresetName);
}

SablewickProcessor::~SablewickProcessor() = default;

void SablewickProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    convolution.setPlayHead (newPlayHead);
    compressor.InternalPlugin::setPlayHead (newPlayHead);
    compressor.detectorEQ.setPlayHead (newPlayHead);
    bandEQ.setPlayHead (newPlayHead);
}

void SablewickProcessor::prepareToPlay_internal (double newRate, int newBlockSize)
{
    setPlayConfigDetails (2, 2, newRate, newBlockSize);
    const int block = juce::jmax (1, newBlockSize);
    work.setSize (2, block, false, true, false);
    work.clear();
    convolution.prepareToPlay (newRate, block);
    compressor.prepareToPlay (newRate, block);
    bandEQ.prepareToPlay (newRate, block);
    // The ring holds half a second, and never less than a block, so that a block is written and read whole.
    preDelayRing.setSize (2, juce::jmax ((int) (newRate * ringSeconds), block + 1), false, true, false);
    clearTouchingEveryPage (preDelayRing);
    writeIndex = 0;
    latencyReporter.request (convolution.getLatencySamples());
}

int SablewickProcessor::getPreDelaySamples() const
{
    const double rate = getProcessingRate();
    return (int) (params[preDelayIndex]->getParamValue() * rate / 1000.0);
}

void SablewickProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (feedbackLock.load())
    {
        buffer.clear();
        return;
    }
    // Blocks longer than the prepared size are run in pieces, so nothing is resized here.
    const int piece = juce::jmax (1, work.getNumSamples());
    for (int start = 0; start < buffer.getNumSamples(); start += piece)
    {
        const int n = juce::jmin (piece, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processPiece (part, midi);
    }

    // A block that turned into something not finite in any channel is replaced by silence, and the convolution's
    // history, which would hold it for the length of the impulse, is cleared.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (!allFinite (buffer.getReadPointer (c), buffer.getNumSamples()))
        {
            buffer.clear();
            convolution.clearHistory();
            break;
        }
}

bool SablewickProcessor::allFinite (const float* x, int n) noexcept
{
    // By the exponent bits: a vector minimum or maximum passes over a NaN in some lanes.
    std::uint32_t notFinite = 0;
    int i = 0;
#if defined(__SSE2__)
    // Four at a time: a lane whose exponent bits are all set compares equal to them.
    const __m128i exponent = _mm_set1_epi32 (0x7f800000);
    __m128i seen = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4)
    {
        const __m128i bits = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (x + i));
        seen = _mm_or_si128 (seen, _mm_cmpeq_epi32 (_mm_and_si128 (bits, exponent), exponent));
    }
    notFinite = (std::uint32_t) _mm_movemask_epi8 (seen);
#endif
    for (; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + i, sizeof bits);
        notFinite |= (std::uint32_t) ((bits & 0x7f800000u) == 0x7f800000u);
    }
    return notFinite == 0;
}

void SablewickProcessor::processPiece (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    const int n = block.getNumSamples();
    // A stereo block is worked in place; others go through the work buffer as a stereo pair.
    const bool inPlace = block.getNumChannels() == 2;
    juce::AudioBuffer<float> wet (inPlace ? block.getArrayOfWritePointers() : work.getArrayOfWritePointers(), 2, 0, n);
    if (! inPlace)
    {
        wet.clear();
        for (int c = 0; c < juce::jmin (2, block.getNumChannels()); ++c)
            wet.copyFrom (c, 0, block, c, 0, n);
    }

    convolution.processBlock (wet, midi);

    // Pre-delay through the ring (always written, so that a longer one finds its history; read only when it
    // delays at all).
    const int ring = preDelayRing.getNumSamples();
    if (ring > n)
    {
        writeIndex %= ring;
        for (int c = 0; c < 2; ++c)
        {
            const int first = juce::jmin (n, ring - writeIndex);
            preDelayRing.copyFrom (c, writeIndex, wet, c, 0, first);
            if (first < n)
                preDelayRing.copyFrom (c, 0, wet, c, first, n - first);
        }
        const int d = juce::jlimit (0, ring - n, getPreDelaySamples());
        const int readIndex = (writeIndex - d + ring) % ring;
        if (d > 0)
            for (int c = 0; c < 2; ++c)
            {
                const int first = juce::jmin (n, ring - readIndex);
                wet.copyFrom (c, 0, preDelayRing, c, readIndex, first);
                if (first < n)
                    wet.copyFrom (c, first, preDelayRing, c, 0, n - first);
            }
        writeIndex = (writeIndex + n) % ring;
    }

    bandEQ.processBlock (wet, midi);
    // The compressor's "PostGain" stays at the 0 dB the constructor set: it has no handle here.
    compressor.processBlock (wet, midi);

    if (! inPlace)
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, wet, juce::jmin (c, 1), 0, n);
}

juce::Component* SablewickProcessor::createNativeUI()
{
    return new SablewickUI (this);
}

void SablewickProcessor::uploadAssets (bool)
{
    const auto file = convolution.getImpulseFile();
    if (!file.existsAsFile())
        return;

    // The message thread never waits for the service: the clip record is merged when the reply arrives.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        assetUploadQueuedAt = juce::Time::getCurrentTime();
        assetUploadQueuedMs = juce::Time::getMillisecondCounter();
        webClient.uploadAudio (file, impulsePack, false);
        return;
    }
    takeUploadedAsset (webClient.uploadAudio (file, impulsePack, true));
}

bool SablewickProcessor::takeUploadedAsset (const juce::ValueTree& record)
{
    if (!record.isValid() || !record.hasProperty ("id") || record.hasProperty ("error_message"))
        return false;
    addAssetMetaData (record, false);
    return true;
}

void SablewickProcessor::API_InfoFinished (API_Adaptor::Response reply)
{
    // Only the reply of the upload queued last counts: a record merged before (a waiting upload's reply is
    // stored too) must not land in a preset made since.
    if (reply.url.toString (false) != API_Adaptor::endpointAddress ("clip/upload_audio/").toString (false)
        || assetUploadQueuedAt == juce::Time() || reply.time < assetUploadQueuedMs)
        return;
    const auto queuedAt = std::exchange (assetUploadQueuedAt, juce::Time());
    if (reply.failed() || !takeUploadedAsset (reply.tree))
        return;

    // A preset written while the upload ran does not name the clip yet: write it again, and tell the
    // service when it already knows the preset.
    const auto file = getPresetFile (getCurrentPresetName());
    if (!file.existsAsFile() || file.getLastModificationTime() < queuedAt - juce::RelativeTime::seconds (2.0))
        return;
    saveCurrentPreset();
    auto meta = getCurrentMetadata().createCopy();
    const int presetId = (int) meta.getProperty ("id", -1);
    if (presetId > 0 && getAssetId() != -1)
    {
        meta.setProperty ("asset_id", getAssetId(), nullptr);
        webClient.updatePreset (presetId, meta, false);
    }
}

void SablewickProcessor::API_DownloadFinished (API_Adaptor::Response reply)
{
    if (reply.failed() || !juce::File::isAbsolutePath (reply.text))
        return;
    const juce::File file (reply.text);
    const auto asset = getAssetFile();
    if (asset != juce::File() && file == asset && file.existsAsFile() && convolution.getImpulseFile() != file)
        loadImpulseFromFile (file);
}

void SablewickProcessor::loadImpulseFromFile (juce::File file)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return;
    convolution.loadImpulseFromFile (file);
    sendChangeMessage();
}

void SablewickProcessor::saveScene (juce::ValueTree tree)
{
    const auto file = convolution.getImpulseFile();
    if (file.existsAsFile())
        tree.setProperty ("convFile", file.getFullPathName(), nullptr);
    bandEQ.saveToTree (tree);
}

void SablewickProcessor::loadScene (juce::ValueTree tree)
{
    // The space that played when the state was saved comes back where its file still is: also one the user
    // loaded from a file of their own, which no preset's clip names. Otherwise the preset's clip.
    const auto path = ConvolutionProcessor::cleanScenePath (tree.getProperty ("convFile").toString());
    const auto played = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    auto file = getAssetFile();
    convolution.reset();
    if (played.existsAsFile())
        convolution.loadImpulseFromFile (played);
    else if (file.existsAsFile())
        convolution.loadImpulseFromFile (file);
    else if (file != juce::File())
        webClient.download (getAssetURL(), downloadNotice()); // taken when it lands (API_DownloadFinished)
    bandEQ.loadFromTree (tree);
    sendChangeMessage();
}
