#include "synth/Quintara_MPE.h"

#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"

#include <cmath>

//==================================================================================================
Quintara_MPEInstrument::Quintara_MPEInstrument() = default;

Quintara_MPEInstrument::~Quintara_MPEInstrument() = default;

void Quintara_MPEInstrument::noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue velocity)
{
    juce::MPEInstrument::noteOn (midiChannel, midiNoteNumber, velocity);
    if (poly.load() || ! juce::isPositiveAndBelow (midiNoteNumber, 128))
        return;

    const juce::ScopedLock sl (lock);
    for (int i = 0; i < stackSize; ++i)
        if (noteStack[(size_t) i].note == midiNoteNumber)
            return;
    if (stackSize < (int) noteStack.size())
        noteStack[(size_t) stackSize++] = {midiNoteNumber, velocity.asUnsignedFloat()};
}

void Quintara_MPEInstrument::noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue releaseVelocity)
{
    juce::MPEInstrument::noteOff (midiChannel, midiNoteNumber, releaseVelocity);
    if (poly.load())
        return;

    const juce::ScopedLock sl (lock);
    int found = -1;
    for (int i = stackSize; --i >= 0;)
        if (noteStack[(size_t) i].note == midiNoteNumber)
        {
            found = i;
            break;
        }
    if (found < 0)
        return;

    const bool wasTop = found == stackSize - 1;
    for (int i = found; i < stackSize - 1; ++i)
        noteStack[(size_t) i] = noteStack[(size_t) i + 1];
    --stackSize;

    if (! wasTop)
        return;

    if (stackSize == 0)
    {
        releaseAllNotes();
        return;
    }

    // The note below takes over again with its own velocity.
    const auto top = noteStack[(size_t) stackSize - 1];
    juce::MPEInstrument::noteOn (midiChannel, top.note, juce::MPEValue::from7BitInt ((int) (top.velocity * 127.0f)));
}

void Quintara_MPEInstrument::pitchbend (int midiChannel, juce::MPEValue value)
{
    juce::MPEInstrument::pitchbend (midiChannel, value);
}

void Quintara_MPEInstrument::clearNoteStack()
{
    const juce::ScopedLock sl (lock);
    stackSize = 0;
}

int Quintara_MPEInstrument::getNumStackedNotes() const
{
    const juce::ScopedLock sl (lock);
    return stackSize;
}

Quintara_MPEInstrument::HeldNote Quintara_MPEInstrument::getStackedNote (int indexFromBottom) const
{
    const juce::ScopedLock sl (lock);
    return juce::isPositiveAndBelow (indexFromBottom, stackSize) ? noteStack[(size_t) indexFromBottom] : HeldNote{};
}

void Quintara_MPEInstrument::publishNotes() noexcept
{
    publishedNotes.write (
        [this] (NoteSnapshot& snapshot)
        {
            const int n = juce::jmin (getNumPlayingNotes(), maxPublishedNotes);
            snapshot.count = n;
            for (int i = 0; i < n; ++i)
            {
                const auto note = getNote (i);
                snapshot.notes[(size_t) i] = {(int) note.initialNote, (float) note.totalPitchbendInSemitones,
                                              note.pressure.asUnsignedFloat(), note.timbre.asUnsignedFloat()};
            }
        });
}

Quintara_MPEInstrument::NoteSnapshot Quintara_MPEInstrument::getPublishedNotes()
{
    // The triple buffer has one reader: editors of one instrument take turns here.
    const juce::SpinLock::ScopedLockType sl (snapshotReaderLock);
    return publishedNotes.read();
}

//==================================================================================================
Quintara_Synthesiser::Quintara_Synthesiser (juce::MPEInstrument& instrumentToUse, QuintaraSynthAP& owner)
    : juce::MPESynthesiser (instrumentToUse)
    , stackInstrument (dynamic_cast<Quintara_MPEInstrument*> (&instrumentToUse))
    , processor (owner)
{
    setMinimumRenderingSubdivisionSize (32, false);
}

Quintara_Synthesiser::~Quintara_Synthesiser() = default;

