#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/AudioNode.h"
#include "host/DryDelay.h"
#include "host/PluginEffects.h"
#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"

#include <array>
#include <atomic>
#include <memory>

class InternalPlugin;

/** An ordered chain of effect slots that a processor runs after its own sound. Each slot is a
    reference-counted PluginReferencer holding a PluginEffect. The chain runs its slots in series,
    crossfades the result with the dry block by "FX Mix" (ramped over 50 ms) and "FX Enable", loads
    descriptions or instances into free slots, and saves and loads itself as the "effectsChain"
    child of a scene.

    Slots are only appended or exchanged, never removed, so a slot lives as long as the chain.
    Threads: the audio thread takes the slot-array lock only with tryEnter and otherwise keeps the
    slot order it saw last; the message thread (and a load-save thread through loadEffectsChain)
    changes the chain. Parameter ids 2000 + 50 * slot + index address the slots' parameters. */
class EffectsHost : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public ObjectWithParamArray,
                    private juce::AsyncUpdater
{
public:
    /** First chain parameter id, and the ids each slot spans. */
    static constexpr int firstParameterId = 2000;
    static constexpr int idsPerSlot = 50;
    /** Most slots a saved chain may ask for. */
    static constexpr int maxSavedSlots = 12;
    /** Slots the audio thread runs (a chain never grows near it in practice). */
    static constexpr int maxAudioSlots = 64;

    /** Starts with numSlots slots (at least one). They are made before anything else can reach the chain, so
        without the message-manager lock: where the plug-in runs its own message thread, every hand-over of that
        lock costs the creating thread a round trip to it. */
    explicit EffectsHost (InternalPlugin* owner, int numSlots = 1);
    ~EffectsHost() override;

    //==============================================================================================
    // Naming
    void setName (const juce::String& newName);
    juce::String getName() const { return name.toString(); }
    void setDisplayName (const juce::String& newName) { displayName = newName; }
    juce::String getDisplayName() const { return displayName; }
    InternalPlugin* getOwner() const noexcept { return owner; }

    //==============================================================================================
    // Audio
    /** The owner's prepare thread (a host may prepare on any thread while the message thread changes the
        chain: a slot appended meanwhile ends prepared for this set-up too). */
    void prepareToPlay (double sampleRate, int blockSize);
    /** Message thread. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead);
    /** Audio thread: MIDI learn of the chain's and the slots' own parameters. */
    void processMidi (juce::MidiBuffer& midi, juce::MidiBuffer& out);
    /** Audio thread: runs the slots in order on the block and mixes by "FX Mix". A block of any length
        from 1 on, in any order: one longer than prepared runs in pieces of the prepared length. */
    void applyEffects (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void setFadeSpeed (int samples);
    bool isLoading() const;
    /** The samples by which the chain delays its signal: the sum of its slots' latencies (its dry side
        for "FX Mix" is held back as much). */
    int getLatencySamples() const;
    /** Called by a slot whose latency changed (never on the audio thread): the chain's dry line makes
        room and its owner reports the new sum to its host, on the message thread. */
    void slotLatencyChanged();
    /** Any thread but the audio thread, before a slot reports a latency grown by samples: the dry line makes room
        for the slots' sum to come, so that it never waits for the past it must play. */
    void makeRoomForLatencyGrowth (int samples);
    /** Any thread. */
    double getPreparedSampleRate() const noexcept { return preparedRate.load(); }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize.load(); }

    //==============================================================================================
    // Slots and processors
    /** Appends a slot (takes the message-manager lock; nothing when it cannot be gained). */
    void addEffect();
    void addSlot() { addEffect(); }
    int getNumSlots() const;
    PluginReferencer::Ptr getPluginRef (int index);
    /** The slot at index without growing the chain; null outside it. */
    PluginReferencer::Ptr getSlot (int index) const;
    PluginEffect* getEffect (int index) const;
    juce::AudioPluginInstance* getPlugin (int index) const;
    PluginEffect* getLastEffect() const;
    int getEffectWithName (const juce::String& effectName) const;
    int getIndexOfEffect (int uid) const;
    int getIndexOfHolder (const PluginEffect* holder) const;
    bool loadEffect (std::unique_ptr<juce::PluginDescription> description);
    bool loadEffect (int knownListIndex);
    bool loadEffect (juce::AudioPluginInstance* instance);
    void removeEffect (PluginEffect* holder);
    void swapEffects (int a, int b);

    /** The name of the plug-in a slot holds; empty for an empty slot or an index outside the chain. */
    juce::String getSlotPluginName (int slot) const;
    /** True when the parameter is one of that slot's own parameters. */
    bool slotOwnsParameter (int slot, const MidiParam* parameter) const;

    //==============================================================================================
    // Scene
    void saveEffectsChain (juce::ValueTree scene);
    void loadEffectsChain (juce::ValueTree scene);

    //==============================================================================================
    // Parameter ids and the control-provider interface
    MidiParam* getControlParameter (int id) override;
    juce::String getControlParameterName (int id) override;
    virtual juce::StringArray getListOfControls() { return {}; }
    virtual juce::Component* createCustomControl (int) { return nullptr; }
    /** The control of that name in getListOfControls (exact match); null when there is none. */
    juce::Component* createControlWithName (const juce::String& controlName);
    virtual void focus() {}

    //==============================================================================================
    // MIDI maps: the slots' learned maps ("plugRef" + slot) and those of "FX Enable" and "FX Mix".
    // Saving changes nothing of the chain; loading grows it to the saved slot count.
    void loadMap (juce::ValueTree tree);
    void saveMap (juce::ValueTree tree);
    /** Calls apply with every slot and its map child "plugRef" + index (created when missing). */
    void forEachSlotMap (juce::ValueTree tree, const std::function<void (PluginReferencer&, juce::ValueTree)>& apply);

    //==============================================================================================
    // The rack: the components the editor shows for this chain and the widths and shown controls
    // it remembers for them in uiState (built by the editor code; message thread only).
    using UIArray = juce::Array<juce::Component*, juce::DummyCriticalSection, 0>;

    /** The chain's mix column: the first item of its rack. */
    class EffectsMixUI;

    /** New components the caller owns: the mix column, a controls container, then each slot's row. */
    virtual UIArray buildUIArray();
    /** buildUIArray with the remembered widths and controls applied. */
    UIArray getUIArray();
    /** One new component of a rack position (0 mix, 1 controls, 2 + k slot k); null outside. */
    juce::Component* getControlComp (int position);
    void saveUIState (juce::Array<juce::Component*> components);
    void reloadUIState (juce::Array<juce::Component*> components);
    /** A submenu per slot with its parameters (last first, ids 2000 + 50 * slot + index, the given
        id ticked), then "Add Effect" with the known plug-ins. */
    juce::PopupMenu getEffectsAsMenu (int tickedId);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================================
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::WeakReference<EffectsHost, juce::ReferenceCountedObject>::Master masterReference;
    juce::Value name;
    juce::ValueTree uiState{"UIState"};
    MidiParam fxMix{"FX Mix", juce::NormalisableRange<float> (0.0f, 1.0f)};
    MidiParam fxEnable{"FX Enable", buttonRange};

    /** The lock of the slot array, held while one slot is fetched or two are exchanged (the audio thread only tries
        it). */
    const juce::CriticalSection& getSlotArrayLock() const noexcept { return slots.getLock(); }

private:
    friend class juce::WeakReference<EffectsHost, juce::ReferenceCountedObject>;

    /** Appends a slot; the caller holds the message-manager lock or is the only one that can reach the chain. */
    void appendSlot();

    /** Copies the slot order for the audio thread when the array lock is free; keeps the last copy
        otherwise (slots are never deleted while the chain lives). */
    int snapshotSlots() const noexcept;
    /** Appends slots until there are count; false when the calling thread is asked to stop or the
        message-manager lock cannot be gained. */
    bool growToSlots (int count);

    void handleAsyncUpdate() override;
    /** Makes room in the dry line for the slots' sum and tells the owner (message thread). */
    void applyLatencyChange();

    /** One piece of at most dryCapacity samples. */
    void applyPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    LinearRamp mixRamp;
    /** The dry copy of a block. Its reported size follows each block (memory kept), so what it has room
        for is dryCapacity, set where it is prepared, never its size of the moment. */
    juce::AudioBuffer<float> dryBuffer;
    static constexpr int dryChannels = 2;
    /** Written by a prepare, read by the audio thread. */
    std::atomic<int> dryCapacity{0};
    /** The dry side of "FX Mix", held back by the slots' summed latency; it grows (off the audio thread) before a
        slot reports more latency than it has room for, and plays on from its past. */
    GrowingDryDelay dryLine;
    /** Samples over which the dry line moves to a new delay when a slot's latency changes while the sound plays
        on (an effect with a delay loaded or taken out): as long as a slot's own dry line takes for it. */
    static constexpr int dryChangeFade = PluginEffect::defaultFadeSamples;
    /** Audio thread: the chain was bypassed on its last block and ran none of its slots. */
    bool slotsResting = false;
    /** The events one slot is handed (a copy: its instance may change it), and a long block's piece of them. */
    juce::MidiBuffer slotMidi, pieceMidi;
    juce::String displayName;
    InternalPlugin* owner;
    juce::ReferenceCountedArray<PluginReferencer, juce::CriticalSection> slots;

    mutable std::array<PluginReferencer*, maxAudioSlots> audioSlots{};
    mutable int numAudioSlots = 0;
    /** What the chain was last prepared for: written by a prepare (on whatever thread the host prepares) before
        it prepares the slots, read by the message thread as it appends a slot. */
    std::atomic<double> preparedRate{0.0};
    std::atomic<int> preparedBlockSize{0};
    const juce::String noDevice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsHost)
};
