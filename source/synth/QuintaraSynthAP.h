#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/Limiter.h"
#include "dsp/LockFreeQueue.h"
#include "host/InternalPlugin.h"
#include "shared/MessageThreadPoller.h"
#include "synth/AutoFilter.h"
#include "synth/FFT.h"

#include <array>
#include <atomic>
#include <memory>

class PluginEffect;

class AddSynthVoice;
class Quintara_MPEInstrument;
class Quintara_Synthesiser;

/** The synthesizer: the plug-in's master processor. Twelve three-oscillator MPE voices render each
    block, scaled by 0.33, into the analyser and the oscilloscope queue; the four-slot effects chain,
    the mix, the load fade and the soft clip are the processor base's.

    All voices share the processor's parameters 1 to 51 (and the filter's frequency, resonance and
    gain) through linked value objects; each voice keeps its own modulator states.

    Threads: the constructor, the editor and the voice-wide setters run on the message thread;
    buildVoices on the message thread or the load-save thread (scene loading); notes and rendering on
    the audio thread, which never allocates once the voices are built and never waits for a thread that
    edits the voices. The voice-wide setters hand their change over through atomics (wave shapes are
    rebuilt on the table thread, filter designs through the filter's own hand-over); what must not meet
    a block at all (a rebuild, a rate or an MPE switch) runs under voiceEditLock, which the audio thread
    only tries: a block that finds it busy keeps its MIDI for the next block that gets it. */
class QuintaraSynthAP : public InternalPlugin
{
private:
    /** Points the thread's activeMasterPlugin at a processor for its own scope (also when an
        exception leaves it), or until restore() is called. */
    class ScopedActiveMaster
    {
    public:
        explicit ScopedActiveMaster (InternalPlugin* p) noexcept
            : previous (activeMasterPlugin)
        {
            activeMasterPlugin = p;
        }
        ~ScopedActiveMaster() { restore(); }
        void restore() noexcept
        {
            if (active)
                activeMasterPlugin = previous;
            active = false;
        }

    private:
        InternalPlugin* previous;
        bool active = true;
        JUCE_DECLARE_NON_COPYABLE (ScopedActiveMaster)
    };

    // Declared first, so set before any member is built: the members and everything the constructor
    // builds attach to this processor. The constructor restores it when it ends.
    ScopedActiveMaster constructionScope{this};

public:
    static constexpr int internalType = 34;
    static constexpr int maxVoices = 12;
    static constexpr int numSynthParams = 72;
    static constexpr int numVoiceLinkedParams = 51;
    static constexpr int numEffectSlots = 4;
    static constexpr int scopeQueueSize = 512;
    static constexpr int scopeDecimation = 10;
    static constexpr float outputScale = 0.33f;
    /** Per-note pitch-bend range of the MPE zone, in semitones. */
    static constexpr int mpeNoteBendRange = 48;
    /** The filter envelope's modulator slot; "Filter Amount" is its depth on "Filter Freq". */
    static constexpr int filterEnvelopeSlot = 2;

    /** Positions of the parameters in the array (editors, scenes and voices address them so). */
    enum ParamIndex
    {
        volumeIndex = 0,
        voiceGainIndex = 1,
        panIndex = 2,
        attackIndex = 3,
        sustainIndex = 5,
        releaseIndex = 6,
        filterFreqIndex = 10,
        filterResIndex = 11,
        filterGainIndex = 12,
        filterLfoFreqIndex = 13,
        filterEnvAttackIndex = 17,
        filterEnvAmountIndex = 21,
        detuneAmountIndex = 25,
        oscVolumeIndex = 27,
        oscToneIndex = 36,
        unisonDepthIndex = 48,
        firstEffectParamIndex = 52,
        pitchBendIndex = 68,
        modWheelIndex = 69,
        bendAmountIndex = 70,
        slideIndex = 71
    };

    QuintaraSynthAP();
    ~QuintaraSynthAP() override;

    //==============================================================================================
    // juce::AudioProcessor
    const juce::String getName() const override { return "Quintara Synth"; }
    void releaseResources() override {}
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    /** Hosts list the one program by its name: a validator takes an unnamed one for a fault. */
    const juce::String getProgramName (int index) override;

    //==============================================================================================
    // The processor base's operations
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** Any thread (a host's audio thread too): a host that set a value the parameter snaps (whole steps, a
        quantised grid) is told the snapped one, from the message thread. */
    void parameterValueChanged (int index, float newValue) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void modulatorListChanged() override;

    //==============================================================================================
    // Voices and notes
    /** Adds the missing voices (up to 12), then loads the voice tree into every voice and links it
        to the processor's parameters again. */
    void buildVoices();
    int getNumVoices() const;
    AddSynthVoice* getVoice (int index) const;
    /** The voice started most recently, else voice 0 (null without voices). */
    AddSynthVoice* getLastVoiceTriggered();
    void setLastVoiceTriggered (AddSynthVoice* voice) noexcept;
    bool isLastVoiceTriggered (const AddSynthVoice* voice) const noexcept;

