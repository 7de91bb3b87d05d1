/*
 * Distorts stereo audio in a fixed chain: input gain, soft saturation, added harmonics, high-pass,
 * equaliser, compressor and output gain. The constructor builds one parameter list from its own
 * parameters and ones shared with the embedded equaliser and compressor, and processing reads that
 * list by index. Preparing sizes the work buffers, and their length then caps how much is
 * processed at once, so longer blocks are split. Each piece is copied into a stereo work buffer,
 * processed there and copied back.
 */
#include "effects/character/Overdrive.h"
#include "effects/character/OverdriveUI.h"

#include "effects/EmbeddedEffects.h"
#include "dsp/BufferSlices.h"
#include "effects/modulation_time/TimeEffectCommon.h"

#include <cmath>

namespace
{
/** Where "Pre Gain" starts and resets: this position of its travel, about +16 dB. */
constexpr float preGainStartPosition = 100.0f / 124.0f;

// Appends a parameter that the array owns and returns it for further setup. The skew is applied
// only when the midpoint lies above the low end, so passing 0 for a range of 0 to 100 keeps it
// linear.
MidiParam* addOwn (juce::OwnedArray<MidiParam>& params, const char* id, const char* units, float low, float high,
                   double midPoint)
{
    auto* p = params.add (new MidiParam (id, juce::NormalisableRange<float> (0.0f, 1.0f)));
    p->setUnits (units);
    p->setRange (low, high);
    if (midPoint > low)
        p->setSkewFactorFromMidPoint (midPoint);
    return p;
}

/** Adds channels 0 and 1 of source, times a level that is either steady or gliding sample by sample, to dest. */
void addAtLevel (juce::AudioBuffer<float>& dest, const juce::AudioBuffer<float>& source, int n,
                 OverdriveProcessor::Ramp& level)
{
    float* d0 = dest.getWritePointer (0);
    float* d1 = dest.getWritePointer (1);
    const float* s0 = source.getReadPointer (0);
    const float* s1 = source.getReadPointer (1);
    // A settled level takes the vector path. A gliding one has to advance once per sample, shared
    // by both channels, so that the ramp lasts its intended number of samples.
    if (!level.isSmoothing())
    {
        const float g = level.getCurrentValue();
        juce::FloatVectorOperations::addWithMultiply (d0, s0, g, n);
        juce::FloatVectorOperations::addWithMultiply (d1, s1, g, n);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const float g = level.getNextValue();
        d0[i] += s0[i] * g;
        d1[i] += s1[i] * g;
    }
}
} // namespace

OverdriveProcessor::OverdriveProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    // The chain slot that loads the effect writes its own switch into "Enabled".
    enabledParam.setParamValue (0.0f);
    pluginType = typeNumber;

    params.add (shareParam (enabledParam));
    params.add (shareParam (mixParam));

    addOwn (params, "Pre Gain", "dB", -100.0f, 24.0f, 0.0);
    shapePreGain();
    // The position the value took in the still unskewed range now stands for about +16 dB: the effect drives
    // its input by that much from the first block on.
    params[preGainIndex]->updateValue (preGainStartPosition, true, 0.0);

    addOwn (params, "Fatten", "%", 0.0f, 100.0f, 25.0)->setParamValue (0.0f);
    for (const char* name : {"Dist B", "Dist C", "Dist D", "Dist E"})
        addOwn (params, name, "%", 0.0f, 100.0f, 0.0)->setParamValue (0.0f);

    struct Shown
    {
        MidiParam& target;
        const char* name;
    };
    // These entries are appended in the order of loIndex to ratioIndex; moving one here without
    // the enum would attach an index to the wrong control.
    for (const auto& shown : {Shown{*equaliser.params[MultiBandEQProcessor::lowIndex], "Lo"},
                              Shown{*equaliser.params[MultiBandEQProcessor::midIndex], "Mid"},
                              Shown{*equaliser.params[MultiBandEQProcessor::midHiIndex], "Mid-Hi"},
                              Shown{*equaliser.params[MultiBandEQProcessor::hiIndex], "Hi"},
                              Shown{*compressor.params[CompressorProcessor::thresholdIndex], "Threshold"},
                              Shown{*compressor.params[CompressorProcessor::ratioIndex], "Ratio"}})
        params.add (shareParam (shown.target, shown.name));

    auto* postGain = params.add (new MidiParam ("Gain", juce::NormalisableRange<float> (0.0f, 1.0f)));
    postGain->setName ("Post Gain");
    postGain->setUnits ("dB");
    postGain->setRange (0.0f, 24.0f);
    postGain->setParamValue (0.0f);

    // Parameters are found by position, so additions above must match ParamIndex in both order and
    // number.
    jassert (params.size() == numParameters);

    // Index 0 makes the second harmonic and index 3 the fifth, in step with "Dist B" to "Dist E".
    for (int k = 0; k < numHarmonics; ++k)
        shapers[(size_t) k].setOrder (k + 2);

    compressor.loadsDefaultPreset = false;
    equaliser.loadsDefaultPreset = false;
    // The members' gain stages pass their audio at unity and no view shows their levels.
    for (auto* node : {&equaliser.inNode, &equaliser.outNode, &compressor.inNode, &compressor.outNode})
        node->setMetering (false);

    // The compressor's hidden settings.
    compressor.params[CompressorProcessor::autoReleaseIndex]->setValue (0.0f);
    compressor.params[CompressorProcessor::attackIndex]->setParamValue (15.0f);
    compressor.params[CompressorProcessor::releaseIndex]->setParamValue (350.0f);
    compressor.params[CompressorProcessor::softClipIndex]->setValue (0.0f);
    compressor.params[CompressorProcessor::lookaheadIndex]->setValue (0.0f);
    compressor.params[CompressorProcessor::kneeIndex]->setValue (0.5f);

    initParams();
}

