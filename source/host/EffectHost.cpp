#include "host/EffectHost.h"

EffectsHost::EffectsHost (InternalPlugin* ownerToUse)
    : owner (ownerToUse)
{
    addSlot();
}

EffectsHost::~EffectsHost() = default;

void EffectsHost::addSlot()
{
    slotNames.add ({});
    sendChangeMessage();
}

juce::String EffectsHost::getSlotPluginName (int slot) const
{
    return juce::isPositiveAndBelow (slot, slotNames.size()) ? slotNames[slot] : juce::String();
}

bool EffectsHost::slotOwnsParameter (int, const MidiParam*) const
{
    return false;
}

void EffectsHost::prepareToPlay (double sampleRate, int blockSize)
{
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;
}

void EffectsHost::processMidi (juce::MidiBuffer&, juce::MidiBuffer&) {}

void EffectsHost::applyEffects (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

bool EffectsHost::loadEffect (std::unique_ptr<juce::PluginDescription> description)
{
    // No slot of the stand-in chain can hold an effect yet.
    juce::ignoreUnused (description);
    return false;
}
