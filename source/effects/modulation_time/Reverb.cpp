/*
 * Adds a filtered and delayed reverb tail to the input. Each piece of a block is copied to a
 * scratch buffer, run through the JUCE reverb, then the nested filter, then a pre-delay ring, and
 * half of the result is added to the input, which keeps its level. Reverb settings are gathered
 * from the controls and sent to the engine at the start of a block; parameter callbacks and scene
 * loads only raise a flag for that. The filter's parameters appear here through handles, and its
 * cut-off is swept by an LFO that this processor owns.
 */
#include "effects/modulation_time/Reverb.h"
#include "dsp/TouchedBuffer.h"
#include "effects/modulation_time/ReverbUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"
#include "modulation/WaveGenMod.h"

#include <cmath>

ReverbProcessor::ReverbProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    , engine (std::make_unique<juce::Reverb>())
{
    pluginType = typeNumber;
    enabledParam.setParamValue (1.0f);
    appliesOwnMix = true;
    filter.loadsDefaultPreset = false;
    filter.appliesOwnMix = true;

    // The order of these additions fixes each parameter's index, and the index constants used
    // below and in processing depend on it.
    params.add (new MidiParam (mixParam.getSceneId(), mixParam));
    mixParam.setSkewFactorFromMidPoint (20.0);
    mixParam.setDefaultValue (0.5f, true);

    auto* preDelay = params.add (new MidiParam ("PreDelay", juce::NormalisableRange<float> (0.0f, 1.0f)));
    preDelay->setUnits ("ms");
    preDelay->setMaxRange (0.0f, 200.0f);
    preDelay->setRange (0.0f, 200.0f);
    // Puts 15 ms at the middle of the control, so short delays get half of its travel although the
    // range runs to 200 ms.
    preDelay->setSkewFactorFromMidPoint (15.0);
    preDelay->setParamValue (50.0f);
    preDelay->setDefaultValue (50.0f, false);

    for (auto* name : {"Size", "Damping", "Width"})
    {
        auto* p = params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        p->setUnits ("%");
        p->setMaxRange (0.0f, 100.0f);
        p->setRange (0.0f, 100.0f);
        // Normalised, so each of the three starts at 50 %.
        p->updateValue (0.5f, true, 0.0);
        p->setDefaultValue (0.5f, true);
    }

    auto* freeze = params.add (new MidiParam ("Freeze", juce::NormalisableRange<float> (0.0f, 1.0f)));
    freeze->setUnits ("");
    freeze->setMaxRange (0.0f, 1.0f);
    freeze->setRange (0.0f, 1.0f);
    freeze->updateValue (0.0f, true, 0.0);
    freeze->setDefaultValue (0.0f, true);

    // One handle per filter parameter, in the filter's own order. A parameter added to or removed
    // from the filter shifts the handles after it, and the index constants have to follow.
    for (auto* source : filter.params)
    {
        const auto name = "Filter " + source->getName (100);
        auto* handle = params.add (new MidiParam (name, *source));
        handle->setName (name);
    }

    // The sweep: this processor's LFO in slot 0 drives the filter's cut-off; its controls replace the
    // filter's own LFO controls.
    auto mod = getOrCreateModFor (AutoMod::LFO, params[filterFreqIndex]);
    // The lines below use the modulator without another test, so the slot has to hold a
    // WaveGenMod.
    auto* lfo = dynamic_cast<WaveGenMod*> (mod.get());
    jassert (lfo != nullptr);
    lfo->isFixed = true;
    // The links are made before the defaults and start values below are set, so those apply to
    // this LFO's parameters.
    params[lfoFreqIndex]->linkToParam (&lfo->freqParam, false, true);
    params[lfoAmountIndex]->linkToParam (&lfo->ampParam, false, true);
    params[lfoSkewIndex]->linkToParam (&lfo->skewParam, false, true);
    params[lfoPhaseIndex]->linkToParam (&lfo->phaseParam, false, true);

    params[filterFreqIndex]->setName ("Freq");
    params[filterResIndex]->setName ("Q");
    params[lfoFreqIndex]->setName ("LFO F");
    params[lfoAmountIndex]->setName ("LFO %");

    // Both start at the bottom of their ranges, while the skew below starts in the middle.
    for (auto index : {lfoFreqIndex, lfoAmountIndex})
    {
        params[index]->setDefaultValue (0.0f, true);
        params[index]->updateValue (0.0f, true, 0.0);
    }
    params[lfoSkewIndex]->setDefaultValue (0.5f, true);
    params[lfoSkewIndex]->updateValue (0.5f, true, 0.0);
    // Slot 0 is the one the LFO above occupies; the scalar has to name the same slot.
    params[filterFreqIndex]->getParam()->setModScalar (0, 0.5f);

    addParamGroup (filterMixIndex, lfoPhaseIndex, "Filter");
    initParams();
}

