#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/AudioNode.h"
#include "host/DryDelay.h"
#include "host/LastBlockTime.h"
#include "shared/MessageThreadPoller.h"
#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class EffectsHost;
class EffectRowUI;
class InternalPlugin;

/** The part of one effects-chain slot that holds and runs a processor: one of the system's own
    effects or a hosted plug-in. Each block it runs the instance on a private copy of the chain's
    audio and mixes the result back by "Mix", with "enabled" fading the wet part in and out over
    1000 samples. Its linked parameters ("plugEffectParam0"...) mirror the instance's parameters so
    that they can be learned, modulated, shown and saved.

    Threads: the audio thread runs processBlock under the run lock, which it only tries (for a few
    microseconds at most): while the lock is busy or the slot is empty, the block passes through.
    The run lock is held elsewhere only while what the audio thread reads is moved (an instance
    swapped in or taken away, the buffers resized) or a state is applied; reading and linking what
    the slot holds takes the slot lock alone, so that it never makes a block pass its dry signal
    while the wet one is in the mix. New instances are created and prepared off the locks and
    swapped in under a short lock. The instance that goes while blocks come is handed to the audio
    thread, which fades its wet side out to the dry signal before the new one fades in from it; the
    message thread deletes it afterwards (never the audio thread, and no thread waits for the
    fade). Loads and unloads run on the message thread or on an owner's load-save thread;
    parameter mirroring reaches the message thread. */