void Quintara_Synthesiser::noteAdded (juce::MPENote newNote)
{
    const bool polyPlaying = stackInstrument == nullptr || stackInstrument->isPoly();
    if (polyPlaying)
    {
        auto* voice = dynamic_cast<AddSynthVoice*> (findFreeVoice (newNote, true));
        if (voice == nullptr)
        {
            processor.setLastVoiceTriggered (nullptr);
            return;
        }
        voice->resetPitch ((float) newNote.totalPitchbendInSemitones);
        startVoice (voice, newNote);
        processor.setLastVoiceTriggered (voice);
        return;
    }

    auto* voice = voices.isEmpty() ? nullptr : dynamic_cast<AddSynthVoice*> (voices.getUnchecked (0));
    if (voice == nullptr)
        return;

    if (voice->getCurrentlyPlayingNote().initialNote != 0)
    {
        voice->setPortamentoSlide ((float) newNote.initialNote);
    }
    else
    {
        // A fresh note in mono playing starts where it is played, without a slide.
        for (auto& oscillator : voice->oscillators)
            if (oscillator != nullptr)
                oscillator->pitchGlide.setCurrentAndTargetValue (1.0f);
    }

    startVoice (voice, newNote);
    if (voice->isActive())
        processor.setLastVoiceTriggered (voice);
}

template <typename Tell>
void Quintara_Synthesiser::tellVoicesPlaying (const juce::MPENote& note, Tell&& tell)
{
    for (auto* voice : voices)
        if (voice->isCurrentlyPlayingNote (note))
            if (auto* own = dynamic_cast<AddSynthVoice*> (voice))
            {
                own->takeNote (note);
                tell (*own);
            }
}

void Quintara_Synthesiser::notePressureChanged (juce::MPENote changedNote)
{
    tellVoicesPlaying (changedNote, [] (AddSynthVoice& v) { v.notePressureChanged(); });
}

void Quintara_Synthesiser::notePitchbendChanged (juce::MPENote changedNote)
{
    tellVoicesPlaying (changedNote, [] (AddSynthVoice& v) { v.notePitchbendChanged(); });
}

void Quintara_Synthesiser::noteTimbreChanged (juce::MPENote changedNote)
{
    tellVoicesPlaying (changedNote, [] (AddSynthVoice& v) { v.noteTimbreChanged(); });
}

void Quintara_Synthesiser::noteKeyStateChanged (juce::MPENote changedNote)
{
    tellVoicesPlaying (changedNote, [] (AddSynthVoice& v) { v.noteKeyStateChanged(); });
}

void Quintara_Synthesiser::noteReleased (juce::MPENote finishedNote)
{
    for (auto i = voices.size(); --i >= 0;)
    {
        auto* voice = voices.getUnchecked (i);
        if (voice->isCurrentlyPlayingNote (finishedNote))
            stopVoice (voice, finishedNote, true);
    }
}

juce::MPESynthesiserVoice* Quintara_Synthesiser::findFreeVoice (juce::MPENote noteToFindVoiceFor,
                                                               bool stealIfNoneAvailable) const
{
    for (auto* voice : voices)
        if (! voice->isActive())
            return voice;
    return stealIfNoneAvailable ? findVoiceToSteal (noteToFindVoiceFor) : nullptr;
}

