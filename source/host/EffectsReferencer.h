#pragma once

#include "host/EffectHost.h"

/** A named, switchable reference to an effects chain that a rack, a pad row or a dynamic control
    follows. It holds the chain weakly (it reads as none once the chain is gone), passes on every
    change message of the chain, and, while locked, keeps the chain it follows.

    Message thread only. Owners hold it by juce::ReferenceCountedObjectPtr. */
class EffectsReferencer : public juce::ChangeBroadcaster, public juce::ChangeListener, public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<EffectsReferencer>;

    EffectsReferencer();
    explicit EffectsReferencer (EffectsHost* chain);
    ~EffectsReferencer() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The followed chain's display name, "none" when it follows no live chain. */
    juce::String getEffectHostName() const;
    EffectsHost* getEffectsHost() const { return followed.get(); }
    /** Follows another chain (or none); nothing while locked or when it already follows it. The old
        chain, then the referencer, send a change message. */
    void setEffectsHost (EffectsHost* chain);

    /** The per-slot MIDI maps of the followed chain ("plugRef" + slot); nothing for a referencer
        whose name contains "current" (any case), which stands for whatever chain has the focus. */
    void loadMap (juce::ValueTree tree);
    void saveMap (juce::ValueTree tree);

    juce::WeakReference<EffectsHost, juce::ReferenceCountedObject> followed;
    juce::Value name{juce::var ("dynamic item")};
    bool locked = false;
    juce::WeakReference<EffectsReferencer, juce::ReferenceCountedObject>::Master masterReference;

private:
    friend class juce::WeakReference<EffectsReferencer, juce::ReferenceCountedObject>;

    bool mapsFollowTheChain() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsReferencer)
};
