#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

#include "dsp/TripleBuffer.h"

class QuintaraSynthAP;

/** The synthesizer's MPE instrument: note tracking per channel (MPE zones or legacy mode, pitch bend,
    pressure, timbre, sustain and sostenuto pedals) as JUCE's MPEInstrument does it, in storage of its own
    made with the instrument, plus a last-note-priority stack for one-voice (mono) playing. Releasing the
    top note of the stack starts the note below it again; releasing the last one releases everything.

    JUCE's instrument keeps its notes in a list that gives its room back when fewer than half of them
    sound and takes it again for the next note, on the audio thread. This one holds a place for every
    note it can track at once (one per channel and note number: a second note-on of the same key on the
    same channel replaces the first), so playing never allocates. The JUCE base is kept for the
    synthesiser that needs one: its configuration mirrors this instrument's, its note list stays empty.

    Threads: MIDI and the note handlers run on the audio thread inside the synthesiser's rendering. The
    layout, legacy mode and tracking modes are set off the audio thread while no block plays notes (the
    processor's voice-edit lock), which also releases every note. The message thread clears the stack
    (mode switches) under the instrument's own lock. */
class Quintara_MPEInstrument : public juce::MPEInstrument
{
public:
    struct HeldNote
    {
        int note = 0;
        float velocity = 0.0f;
    };

    /** As many notes as can be tracked at once: one per channel and note number. */
    static constexpr int maxNotes = 16 * 128;
    /** As many listeners as are told of the notes (the synthesiser, a display). */
    static constexpr int maxListeners = 4;

    Quintara_MPEInstrument();
    ~Quintara_MPEInstrument() override;

    //==============================================================================================
    // Configuration, as JUCE's (these hide its non-virtual ones: call them on this class).
    juce::MPEZoneLayout getZoneLayout() const noexcept { return zoneLayout; }
    void setZoneLayout (juce::MPEZoneLayout newLayout);
    void enableLegacyMode (int pitchbendRange = 2, juce::Range<int> channelRange = juce::Range<int> (1, 17));
    bool isLegacyModeEnabled() const noexcept { return legacyMode.isEnabled; }
    juce::Range<int> getLegacyModeChannelRange() const noexcept { return legacyMode.channelRange; }
    void setLegacyModeChannelRange (juce::Range<int> channelRange);
    int getLegacyModePitchbendRange() const noexcept { return legacyMode.pitchbendRange; }
    void setLegacyModePitchbendRange (int pitchbendRange);
    void setPressureTrackingMode (TrackingMode modeToUse);
    void setPitchbendTrackingMode (TrackingMode modeToUse);
    void setTimbreTrackingMode (TrackingMode modeToUse);

    bool isMemberChannel (int midiChannel) const noexcept;
    bool isMasterChannel (int midiChannel) const noexcept;
    bool isUsingChannel (int midiChannel) const noexcept;

    void addListener (Listener* listenerToAdd);
    void removeListener (Listener* listenerToRemove);

    //==============================================================================================
    // Playing (audio thread).
    void processNextMidiEvent (const juce::MidiMessage& message) override;
    void noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOnVelocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOffVelocity) override;
    void pitchbend (int midiChannel, juce::MPEValue value) override;
    void pressure (int midiChannel, juce::MPEValue value) override;
    void timbre (int midiChannel, juce::MPEValue value) override;
    void polyAftertouch (int midiChannel, int midiNoteNumber, juce::MPEValue value) override;
    void sustainPedal (int midiChannel, bool isDown) override;
    void sostenutoPedal (int midiChannel, bool isDown) override;
    void releaseAllNotes();

    int getNumPlayingNotes() const noexcept { return numNotes; }
    /** The notes in the order they were added, the most recent last. */
    juce::MPENote getNote (int index) const noexcept;
    juce::MPENote getNote (int midiChannel, int midiNoteNumber) const noexcept;
    juce::MPENote getNoteWithID (juce::uint16 noteID) const noexcept;
    juce::MPENote getMostRecentNote (int midiChannel) const noexcept;
    juce::MPENote getMostRecentNoteOtherThan (juce::MPENote otherThanThisNote) const noexcept;

    //==============================================================================================
    void setPoly (bool shouldBePoly) noexcept { poly.store (shouldBePoly); }
    bool isPoly() const noexcept { return poly.load(); }

    /** Forgets every held note of mono playing (a note released meanwhile must not come back). */
    void clearNoteStack();
    int getNumStackedNotes() const;
    HeldNote getStackedNote (int indexFromBottom) const;

    /** One playing note as displays see it. */
    struct NoteView
    {
        int initialNote = 0;
        float totalPitchbendInSemitones = 0.0f;
        float pressure = 0.0f;
        float timbre = 0.0f;
    };
    static constexpr int maxPublishedNotes = 32;
    /** The playing notes at the end of a block, in the instrument's order (the first 32). */
    struct NoteSnapshot
    {
        int count = 0;
        std::array<NoteView, maxPublishedNotes> notes{};
    };

    /** Audio thread, after its MIDI: copies the playing notes into fixed storage that editors read. */
    void publishNotes() noexcept;
    /** Message thread (the one reader): the notes last published. The audio thread's note list is
        never read from here, so nothing waits and nothing is torn. */
    NoteSnapshot getPublishedNotes();