OverdriveProcessor::~OverdriveProcessor() = default;

// Used by the constructor and again after a scene is loaded. The range has to be set before the
// skew, which is derived from its ends, and the default comes last because its conversion uses
// both. With 0 dB at half travel the skew is about 3.22, so position 0.806 maps to -100 + 124 *
// 0.806^(1 / 3.22), about 16 dB.
void OverdriveProcessor::shapePreGain()
{
    auto* preGain = params[preGainIndex];
    preGain->setUnits ("dB");
    preGain->setMaxRange (-100.0f, 24.0f);
    preGain->setRange (-100.0f, 24.0f);
    preGain->setSkewFactorFromMidPoint (0.0);
    // Stored as the plain value of that position, so that a host's reset lands on the same +16 dB.
    preGain->setDefaultValue (preGain->convertFrom0to1 (preGainStartPosition), false);
}

juce::Component* OverdriveProcessor::createNativeUI()
{
    return new OverdriveUI (this);
}

void OverdriveProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    compressor.setPlayHead (newPlayHead); // and its detector equaliser
    equaliser.setPlayHead (newPlayHead);
}

//==================================================================================================
void OverdriveProcessor::prepareToPlay_internal (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);

    // At least one sample, because a work buffer length of 0 is taken as unprepared and makes
    // processing return early.
    const int length = juce::jmax (1, block);
    for (auto* b : {&shaperInput, &harmonicSum, &mainBuffer})
    {
        b->setSize (2, length, false, false, true);
        b->clear();
    }

    compressor.prepareToPlay (rate, block);
    equaliser.prepareToPlay (rate, block);

    highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, highPassHz));
    highPass.reset();

    // At 48000 Hz the glide is 240 samples, at 44100 Hz 220. Resetting with a step count also ends
    // a glide in progress, by jumping to its target.
    const int rampLength = (int) std::floor (rate * rampSeconds);
    for (auto& shaper : shapers)
        shaper.setSampleRate ((int) rate);
    for (auto& level : harmonicLevels)
        level.reset (rampLength);
    fattenAmount.reset (rampLength);
}

void OverdriveProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // When switched off, the buffer is left untouched and the ramps and filter keep their state.
    if (enabledParam.getParamValue() == 0.0f)
        return;

    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() <= 0)
        return;

    // A block longer than prepared (a direct call) runs in pieces: the work buffers never grow here.
    const int longest = mainBuffer.getNumSamples();
    if (longest <= 0)
        return;
    // A true result means that the pieces have done the work; carrying on would apply the effect
    // twice.
    if (processInPieces (buffer, longest, [&] (juce::AudioBuffer<float>& piece) { processPiece (piece, midi); }))
        return;
    processPiece (buffer, midi);
}

