/*
 * Runs stereo audio through an embedded graphic equaliser, then a switchable waveshaping limiter,
 * then a switchable low-pass. The constructor builds one parameter list from its own switches and
 * parameters shared with the equaliser, and the audio code finds the switches in it by index.
 * Preparing gives the work buffer its length; blocks are cut to that length and processPiece
 * filters each piece in a copy before writing it back. Until a prepare has happened, blocks are
 * left as they came.
 */
#include "effects/character/Zidarer.h"
#include "effects/character/ZidarerUI.h"

#include "effects/EmbeddedEffects.h"
#include "dsp/BufferSlices.h"
#include "effects/modulation_time/TimeEffectCommon.h"

#include <cmath>

namespace
{
/** An own on/off switch, as the editor's buttons make one: toggling, 0 or 1 only. */
MidiParam* addSwitch (juce::OwnedArray<MidiParam>& params, const char* id)
{
    return params.add (new MidiParam (id, juce::NormalisableRange<float> (0.0f, 1.0f)));
}

// The audio code takes any value other than 0 as on, so the range and whole steps set here leave a
// switch two positions.
void makeSwitch (MidiParam& p)
{
    p.buttonMode = 1;
    p.setMaxRange (0.0f, 1.0f);
    p.setRange (0.0f, 1.0f);
    p.getParam()->integerSteps = true;
}

// About 1.3130: it scales tanh so that a sample of 1 gives y = 1, exactly where the cubic in
// limit() peaks.
const float inverseTanhOfOne = 1.0f / std::tanh (1.0f);
} // namespace

ZidarerProcessor::ZidarerProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    // The chain slot that loads the effect writes its own switch into "Enabled".
    enabledParam.setParamValue (0.0f);

    // The order of these additions must match ParamIndex, since the switches and the editor's
    // knobs are looked up by position; "Q" therefore goes between the two switches.
    params.add (shareParam (enabledParam));
    params.add (shareParam (mixParam));

    auto* limiter = addSwitch (params, "Use Limiter");
    limiter->setName ("Limit");
    limiter->getParam()->setColor (juce::Colours::teal.withBrightness (0.5f), false);
    makeSwitch (*limiter);

    params.add (shareParam (*graphicEQ.params[GraphicEQProcessor::qIndex]));

    auto* filter = addSwitch (params, "Filter Mix");
    filter->setDefaultValue (1.0f, true);
    filter->updateValue (1.0f, true, 0.0);
    makeSwitch (*filter);
    filter->setName ("Filter");
    filter->getParam()->setColor (juce::Colours::purple.withBrightness (0.3f), false);

    // The bands come last: the equaliser's 31 gains follow the five controls above, which makes 36
    // parameters.
    for (int i = GraphicEQProcessor::firstBandIndex; i < graphicEQ.params.size(); ++i)
        params.add (shareParam (*graphicEQ.params[i]));
    jassert (params.size() == numParameters);

    graphicEQ.loadsDefaultPreset = false;
    compressor.loadsDefaultPreset = false;
    // The equaliser's gain stages pass its audio at unity and no view shows their levels; measuring them cost a
    // tenth of the effect.
    for (auto* node : {&graphicEQ.inNode, &graphicEQ.outNode, &compressor.inNode, &compressor.outNode})
        node->setMetering (false);

    // The attack is in milliseconds; automatic release and make-up are switches that the
    // compressor reads as on from 0.5.
    compressor.params[CompressorProcessor::autoReleaseIndex]->setParamValue (1.0f);
    compressor.params[CompressorProcessor::attackIndex]->setParamValue (0.25f);
    compressor.params[CompressorProcessor::softClipIndex]->setParamValue (1.0f);
    compressor.params[CompressorProcessor::autoMakeupIndex]->setParamValue (1.0f);

    initParams();
}

ZidarerProcessor::~ZidarerProcessor() = default;

float ZidarerProcessor::limit (float x) noexcept
{
    const float y = std::tanh (x) * inverseTanhOfOne;
    // For x = 0.5, y is about 0.607 and the result about 0.798, so quiet samples are raised, near
    // zero almost twofold. The cubic never exceeds 1 in magnitude over the range of y, which
    // leaves the clamp only rounding to catch.
    return juce::jlimit (-1.0f, 1.0f, 1.5f * (y - y * y * y * (1.0f / 3.0f)));
}

juce::Component* ZidarerProcessor::createNativeUI()
{
    return new ZidarerProcessorUI (this);
}

void ZidarerProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    compressor.setPlayHead (newPlayHead); // and its detector equaliser
    graphicEQ.setPlayHead (newPlayHead);  // and its analyser
}

//==================================================================================================
void ZidarerProcessor::prepareToPlay_internal (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);
    // At least one sample, so that a prepare with a block of 0 still leaves processBlock_internal
    // a length to cut by.
    mainBuffer.setSize (2, juce::jmax (1, block), false, false, true);
    mainBuffer.clear();

    compressor.prepareToPlay (rate, block);
    graphicEQ.prepareToPlay (rate, block);

    // New coefficients; the filters keep their running state.
    for (auto& filter : lowPass)
        filter.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, lowPassHz));
}

void ZidarerProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const bool limiting = params[limitIndex]->getValue() != 0.0f;
    const bool filtering = params[filterIndex]->getValue() != 0.0f;

    const int n = buffer.getNumSamples();
    const int longest = mainBuffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() <= 0 || longest <= 0)
        return;
    // A block longer than prepared (a direct call) runs in pieces: the work buffer never grows here.
    auto process = [&] (juce::AudioBuffer<float>& piece) { processPiece (piece, midi, limiting, filtering); };
    // Prepared for 512, a block of 1200 runs as 512, 512 and 176; one of 512 or less makes this
    // return false and goes through whole.
    if (!processInPieces (buffer, longest, process))
        process (buffer);
}

void ZidarerProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool limiting,
                                     bool filtering)
{
    const int n = buffer.getNumSamples();
    // The stages below write channels 0 and 1, while the buffer may have only one. The piece must
    // not be longer than mainBuffer, which the caller ensures.
    auto main = stereoWorkCopy (mainBuffer, buffer);

    graphicEQ.processBlock (main, midi);

    // The curve maps 0 to 0, so a cleared block can skip it.
    if (limiting && !main.hasBeenCleared())
        for (int c = 0; c < 2; ++c)
        {
            float* x = main.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] = limit (x[i]);
        }

    // Runs on silent blocks too, because the filter's state can still be ringing out. Each channel
    // has its own filter, as that state must not be shared.
    if (filtering)
        for (int c = 0; c < 2; ++c)
            lowPass[(size_t) c].processSamples (main.getWritePointer (c), n);

    copyStereoBack (buffer, main);
}

//==================================================================================================
void ZidarerProcessor::saveScene (juce::ValueTree tree)
{
    compressor.saveToTree (tree);
    graphicEQ.saveToTree (tree);
}

void ZidarerProcessor::loadScene (juce::ValueTree tree)
{
    compressor.loadFromTree (tree);
    graphicEQ.loadFromTree (tree);
}
