#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/LockFreeQueue.h"
#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"
#include "shared/ParameterValueObject.h"

class AutoMod;

/** A modulator's handles and change messages live on the message thread: one whose last reference
    goes on another thread (a restore replacing slots) is deleted on the message thread. */
template <>
struct juce::ContainerDeletePolicy<AutoMod>
{
    static void destroy (AutoMod* modulator);
};

/** The base of every modulator and, at the same time, the blank modulator of an empty slot (type 0).

    A modulator computes one control value per audio sample for any number of targets. Every target keeps
    its own AutoMod::ModState; the caller hands it to processAutomation() once per block and reads the
    block's values out of the state's output. One value per block of the displayed state travels through
    a lock-free queue to the modulation editors, which draw it from getLatestData().
*/
class AutoMod : public juce::ReferenceCountedObject
{
public:
    /** The type number of a modulator: stored as "modType" and used to pick the class to create. */
    enum MOD_TYPE
    {
        BLANK = 0,
        LFO = 1,
        ENV_FOLLOWER = 2,
        ADSR = 3,
        SEQUENCER = 4,
        META = 5,
        CURVE = 6,
        MIDI = 7
    };

    /** Per-target state: one per pair of modulator and target, one output value per sample. */
    class ModState : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<ModState>;

        /** `output` starts empty with room for this many values, so such blocks never allocate. */
        static constexpr int defaultRoom = 3008;

        ModState();

        /** Makes room in `output` for blocks of up to maxBlockSize samples (never on the audio thread). */
        void reserve (int maxBlockSize);

        /** The longest block the state can take without allocating. */
        int getRoom() const noexcept { return room; }

        /** Grows `output` to the block length without ever allocating and returns how many of the block's
            samples can be stored. A block longer than the room stores its first values and keeps the
            block's final value at the last index, so the final value stays right and nothing overflows.
            Audio thread. */
        int prepareOutput() noexcept;

        /** The value at the last index of `output`, 0 when it is empty. */
        float getLastValue() const noexcept;

        /** Writes the last value (at the last index, or as the only value when `output` is empty). */
        void setLastValue (float v) noexcept;

        /** Writes the first count values of a block that holds v throughout: the last of them alone when the caller
            reads no more or takes a steady block (which `steady` then tells), else every one. Audio thread. */
        void fillSteady (float v, int count) noexcept;

        juce::int64 sampleCount = 0;
        bool displayed = false;
        /** Set by a caller that reads nothing of a block but its last value: a modulator may then leave
            the block's other values unwritten (the editors, too, are fed the last value alone). */
        bool lastValueOnly = false;
        /** Set by a caller that reads a block value by value but takes a block of one value throughout as that value
            (the voice's gain): a modulator whose block holds still (an envelope's sustain) may then write its last
            value alone and say so in `steady`. */
        bool steadyAccepted = false;
        /** Set by the modulator for the block just computed: every value is the last one, and only the last index
            was written. The caller clears it before each block. */
        bool steady = false;
        float inputLevel = 0.0f;
        juce::Array<float> inputSamples;
        juce::Array<float> output;
        int numSamples = 0;
        float envTime = 0.0f;
        int envStage = 0;
        bool playing = false;
        float releaseLevel = 0.0f;
        float phase = 0.0f;
        float peak = 0.0f;
        float heldLevel = 0.0f;
        float holdCount = 0.0f;
        /** What a modulator that reads its input through a curve read last: the input, the curve's generation and
            the value. A block with the same input and curve takes the value without reading the curve again. */
        float curveInput = std::numeric_limits<float>::quiet_NaN();
        uint32_t curveGeneration = 0;
        float curveValue = 0.0f;

    private:
        int room = defaultRoom;

