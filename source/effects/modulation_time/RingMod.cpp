/*
 * Runs the ring modulation and binds its member processors into one. The constructor sets up the
 * carrier, flanger, chorus and widener and lists their values as this processor's own parameters.
 * Each block goes through processPiece() in pieces that fit the prepared buffers: carrier,
 * optional widener, product with the input, optional flanger and chorus, then back into the host's
 * buffer, with a thinned-out signal sent to scopeQueue for the editor. Play head, preparation and
 * scenes are handed on to the members, as each keeps its own state.
 */
#include "effects/modulation_time/RingMod.h"
#include "effects/modulation_time/RingModUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"

RingModProcessor::RingModProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    enabledParam.setParamValue (1.0f);
    carrierBuffer.setSize (2, 1000);
    carrierBuffer.clear();

    // The carrier: a band-limited stereo sine (the right side a quarter cycle ahead) of few overtones.
    auto& gen = *carrier.waveGenerator;
    gen.waveType = waveSine;
    carrier.setBWLimited (true);
    gen.stereo = true;
    // Set through its control, so that "Tone Depth" shows what the oscillator uses.
    carrier.parameter (WaveGenProcessor::toneDepthIndex).setParamValue (8.0f);
    carrier.applyParametersToOscillator();

    // Its rate is a cycle length in measures, 1/256 to 2, a quarter measure at the middle of the control.
    auto& rate = carrier.parameter (WaveGenProcessor::freqIndex);
    // The skew puts 1/4 in the middle: 0.5 to the power 1/0.331 is about 0.123, times the span of
    // 1.996 gives 0.246, plus 1/256 gives 0.25.
    rate.setQProps (QuantizeType::Beat, juce::NormalisableRange<float> (0.00390625f, 2.0f, 0.0f, 0.33113685f), 0, true);
    rate.setBeatQuant (BeatQuantizations::straight);
    // The switch keeps the plain value (one cycle per measure); the control's position follows it, so
    // that what is saved is what plays.
    rate.setParamValue (rate.getParamValue());
    carrier.refreshUnits();

    // The order in which parameters are added from here on must match ParamIndex, because
    // parameter() looks them up by position and without a range check.
    params.add (shareParam (enabledParam));
    params.add (shareParam (mixParam));
    for (auto index : {WaveGenProcessor::freqIndex, WaveGenProcessor::warpIndex, WaveGenProcessor::phaseIndex,
                       WaveGenProcessor::toneIndex, WaveGenProcessor::toneDepthIndex})
        params.add (shareParam (carrier.parameter (index)));

    // Adds a second handle on a member's value under a name that tells the members apart, as three
    // of them have a "Mix". The handle is returned for callers that have more to set on it.
    auto addHandle = [this] (const char* name, MidiParam& shared)
    {
        auto* handle = params.add (new MidiParam (name, shared));
        handle->setName (name);
        return handle;
    };
    addHandle ("Flanger Enable", flanger.enabledParam);
    addHandle ("Flanger Mix", *flanger.params[FlangerProcessor::mixIndex]);
    auto* flangerRate = addHandle ("Flanger F", *flanger.params[FlangerProcessor::freqIndex]);
    flangerRate->setBeatQuant (BeatQuantizations::straight);
    // As with the carrier's rate, the plain value is set again after the change of beat grid, so
    // that the control's position agrees with it.
    flangerRate->setParamValue (flangerRate->getParamValue());
    addHandle ("Flanger Feedback", *flanger.params[FlangerProcessor::feedbackIndexParam]);
    addHandle ("Chorus Enable", chorus.enabledParam);
    addHandle ("Chorus Mix", *chorus.params[ChorusProcessor::mixIndex]);
    addHandle ("Chorus F", *chorus.params[ChorusProcessor::freqIndex]);
    addHandle ("Chorus Depth", *chorus.params[ChorusProcessor::depthIndex]);
    addHandle ("Stereo Enable", stereoizer.enabledParam);
    addHandle ("Stereo Mix", *stereoizer.params[StereoizerProcessor::mixIndex]);
    addHandle ("Stereo Width", *stereoizer.params[StereoizerProcessor::widthIndex]);
    addHandle ("Stereo Min", *stereoizer.params[StereoizerProcessor::minFreqIndex]);
    addHandle ("Stereo Max", *stereoizer.params[StereoizerProcessor::maxFreqIndex]);

    // The flanger's mix and feedback are set through this processor's handles, which share the
    // member's values. Its depth and spread have no handle here and are set on the flanger itself.
    parameter (flangerMixIndex).updateValue (1.0f, true, 0.0);
    parameter (flangerFeedbackIndex).updateValue (0.2f, true, 0.0);
    flanger.params[FlangerProcessor::depthIndex]->updateValue (0.03f, true, 0.0);
    flanger.params[FlangerProcessor::spreadIndex]->setParamValue (1.0f);
    flanger.runsOwnModulators = true;
    // Each stage blends its own "Mix" with the dry signal of the block it just processed, which its
    // processor keeps and blends only when told that it mixes itself.
    for (auto* stage : {static_cast<InternalPlugin*> (&flanger), static_cast<InternalPlugin*> (&chorus),
                        static_cast<InternalPlugin*> (&stereoizer)})
        stage->appliesOwnMix = true;
    parameter (stereoMixIndex).updateValue (1.0f, true, 0.0);
    parameter (stereoWidthIndex).setParamValue (0.5f);
    chorus.params[ChorusProcessor::stereoIndex]->setParamValue (1.0f);
    chorus.lfo.waveGenerator->stereo = true;
    chorus.params[ChorusProcessor::depthIndex]->setValue (0.66f);
    // All three members start switched off, so that a new instance gives the plain ring modulation
    // until one is turned on.
    for (auto* member : {static_cast<InternalPlugin*> (&flanger), static_cast<InternalPlugin*> (&chorus),
                         static_cast<InternalPlugin*> (&stereoizer)})
        member->enabledParam.setParamValue (0.0f);

    // Holds 512 values, as many as the editor's scope takes in one frame.
    scopeQueue = new LockFreeQueue();
    scopeQueue->setTotalSize (512);

    initParams();
}

