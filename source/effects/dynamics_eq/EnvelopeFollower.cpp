/*
 * Reduces each block to one level in dB, compares it with the threshold and starts or releases the
 * envelope accordingly; the buffer itself is only read. The constructor adds the parameters in the
 * order of ParamIndex, which the block code and the change callback rely on when they index them.
 * Changes to the envelope's stages take a separate route, through parameterValueChanged and, off
 * the message thread, the refresher.
 */
#include "effects/dynamics_eq/EnvelopeFollower.h"

#include "effects/dynamics_eq/EnvFollowerUI.h"

#include <cmath>

namespace
{
// Needs at least one sample, since it divides by the count; the caller checks that first. Samples
// 0.5 and -0.5 give sqrt (0.5 / 2) = 0.5.
float channelRms (const juce::AudioBuffer<float>& buffer, int channel)
{
    const int n = buffer.getNumSamples();
    const float* data = buffer.getReadPointer (channel);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * data[i];
    return (float) std::sqrt (sum / n);
}
} // namespace

EnvFollowerProcessor::EnvFollowerProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = internalType;
    enabledParam.setParamValue (0.0f);

    auto* modeParam = params.add (new MidiParam ("Mode", juce::NormalisableRange<float> (0.0f, 1.0f)));
    modeParam->getParam()->integerSteps = true;
    modeParam->buttonMode = 1;

    auto* threshold = params.add (new MidiParam ("Threshold", juce::NormalisableRange<float> (-100.0f, -6.0f)));
    threshold->setUnits ("dB");
    threshold->setSkewFactorFromMidPoint (-40.0);
    threshold->setParamValue (-40.0f);

    struct Handle
    {
        const char* id;
        const char* shownName;
        MidiParam& source;
    };
    for (auto& h : {Handle{"Attack", "A", envelope.attackParam}, Handle{"Decay", "D", envelope.decayParam},
                    Handle{"Sustain", "S", envelope.sustainParam}, Handle{"Release", "R", envelope.releaseParam},
                    Handle{"Attack Slope", "A Slope", envelope.attackSlopeParam},
                    Handle{"Release Slope", "R Slope", envelope.releaseSlopeParam}})
        params.add (new MidiParam (h.id, h.source))->setName (h.shownName);

    envelope.decayEnabled = true;
    envelope.sendChangeMessage();
    initParams();
}

EnvFollowerProcessor::~EnvFollowerProcessor()
{
    // Drops a refresh that is still queued, so that its handler cannot reach the envelope once
    // destruction has begun.
    envelopeRefresher.cancelPendingUpdate();
}

void EnvFollowerProcessor::prepareToPlay_internal (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);
    envelope.setSampleRate ((int) rate);
}

void EnvFollowerProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const bool measurable = n >= 1 && channels > 0 && !buffer.hasBeenCleared();

    levels[0] = measurable ? channelRms (buffer, 0) : 0.0f;
    if (channels >= 2)
        levels[1] = measurable ? channelRms (buffer, 1) : 0.0f;

    // Has to come before the new value is stored at the end of the block, or both would hold the
    // same one.
    previousEnvelopeValue = envelopeValue.load();

    const float level = 0.5f * (levels[0].load() + levels[1].load());
    // The test for 0 keeps log10 away from silence. Channel levels of 0.02 and 0.01 average 0.015,
    // about -36.5 dB, which is above a threshold of -40.
    const float levelDb = level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
    const float threshold = params[thresholdIndex]->getParamValue();

    // A level that stays above starts the envelope once, and again only if it has stopped or is in
    // release. A level exactly at the threshold changes nothing.
    if (levelDb > threshold)
    {
        if (!envelope.isPlaying() || envelope.isInRelease())
            envelope.startPlaying (true);
    }
    else if (levelDb < threshold && envelope.isPlaying() && !envelope.isInRelease())
    {
        envelope.stopPlaying (true);
    }

    envelopeValue = envelope.getValueAfter (juce::jmax (0, n));
}

void EnvFollowerProcessor::parameterValueChanged (int index, float)
{
    if (sharedData->getSampleRate() == 0.0)
        return;

    // A host or learned-MIDI change of a stage reaches the shared value without telling the envelope: have it
    // read its stages again (their units are read on the message thread only).
    if (index >= attackIndex && index <= releaseSlopeIndex)
    {
        // Off the message thread the refresh is posted instead, and several changes in quick
        // succession merge into one callback.
        if (juce::MessageManager::existsAndIsCurrentThread())
            envelope.refreshAllParams();
        else
            envelopeRefresher.triggerAsyncUpdate();
    }
    sendChangeMessage();
}

juce::Component* EnvFollowerProcessor::createNativeUI()
{
    auto* ui = new EnvFollowerUI (this);
    // The editor sets no size of its own: the frame's default effect size.
    ui->setSize (500, 250);
    return ui;
}

juce::Component* EnvFollowerProcessor::getGraph()
{
    // Without a threshold parameter the view ignores the mouse. It keeps a pointer to this
    // processor and must be deleted before it.
    return new EnvGraph (this, nullptr);
}