        JUCE_LEAK_DETECTOR (ModState)
    };

    /** The states of one modulation pass, fetched under one lock of their array: a pass looks at each
        state once per parameter, and the array's lock is a system mutex taken at every access. Slots past
        the room are fetched one at a time; such a state is held until the next fetch past the room.

        The pass holds a reference to every state it fetched. A state removed from its array meanwhile (on
        the message thread) is freed when the pass lets it go: as the pass runs on the audio thread, such a
        state is handed to releaseLater instead of being freed there. */
    class PassStates
    {
    public:
        using StateArray = juce::Array<ModState::Ptr, juce::CriticalSection>;
        static constexpr int room = 32;

        PassStates (const StateArray& statesToRead, int slotsInPass)
            : states (statesToRead)
        {
            const juce::ScopedLock sl (states.getLock());
            fetched = juce::jlimit (0, room, juce::jmin (slotsInPass, states.size()));
            for (int k = 0; k < fetched; ++k)
                first[k] = hold (states.getReference (k).get());
        }

        ~PassStates()
        {
            for (int k = 0; k < fetched; ++k)
                letGo (first[k]);
            letGo (beyond);
        }

        /** The state of slot k, or nullptr when there is none. */
        ModState* at (int k)
        {
            if (k < room)
                return k >= 0 && k < fetched ? first[k] : nullptr;
            const juce::ScopedLock sl (states.getLock());
            ModState* next = hold (k < states.size() ? states.getReference (k).get() : nullptr);
            letGo (beyond);
            beyond = next;
            return beyond;
        }

    private:
        static ModState* hold (ModState* state) noexcept
        {
            if (state != nullptr)
                state->incReferenceCount();
            return state;
        }

        static void letGo (ModState* state) noexcept
        {
            if (state != nullptr && state->decReferenceCountWithoutDeleting())
                releaseLater (state);
        }

        const StateArray& states;
        ModState* first[room]{};
        ModState* beyond = nullptr;
        int fetched = 0;

        JUCE_DECLARE_NON_COPYABLE (PassStates)
    };

    /** Takes a state nothing refers to any more and has it freed on the message thread (within a second, while
        modulators exist): for the audio thread, which must not free memory. Takes no lock and allocates
        nothing; only when hundreds of states wait at once is the state freed here. */
    static void releaseLater (ModState* state) noexcept;

    /** Frees the states handed to releaseLater so far and returns how many (message thread). */
    static int releasePendingStates();

    /** The state whose values the editors follow and on which the direct operations of a type act.

        The audio thread republishes it at every display step while editors read it on the message thread,
        so it is published as an atomic pointer. A published state is always kept alive by the modulator:
        either it is registered in `states` (and is taken back out of this handle when it is removed), or it
        was handed over by assignment and is retained for the modulator's life. Message-thread readers that
        keep the state beyond one access use AutoMod::getCurrentState(), which takes a reference.
    */
    class CurrentState
    {
    public:
        ModState* get() const noexcept { return current.load (std::memory_order_acquire); }
        ModState* operator->() const noexcept { return get(); }
        ModState& operator*() const noexcept { return *get(); }
        explicit operator bool() const noexcept { return get() != nullptr; }
        bool operator== (const ModState* s) const noexcept { return get() == s; }
        bool operator!= (const ModState* s) const noexcept { return get() != s; }
        bool operator== (const ModState::Ptr& s) const noexcept { return get() == s.get(); }
        bool operator!= (const ModState::Ptr& s) const noexcept { return get() != s.get(); }
        bool operator== (std::nullptr_t) const noexcept { return get() == nullptr; }
        bool operator!= (std::nullptr_t) const noexcept { return get() != nullptr; }

        /** Makes s the current state and keeps it alive for the modulator's life (not on the audio thread). */
        CurrentState& operator= (ModState::Ptr s);

        CurrentState (const CurrentState&) = delete;
        CurrentState& operator= (const CurrentState&) = delete;

    private:
        friend class AutoMod;
        explicit CurrentState (AutoMod& o)
            : owner (o)
        {
        }

        AutoMod& owner;
        std::atomic<ModState*> current{nullptr};
    };

    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;
    using StatePtr = ModState::Ptr;

    /** Length of the value history the editors draw. */
    static constexpr int historyLength = 70;

    /** Capacity of the value queue (so at most one less waits). */
    static constexpr int valueQueueSize = 100;

    AutoMod();
    ~AutoMod() override;

    /** Computes one block for one state (audio thread). The blank modulator does nothing. The caller keeps the state
        alive for the call: it is passed as a plain pointer, as taking and dropping a reference per modulator per voice
        per block cost two atomic operations each. */
    virtual void processAutomation (AutoMod::ModState* state);

    /** False while what the modulator reads from (a wave table rendered on its own thread) is not there yet. */
    virtual bool isReadyToRun() const { return true; }

    /** Restores the modulator's own settings from its tree; the blank modulator has none. */
    virtual void loadScene (juce::ValueTree tree);

    /** Writes the modulator's own settings into its tree; the blank modulator writes nothing. */
    virtual void saveScene (juce::ValueTree tree);

    /** A new editor of this modulator, owned by the caller. */
    virtual juce::Component* getEditor();

    /** Changes the type number; a changed modulator is not run again and its caller replaces it. */
    void setType (MOD_TYPE t);

    void addState (juce::ReferenceCountedObjectPtr<AutoMod::ModState> s);
    void removeState (juce::ReferenceCountedObjectPtr<AutoMod::ModState> s);
    int getNumActiveStates() const;
    juce::ReferenceCountedObjectPtr<AutoMod::ModState> getActiveState (int i) const;

    /** The display step at the end of every block: never waits, never allocates (audio thread). */
    void updateQueue (AutoMod::ModState* s);

    /** The most recent 70 values, oldest first; moves waiting values in once 3 or more wait (message thread). */
    juce::Array<float> getLatestData();
    /** The same values appended to out, for a view that looks at them on every tick: nothing is
        allocated once out has room (message thread). */
    void appendLatestData (std::vector<float>& out);

    /** A reference to the current state, safe to keep on any thread but the audio thread. */
    juce::ReferenceCountedObjectPtr<AutoMod::ModState> getCurrentState() const;

    /** A copy of the look-and-feel's icon of this modulator's type (empty for unknown types). */
    juce::Path getIcon() const;

    /** The label the modulation panels show for a type ("LFO", "ENV", ...; empty for the blank slot). */
    /** The type's short name on its tab and face; the same string every time (drawn on each paint). */
    static const juce::String& getTypeLabel (int type);

    /** Written by the editors, read by the audio thread once per block. */
    std::atomic<bool> enabled{true};
    juce::Colour colour;
    LockFreeQueue valueQueue;
    juce::Array<float> history;
    int historyIndex = 0;
    void takeWaitingValues();
    bool isFixed = false;
    juce::Array<juce::ReferenceCountedObjectPtr<AutoMod::ModState>> states;
    juce::CriticalSection stateLock;
    CurrentState currentState{*this};
    std::atomic<bool> changed{false};
    juce::SharedResourcePointer<MySharedData> sharedData;
    /** Follows the play head of the instance the modulator runs in (its processor hands it over; any thread). */
    void followPlayHead (const CustomPlayHead* playHead) noexcept { followedPlayHead.store (playHead, std::memory_order_release); }
    const CustomPlayHead* getFollowedPlayHead() const noexcept { return followedPlayHead.load (std::memory_order_acquire); }
    MidiParam syncParam;
    MidiParam rangeParam;
    /** Written by the editors (setType), read by the audio thread once per block. */
    std::atomic<MOD_TYPE> type{BLANK};
    std::atomic<const CustomPlayHead*> followedPlayHead{nullptr};