private:
    /** One of the three expressive dimensions of a note, and what each channel last sent for it. */
    struct Dimension
    {
        TrackingMode trackingMode = lastNotePlayedOnChannel;
        std::array<juce::MPEValue, 16> lastValueReceivedOnChannel{};
        juce::MPEValue juce::MPENote::*value = nullptr;
    };

    void startNote (int midiChannel, int midiNoteNumber, juce::MPEValue velocity);
    void endNote (int midiChannel, int midiNoteNumber, juce::MPEValue releaseVelocity);
    void releaseNoteAt (int index);
    void removeNoteAt (int index) noexcept;
    void resetLastReceivedValues() noexcept;
    void resetAllControllers (int midiChannel);
    void handleSustainOrSostenuto (int midiChannel, bool isDown, bool isSostenuto);
    void updateDimension (int midiChannel, Dimension& dimension, juce::MPEValue value);
    void updateDimensionMaster (bool isLowerZone, Dimension& dimension, juce::MPEValue value);
    void updateDimensionForNote (juce::MPENote& note, Dimension& dimension, juce::MPEValue value);
    void tellDimensionChanged (const juce::MPENote& note, const Dimension& dimension);
    void updateNoteTotalPitchbend (juce::MPENote& note) const noexcept;
    juce::MPEValue initialValueForNewNote (int midiChannel, const Dimension& dimension) const noexcept;
    int findNote (int midiChannel, int midiNoteNumber) const noexcept;
    /** The note a dimension's message on a member channel moves (not for allNotesOnChannel), or -1. */
    int findTrackedNote (int midiChannel, TrackingMode mode) const noexcept;
    int findLastNotePlayed (int midiChannel) const noexcept;
    template <typename Call>
    void tell (Call&& call);

    std::array<juce::MPENote, maxNotes> notes{};
    int numNotes = 0;
    std::array<Listener*, maxListeners> listeners{};
    juce::MPEZoneLayout zoneLayout;

    struct LegacyMode
    {
        bool isEnabled = false;
        juce::Range<int> channelRange{1, 17};
        int pitchbendRange = 2;
    };
    LegacyMode legacyMode;
    Dimension pitchbendDimension, pressureDimension, timbreDimension;
    std::array<juce::uint8, 16> lastPressureLowerBitReceivedOnChannel{};
    std::array<juce::uint8, 16> lastTimbreLowerBitReceivedOnChannel{};
    std::array<bool, 16> isMemberChannelSustained{};

    TripleBuffer<NoteSnapshot> publishedNotes;
    juce::SpinLock snapshotReaderLock;
    std::array<HeldNote, 128> noteStack{};
    int stackSize = 0;
    std::atomic<bool> poly{true};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Quintara_MPEInstrument)
};

/** The synthesizer's MPE synthesiser: picks the voice for each new note (any free voice, else one to
    steal, in poly playing; always voice 0, gliding from the note it holds, in mono playing), remembers
    the voice started last, and mirrors the main pitch wheel into the processor's "Pitch Bend".

    The voice list is complete once the processor is built and never changes after: the note callbacks and
    the rendering walk it without JUCE's voice lock, which other threads may hold (getVoice takes it), so
    the audio thread never waits for it. Whatever else must not meet a block (a voice rebuild, a rate or MPE
    switch) is kept from the voices by the processor's voice-edit lock (QuintaraSynthAP).

    Lock order, every thread: the processor's callback lock (the host holds it around a block), the
    processor's voice-edit lock (which the audio thread only tries), JUCE's note-state lock (held by
    renderNextBlock), the instrument's lock, voicesLock, stealLock. A thread holding one never waits for one
    before it. JUCE's setCurrentPlaybackSampleRate takes voicesLock before the instrument's lock: the one here
    takes no voice lock at all, and runs only under the voice-edit lock. */
class Quintara_Synthesiser : public juce::MPESynthesiser
{
public:
    Quintara_Synthesiser (Quintara_MPEInstrument& instrumentToUse, QuintaraSynthAP& owner);
    ~Quintara_Synthesiser() override;