class PluginEffect : public juce::AudioProcessorListener,
                     public juce::ReferenceCountedObject,
                     public AudioNode,
                     public juce::ChangeBroadcaster,
                     public ObjectWithParamArray,
                     public juce::ChangeListener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PluginEffect>;

    /** Linked parameters built with the slot. */
    static constexpr int numInitialLinkedParams = 10;
    /** Samples over which the wet part fades in and out. */
    static constexpr int defaultFadeSamples = 1000;
    /** Bytes of MIDI the slot's copies of a block hold (some thousand events), reserved before its instance can
        run: the audio thread never grows them, and a block bringing more loses its last events. */
    static constexpr int midiRoom = 32768;
    /** Hosted parameters whose changes made on the audio thread are relayed to the message thread. */
    static constexpr int maxRelayedParams = 256;

    explicit PluginEffect (EffectsHost* host);
    ~PluginEffect() override;

    //==============================================================================================
    bool isLoaded() const;
    bool isNativeEffect() const;
    bool isInstrument() const;
    /** The instance's name, "Effect" for an empty slot. */
    juce::String getName() const;
    virtual bool hasCustomUI() { return false; }
    juce::PluginDescription getLoadedPluginDesc() const;
    /** Unique id of the held processor's description; 0 when empty. */
    int getUID() const;
    /** This slot's position in its chain, -1 when it is not in one. */
    int getIndex() const;
    ParameterValueObject* getParamAsValue (int i) override;
    void clearState();

    /** Suspends the held instance's processing (any thread). */
    void suspendInstance();
    /** The held instance (message and load-save threads; the audio thread never calls it). */
    juce::AudioPluginInstance* getPlugin() const;
    /** The held instance when it is one of the system's own effects. */
    InternalPlugin* getInternalEffect() const;
    juce::String getIdentifier() const;
    /** True while the held internal effect restores a state; false when the slot lock is busy. */
    bool isInternalEffectLoading() const;
    /** True from the moment the held internal effect is given a state to apply (on its own job) until it has
        applied it. Off the audio thread: waits for the slot lock. */
    bool isInternalEffectRestoring() const;
    /** The lock that guards what the slot holds (message and load-save threads; never the audio thread's). */
    juce::CriticalSection& getSlotLock() const noexcept { return slotLock; }
    /** The lock the audio thread runs a block under (it only tries it): held elsewhere, the block passes through. */
    juce::CriticalSection& getRunLock() const noexcept { return runLock; }
    /** How many linked parameters, from the first, stand for a parameter of the held instance (as
        of the last linking); the others hold values of their own. */
    int getNumMirroredParams() const noexcept { return mirroredParams.load(); }

    //==============================================================================================
    // Loading and unloading

    /** Installs a ready instance (owned from now on); the slot's path for internal effects. */
    void setPlugin (juce::AudioPluginInstance* newInstance);
    /** Loads the hosted plug-in of a description; nothing when it is the one already stored. */
    void loadPlugin (juce::PluginDescription& description, bool enable);
    /** Creates the hosted plug-in of the stored identifier through the known plug-in list; false
        when there is none or it cannot be made (the held instance stays). */
    bool createPluginInstance();
    /** Unloads the instance. */
    void removePlugin();
    /** Switches the slot off so that it fades its effect's wet side out while the effect plays on. */
    void switchOffToFadeOut();
    /** Re-derives the linked parameters from the instance. */
    void linkParameters();
    void setLiveMode (bool live);
    void setFadeSpeed (int samples);

    /** Prepares the instance and the private buffers for a rate and largest block (chain set-up). Any thread
        a host prepares on, while the message thread may load or remove effects: the instance it prepares
        stays until the prepare ends, and an effect installed meanwhile is prepared again for this set-up. */
    void prepareToPlay (double sampleRate, int maximumBlockSize);
    /** Message thread (the chain hands its play head over). */
    void setPlayHead (juce::AudioPlayHead* playHead);
    /** The rate and largest block the slot was last prepared for; 0 before its first prepare (any thread). */
    double getPreparedSampleRate() const noexcept { return preparedRate.load(); }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize.load(); }
    /** The chain is going while something else (an open menu's callback, a window) still holds this slot:
        it forgets the chain and the chain's play head, and takes its block size and rate from what it was
        prepared for, else from the process. */
    void detachFromChain();

    //==============================================================================================
    // Scene
    void saveScene (juce::ValueTree tree);
    void loadScene (juce::ValueTree tree);
    /** Re-applies the stored scene after a load. */
    void refreshState();
    void saveMap (juce::ValueTree tree);
    void loadMap (juce::ValueTree tree);
    juce::ValueTree getStoredScene() const;
    void setStoredScene (juce::ValueTree tree);

    /** Saved processor state as text: two lower-case hexadecimal digits per byte, one blank between. */
    static juce::String stateToHex (const juce::MemoryBlock& block);

    //==============================================================================================
    /** Audio thread: runs the instance on a private copy and mixes it back. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** The samples by which the held instance delays its wet signal (0 when empty): the slot holds
        its dry signal back by as much before "Mix", so this is the slot's delay too. */
    int getLatencySamples() const noexcept { return latency.load (std::memory_order_relaxed); }

    /** Audio thread: forgets what the dry line holds (a chain that ran none of its slots for a while
        resumes them from silence, not from audio of before its pause). */
    void clearDryLine() noexcept;

    //==============================================================================================
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================================
    EffectsHost* host;
    juce::SharedResourcePointer<MySharedData> sharedData;
    LinearRamp mixRamp;
    MidiParam enabled{"enabled", juce::NormalisableRange<float> (0.0f, 1.0f)};
    MidiParam mix{"Mix", juce::NormalisableRange<float> (0.0f, 1.0f)};
    MidiParam live{"Live", juce::NormalisableRange<float> (0.0f, 1.0f)};