RingModProcessor::~RingModProcessor()
{
    // The editor's scope may still hold the queue; the members go in reverse order of construction.
    scopeQueue = nullptr;
}

//==================================================================================================
void RingModProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    carrier.setPlayHead (newPlayHead);
    stereoizer.setPlayHead (newPlayHead);
    flanger.setPlayHead (newPlayHead);
    chorus.setPlayHead (newPlayHead);
}

bool RingModProcessor::isLoading()
{
    return InternalPlugin::isLoading() || isRestoringItself();
}

bool RingModProcessor::isRestoringItself()
{
    // Its members are part of it: it fades out while any of them restores.
    return InternalPlugin::isRestoringItself() || flanger.isLoading() || chorus.isLoading() || stereoizer.isLoading()
           || carrier.isLoading();
}

void RingModProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    // At least 1, so that a blockCapacity of 0 can only mean that nothing has been prepared yet;
    // processBlock_internal() then leaves the buffer as it is.
    maxBlock = juce::jmax (1, maxBlock);
    blockCapacity = maxBlock;
    setPlayConfigDetails (2, 2, rate, maxBlock);
    stereoizer.prepareToPlay (rate, maxBlock);
    for (auto* b : {&carrierBuffer, &workBuffer})
    {
        // Memory is allocated only when the shape changes, but the old audio is cleared at every
        // preparation.
        if (b->getNumChannels() != 2 || b->getNumSamples() != maxBlock)
            b->setSize (2, maxBlock);
        b->clear();
    }
    carrier.prepareToPlay (rate, maxBlock);
    flanger.prepareToPlay (rate, maxBlock);
    chorus.prepareToPlay (rate, maxBlock);
}

//==================================================================================================
void RingModProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || blockCapacity <= 0)
        return;
    // A piece must not be longer than blockCapacity, since carrierBuffer and workBuffer hold no
    // more than that.
    forEachPiece (buffer, blockCapacity, [&] (juce::AudioBuffer<float>& piece) { processPiece (piece, midi); });
}

void RingModProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    // One or two channels are processed; those beyond the second keep their input.
    const int m = buffer.getNumChannels() > 1 ? 2 : 1;
    // Both are views on the member buffers with exactly n samples: nothing is allocated here, and
    // the members see the piece's true length.
    juce::AudioBuffer<float> carrierBlock (carrierBuffer.getArrayOfWritePointers(), 2, n);
    juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), 2, n);

    // The wave is copied because the widener changes its block in place, while the carrier's
    // result is read-only here.
    const auto& wave = carrier.runBlock (n, midi);
    for (int c = 0; c < 2; ++c)
        carrierBlock.copyFrom (c, 0, wave, c, 0, n);

    if (stereoizer.enabledParam.getParamValue() != 0.0f)
        stereoizer.processBlock (carrierBlock, midi);

    for (int c = 0; c < m; ++c)
        juce::FloatVectorOperations::multiply (work.getWritePointer (c), buffer.getReadPointer (c), carrierBlock.getReadPointer (c), n);
    // A one-channel block: the second side carries the same signal, so the members see no stale side.
    if (m == 1)
        work.copyFrom (1, 0, work, 0, 0, n);
    // A product of two sines holds their difference and sum at half the level: 440 Hz times a 100
    // Hz carrier gives 340 and 540 Hz at 0.5 each. The factor 2 brings both back to the input's
    // level before the flanger and chorus.
    work.applyGain (2.0f);

    // In series on the same buffer, so the chorus hears what the flanger made.
    for (auto* member : {static_cast<InternalPlugin*> (&flanger), static_cast<InternalPlugin*> (&chorus)})
        if (member->enabledParam.getParamValue() != 0.0f)
        {
            member->processBlock (work, midi);
        }

    const float* carrierLeft = carrierBlock.getReadPointer (0);
    const float* outLeft = work.getReadPointer (0);
    if (n - scopePhase >= scopeStep)
        for (int k = 0; k < (n - scopePhase) / scopeStep; ++k)
        {
            const int i = scopePhase + scopeStep * k;
            const float value = carrierLeft[i] + outLeft[i];
            scopeQueue->writeTo (&value, 1);
        }
    scopePhase = (scopePhase + n) % scopeStep;

    for (int c = 0; c < m; ++c)
        buffer.copyFrom (c, 0, work, c, 0, n);
}

void RingModProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    // The index has to be translated, as position 18 or 19 in this list is not the widener's own
    // number for the same value.
    InternalPlugin::parameterValueChanged (parameterIndex, newValue);
    if (parameterIndex == stereoMinIndex)
        stereoizer.parameterValueChanged (StereoizerProcessor::minFreqIndex, newValue);
    else if (parameterIndex == stereoMaxIndex)
        stereoizer.parameterValueChanged (StereoizerProcessor::maxFreqIndex, newValue);
}

//==================================================================================================
juce::Component* RingModProcessor::createNativeUI()
{
    return new RingModUI (this);
}

void RingModProcessor::saveScene (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;
    saveMemberState (carrier, tree);
    // Flanger and chorus write to children of their own, so that neither overwrites the other's
    // LFO settings; the widener writes into the scene itself.
    flanger.saveScene (tree.getOrCreateChildWithName ("Flanger", nullptr));
    chorus.saveScene (tree.getOrCreateChildWithName ("Chorus", nullptr));
    stereoizer.saveScene (tree);
}

void RingModProcessor::loadScene (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;
    loadMemberState (carrier, tree);

    // Older scenes have one LFO child that both members read.
    const auto flangerScene = tree.getChildWithName ("Flanger");
    const auto chorusScene = tree.getChildWithName ("Chorus");
    flanger.loadScene (flangerScene.isValid() ? flangerScene : tree);
    chorus.loadScene (chorusScene.isValid() ? chorusScene : tree);
    stereoizer.loadScene (tree);

    // Has to follow the loading: whatever range the two rates have by then, they are opened to
    // their widest.
    for (auto index : {flangerFreqIndex, chorusFreqIndex})
    {
        auto& p = parameter (index);
        const auto widest = p.getMaxRange();
        p.setRange (widest.start, widest.end);
    }
    // Makes a listening editor call refreshUI(), so that its switches and columns show the loaded
    // state.
    sendChangeMessage();
}
