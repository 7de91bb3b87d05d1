#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

#include "dsp/TripleBuffer.h"

class QuintaraSynthAP;

/** The synthesizer's MPE instrument: JUCE's note tracking plus a last-note-priority stack for
    one-voice (mono) playing. Releasing the top note of the stack starts the note below it again;
    releasing the last one releases everything.

    Threads: the note handlers run on the audio thread inside the synthesiser's rendering; the stack
    lives in fixed storage (one entry per note number at most), so they never allocate. The message
    thread clears the stack (mode switches) under the instrument's own lock. */
class Quintara_MPEInstrument : public juce::MPEInstrument
{
public:
    struct HeldNote
    {
        int note = 0;
        float velocity = 0.0f;
    };

    Quintara_MPEInstrument();
    ~Quintara_MPEInstrument() override;

    void noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOnVelocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue midiNoteOffVelocity) override;
    void pitchbend (int midiChannel, juce::MPEValue value) override;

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
    Quintara_Synthesiser (juce::MPEInstrument& instrumentToUse, QuintaraSynthAP& owner);
    ~Quintara_Synthesiser() override;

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

    Quintara_MPEInstrument* stackInstrument = nullptr;
    QuintaraSynthAP& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Quintara_Synthesiser)
};