private:
    /** Hands hosted parameter changes made on the audio thread to the message thread. */
    struct ParameterRelay
    {
        explicit ParameterRelay (PluginEffect& e);
        void carryOver();
        PluginEffect& owner;
        std::array<std::atomic<float>, maxRelayedParams> pending;
        PolledAction poll{[this] { carryOver(); }};
    };

    /** What an instance is prepared for: the rate, the largest block, and the prepare of the slot they
        came from (installs compare it to see whether a prepare began while theirs ran). */
    struct Setup
    {
        double rate = 0.0;
        int blockSize = 0;
        juce::uint32 epoch = 0;
    };

    struct RunState
    {
        int preparedBlockSize = 0;
        int channelCapacity = 0;
        /** Samples the instance still has to run before its wet side is heard: what an instance that
            delays its wet side puts out before its line has filled is silence, not its sound. */
        int warmUpSamples = 0;
        /** The gain of the effect's input, which fades out while a load of the effect's state waits for the wet side
            to reach the dry signal and in again once the load is done: what the effect holds (a delay's echoes, a
            reverb's tail, the block it delays by) then ends in silence and starts from it, instead of joining the
            sound before the load to the sound after it with a cut that would be heard when it plays it back. */
        LinearRamp loadInput{1.0f, 1.0f, 0, 0.0f, defaultFadeSamples};
        /** Whether the effect loaded at the last piece. */
        bool heldForLoad = false;
    };

    /** Appends linked parameters until there are count of them. */
    void growLinkedParams (int count);
    /** The linked parameters, then "enabled", "Mix" and "Live", with the map node of a tree. */
    template <typename Function>
    void forEachMappedParameter (juce::ValueTree tree, Function&& apply);
    void applyLiveMode (bool live);
    void mirrorHostedParameter (int index, float value);
    /** Records a linked parameter's value as the one its hosted parameter has (slotLock held). */
    void noteMirrored (int index);
    /** The set-up an instance is prepared for now: the chain's (else the process's) rate and block size
        (any thread; takes slotLock). */
    Setup currentSetup() const;
    /** Prepares an instance off the lock for a set-up (an internal effect at 44.1 kHz at least). */
    void prepareInstance (juce::AudioPluginInstance& p, bool isInternal, const Setup& setup);
    /** Message or load-save thread: prepares a new instance off the lock and swaps it in, again for the
        new set-up when a prepare began meanwhile (it never waits for that prepare to end). */
    void installPrepared (std::unique_ptr<juce::AudioPluginInstance> next, const juce::String& nextIdentifier);
    /** Swaps a new instance in under the lock without waiting for anything: the one that goes fades
        out on the audio thread while blocks come, else it goes at once (see retireFinished). With
        preparedFor, a new instance prepared for a set-up a prepare has since replaced is not taken
        (false, next kept). nextIdentifier names the new instance (none when it is null): a scene saved on
        any thread finds the instance and its name changed together. */
    bool swapInstance (std::unique_ptr<juce::AudioPluginInstance>& next, const Setup* preparedFor,
                       const juce::String& nextIdentifier = {});
    /** Runs use on the held instance (if any) off the slot lock, keeping it alive meanwhile: an
        instance removed or replaced while use runs is deleted only after it. Any thread. */
    template <typename Use>
    void withHeldInstance (Use&& use);
    /** Unlinks a parameter, which keeps the value it had; with keepLook also its name, ranges, units and icon
        (the slot's own three), else it is a plain 0..1 value until it is linked again. */
    static void takeOwnValue (MidiParam& p, bool keepLook);
    /** Off the audio thread: deletes the instances that went and are done with (faded out, their
        load-save job ended); asks to be called again while any is not. */
    void retireFinished();
    /** Deletes every instance that went, waiting for their load-save jobs (the slot's end). */
    void retireAllNow (bool fullRelease);
    /** No block came for longer than a few blocks' time: a fade would never end. */
    bool isAudioIdle() const;
    /** Closes the editor windows of an instance that went, stops listening and deletes it. */
    void disposeInstance (std::unique_ptr<juce::AudioPluginInstance> old, bool fullRelease);
    /** Takes the slot lock; a worker thread gives up (false) when it is asked to stop. */
    bool enterSlotLockPolling();
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int length, juce::AudioPluginInstance& running, InternalPlugin* runningInternal, bool goingOut);
    /** Audio thread: the block of a slot that cannot run its instance (busy, suspended, empty) still
        comes out as late as the slot reports, so that the chain's dry side stays in time with it. */
    void delayUnprocessed (juce::AudioBuffer<float>& buffer, int start, int length) noexcept;
    double getRate() const;
    int getBlockSize() const;
    /** Takes the held instance's latency (off the audio thread), makes room for it in the dry line and
        tells the chain when it changed. */
    void updateLatency();

    /*  Lock order (outer first): the message-manager lock, sceneLock / slotLock (never both), runLock,
        the instance's own locks (its callback lock, an internal effect's load-save lock). The dry line takes no
        lock (it hands a longer line over itself). The audio thread only tries runLock (and slotLock, to ask whether an internal
        effect loads: busy, it answers no). An instance's load-save job never takes slotLock (its latency news is taken up
        on the message thread), and no thread waits for such a job while it holds slotLock to swap: a
        swap waits for nothing.

        slotLock guards the fields below against each other's writers; runLock, taken inside it, is
        held while a field the audio thread reads changes (instance, internalEffect, leaving,
        leavingInternal, run, the private buffers, mixRamp's position and length) and while a state is
        applied to the instance. A thread that only reads (the held instance's name or description,
        linking its parameters) takes slotLock alone: a block that met it would otherwise pass its
        dry signal in the middle of a wet mix, a click. */
    mutable juce::CriticalSection slotLock;
    mutable juce::CriticalSection runLock;
    /** Audio thread: takes runLock if it comes free within a few microseconds (its holders only move pointers,
        unless a state is being applied); false otherwise. */
    bool tryEnterRunLock() noexcept;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    InternalPlugin* internalEffect = nullptr;
    /** The instance that went while blocks came (guarded by slotLock): the audio thread runs it alone,
        fading its wet side out, and sets leavingFaded once it is at the dry signal; the new instance
        starts only after it has been taken away. */
    std::unique_ptr<juce::AudioPluginInstance> leaving;
    InternalPlugin* leavingInternal = nullptr;
    std::atomic<bool> leavingFaded{false};
    /** Instances that went, waiting to be deleted off the audio thread (guarded by slotLock): an
        internal effect once its load-save job has ended. */
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> retired;
    /** Per linked parameter, the value last taken from or given to the hosted parameter it mirrors
        (guarded by slotLock). */
    std::vector<float> lastMirrored;
    /** The plug-in the slot is loading, else the one it holds (guarded by slotLock). */
    juce::String identifier;
    /** The plug-in of the instance held, swapped with it (guarded by slotLock): what a saved scene names. */
    juce::String instanceIdentifier;

    mutable juce::CriticalSection sceneLock;
    juce::ValueTree storedScene{"plugEffectNode"};

    // Audio-thread buffers, sized before the instance can run.
    juce::AudioBuffer<float> privateBuffer;
    juce::MidiBuffer midiCopy, chunkMidi;
    RunState run;
    /** When the audio thread last ran the slot: an instance that goes is faded out only while blocks come. */
    LastBlockTime lastBlock;
    /** The dry signal held back by the instance's latency. It takes no lock: it delays a block also while the slot
        lock is taken elsewhere, and a longer line made for a new instance plays on from its past. */
    GrowingDryDelay dryDelay;
    std::atomic<int> latency{0};
    std::atomic<int> mirroredParams{0};
    /** What the slot was last prepared for. Written under slotLock by a prepare (on whatever thread the host
        prepares), which also counts prepares in setupEpoch (guarded by slotLock); read by installs. */
    std::atomic<double> preparedRate{0.0};
    std::atomic<int> preparedBlockSize{0};
    juce::uint32 setupEpoch = 0;
    /** Prepares of this slot run one at a time (taken by prepareToPlay alone, before any other lock). */
    std::mutex prepareLock;
    /** Instances in use off the slot lock (a prepare's, guarded by slotLock, once per use): one that went is
        deleted only when it is not listed here. */
    std::vector<const juce::AudioProcessor*> inUse;
    std::atomic<juce::AudioPlayHead*> chainPlayHead{nullptr};
    /** The play head an installed instance gets: the chain's, else its owner's instance play head. */
    juce::AudioPlayHead* playHeadForInstance() const;
    const juce::String noDevice;

    ParameterRelay relay{*this};
    /** Message-thread work other threads ask for: deleting instances that went, and taking up a latency
        an instance announced on its own thread. Dropped first when the slot goes. */
    std::unique_ptr<PolledAction> retirement = std::make_unique<PolledAction> ([this] { retireFinished(); });
    std::unique_ptr<PolledAction> latencyCheck = std::make_unique<PolledAction> ([this] { updateLatency(); });

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEffect)
};

