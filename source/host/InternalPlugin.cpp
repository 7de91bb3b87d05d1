#include "host/InternalPlugin.h"

InternalPlugin::InternalPlugin()
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                     .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
}

InternalPlugin::~InternalPlugin()
{
    // Registered handles belong to the host's parameter list from registration on: the array lets
    // go of them so that each is deleted once, by the processor base.
    for (auto* hostParam : getParameters())
        if (auto* p = dynamic_cast<MidiParam*> (hostParam))
        {
            p->removeListener (this);
            params.removeObject (p, false);
        }
}

void InternalPlugin::initParams()
{
    // The host's list holds the array's handles in array order: host parameter i is handle i.
    for (auto* p : params)
    {
        if (p->getParameterIndex() >= 0)
            continue;
        juce::AudioProcessor::addParameter (p);
        p->addListener (this);
    }
}

void InternalPlugin::setAsMasterProcessor (bool shouldBeMaster)
{
    isMaster = shouldBeMaster;
    if (shouldBeMaster)
        for (auto* p : params)
            p->acceptsModulation = true;
}

void InternalPlugin::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    updateSyncAutomationForHost ((int) juce::PluginHostType().type);
    prepareToPlay_internal (sampleRate, maximumExpectedSamplesPerBlock);
}

void InternalPlugin::updateSyncAutomationForHost (int hostType)
{
    if (hostType == deferredGestureHostType)
        DawSupportsSyncAutomation = false;
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.descriptiveName = getName();
    d.pluginFormatName = "Internal";
    d.manufacturerName = JucePlugin_Manufacturer;
    d.version = JucePlugin_VersionString;
    d.isInstrument = false;
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
}