ReverbProcessor::~ReverbProcessor() = default;

//==================================================================================================
void ReverbProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    // The filter is a nested processor, so the play head has to be handed on to it.
    filter.setPlayHead (newPlayHead);
}

void ReverbProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    // At least 1, because processing cuts its blocks into pieces of this size.
    maxBlock = juce::jmax (1, maxBlock);
    blockCapacity = maxBlock;
    setPlayConfigDetails (2, 2, rate, maxBlock);
    filter.loadsDefaultPreset = false;
    filter.prepareToPlay (rate, maxBlock);
    filter.rebuildFilter();

    const int preDelayLength = (int) (rate * preDelaySeconds);
    if (preDelayBuffer.getNumChannels() != 2 || preDelayBuffer.getNumSamples() != preDelayLength)
    {
        preDelayBuffer.setSize (2, preDelayLength);
        // The old position could lie past the end of a resized ring. At an unchanged length it may
        // stay, since the ring is cleared anyway and any start is as good as another.
        preDelayWritePosition = 0;
    }
    clearTouchingEveryPage (preDelayBuffer);
    if (wetBuffer.getNumChannels() != 2 || wetBuffer.getNumSamples() != maxBlock)
        wetBuffer.setSize (2, maxBlock);
    wetBuffer.clear();

    // Tuned to the rate (its comb and all-pass lengths scale with it); at an unchanged rate the tail is kept.
    if (rate != engineRate)
    {
        engine->setSampleRate (rate);
        engineRate = rate;
    }
    // Forced, because the remembered settings can already equal the controls although the engine
    // has not received them since its set-up.
    applyControlsToEngine (true);
}

//==================================================================================================
juce::Reverb::Parameters ReverbProcessor::parametersFromControls() const noexcept
{
    // Turns a 0 to 100 control into 0 to 1: 50 gives 0.5, 120 gives 1, and a non-finite value
    // gives 0, so that it cannot enter the engine's feedback paths.
    auto percent = [this] (int index)
    {
        const float v = parameter (index).getParamValue() / 100.0f;
        return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
    };

    auto p = engineParameters;
    p.roomSize = percent (sizeIndex);
    p.damping = percent (dampingIndex);
    p.width = percent (widthIndex);
    // The switch reads 0 or 1; the engine freezes from 0.5 on.
    p.freezeMode = parameter (freezeIndex).getParamValue() >= 0.5f ? 1.0f : 0.0f;
    // The engine returns the tail alone. The input is still in the caller's buffer; a dry part
    // here would pass through the filter and the pre-delay as well.
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    return p;
}

void ReverbProcessor::applyControlsToEngine (bool force) noexcept
{
    // The flag is read and cleared in one step, before the controls are read. A change that
    // arrives later raises it again and is picked up by the next block.
    const bool pending = engineParametersPending.exchange (false);
    const auto wanted = parametersFromControls();
    // Comparing the values as well catches a control that moved without raising the flag.
    const bool changed = wanted.roomSize != engineParameters.roomSize || wanted.damping != engineParameters.damping
                         || wanted.width != engineParameters.width || wanted.freezeMode != engineParameters.freezeMode
                         || wanted.wetLevel != engineParameters.wetLevel || wanted.dryLevel != engineParameters.dryLevel;
    if (force || pending || changed)
    {
        engineParameters = wanted;
        engine->setParameters (engineParameters);
    }
}

void ReverbProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    // The filter handles have indices above the pre-delay too, so moving one re-sends reverb
    // settings that may be unchanged.
    InternalPlugin::parameterValueChanged (parameterIndex, newValue);
    // "Mix" and "PreDelay" are read where they are used; everything else re-sends the engine's settings,
    // which the audio thread does at its next block.
    if (parameterIndex > preDelayIndex)
        engineParametersPending = true;
}

//==================================================================================================
void ReverbProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // An empty block has nothing to process, and a capacity below 1 would give no valid piece
    // size.
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || blockCapacity <= 0)
        return;

    // Done once per block, so that all its pieces share the same settings.
    applyControlsToEngine (false);
    forEachPiece (buffer, blockCapacity, [&] (juce::AudioBuffer<float>& piece) { processPiece (piece, midi); });
}

void ReverbProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // Refers to wetBuffer's memory without allocating. This needs n to be no more than
    // blockCapacity, which the split into pieces ensures.
    juce::AudioBuffer<float> wet (wetBuffer.getArrayOfWritePointers(), 2, n);

    // A one-channel block feeds both sides of the engine.
    wet.copyFrom (0, 0, buffer, 0, 0, n);
    wet.copyFrom (1, 0, buffer, channels >= 2 ? 1 : 0, 0, n);

    engine->processStereo (wet.getWritePointer (0), wet.getWritePointer (1), n);
    // Runs after the reverb and on the scratch copy, so the filter shapes the tail and leaves the
    // input alone.
    filter.processBlock (wet, midi);

    // Pre-delay, at this processor's own rate.
    const int length = preDelayBuffer.getNumSamples();
    if (length > 0)
    {
        const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
        const float ms = juce::jlimit (0.0f, 200.0f, parameter (preDelayIndex).getParamValue());
        // 50 ms at 44100 Hz is 2205 samples. The limit of length - 1 keeps the read position
        // within one turn of the write position.
        const int delay = juce::jlimit (0, length - 1, (int) std::lround (rate / 1000.0 * (double) ms));
        preDelayWritePosition %= length;
        // The piece is written before it is read back, so a delay of 0 returns the samples just
        // stored.
        transferRing (preDelayBuffer, preDelayWritePosition, wet, n, 1.0f, 1.0f, true, false);
        // Adding the length keeps the start from going negative: position 100 with a delay of 2205
        // becomes length - 2105. With a short delay the start can reach past the end, so the
        // transfer has to wrap it.
        transferRing (preDelayBuffer, preDelayWritePosition - delay + length, wet, n, 1.0f, 1.0f, false, false);
        preDelayWritePosition = (preDelayWritePosition + n) % length;
    }

    // A one-channel block receives the left side of the tail, and channels beyond the second stay
    // as they came.
    for (int c = 0; c < juce::jmin (2, channels); ++c)
        buffer.addFrom (c, 0, wet, c, 0, n, 0.5f);
}

//==================================================================================================
juce::Component* ReverbProcessor::createNativeUI()
{
    auto* editor = new Reverb_Editor (this);
    editor->setSize (400, 200);
    return editor;
}

void ReverbProcessor::loadScene (juce::ValueTree tree)
{
    // An invalid tree leaves the filter as it is. The flag is raised in both cases, so the next
    // block sends the reverb settings again.
    if (tree.isValid())
        loadMemberState (filter, tree);
    engineParametersPending = true;
}

void ReverbProcessor::saveScene (juce::ValueTree tree)
{
    // Stores the filter's state in the same tree from which loadScene() reads it back.
    saveMemberState (filter, tree);
}
