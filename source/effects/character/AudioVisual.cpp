/*
 * Connects an analyser and its frame history to the plug-in's life cycle: preparing sets up the
 * analyser before the history thread starts, blocks then go to the analyser, and destruction stops
 * the thread first.
 */
#include "effects/character/AudioVisual.h"
#include "effects/character/AudioVisualUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"

AudioVisualAP::AudioVisualAP()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    analyser.loadsDefaultPreset = false;
    analyser.setResolution (analysisSize, true);
    analyser.setSTFTEnabled (true);
    pluginType = typeNumber;
    initParams();
}

AudioVisualAP::~AudioVisualAP()
{
    // The history reads the analyser's ring: stop it before either goes.
    history.stopFrameThread();
}

juce::Component* AudioVisualAP::createNativeUI()
{
    return new AudioVisualUI (this);
}

void AudioVisualAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    // The analyser is a processor of its own, so it must be handed the play head separately.
    analyser.setPlayHead (newPlayHead);
}

void AudioVisualAP::prepareToPlay_internal (double rate, int block)
{
    analyser.prepareToPlay (rate, block);
    // Preparing can happen repeatedly; a thread already running is kept.
    if (! history.isThreadRunning())
        history.startThread();
}

void AudioVisualAP::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Without a positive sample rate the block skips the analyser.
    if (sharedData->getSampleRate() <= 0.0)
        return;
    analyser.processBlock (buffer, midi);
}

void AudioVisualAP::loadScene (juce::ValueTree)
{
    // Nothing is read from the tree; listeners are only notified.
    sendChangeMessage();
}