protected:
    /** How a type sets up one of its parameters after making it with the range 0 to 1. */
    struct ParamSetup
    {
        const char* displayName;
        const char* units;
        float start, end;
        double skew;
        float defaultNormalised;
        bool initialIsNormalised;
        float initial;
    };

    /** Gives p its display name, units, range, skew, normalised default and initial value, in that order. */
    static void setUpParam (MidiParam& p, const ParamSetup& setup);

    /** A stored number, or fallback when the key is missing or its value is not a finite number. */
    static float readFiniteProperty (const juce::ValueTree& tree, const juce::Identifier& key, float fallback);

    /** The enable rule: run only when enabled and not a blank slot. */
    bool shouldRun() const noexcept { return enabled && type != BLANK; }

    /** The rate of the instance the modulator works in (its play head's); without one, the process's last
        prepared rate (0 when none has been set). */
    double getInstanceSampleRate() const noexcept;

    /** Tempo of the followed play head, or 120 when it has none or reports 0. */
    double getSharedTempo() const noexcept;

    /** Seconds per measure from the followed play head: 60 × beats per measure / tempo (4 beats when 0). */
    double getSecondsPerMeasure() const noexcept;

    /** The followed play head's position; before a processor hands one over, a clock standing at the start
        (120 beats per minute, 4/4, playing), as a new play head reports. */
    juce::AudioPlayHead::PositionInfo getPlayPosition() const noexcept;

    /** Beats per measure of the followed play head (4 without one). */
    int getBeatsPerMeasure() const noexcept;

    /** Reads the current state with read(state), or gives fallback when there is none. On the message thread
        (editors) the read happens under stateLock, so a voice retiring the state cannot free it meanwhile; the
        audio thread, which retires states itself, reads it directly. */
    template <typename Result, typename Read>
    Result readCurrentState (Result fallback, Read&& read) const
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            const juce::ScopedLock sl (stateLock);
            auto* s = currentState.get();
            return s != nullptr ? read (*s) : fallback;
        }
        auto* s = currentState.get();
        return s != nullptr ? read (*s) : fallback;
    }

    /** Publishes s as the current state when it is registered; the caller holds stateLock. */
    void publishCurrentLocked (ModState* s) noexcept;

    /** Makes a fresh state of the modulator's own the current one (constructors of the types). */
    void makeOwnCurrentState();