// Runs the whole chain on at most one work buffer's length. Ramps, shapers and filter carry their
// state from piece to piece, so pieces must arrive in time order.
void OverdriveProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();

    // Applied to the caller's buffer before the work copy is taken, so the saturation and the
    // shapers see the driven level.
    const float preGain = fadeGain (params[preGainIndex]->getParamValue());
    if (!buffer.hasBeenCleared())
        buffer.applyGain (preGain);

    auto main = stereoWorkCopy (mainBuffer, buffer);
    // Both are views of the first n samples of prepared buffers, so nothing is allocated here.
    // This relies on n not exceeding the prepared length.
    juce::AudioBuffer<float> sum (harmonicSum.getArrayOfWritePointers(), 2, 0, n);
    juce::AudioBuffer<float> shaped (shaperInput.getArrayOfWritePointers(), 2, 0, n);

    // Fatten.
    fattenAmount.setTargetValue (params[fattenIndex]->getValue());
    // A glide down to zero still has to run to its end. At rest on zero, w would be 0 and the
    // curve would return its input, so skipping changes nothing.
    if (fattenAmount.isSmoothing() || fattenAmount.getTargetValue() > 0.0f)
    {
        float* left = main.getWritePointer (0);
        float* right = main.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            // The amount is the normalised position, not the percentage: 25 % sits at half travel,
            // so w = 6 and a sample of 0.5 becomes 7 * 0.5 / (1 + 6 * 0.5) = 0.875. One step of
            // the ramp serves both channels.
            const float w = maxFatten * fattenAmount.getNextValue();
            if (left[i] != 0.0f)
                left[i] = fatten (left[i], w);
            if (right[i] != 0.0f)
                right[i] = fatten (right[i], w);
        }
    }

    // Harmonics: a generator at level 0 is not run at all, and with none running there is no sum to add.
    bool harmonics = false;
    for (int k = 0; k < numHarmonics; ++k)
    {
        auto& level = harmonicLevels[(size_t) k];
        level.setTargetValue (params[distBIndex + k]->getValue());
        // A level still fading to zero keeps its shaper running, so that the harmonic doesn't stop
        // abruptly.
        if (!level.isSmoothing() && level.getCurrentValue() <= 0.0f)
            continue;
        // Cleared by the first active generator only; clearing again would drop the harmonics
        // already summed.
        if (! harmonics)
            sum.clear();
        harmonics = true;
        // The shaper works in place, so each one gets a fresh copy of the saturated signal.
        shaped.copyFrom (0, 0, main, 0, 0, n);
        shaped.copyFrom (1, 0, main, 1, 0, n);
        shapers[(size_t) k].processBlock (shaped);
        addAtLevel (sum, shaped, n, level);
    }

    // Added after the loop, so that no shaper is fed the harmonics of another.
    if (harmonics)
        for (int c = 0; c < 2; ++c)
            main.addFrom (c, 0, sum, c, 0, n);
    // Runs even when no harmonics were added, so its state follows the signal without gaps.
    highPass.process (main.getWritePointer (0), main.getWritePointer (1), n);

    equaliser.processBlock (main, midi);
    compressor.processBlock (main, midi);

    if (!main.hasBeenCleared())
        main.applyGain (fadeGain (params[postGainIndex]->getParamValue()));

    copyStereoBack (buffer, main);
}

//==================================================================================================
void OverdriveProcessor::StereoHighPass::setCoefficients (const juce::IIRCoefficients& c) noexcept
{
    // The library stores five values already divided by a0: three feed-forward, then two feedback.
    std::copy (c.coefficients, c.coefficients + 5, coefficients);
}

void OverdriveProcessor::StereoHighPass::reset() noexcept
{
    v1[0] = v1[1] = v2[0] = v2[1] = 0.0f;
}

// Filters both channels in place as a transposed direct form II biquad, with left and right in the
// two lanes of one vector. The state is held in locals during the loop and written back at the
// end, so consecutive calls continue seamlessly.
void OverdriveProcessor::StereoHighPass::process (float* left, float* right, int n) noexcept
{
    typedef float Pair __attribute__ ((vector_size (8)));
    // Adding a scalar to a zero vector copies the coefficient into both lanes.
    const Pair c0 = Pair{} + coefficients[0], c1 = Pair{} + coefficients[1], c2 = Pair{} + coefficients[2],
               c3 = Pair{} + coefficients[3], c4 = Pair{} + coefficients[4];
    Pair s1{v1[0], v1[1]}, s2{v2[0], v2[1]};
    for (int i = 0; i < n; ++i)
    {
        const Pair in{left[i], right[i]};
        const Pair out = c0 * in + s1;
        left[i] = out[0];
        right[i] = out[1];
        // s1 takes in the old s2, so it has to be updated first. For a lone input of 1 from rest,
        // the first output is c0 and the next is c1 - c3 * c0.
        s1 = c1 * in - c3 * out + s2;
        s2 = c2 * in - c4 * out;
    }
    // Tiny remainders go to zero between blocks, as the library's filter lets them.
    for (int c = 0; c < 2; ++c)
    {
        // A NaN fails both comparisons and also becomes 0, so it doesn't carry over into the next
        // block.
        v1[c] = (s1[c] < -1.0e-8f || s1[c] > 1.0e-8f) ? s1[c] : 0.0f;
        v2[c] = (s2[c] < -1.0e-8f || s2[c] > 1.0e-8f) ? s2[c] : 0.0f;
    }
}

//==================================================================================================
void OverdriveProcessor::saveScene (juce::ValueTree tree)
{
    compressor.saveToTree (tree);
    equaliser.saveToTree (tree);
}

void OverdriveProcessor::loadScene (juce::ValueTree tree)
{
    // Restores both embedded processors from the same tree that saveScene wrote them to.
    equaliser.loadFromTree (tree);
    // The compressor's hidden settings come back with the state that saved them.
    compressor.loadFromTree (tree);
    // Whatever range a restored state carried, "Pre Gain" keeps its own.
    shapePreGain();
}
