#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <optional>
#include <utility>

#include "dsp/Resampler.h"
#include "dsp/WaveGenerator.h"
#include "host/AudioNode.h"
#include "modulation/AutoMod.h"
#include "shared/HandedOver.h"
#include "shared/MySharedData.h"
#include "shared/ParamArray.h"
#include "synth/AutoFilter.h"

class QuintaraSynthAP;

/** How a voice's table read meets what its channels hold: each sample becomes (what the channel held, or 0 when
    overwriting, plus what the read adds) times gain. The first read of a block overwrites (the channels need no
    clearing first), and the last one of a block whose voice gain is one value throughout scales by it: the samples
    are those of reading into cleared channels and scaling them after, to the bit. */
struct VoiceReadBlend
{
    bool overwrite = false;
    float gain = 1.0f;
};

/** One voice of the synthesizer: an MPE note played by three wave-table oscillators, each read as up to
    nine detuned and spread unison copies, through its own filter and output node.

    The voice owns 51 parameters which the synthesizer links to its own, so every voice shares one set of
    values, ranges and depths. The modulators are the synthesizer's: the voice only keeps one state per
    modulator (and per MIDI modulator), so envelopes and LFO phases are its own.

    Threads: construction, setCurrentSampleRate, allocateModStates, the sync and scene operations run off
    the audio thread (message or load thread); the note callbacks and rendering run on the audio thread,
    one voice after another, and never allocate: every state a voice can need is made by
    allocateModStates when a modulator list changes. Parameter change messages arrive on the message
    thread and only publish (appliedPositions): what the oscillators and the unison law play from the controls is
    written by the thread that plays (followParametersOnAudioThread), or by one that keeps the blocks out (the
    synthesizer's voice-edit lock: buildVoices, prepare). A save reads atomics only.

    The audio thread takes none of the locks of the lists or the state arrays: it reads the voice's modulation table
    (both lists' modulators and the voice's state of each, paired as they stood together), which the syncs build off
    the audio thread and hand over by a pointer swap, so a note starts with its modulation whatever the message thread
    holds, and a modulator is never run on a state made for another. */
class AddSynthVoice : public juce::MPESynthesiserVoice, public ObjectWithParamArray, public juce::ChangeListener
{
public:
    using ModList = juce::ReferenceCountedArray<AutoMod, juce::CriticalSection>;
    using StatePtr = juce::ReferenceCountedObjectPtr<AutoMod::ModState>;
    using StateArray = juce::Array<StatePtr, juce::CriticalSection>;

    static constexpr int numOscillators = 3;
    static constexpr int maxUnison = 9;
    static constexpr int numVoiceParams = 51;
    /** Samples the work buffers hold from the start; longer render calls run in pieces of this size
        unless setMaximumBlockSize made room for more. */
    static constexpr int defaultBlockSize = 1024;
    /** The longest piece rendered at once: the parameters' per-sample modulation holds this many. */
    static constexpr int maxPieceSize = ParameterValueObject::modBufferSize;
    static constexpr int wavetableResolution = 8192;
    /** Regular states whose playing flag keeps the note alive. */
    static constexpr int numStatesKeepingNote = 16;
    static constexpr float twoPi = 6.2831855f;

    /** Positions of the voice's parameters. */
    enum ParamIndex
    {
        voiceGainIndex = 0,
        panIndex = 1,
        envelopeFirstIndex = 2,
        envelopeLastIndex = 8,
        filterFreqIndex = 9,
        filterResIndex = 10,
        filterGainIndex = 11,
        detuneAmountIndex = 24,
        detuneDecayIndex = 25,
        oscVolumeIndex = 26,
        oscPanIndex = 29,
        oscPitchIndex = 32,
        oscToneIndex = 35,
        oscSkewIndex = 38,
        oscPhaseIndex = 41,
        oscOvertonesIndex = 44,
        unisonDepthIndex = 47,
        unisonDetuneIndex = 48,
        unisonSpreadIndex = 49,
        unisonCurveIndex = 50
    };

    /** Fixed roles in the synthesizer's lists. */
    static constexpr int amplitudeEnvelopeSlot = 1;
    enum MidiSource
    {
        velocitySource = 0,
        pressureSource = 1,
        pitchbendSource = 2,
        timbreSource = 3,
        noteSource = 4,
        releaseSource = 5
    };

    /** A voice whose owner links its parameters first passes askForTablesNow false and calls
        takeParametersAndAskForTables once they are linked: its oscillators then ask only for the tables they keep. */
    explicit AddSynthVoice (bool askForTablesNow = true);
    ~AddSynthVoice() override;

