/*
 * Subscribes to one effects chain at a time and relays its change messages as its own, so
 * listeners stay attached here while the chain behind is switched.
 */
#include "host/EffectsReferencer.h"

EffectsReferencer::EffectsReferencer() = default;

EffectsReferencer::EffectsReferencer (EffectsHost* chain)
{
    followed = chain;
    if (chain != nullptr)
        chain->addChangeListener (this);
}

EffectsReferencer::~EffectsReferencer()
{
    if (auto* chain = followed.get())
        chain->removeChangeListener (this);
    masterReference.clear();
}

void EffectsReferencer::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}

juce::String EffectsReferencer::getEffectHostName() const
{
    auto* chain = followed.get();
    return chain != nullptr ? chain->getDisplayName() : juce::String ("none");
}

void EffectsReferencer::setEffectsHost (EffectsHost* chain)
{
    auto* old = followed.get();
    // The lock outlasts the chain: once that is gone, a locked referencer stays on none until
    // unlocked.
    if (locked || old == chain)
        return;

    if (old != nullptr)
        old->removeChangeListener (this);
    followed = chain;
    if (chain != nullptr)
        chain->addChangeListener (this);

    // This object has already left the old chain's listeners, so that message is not relayed
    // through it.
    if (old != nullptr)
        old->sendChangeMessage();
    sendChangeMessage();
}

bool EffectsReferencer::mapsFollowTheChain() const
{
    // A name such as "Current FX" fails here, while the default "dynamic item" passes. The null
    // test guards the calls on followed below.
    return followed != nullptr && !name.toString().containsIgnoreCase ("current");
}

void EffectsReferencer::loadMap (juce::ValueTree tree)
{
    if (tree.isValid() && mapsFollowTheChain())
        followed->forEachSlotMap (tree, [] (PluginReferencer& slot, juce::ValueTree map) { slot.loadMap (map); });
}

void EffectsReferencer::saveMap (juce::ValueTree tree)
{
    if (tree.isValid() && mapsFollowTheChain())
        followed->forEachSlotMap (tree, [] (PluginReferencer& slot, juce::ValueTree map) { slot.saveMap (map); });
}