    /** Switches one-voice (mono) or many-voice playing. The voices stay as they are; the held notes
        are forgotten: the mono stack at once, the playing notes by the audio thread at its next
        block start (never while it renders them). */
    void setPolyNote (bool shouldBePoly);
    bool isPolyNote() const noexcept { return poly.load(); }
    void setMPEEnabled (bool enabled);
    bool isMPEEnabled() const noexcept { return mpeEnabled.load(); }
    /** The main wheel's range in whole semitones: "Bend Amount" rounded, doubled (then rounded) for the
        MPE master channel. */
    int getMainBendRange() const noexcept;

    /** Asks the table thread to start the rebuilds voices flagged (audio thread: no lock, no wait). */
    void requestTableRebuild() noexcept;
    /** Whether every wave shape asked for so far is in the voices' tables: no request waits for the
        table thread, none is being handed on, and no oscillator is still rendering. */
    bool areVoiceTablesCurrent() const;

    Quintara_MPEInstrument& getInstrument() noexcept { return *instrument; }
    Quintara_Synthesiser& getSynthesiser() noexcept { return *synthesiser; }

    //==============================================================================================
    // Voice-wide oscillator and filter controls: setters walk every voice, getters read voice 0
    void setVoiceWave (int oscillator, int waveType);
    int getWaveType (int oscillator) const;
    void setVoiceStereo (int oscillator, bool stereo);
    bool isVoiceStereo (int oscillator) const;
    void setVoiceHardSync (int oscillator, bool hardSync);
    bool isVoiceHardsync (int oscillator) const;
    void setVoiceAntiAlias (int oscillator, bool antiAlias);
    bool isVoiceAntiAliasing (int oscillator) const;
    void setVoiceAAMultiple (int oscillator, float depth);

    /** The voice parameter that mirrors processor parameter index; -1 when none does. */
    static int getRelevantVoiceParam (int index) noexcept;
    void rebuildFilter (FilterType type, int order);
    FilterType getFilterType() const noexcept { return filterType; }

    /** The queue the audio thread feeds the oscilloscope through (message thread). */
    LockFreeQueue::Ptr getScopeQueue() const { return scopeQueue; }
    /** Gives the oscilloscope a queue of another capacity (message thread). A new queue is built and
        swapped in atomically: the audio thread writes into the old one or the new one, never into
        storage being resized; the old one is released once the audio thread has left it. */
    void setScopeQueueSize (int capacity);

    //==============================================================================================
    juce::ReferenceCountedObjectPtr<AutoMod> ampEnvelope, filterEnvelope;
    juce::ValueTree voiceTree{"voice"};
    FFTProcessor analyser;
    SimpleLimiter limiter;

private:
    void createParameters();
    void createModulators();
    void createMidiModulators();
    /** The response curves of the per-source MIDI modulators, in the child "midiMods". */
    void saveMidiModulators (juce::ValueTree tree);
    void loadMidiModulators (const juce::ValueTree& tree);
    /** Links parameters 52 to 67 to the chain slots' parameters and names them after the slots. */
    void followEffectsChain();
    /** Restores the slot handles that no effect's own state restores: all four of a slot the state
        leaves empty, and those of a slot holding an effect that stand for none of its parameters
        (the Gain effect has one); at once when the slot keeps what it holds, and again (or only)
        once the slot holds what the state asks for (followEffectsChain). */
    void restoreSlotHandles (juce::ValueTree tree);
    /** Writes into a saved tree the handles of slots still waiting for the effect a restore asked for, as the
        restore gave them. */
    void saveWaitingSlotHandles (juce::ValueTree tree);
    /** Loads the handles of slot s from scene that the slot's effect has no parameter behind. */
    void restoreUnmirroredHandles (int s, PluginEffect& effect, juce::ValueTree scene);
    /** The ranges the amplitude envelope's Sustain and Release have from construction and after
        every load; their values stay. */
    void applyEnvelopeRanges();
    void applyResonanceRange (FilterType type, int order);
    void feedScope (const juce::AudioBuffer<float>& buffer);
    /** Drops the retired scope queues the audio thread is not writing into (message thread). */
    void releaseRetiredScopeQueues();
    /** Audio thread, before each block: the voices and the filter envelope's depth follow the
        parameters, whoever moved them. */
    void followControls();

    /** Starts the wave-table rebuilds that voices ask for on the audio thread. It sleeps on a semaphore that the
        audio thread posts without a lock: juce::Thread::notify takes a mutex the sleeping thread holds while it
        wakes, so an automated wave shape would have made blocks wait for this thread. */
    class TableThread : public juce::Thread
    {
    public:
        explicit TableThread (QuintaraSynthAP& o)
            : juce::Thread ("Synth Voice Tables")
            , owner (o)
        {
        }
        void run() override;
        /** Any thread, the audio thread included: never waits, allocates or takes a lock; a stream of
            requests before the thread looks costs one post. */
        void wakeUp() noexcept
        {
            if (! wakePending.exchange (true))
                wake.post();
        }