private:
    friend class CurrentState;
    void retainAndPublish (ModState::Ptr s);

    /** States handed over by assignment, guarded by stateLock; kept for the modulator's life so that a
        published pointer never dangles. */
    juce::Array<ModState::Ptr> retainedStates;

    /** Frees the states handed to releaseLater once a second while any modulator exists. */
    class StateReaper;
    juce::SharedResourcePointer<StateReaper> stateReaper;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoMod)
};

/** What a modulation pass reads of one modulator list: its modulators and the pass's state of each, as they stood
    when the table was built. The pass (on the audio thread) takes neither list's lock: tables are built off it and
    handed over whole (HandedOver), never changed after, and keep alive all they name. Every owner of a list and its
    states (a processor, a voice) builds its table this one way. */
struct ModulationTable
{
    juce::ReferenceCountedArray<AutoMod> mods;
    juce::Array<juce::ReferenceCountedObjectPtr<AutoMod::ModState>> states;

    /** Off the audio thread: copies a list and its states as they stand together (the states' lock inside the
        list's, so state i is the state of modulator i), room made before either lock is taken. */
    template <typename List, typename States>
    void copyOf (const List& list, const States& stateArray)
    {
        mods.ensureStorageAllocated (ParameterValueObject::maxModSlots);
        states.ensureStorageAllocated (ParameterValueObject::maxModSlots);
        const juce::ScopedLock listLock (list.getLock());
        mods.addArray (list);
        const juce::ScopedLock statesLock (stateArray.getLock());
        for (int i = 0; i < stateArray.size(); ++i)
            states.add (stateArray.getReference (i));
    }
};