/** One slot of an effects chain: the description of what it should run and the PluginEffect that
    runs it. Requests (a menu choice, a restored scene, an unload) change the description at once
    and load or unload on the message thread. Its parameters "FX<n>.0"... share their values with
    the processor's parameters after every load. */
class PluginReferencer : public juce::ChangeBroadcaster,
                         public juce::ReferenceCountedObject,
                         public juce::ChangeListener,
                         public ObjectWithParamArray
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PluginReferencer>;

    static constexpr int numInitialParams = 10;

    PluginReferencer (EffectsHost* chain, int slotNumber);
    ~PluginReferencer() override;

    /** Requests a processor; fresh for a user's choice (no old state is applied), not fresh for a
        restore. */
    void loadPlugin (juce::PluginDescription& description, bool fresh);
    /** Maps a plug-in menu result to a description and requests it fresh. */
    void loadPlugin (int menuResult, bool includeEffects, bool includeInstruments);
    /** Requests an empty slot. */
    void removePlugin();
    /** Unloads now. */
    void destroyPlugin();
    /** Makes the effect hold what the description says (message thread). */
    void refreshLoadedPlugin();

    /** A restore's thread (a host's, a load-save thread) or the message thread: stores the scene and asks
        for its effect. */
    void loadScene (juce::ValueTree tree);
    /** Any thread that saves: what the slot holds, or while a load asked for is not yet done, the scene
        that was asked for (a host may save right after it restored a project, before the slots loaded). */
    void saveScene (juce::ValueTree tree);
    void saveMap (juce::ValueTree tree);
    void loadMap (juce::ValueTree tree);

    /** A new rack row for this slot; the caller owns it (built by the editor code). */
    EffectRowUI* getEffectRowItem();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    bool isLoading();
    bool isLoaded();
    /** Any thread: a load asked for (a restored scene, an unload) is not yet done. */
    bool isLoadPending() const noexcept { return loadsRequested.load() != loadsDone.load(); }
    /** Opens (or brings to the front) the effect's window, beside the opener (what was clicked) when given. */
    void showPlugUI (const juce::Component* opener = nullptr);
    void setPluginEffect (PluginEffect* newEffect);
    PluginEffect* getPluginEffect() const noexcept { return effect.get(); }
    juce::PluginDescription getDescription() const;
    int getSlotNumber() const noexcept { return slotNumber; }
    juce::String getHostName() const { return hostName; }
    void setHostName (const juce::String& newName) { hostName = newName; }

    /** Audio thread: the slot's own parameters answer learned MIDI (skipped while the array grows). */
    void processMidiLearn (juce::MidiBuffer& midi, juce::MidiBuffer& out);

    static void setSortBy (juce::KnownPluginList::SortMethod method);
    static juce::KnownPluginList::SortMethod getSortBy();

private:
    void linkSlotParameters();
    /** Any thread: asks the message thread to make the effect hold what the description says. */
    void requestLoad();

    PluginEffect::Ptr effect;
    /** Loads asked for and loads done (the count of requests each had seen when it began): they differ
        while the slot is still to become what was last asked of it. */
    std::atomic<juce::uint32> loadsRequested{0}, loadsDone{0};
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::ChangeBroadcaster loadRequest;
    mutable juce::CriticalSection descriptionLock;
    juce::PluginDescription description;
    juce::String hostName{"host"};
    int slotNumber;
    juce::CriticalSection paramsLock;
    const juce::String noDevice;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginReferencer)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginReferencer)
};