    private:
        QuintaraSynthAP& owner;
        WakeSignal wake;
        std::atomic<bool> wakePending{false};
    };
    template <typename Function>
    void forEachVoice (Function&& apply);
    template <typename Result, typename Read>
    Result readVoice0 (Result fallback, Read&& read) const;

    /** Who may change the voices outside a block. The audio thread holds it for a whole block, taken only with
        tryEnter; others hold it around a rebuild, a rate or an MPE switch, and never wait for the processor's
        callback lock while they do (the host holds that one around a block, before this one). The full order of
        the synthesizer's locks is written beside Quintara_Synthesiser.
        A block tries it for a few microseconds, never waiting for its holder: a short edit (the MPE switch)
        is over by then; a long one (a rebuild) costs the blocks it overlaps their sound, which the load fade
        around it has already taken away. */
    juce::CriticalSection voiceEditLock;
    class VoiceEdit;
    /** The events of blocks that could not reach the voices, played at the start of the next one that does
        (in their order, so no note-on or note-off is lost); room made in the constructor. */
    juce::MidiBuffer deferredMidi, mergedMidi;
    static constexpr int deferredMidiBytes = 32768;
    /** Audio thread: whether a block can reach the voices now; takes voiceEditLock when it can. */
    bool enterVoicesForBlock() noexcept;
    /** Audio thread: keeps a block's events for a later block. */
    void deferMidi (const juce::MidiBuffer& midi) noexcept;
    /** Applies the MPE layout the processor is set to (under voiceEditLock). */
    void applyMPELayout();

    std::unique_ptr<Quintara_MPEInstrument> instrument;
    std::unique_ptr<Quintara_Synthesiser> synthesiser;
    /** In double precision: at 25 Hz of a 96 kHz rate its poles lie so close to 1 that single precision
        leaves rounding noise some 75 dB under the signal around the cutoff. */
    struct HighPass
    {
        /** b0, b1, b2, a1, a2 of juce's high-pass (a0 divided out). */
        double c[5]{};
        /** The transposed-direct-form state of each channel. */
        double state[2][2]{};

        void prepare (double rate, double cutoffHz);
        /** Filters both channels in place, with the arithmetic of juce's per-sample biquad (the two
            channels in one loop: each is a chain from sample to sample, and they run side by side). */
        void process (float* left, float* right, int n) noexcept;
    } highPass;
    LockFreeQueue::Ptr scopeQueue;
    /** The queue the audio thread writes (the one scopeQueue holds), and the one it is writing now. */
    std::atomic<LockFreeQueue*> liveScopeQueue{nullptr};
    std::atomic<LockFreeQueue*> scopeQueueInUse{nullptr};
    juce::ReferenceCountedArray<LockFreeQueue> retiredScopeQueues;
    int scopePhase = 0;
    /** Set by setPolyNote: the audio thread releases every playing note at its next block start. */
    std::atomic<bool> releaseNotesAtBlockStart{false};
    juce::MidiBuffer analyserMidi;
    // The analyser runs through its own processor base, whose nodes ramp and fade: it watches a copy.
    juce::AudioBuffer<float> analyserBuffer;
    std::atomic<bool> poly{true};
    std::atomic<AddSynthVoice*> lastVoiceTriggered{nullptr};
    std::atomic<bool> mpeEnabled{false};
    FilterType filterType = 1;
    /** The voices, for the table thread (they are only added, while the processor is built). */
    std::array<std::atomic<AddSynthVoice*>, maxVoices> voiceList{};
    TableThread tableThread{*this};
    /** Non-zero while the table thread hands requests on (a request taken but its render not yet started). */
    std::atomic<int> tableRequestsInHand{0};
    float appliedFilterAmount = -1.0f;

    /** Saved handles of a slot waiting for the effect the restore asked for (uid) to load, and whether they have
        been applied to it (they are still what a save gives while the effect applies its own state). */
    struct PendingSlotHandles
    {
        int uid = 0;
        juce::ValueTree scene;
        bool applied = false;
    };
    juce::CriticalSection pendingHandlesLock;
    std::array<PendingSlotHandles, numEffectSlots> pendingHandles;

    /** The parameters whose host-set value was snapped, and the message-thread poll that tells the host the
        snapped values (set on any thread without posting or allocating). */
    std::array<std::atomic<bool>, numSynthParams> snappedForHost{};
    PolledAction snappedValuesReport{[this] { reportSnappedValues(); }};
    void reportSnappedValues();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuintaraSynthAP)
};