    //==============================================================================================
    // juce::MPESynthesiserVoice
    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override;
    void notePitchbendChanged() override;
    void noteTimbreChanged() override;
    void noteKeyStateChanged() override;
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using juce::MPESynthesiserVoice::renderNextBlock;
    void setCurrentSampleRate (double newRate) override;
    /** Takes the note's latest state, as JUCE's synthesiser does before telling a voice it changed. */
    void takeNote (const juce::MPENote& note) noexcept { currentlyPlayingNote = note; }

    /** Makes room for render calls of up to n samples at once (capped at maxPieceSize); longer calls are
        still rendered, in pieces. Not on the audio thread. */
    void setMaximumBlockSize (int n);

    using Blend = VoiceReadBlend;

    /** Adds n samples of one unison copy into the voice's two channels (into left alone, at leftGain, when right
        is null): the table read from a position (in table samples) by per-sample steps of scale × multiplier,
        with linear interpolation. With steady set only multipliers[0] is read, and holds for every sample.
        Returns where the read stands after the last sample. */
    static double readCopy (const juce::Array<float>& table, double position, double scale, const float* multipliers,
                            bool steady, int n, float leftGain, float rightGain, float* left, float* right,
                            Blend blend = {}) noexcept;

    /** The steady reads of two tables of one power-of-two length from the same position by the same step (two
        oscillators of one pitch and phase): what readCopy adds for each, added in one pass, the first table's
        value before the second's at each sample. Returns where the reads stand after the last sample. */
    static double readCopyPair (const juce::Array<float>& first, const juce::Array<float>& second, double position,
                                double step, int n, const float* leftGains, const float* rightGains, float* left,
                                float* right, Blend blend = {}) noexcept;

    //==============================================================================================
    // Pitch and note operations
    /** Takes the voice's states off the modulators' displays (a voice without a note shows nothing). Audio
        thread; never waits. */
    void clearActiveStates();
    /** The thread that plays (or one that keeps the blocks out): the unison copies' detune and pans. */
    void updateUnisonFactors();
    void resetPitch (float ignored);
    /** Starts a glide from the pitch oscillator 1 plays now to a note (MIDI number). */
    void setPortamentoSlide (float targetNote);
    void setPitchOffset (int oscillator, float semitones);
    void setToneOffset (int oscillator, double semitones);
    float getToneOffset (int oscillator);
    void setAntialiasing (bool shouldAntialias);
    QuintaraSynthAP* getMaster() const;

    //==============================================================================================
    // Rendering and modulation (audio thread)
    void updateVoice (int numSamples);
    /** Writes the oscillators' copies into voiceBuffer (overwriting it, or clearing it when nothing sounds); with a
        gain, the block's voice gain is applied as the samples are written. Returns whether the gain was applied. */
    bool buildVoiceBlock (int numSamples, const float* voiceGain = nullptr);
    void processMods (int numSamples);
    void processMidiMods (int numSamples);

    /** Adopts the synthesizer's modulator list (or MIDI-modulator list) and gives it fresh states. */
    void syncModulators (ModList* list);
    void syncMidiModulators (ModList* list);
    /** Brings both state arrays to the lengths of the lists and registers every state with the modulator
        of its index. Called whenever a list changes, never on the audio thread. */
    void allocateModStates();

    //==============================================================================================
    // Parameter changes and scene
    /** Hands the parameters' settings to the oscillators and has each ask once for its tables (taken from
        another voice or instance of the process when one holds them). Message thread. */
    void takeParametersAndAskForTables();

    /** Brings the oscillators and the unison law to the parameters' present positions, whoever moved
        them (the host's automation sends no change message). Called on the audio thread before every
        block, for every voice: a note that starts or sounds plays what the controls say. A wave shape
        that changes is rebuilt on the oscillator's own thread, asked for through the synthesizer. */
    void followParameters();
    /** The same on the audio thread, through the value objects the voice keeps (readLinkedValues): a voice that
        holds no note is not reached through its own handles, each a cache miss of its own, every block. */
    void followParametersOnAudioThread();
    /** Whether an oscillator's tables were asked to be rebuilt from the audio thread (the request is
        taken). */
    bool takeTableRequest (int oscillator) noexcept;
    /** Has an oscillator's tables rebuilt from its present settings on the synthesizer's table thread (any
        thread but the audio thread's own render: nothing here waits for a render). */
    void askForTables (int oscillator) { rebuildTables (oscillator, true); }
    bool hasTableRequest (int oscillator) const noexcept;
    /** Message thread: asks the next block to apply a control again when its value moved without its position;
        writes nothing a block plays. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** The host's or message thread, with the blocks kept out (buildVoices holds the voice-edit lock). */
    void loadScene (juce::ValueTree tree);
    /** Any thread that saves, while blocks run: reads the controls and the oscillators' atomics only. */
    void saveScene (juce::ValueTree tree);