juce::MPESynthesiserVoice* Quintara_Synthesiser::findVoiceToSteal (juce::MPENote noteToStealVoiceFor) const
{
    // Audio thread (within the note's handling), like findFreeVoice: the voice list is complete and never changes.
    static_assert (QuintaraSynthAP::maxVoices <= maxStealable, "every voice has its place in the steal order");
    const int count = juce::jmin (voices.size(), maxStealable);
    if (count == 0)
        return nullptr;

    // The lowest and highest sounding notes (not released) are protected: stolen only when nothing else is left.
    juce::MPESynthesiserVoice* low = nullptr;
    juce::MPESynthesiserVoice* top = nullptr;
    for (int i = 0; i < count; ++i)
    {
        auto* voice = voices.getUnchecked (i);
        stealOrder[(size_t) i] = voice;
        if (voice->isPlayingButReleased())
            continue;
        const auto note = voice->getCurrentlyPlayingNote().initialNote;
        if (low == nullptr || note < low->getCurrentlyPlayingNote().initialNote)
            low = voice;
        if (top == nullptr || note > top->getCurrentlyPlayingNote().initialNote)
            top = voice;
    }
    if (top == low)
        top = nullptr;
    // Oldest first; an insertion sort, in place (a library's stable sort may take a buffer from the heap).
    for (int i = 1; i < count; ++i)
        for (int k = i; k > 0 && stealOrder[(size_t) k]->noteOnTime < stealOrder[(size_t) k - 1]->noteOnTime; --k)
            std::swap (stealOrder[(size_t) k], stealOrder[(size_t) k - 1]);
    const auto oldest = [&] (auto&& usable) -> juce::MPESynthesiserVoice*
    {
        for (int i = 0; i < count; ++i)
            if (usable (stealOrder[(size_t) i]))
                return stealOrder[(size_t) i];
        return nullptr;
    };
    const auto unprotected = [&] (const juce::MPESynthesiserVoice* v) { return v != low && v != top; };

    if (noteToStealVoiceFor.isValid())
        if (auto* same = oldest ([&] (const juce::MPESynthesiserVoice* v)
                                 { return v->getCurrentlyPlayingNote().initialNote == noteToStealVoiceFor.initialNote; }))
            return same;
    if (auto* released = oldest ([&] (const juce::MPESynthesiserVoice* v) { return unprotected (v) && v->isPlayingButReleased(); }))
        return released;
    if (auto* lifted = oldest ([&] (const juce::MPESynthesiserVoice* v)
                               {
                                   const auto key = v->getCurrentlyPlayingNote().keyState;
                                   return unprotected (v) && key != juce::MPENote::keyDown && key != juce::MPENote::keyDownAndSustained;
                               }))
        return lifted;
    if (auto* any = oldest (unprotected))
        return any;
    // Only the protected notes are left: the bass note keeps its voice.
    return top != nullptr ? top : low;
}

void Quintara_Synthesiser::renderNextSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    for (auto* voice : voices)
        if (voice->isActive())
            voice->renderNextBlock (buffer, startSample, numSamples);
}

void Quintara_Synthesiser::renderNextSubBlock (juce::AudioBuffer<double>& buffer, int startSample, int numSamples)
{
    for (auto* voice : voices)
        if (voice->isActive())
            voice->renderNextBlock (buffer, startSample, numSamples);
}

void Quintara_Synthesiser::setCurrentPlaybackSampleRate (double newRate)
{
    // JUCE's takes the voice lock, then (releasing the notes) the instrument's, the other way round from the
    // note path. This one takes no voice lock: the caller holds the voice-edit lock, so no block renders or
    // plays notes meanwhile, and the instrument's lock is taken only inside its own calls.
    juce::MPESynthesiserBase::setCurrentPlaybackSampleRate (newRate);
    turnOffAllVoices (false);
    for (auto* voice : voices)
        voice->setCurrentSampleRate (newRate);
}

void Quintara_Synthesiser::turnOffAllVoices (bool allowTailOff)
{
    for (auto* voice : voices)
    {
        auto note = voice->getCurrentlyPlayingNote();
        note.noteOffVelocity = juce::MPEValue::from7BitInt (64);
        note.keyState = juce::MPENote::off;
        stopVoice (voice, note, allowTailOff);
    }
    instrument.releaseAllNotes();
}

void Quintara_Synthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    juce::MPESynthesiser::handleMidiEvent (message);

    if (! message.isPitchWheel())
        return;
    if (! instrument.isLegacyModeEnabled() && ! instrument.isMasterChannel (message.getChannel()))
        return;

    auto* bend = processor.getControlParameter (QuintaraSynthAP::pitchBendIndex);
    if (bend == nullptr)
        return;
    const float x = (float) message.getPitchWheelValue() / 16383.0f;
    if (std::abs (x - bend->getValue()) >= 1.0f / 16383.0f)
        bend->updateValue (x, false, 0.0);
}

bool Quintara_Synthesiser::postPitchWheel (int midiChannel, int position) noexcept
{
    const auto scope = postedFifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;
    auto& slot = posted[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    slot.channel = juce::jlimit (1, 16, midiChannel);
    slot.position = juce::jlimit (0, 16383, position);
    return true;
}

void Quintara_Synthesiser::drainPostedMidi() noexcept
{
    const int ready = postedFifo.getNumReady();
    if (ready == 0)
        return;
    const auto scope = postedFifo.read (ready);
    auto play = [this] (int start, int count)
    {
        for (int i = start; i < start + count; ++i)
            handleMidiEvent (juce::MidiMessage::pitchWheel (posted[(size_t) i].channel, posted[(size_t) i].position));
    };
    play (scope.startIndex1, scope.blockSize1);
    play (scope.startIndex2, scope.blockSize2);
}