    // The instrument's configuration, set on the instrument itself (JUCE's base would set only its own copy).
    void setZoneLayout (juce::MPEZoneLayout newLayout) { ownInstrument.setZoneLayout (newLayout); }
    juce::MPEZoneLayout getZoneLayout() const noexcept { return ownInstrument.getZoneLayout(); }
    void enableLegacyMode (int pitchbendRange = 2, juce::Range<int> channelRange = juce::Range<int> (1, 17))
    {
        ownInstrument.enableLegacyMode (pitchbendRange, channelRange);
    }
    bool isLegacyModeEnabled() const noexcept { return ownInstrument.isLegacyModeEnabled(); }
    void setLegacyModeChannelRange (juce::Range<int> range) { ownInstrument.setLegacyModeChannelRange (range); }
    void setLegacyModePitchbendRange (int range) { ownInstrument.setLegacyModePitchbendRange (range); }
    void setPressureTrackingMode (juce::MPEInstrument::TrackingMode mode) { ownInstrument.setPressureTrackingMode (mode); }
    void setPitchbendTrackingMode (juce::MPEInstrument::TrackingMode mode) { ownInstrument.setPitchbendTrackingMode (mode); }
    void setTimbreTrackingMode (juce::MPEInstrument::TrackingMode mode) { ownInstrument.setTimbreTrackingMode (mode); }

    void noteAdded (juce::MPENote newNote) override;
    void notePressureChanged (juce::MPENote changedNote) override;
    void notePitchbendChanged (juce::MPENote changedNote) override;
    void noteTimbreChanged (juce::MPENote changedNote) override;
    void noteKeyStateChanged (juce::MPENote changedNote) override;
    void noteReleased (juce::MPENote finishedNote) override;
    /** Off the audio thread, under the processor's voice-edit lock. */
    void setCurrentPlaybackSampleRate (double newRate) override;
    /** JUCE's, without the voice lock. Off the audio thread only under the voice-edit lock. */
    void turnOffAllVoices (bool allowTailOff) override;
    void handleMidiEvent (const juce::MidiMessage& message) override;
    void handleProgramChange (int, int) override {}

    /** The lock JUCE takes around its own walks of the voice list (getVoice, addVoice): the audio thread never
        takes it. */
    juce::CriticalSection& getVoicesLock() noexcept { return voicesLock; }
    /** Voice i without any lock (the list never changes once built); null past the end. */
    juce::MPESynthesiserVoice* voiceAt (int index) const noexcept { return voices[index]; }

    /** Message thread (the one poster): a pitch-wheel position for the audio thread, which hands it
        to handleMidiEvent at its next block start. Returns false when the queue is full. */
    bool postPitchWheel (int midiChannel, int position) noexcept;
    /** Audio thread, at the start of a block: plays every posted pitch-wheel message. */
    void drainPostedMidi() noexcept;
    int getNumPostedMidi() const noexcept { return postedFifo.getNumReady(); }

protected:
    juce::MPESynthesiserVoice* findFreeVoice (juce::MPENote noteToFindVoiceFor, bool stealIfNoneAvailable) const override;
    /** JUCE's choice of a voice to steal (the oldest playing the same note, else the oldest released, else the
        oldest without a finger on it, else the oldest but the lowest and highest notes), made in fixed storage:
        JUCE's own frees its list at every steal and makes it again, on the audio thread. */
    juce::MPESynthesiserVoice* findVoiceToSteal (juce::MPENote noteToStealVoiceFor = juce::MPENote()) const override;
    void renderNextSubBlock (juce::AudioBuffer<float>& outputAudio, int startSample, int numSamples) override;
    void renderNextSubBlock (juce::AudioBuffer<double>& outputAudio, int startSample, int numSamples) override;

private:
    /** Hands a changed note to every voice that plays it. */
    template <typename Tell>
    void tellVoicesPlaying (const juce::MPENote& note, Tell&& tell);

    struct PostedWheel
    {
        int channel = 1;
        int position = 8192;
    };
    static constexpr int postedCapacity = 256;
    juce::AbstractFifo postedFifo{postedCapacity};
    std::array<PostedWheel, postedCapacity> posted{};

    /** The voices in the order of their notes' start, for findVoiceToSteal: as many as the processor makes. */
    static constexpr int maxStealable = 64;
    mutable std::array<juce::MPESynthesiserVoice*, maxStealable> stealOrder{};

    Quintara_MPEInstrument& ownInstrument;
    QuintaraSynthAP& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Quintara_Synthesiser)
};