    //==============================================================================================
    int samplesRendered = 0;
    juce::AudioBuffer<float> voiceBuffer;
    double unisonPhases[maxUnison]{};
    /** Where each note's copies start (unisonPhases) is drawn from here: seeded at random, and by tests that
        render the same notes twice. */
    juce::Random phaseRandom;
    float unisonPitchFactors[maxUnison]{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float unisonPans[maxUnison]{};
    WaveGenerator::Ptr oscillators[numOscillators];
    /** Where each unison copy of each oscillator read its last sample, as a share of the table's cycle
        (0 to 1): every copy reads from a position of its own. */
    double lastReadPositions[numOscillators][maxUnison]{};
    AudioNode outputNode{""};
    AutoFilterProcessor filter{false};
    float portamentoSlide = 0.0f;
    float pitchBend = 0.0f;
    float detuneEnvelope = 0.0f;
    float portamentoRate = 1000.0f;
    juce::SharedResourcePointer<MySharedData> sharedData;
    ModList* modulators = nullptr;
    /** State i is the voice's state of modulator i, registered with it as long as the voice holds it. Only
        allocateModStates and the syncs change the arrays: a slot without a state is skipped until then, and
        states past the list's end wait there unused. */
    StateArray modStates;
    ModList* midiModulators = nullptr;
    StateArray midiModStates;

    /** What the audio thread reads of both lists: their modulators and the voice's state of each, as they stood
        at the last sync. Never changed once handed over; it keeps all it names alive. */
    struct ModTable
    {
        ModulationTable main, midi;
    };

    /** Phase increment of the note (radians per sample at pitch multiplier 1), set at note start. */
    float noteIncrement = 0.0f;
    /** Read position of each unison copy of each oscillator, in radians; starts at the copy's unison phase
        with every note and follows the pitch as it moves. */
    double unisonAngles[numOscillators][maxUnison]{};
    /** Each oscillator's pitch multiplier, sample by sample, over the piece being rendered; while its glide is at
        rest (multipliersSteady) only the first sample is written, and it holds for the whole piece. */
    juce::AudioBuffer<float> pitchMultipliers;
    /** False when the last modulation pass could not run (the modulator list was being changed). */
    bool modulationApplied = false;
    /** The voice-gain modulation at the end of the last pass, used for a piece rendered without one. */
    float lastVoiceGainModulation = 0.0f;
    /** Set by the last pass when every state "Voice Gain" reads held still through the block: its modulation is then
        steadyGainModulation throughout, and its buffer was left cleared. */
    bool gainModulationSteady = false;
    float steadyGainModulation = 0.0f;

    juce::WeakReference<AddSynthVoice, juce::ReferenceCountedObject>::Master masterReference;
    friend class juce::WeakReference<AddSynthVoice, juce::ReferenceCountedObject>;

private:
    void createParameters();
    void listenToParameters();
    /** Applies one oscillator or unison parameter; a table rebuild is asked for on the synthesizer's
        thread when deferred (audio thread), else started here. The thread that plays, or one that keeps the
        blocks out. */
    void applyParameter (int index, float value, bool deferTables);
    void rebuildTables (int oscillator, bool deferred);
    void storePitchOffset (int oscillator, float semitones);
    /** The pitch-bend offset of the note in semitones: the synthesizer's "Pitch Bend" times the bend
        range "Bend Amount" gives (rounded to whole semitones), plus the per-note bend in MPE. NaN when
        the note carries none. */
    double currentBend() const;
    void renderPiece (juce::AudioBuffer<float>& output, int startSample, int numSamples);
    void endNote();
    /** Scales voiceBuffer by the voice gain, run by run of one modulation value (not when wholeBlockApplied:
        buildVoiceBlock applied the block's one gain as it wrote). */
    void mixVoiceGain (int numSamples, bool wholeBlockApplied = false);
    /** The voice gain of the run of samples from k on (one modulation value, so one gain) and where that run
        ends; nothing without a gain parameter. */
    std::optional<std::pair<float, int>> voiceGainRun (int k, int numSamples) const noexcept;
    float paramValue (int index) const noexcept;
    /** Brings linkedValues (and, after a re-link, the routing) up to date. */
    void readLinkedValues() noexcept;
    /** followParameters, reading the values through linkedValues (audio thread) or the handles. */
    void followParameters (bool readLinked);
    /** Brings routed up to date for a list of count modulators. */
    void readRouting (int count) noexcept;
    /** Brings states to the list's length (all new ones when fresh) and registers state i with modulator i
        alone. The new array is made beside the old one and swapped in under the array's lock, which is held for
        nothing else. Off the audio thread, under syncLock. */
    static void syncStatesWith (ModList* list, StateArray& states, bool fresh);
    /** Builds the table of both lists as they stand and hands it to the audio thread. Off the audio thread, under
        syncLock. */
    void publishTable();
    /** Sets the input level of a MIDI source's state (audio thread). */
    void setMidiLevel (int source, float level) noexcept;
    /** Sets the displayed flag of every state of a table. */
    static void markStatesDisplayed (const ModTable& table, bool shown) noexcept;

    /** The table the audio thread reads: it holds it for as long as one of its calls into the voice runs. */
    HandedOver<ModTable> table;
    using TableRead = HandedOver<ModTable>::Read;
    /** Serialises the syncs (message and load-save threads); never taken on the audio thread. */
    juce::CriticalSection syncLock;

    /** The empty MIDI the filter is run with. */
    juce::MidiBuffer noMidi;
    /** The last answers read from the state arrays (kept for a block that finds an array busy): whether the
        amplitude envelope plays, whether a state keeps the note alive, and the note's velocity. */
    bool envelopePlaying = false, noteKeptAlive = false;
    /** Whether the last modulation pass read the answers above (it did not when it found the list busy): a note
        is never ended on answers kept from an earlier block. */
    bool answersRead = false;
    /** Set by buildVoiceBlock when every copy sat in the middle: only the left channel was written, and the right
        one takes a copy of it after the voice gain (until then it holds nothing). */
    bool rightFollowsLeft = false;
    float noteVelocity = 0.0f;
    /** What the states' displayed flags and the parameters' acceptsModulation were last set to by updateVoice
        (1 shown, 0 not), or -1 when states may have been added or cleared since. */
    std::atomic<int> displayedStates{-1};
    int maxBlockSize = 0;
    /** Whether each oscillator's pitch multipliers of the piece are all one value (its glide was at rest). */
    bool multipliersSteady[numOscillators]{};
    /** The positions followParameters last applied (NaN: apply again). Written by the thread that plays;
        a save reads them to tell a control's value the oscillator has not taken yet. */
    std::atomic<float> appliedPositions[numVoiceParams];
    /** The plain value each control had when followParameters last applied it: a change message whose value
        differs (a new range at the same position) sets the position above to NaN. */
    std::atomic<float> appliedValues[numVoiceParams];
    /** The position at which the modulation pass last set a parameter without depth to its plain value
        (NaN: it has depth, or was not set yet). Audio thread only: other threads ask for it to be forgotten
        through unmodulatedStale, which the next pass takes. */
    float unmodulatedAt[numVoiceParams];
    std::atomic<bool> unmodulatedStale{false};
    /** The value objects of the voice's parameters, kept here so that a block reads them without going through the
        twelve voices' handles, each a cache miss of its own: read again whenever a handle of the process took
        another one (MidiParam::getLinkGeneration). Audio thread only. */
    ParameterValueObject* linkedValues[numVoiceParams]{};
    uint32_t linkedGeneration = 0;
    bool linkedValuesRead = false;
    /** Which parameters have a depth for one of the first routedCount modulators, as the depths stood at
        routedDepthGeneration (ParameterValueObject::getDepthGeneration): the modulation pass looks at the
        depths again only when one was set, the list changed length or a handle was re-linked. Audio thread only. */
    bool routed[numVoiceParams]{};
    uint32_t routedDepthGeneration = 0;
    int routedCount = -1;
    /** Each oscillator's "Phase" in radians: where its copies read from, added to their own angles. */
    float phaseOffsets[numOscillators]{};
    std::atomic<bool> tablesWanted[numOscillators]{};
    /** Set while takeParametersAndAskForTables hands the parameters' settings to the oscillators: each asks
        once, after. */
    bool holdTableRequests = false;
    /** Off: the copies read the played table itself at every pitch, not its band-limited levels. */
    std::atomic<bool> antialiasing{true};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddSynthVoice)
};
