#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "shared/ParameterReferencer.h"

class InternalPlugin;

/** The effects chain a processor runs after its own work: an ordered list of slots with "FX Mix"
    and "FX Enable". This is the part the processor base relies on: a chain that exists before the
    first block, is prepared with the processor and passes audio and MIDI through. The slots here
    hold nothing yet; loading effects into them belongs to the slot machinery that builds on it. */
class EffectsHost : public juce::ChangeBroadcaster, public ObjectWithParamArray
{
public:
    explicit EffectsHost (InternalPlugin* owner);
    ~EffectsHost() override;

    void setName (const juce::String& newName) { name = newName; }
    juce::String getName() const { return name; }
    void setDisplayName (const juce::String& newName) { displayName = newName; }
    juce::String getDisplayName() const { return displayName; }

    int getNumSlots() const noexcept { return slotNames.size(); }
    /** Appends an empty slot (message thread). */
    void addSlot();
    /** The name of the plug-in a slot holds; empty for an empty slot or an index outside the chain. */
    juce::String getSlotPluginName (int slot) const;
    /** True when the parameter belongs to the plug-in of that slot. */
    bool slotOwnsParameter (int slot, const MidiParam* parameter) const;

    void prepareToPlay (double sampleRate, int blockSize);
    /** Audio thread: the slots' MIDI learn; the stand-in chain has none. */
    void processMidi (juce::MidiBuffer& midi, juce::MidiBuffer& processed);
    /** Audio thread: runs the slots in order; empty slots pass the audio unchanged. */
    void applyEffects (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** True while a slot loads an effect. */
    bool isLoading() const noexcept { return loadingSlots.load() > 0; }
    /** Loads a description into the first empty slot; false when none can take it. */
    bool loadEffect (std::unique_ptr<juce::PluginDescription> description);
    void setPlayHead (juce::AudioPlayHead* newPlayHead) { playHead = newPlayHead; }

    InternalPlugin* getOwner() const noexcept { return owner; }
    double getPreparedSampleRate() const noexcept { return preparedRate; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

private:
    InternalPlugin* owner;
    juce::String name{"Effects"};
    juce::String displayName{"Effects"};
    juce::StringArray slotNames;
    std::atomic<int> loadingSlots{0};
    juce::AudioPlayHead* playHead = nullptr;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsHost)
};
