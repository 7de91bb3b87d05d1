/*
 * Keeps the list of sounding MPE notes and lets the synthesiser's voices follow it. A MIDI event
 * enters at the synthesiser's handleMidiEvent, which passes it through JUCE's base to the
 * instrument. The instrument changes its note array under its lock and tells its listeners, the
 * synthesiser among them, which starts, updates or stops voices before the call returns. In mono
 * playing a second list, the stack of held keys, decides which key sounds again when the top one
 * is lifted. Other threads post wheel moves through a queue and read the notes from published
 * snapshots.
 */
#include "synth/Quintara_MPE.h"

#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"

#include <cmath>

//==================================================================================================
namespace
{
// A MIDI data byte goes no higher than 0x7f, so 0xff can't be a received low byte and marks a
// channel that has sent none.
constexpr juce::uint8 noLSBValueReceived = 0xff;

// A finger is on the key. Notes that only a pedal keeps sounding don't count, so they neither
// follow the channel's bend nor make the channel busy for the next note.
bool isHeld (const juce::MPENote& note) noexcept
{
    return note.keyState == juce::MPENote::keyDown || note.keyState == juce::MPENote::keyDownAndSustained;
}
} // namespace

Quintara_MPEInstrument::Quintara_MPEInstrument()
{
    lastPressureLowerBitReceivedOnChannel.fill (noLSBValueReceived);
    lastTimbreLowerBitReceivedOnChannel.fill (noLSBValueReceived);
    // Each dimension points at the MPENote field it drives, so updateDimension and its helpers
    // serve bend, pressure and timbre with the same code. Where the three differ, the code
    // compares the dimension's address.
    pitchbendDimension.value = &juce::MPENote::pitchbend;
    pressureDimension.value = &juce::MPENote::pressure;
    timbreDimension.value = &juce::MPENote::timbre;
    resetLastReceivedValues();
}

Quintara_MPEInstrument::~Quintara_MPEInstrument() = default;

void Quintara_MPEInstrument::resetLastReceivedValues() noexcept
{
    // Pressure starts at its minimum, bend and timbre at their centre.
    pressureDimension.lastValueReceivedOnChannel.fill (juce::MPEValue::minValue());
    pitchbendDimension.lastValueReceivedOnChannel.fill (juce::MPEValue::centreValue());
    timbreDimension.lastValueReceivedOnChannel.fill (juce::MPEValue::centreValue());
}

// Calls every listener in the order of the slots and passes over emptied ones. The callers in this
// code hold the instrument's lock, so a listener runs inside it. A call back into the instrument
// from the same thread works because the lock is re-entrant.
template <typename Call>
void Quintara_MPEInstrument::tell (Call&& call)
{
    for (auto* listener : listeners)
        if (listener != nullptr)
            call (*listener);
}

//==================================================================================================
// Configuration: the JUCE base is told too, so that JUCE's synthesiser code that asks it (legacy mode, layout)
// reads what this instrument plays by. Its own note list is never filled, so its releases release nothing.
void Quintara_MPEInstrument::setZoneLayout (juce::MPEZoneLayout newLayout)
{
    // Notes go while the old layout still stands, so none of them lives on in a layout where its
    // channel may belong to another zone or to none.
    releaseAllNotes();
    juce::MPEInstrument::setZoneLayout (newLayout);

    const juce::ScopedLock sl (lock);
    // Choosing a zone layout ends legacy mode even when the layout is the one already set. The
    // listeners hear of it only when the zones differ.
    legacyMode.isEnabled = false;
    if (zoneLayout != newLayout)
    {
        zoneLayout = newLayout;
        tell ([] (Listener& l) { l.zoneLayoutChanged(); });
    }
}

void Quintara_MPEInstrument::enableLegacyMode (int pitchbendRange, juce::Range<int> channelRange)
{
    // While legacy mode is on, the arguments are ignored and no note is released. The bend range
    // and the channels then change through the two setters below.
    if (legacyMode.isEnabled)
        return;

    releaseAllNotes();
    juce::MPEInstrument::enableLegacyMode (pitchbendRange, channelRange);

    const juce::ScopedLock sl (lock);
    legacyMode.isEnabled = true;
    legacyMode.pitchbendRange = pitchbendRange;
    legacyMode.channelRange = channelRange;
    // With the zones cleared, a later setZoneLayout with member channels differs from the stored
    // layout, so the listeners are told when MPE returns.
    zoneLayout.clearAllZones();
    tell ([] (Listener& l) { l.zoneLayoutChanged(); });
}

void Quintara_MPEInstrument::setLegacyModeChannelRange (juce::Range<int> channelRange)
{
    // The end of a juce::Range is exclusive: (1, 17) stands for all sixteen channels. The
    // assertion checks debug builds only.
    jassert (juce::Range<int> (1, 17).contains (channelRange));
    releaseAllNotes();
    juce::MPEInstrument::setLegacyModeChannelRange (channelRange);

    const juce::ScopedLock sl (lock);
    if (legacyMode.channelRange != channelRange)
    {
        legacyMode.channelRange = channelRange;
        tell ([] (Listener& l) { l.zoneLayoutChanged(); });
    }
}

void Quintara_MPEInstrument::setLegacyModePitchbendRange (int pitchbendRange)
{
    // Whole semitones for a full wheel throw in either direction; updateNoteTotalPitchbend
    // multiplies by it. The bound is asserted in debug builds and not enforced otherwise.
    jassert (pitchbendRange >= 0 && pitchbendRange <= 96);
    releaseAllNotes();
    juce::MPEInstrument::setLegacyModePitchbendRange (pitchbendRange);

    const juce::ScopedLock sl (lock);
    if (legacyMode.pitchbendRange != pitchbendRange)
    {
        legacyMode.pitchbendRange = pitchbendRange;
        tell ([] (Listener& l) { l.zoneLayoutChanged(); });
    }
}

// The mode picks which notes of a member channel follow a message on that channel. Messages on a
// master channel reach the whole zone whatever the mode is.
void Quintara_MPEInstrument::setPressureTrackingMode (TrackingMode modeToUse)
{
    juce::MPEInstrument::setPressureTrackingMode (modeToUse);
    pressureDimension.trackingMode = modeToUse;
}

void Quintara_MPEInstrument::setPitchbendTrackingMode (TrackingMode modeToUse)
{
    juce::MPEInstrument::setPitchbendTrackingMode (modeToUse);
    pitchbendDimension.trackingMode = modeToUse;
}

void Quintara_MPEInstrument::setTimbreTrackingMode (TrackingMode modeToUse)
{
    juce::MPEInstrument::setTimbreTrackingMode (modeToUse);
    timbreDimension.trackingMode = modeToUse;
}

// In legacy mode each channel of the range counts as a member channel, so updateDimension treats
// its messages as per-channel ones and never takes the master path.
bool Quintara_MPEInstrument::isMemberChannel (int midiChannel) const noexcept
{
    if (legacyMode.isEnabled)
        return legacyMode.channelRange.contains (midiChannel);
    return zoneLayout.getLowerZone().isUsingChannelAsMemberChannel (midiChannel)
           || zoneLayout.getUpperZone().isUsingChannelAsMemberChannel (midiChannel);
}

// Legacy mode has no master channels. Callers that ask for one, such as the polyphonic aftertouch
// branch, therefore do nothing there.
bool Quintara_MPEInstrument::isMasterChannel (int midiChannel) const noexcept
{
    if (legacyMode.isEnabled)
        return false;
    const auto lower = zoneLayout.getLowerZone();
    const auto upper = zoneLayout.getUpperZone();
    return (lower.isActive() && midiChannel == lower.getMasterChannel())
           || (upper.isActive() && midiChannel == upper.getMasterChannel());
}

bool Quintara_MPEInstrument::isUsingChannel (int midiChannel) const noexcept
{
    if (legacyMode.isEnabled)
        return legacyMode.channelRange.contains (midiChannel);
    return zoneLayout.getLowerZone().isUsing (midiChannel) || zoneLayout.getUpperZone().isUsing (midiChannel);
}

// Null and a listener already present are ignored, so each listener is told once per event. The
// room is fixed: a slot emptied by removeListener is used again, and nothing is allocated.
void Quintara_MPEInstrument::addListener (Listener* listenerToAdd)
{
    // Off the audio thread, before playing.
    if (listenerToAdd == nullptr || std::find (listeners.begin(), listeners.end(), listenerToAdd) != listeners.end())
        return;
    const juce::ScopedLock sl (lock);
    for (auto& slot : listeners)
        if (slot == nullptr)
        {
            slot = listenerToAdd;
            return;
        }
    jassertfalse; // more listeners than there is room for
}

// The slot is emptied and the others stay where they are, so a loop in tell that is under way
// keeps its place. Since events are told under the same lock, a removal from another thread waits
// for the running one, and the listener gets no call afterwards.
void Quintara_MPEInstrument::removeListener (Listener* listenerToRemove)
{
    const juce::ScopedLock sl (lock);
    for (auto& slot : listeners)
        if (slot == listenerToRemove)
            slot = nullptr;
}

//==================================================================================================
void Quintara_MPEInstrument::processNextMidiEvent (const juce::MidiMessage& message)
{
    // The layout looks for RPN messages among the controllers (zone configuration and bend ranges)
    // before anything else, so the code below already works with the zones such a message sets.
    zoneLayout.processNextMidiEvent (message);

    const int channel = message.getChannel();
    // Passing true lets note-ons of velocity 0 in as well. They must be caught here, because
    // isNoteOff (false) below accepts real note-off messages only.
    if (message.isNoteOn (true))
    {
        // A note-on of velocity 0 is a note-off whose release velocity is not known: MPE takes 64.
        if (message.getVelocity() == 0)
            noteOff (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (64));
        else
            noteOn (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (message.getVelocity()));
    }
    else if (message.isNoteOff (false))
    {
        noteOff (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (message.getVelocity()));
    }
    else if (message.isResetAllControllers() || message.isAllNotesOff())
    {
        resetAllControllers (channel);
    }
    else if (message.isPitchWheel())
    {
        pitchbend (channel, juce::MPEValue::from14BitInt (message.getPitchWheelValue()));
    }
    else if (message.isChannelPressure())
    {
        pressure (channel, juce::MPEValue::from7BitInt (message.getChannelPressureValue()));
    }
    else if (message.isController())
    {
        const int value = message.getControllerValue();
        // The controller value is the high seven bits. With a stored low byte of 5 and a value of
        // 64 the result is 5 + 64 * 128 = 8197. Without a low byte, from7BitInt spreads the range
        // so that 127 reaches the full 16383, where a plain shift would stop at 16256.
        const auto withLsb = [&] (juce::uint8 lsb)
        { return lsb == noLSBValueReceived ? juce::MPEValue::from7BitInt (value) : juce::MPEValue::from14BitInt (lsb + (value << 7)); };
        switch (message.getControllerNumber())
        {
            case 64: sustainPedal (channel, message.isSustainPedalOn()); break;
            case 66: sostenutoPedal (channel, message.isSostenutoPedalOn()); break;
            case 70: pressure (channel, withLsb (lastPressureLowerBitReceivedOnChannel[(size_t) channel - 1])); break;
            case 74: timbre (channel, withLsb (lastTimbreLowerBitReceivedOnChannel[(size_t) channel - 1])); break;
            // A low byte alone moves no note. It is kept for the channel and joined to the high
            // bytes that follow, so a sender has to send it first.
            case 102: lastPressureLowerBitReceivedOnChannel[(size_t) channel - 1] = (juce::uint8) value; break;
            case 106: lastTimbreLowerBitReceivedOnChannel[(size_t) channel - 1] = (juce::uint8) value; break;
            default: break;
        }
    }
    else if (message.isAftertouch())
    {
        // On member channels the per-note pressure comes as channel pressure; key-addressed
        // pressure is taken from a master channel, where several notes share the channel.
        if (isMasterChannel (channel))
            polyAftertouch (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (message.getAfterTouchValue()));
    }
}

void Quintara_MPEInstrument::resetAllControllers (int midiChannel)
{
    const juce::ScopedLock sl (lock);
    // In MPE mode a reset is per zone, on its master channel; in legacy mode per channel of the range.
    const bool perChannel = legacyMode.isEnabled && legacyMode.channelRange.contains (midiChannel);
    // Outside legacy mode a member channel cannot reset anything, and in legacy mode a channel
    // outside the range cannot either.
    if (! perChannel && ! isMasterChannel (midiChannel))
        return;
    // Past the check above, an MPE message comes from a master channel, which is 1 for the lower
    // zone and 16 for the upper, so testing for 1 is enough. In legacy mode the zone is not used.
    const auto zone = midiChannel == 1 ? zoneLayout.getLowerZone() : zoneLayout.getUpperZone();
    // Counting down matters: releasing note i moves the later notes one place down, and those have
    // already been visited. Counting up would skip the note that moves into place i.
    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        if (perChannel ? note.midiChannel == midiChannel : zone.isUsing (note.midiChannel))
            releaseNoteAt (i);
    }
}

// Expects the lock to be held and a valid index. The listeners get a copy marked as off with the
// middle release velocity of 64, and the note leaves the list after they have been told.
void Quintara_MPEInstrument::releaseNoteAt (int index)
{
    auto& note = notes[(size_t) index];
    note.keyState = juce::MPENote::off;
    note.noteOffVelocity = juce::MPEValue::from7BitInt (64);
    const auto released = note;
    tell ([&] (Listener& l) { l.noteReleased (released); });
    removeNoteAt (index);
}

void Quintara_MPEInstrument::removeNoteAt (int index) noexcept
{
    // The order of the notes is their age: the later ones move down.
    for (int i = index; i < numNotes - 1; ++i)
        notes[(size_t) i] = notes[(size_t) i + 1];
    --numNotes;
}

void Quintara_MPEInstrument::releaseAllNotes()
{
    // Newest first; each is the last of the list when it goes.
    const juce::ScopedLock sl (lock);
    for (int i = numNotes; --i >= 0;)
        releaseNoteAt (i);
}

//==================================================================================================
void Quintara_MPEInstrument::noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue velocity)
{
    // The note starts before the mono bookkeeping, so in mono playing too the instrument's list
    // holds each key that is down. The stack adds the order in which to return to them.
    startNote (midiChannel, midiNoteNumber, velocity);
    if (poly.load() || ! juce::isPositiveAndBelow (midiNoteNumber, 128))
        return;

    const juce::ScopedLock sl (lock);
    // A key that is already in the stack keeps its place and its first velocity. The stack goes by
    // key number alone, so the same key on another channel counts as the same entry.
    for (int i = 0; i < stackSize; ++i)
        if (noteStack[(size_t) i].note == midiNoteNumber)
            return;
    if (stackSize < (int) noteStack.size())
        noteStack[(size_t) stackSize++] = {midiNoteNumber, velocity.asUnsignedFloat()};
}

void Quintara_MPEInstrument::noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue releaseVelocity)
{
    // The note itself ends first, by the usual pedal rules; the stack then decides whether another
    // key takes over.
    endNote (midiChannel, midiNoteNumber, releaseVelocity);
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

    // With 60, 64 and 67 held, lifting 64 leaves 60 and 67 and the sound goes on with 67. Lifting
    // 67 instead uncovers 64, which starts again.
    const bool wasTop = found == stackSize - 1;
    for (int i = found; i < stackSize - 1; ++i)
        noteStack[(size_t) i] = noteStack[(size_t) i + 1];
    --stackSize;

    if (! wasTop)
        return;

    if (stackSize == 0)
    {
        // A key restarted below runs on the channel of the key lifted at that moment, so its own
        // note-off may not find it by channel. When the last key is gone, whatever is left is
        // released, pedal-held notes included.
        releaseAllNotes();
        return;
    }

    // The note below takes over again with its own velocity.
    const auto top = noteStack[(size_t) stackSize - 1];
    // A stack entry carries a key and a velocity but no channel, so the note starts on the channel
    // of the key just lifted. If the same key still plays on that channel, startNote releases it
    // first.
    startNote (midiChannel, top.note, juce::MPEValue::from7BitInt ((int) (top.velocity * 127.0f)));
}

void Quintara_MPEInstrument::startNote (int midiChannel, int midiNoteNumber, juce::MPEValue velocity)
{
    if (! isUsingChannel (midiChannel))
        return;

    const juce::ScopedLock sl (lock);
    // The starting values are read before an earlier note of the same key is released, so that
    // note still counts as a key down on the channel. A note played while the sustain pedal is
    // down begins as keyDownAndSustained, just as if the pedal had come after it.
    juce::MPENote newNote (midiChannel, midiNoteNumber, velocity,
                           initialValueForNewNote (midiChannel, pitchbendDimension),
                           initialValueForNewNote (midiChannel, pressureDimension),
                           initialValueForNewNote (midiChannel, timbreDimension),
                           isMemberChannelSustained[(size_t) midiChannel - 1] ? juce::MPENote::keyDownAndSustained
                                                                               : juce::MPENote::keyDown);
    // The total has to be ready before the note is stored and told: noteAdded hands it to the
    // voice as the starting bend.
    updateNoteTotalPitchbend (newNote);

    // A second note-on for a note that sounds starts it again.
    if (const int playing = findNote (midiChannel, midiNoteNumber); playing >= 0)
        releaseNoteAt (playing);

    // Every place is taken only by notes of keys that cannot be told apart (numbers past 127, which only a
    // direct call can give): the new one is left out.
    if (numNotes >= maxNotes)
    {
        jassertfalse;
        return;
    }
    // New notes go to the end, which keeps the list ordered from oldest to newest.
    notes[(size_t) numNotes++] = newNote;
    tell ([&] (Listener& l) { l.noteAdded (newNote); });
}

// A note-off without a matching note, or on a channel that is not in use, changes nothing.
void Quintara_MPEInstrument::endNote (int midiChannel, int midiNoteNumber, juce::MPEValue releaseVelocity)
{
    const juce::ScopedLock sl (lock);
    if (numNotes == 0 || ! isUsingChannel (midiChannel))
        return;

    const int index = findNote (midiChannel, midiNoteNumber);
    if (index < 0)
        return;

    auto& note = notes[(size_t) index];
    // A key lifted under a pedal becomes sustained and stays in the list until the pedal lets go.
    // The state changes before the channel is searched for held keys below, so this note no longer
    // counts as one.
    note.keyState = note.keyState == juce::MPENote::keyDownAndSustained ? juce::MPENote::sustained : juce::MPENote::off;
    note.noteOffVelocity = releaseVelocity;

    // In MPE mode a channel with no key down any more starts its next note from the resting values.
    if (! legacyMode.isEnabled && findLastNotePlayed (midiChannel) < 0)
    {
        pressureDimension.lastValueReceivedOnChannel[(size_t) midiChannel - 1] = juce::MPEValue::minValue();
        pitchbendDimension.lastValueReceivedOnChannel[(size_t) midiChannel - 1] = juce::MPEValue::centreValue();
        timbreDimension.lastValueReceivedOnChannel[(size_t) midiChannel - 1] = juce::MPEValue::centreValue();
    }

    // A copy is told because the reference points into the array, where removeNoteAt puts the
    // following note in its place.
    const auto changed = note;
    if (changed.keyState == juce::MPENote::off)
    {
        tell ([&] (Listener& l) { l.noteReleased (changed); });
        removeNoteAt (index);
    }
    else
    {
        tell ([&] (Listener& l) { l.noteKeyStateChanged (changed); });
    }
}

//==================================================================================================
void Quintara_MPEInstrument::pitchbend (int midiChannel, juce::MPEValue value)
{
    // The three entry points for channel-wide messages take the lock here; updateDimension and the
    // helpers below it rely on that.
    const juce::ScopedLock sl (lock);
    updateDimension (midiChannel, pitchbendDimension, value);
}

void Quintara_MPEInstrument::pressure (int midiChannel, juce::MPEValue value)
{
    const juce::ScopedLock sl (lock);
    updateDimension (midiChannel, pressureDimension, value);
}

void Quintara_MPEInstrument::timbre (int midiChannel, juce::MPEValue value)
{
    const juce::ScopedLock sl (lock);
    updateDimension (midiChannel, timbreDimension, value);
}

void Quintara_MPEInstrument::polyAftertouch (int midiChannel, int midiNoteNumber, juce::MPEValue value)
{
    const juce::ScopedLock sl (lock);
    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        // A repeated value is not told again. The channel's last received pressure stays as it is,
        // so this value belongs to the sounding note and later notes don't inherit it.
        if (note.midiChannel == midiChannel && note.initialNote == midiNoteNumber && note.pressure != value)
        {
            note.pressure = value;
            tellDimensionChanged (note, pressureDimension);
        }
    }
}

// In legacy mode a new note takes the channel's latest values even while other keys are down
// there, since all notes of the channel share them. The resting value is chosen by the address of
// the dimension, so the argument must be the member itself and not a copy.
juce::MPEValue Quintara_MPEInstrument::initialValueForNewNote (int midiChannel, const Dimension& dimension) const noexcept
{
    // In MPE mode a note joining a channel that already has a key down starts from the resting value.
    if (! legacyMode.isEnabled && findLastNotePlayed (midiChannel) >= 0)
        return &dimension == &pressureDimension ? juce::MPEValue::minValue() : juce::MPEValue::centreValue();
    return dimension.lastValueReceivedOnChannel[(size_t) midiChannel - 1];
}

void Quintara_MPEInstrument::updateDimension (int midiChannel, Dimension& dimension, juce::MPEValue value)
{
    // Messages that belong to no channel report channel 0, which would index before the start of
    // the arrays.
    if (! juce::isPositiveAndBelow (midiChannel - 1, 16))
        return;
    // Stored even when no note sounds. A controller may send its bend just before the note-on, and
    // the note then starts with it; a master bend is read from here as well.
    dimension.lastValueReceivedOnChannel[(size_t) midiChannel - 1] = value;

    if (numNotes == 0)
        return;

    if (isMemberChannel (midiChannel))
    {
        // Tracking all notes includes those that only a pedal holds, while the other modes look
        // for a key that is down.
        if (dimension.trackingMode == allNotesOnChannel)
        {
            for (int i = numNotes; --i >= 0;)
                if (notes[(size_t) i].midiChannel == midiChannel)
                    updateDimensionForNote (notes[(size_t) i], dimension, value);
        }
        else if (const int index = findTrackedNote (midiChannel, dimension.trackingMode); index >= 0)
        {
            updateDimensionForNote (notes[(size_t) index], dimension, value);
        }
    }
    else if (isMasterChannel (midiChannel))
    {
        updateDimensionMaster (midiChannel == 1, dimension, value);
    }
}

// Reaches every note of the zone, those played on the master channel included. Pressure and timbre
// overwrite each note's own value. Bend does not use the value argument: updateDimension has
// already stored it, and the total is worked out from the stored one.
void Quintara_MPEInstrument::updateDimensionMaster (bool isLowerZone, Dimension& dimension, juce::MPEValue value)
{
    const auto zone = isLowerZone ? zoneLayout.getLowerZone() : zoneLayout.getUpperZone();
    if (! zone.isActive())
        return;

    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        if (! zone.isUsing (note.midiChannel))
            continue;

        if (&dimension == &pitchbendDimension)
        {
            // A master bend leaves the note's own bend alone and moves its total.
            updateNoteTotalPitchbend (note);
            const auto changed = note;
            tell ([&] (Listener& l) { l.notePitchbendChanged (changed); });
        }
        else if (note.*(dimension.value) != value)
        {
            note.*(dimension.value) = value;
            tellDimensionChanged (note, dimension);
        }
    }
}

void Quintara_MPEInstrument::updateDimensionForNote (juce::MPENote& note, Dimension& dimension, juce::MPEValue value)
{
    if (note.*(dimension.value) == value)
        return;
    // For a bend the total must follow the new value before the listeners are told, since they
    // receive both in the same note.
    note.*(dimension.value) = value;
    if (&dimension == &pitchbendDimension)
        updateNoteTotalPitchbend (note);
    tellDimensionChanged (note, dimension);
}

void Quintara_MPEInstrument::tellDimensionChanged (const juce::MPENote& note, const Dimension& dimension)
{
    const auto changed = note;
    // Told apart by address, with pitch bend as the remaining case.
    if (&dimension == &pressureDimension)
        tell ([&] (Listener& l) { l.notePressureChanged (changed); });
    else if (&dimension == &timbreDimension)
        tell ([&] (Listener& l) { l.noteTimbreChanged (changed); });
    else
        tell ([&] (Listener& l) { l.notePitchbendChanged (changed); });
}

void Quintara_MPEInstrument::updateNoteTotalPitchbend (juce::MPENote& note) const noexcept
{
    if (legacyMode.isEnabled)
    {
        // With a range of 2, a full upward bend of 1.0 gives 2 semitones and a half downward bend
        // gives -1.
        note.totalPitchbendInSemitones = note.pitchbend.asSignedFloat() * (float) legacyMode.pitchbendRange;
        return;
    }

    auto zone = zoneLayout.getLowerZone();
    if (! zone.isActive() || ! zone.isUsing (note.midiChannel))
    {
        const auto upper = zoneLayout.getUpperZone();
        if (! upper.isActive() || ! upper.isUsing (note.midiChannel))
        {
            // Only a note-on can get here: on the first channel while the lower zone is off, or the last while
            // the upper one is (JUCE counts those channels as used by a zone that is off). JUCE leaves the total
            // unset, so the note would sound at whatever bend the memory held; it sounds unbent instead.
            note.totalPitchbendInSemitones = 0.0;
            return;
        }
        zone = upper;
    }

    // A note on the master channel has no bend of its own here: its channel's wheel is the master
    // bend added below, and it would otherwise count twice.
    const float own = zone.isUsingChannelAsMemberChannel (note.midiChannel)
                          ? note.pitchbend.asSignedFloat() * (float) zone.perNotePitchbendRange
                          : 0.0f;
    // With a per-note range of 48 and a master range of 2, a note bend of 0.5 gives 24 semitones
    // and a full master bend adds 2, so the note sounds 26 higher.
    const float master = pitchbendDimension.lastValueReceivedOnChannel[(size_t) zone.getMasterChannel() - 1].asSignedFloat()
                         * (float) zone.masterPitchbendRange;
    note.totalPitchbendInSemitones = own + master;
}

//==================================================================================================
void Quintara_MPEInstrument::sustainPedal (int midiChannel, bool isDown)
{
    const juce::ScopedLock sl (lock);
    handleSustainOrSostenuto (midiChannel, isDown, false);
}

void Quintara_MPEInstrument::sostenutoPedal (int midiChannel, bool isDown)
{
    const juce::ScopedLock sl (lock);
    handleSustainOrSostenuto (midiChannel, isDown, true);
}

void Quintara_MPEInstrument::handleSustainOrSostenuto (int midiChannel, bool isDown, bool isSostenuto)
{
    // In MPE mode the pedals act per zone, from its master channel; in legacy mode per channel of the range.
    if (legacyMode.isEnabled ? ! legacyMode.channelRange.contains (midiChannel) : ! isMasterChannel (midiChannel))
        return;

    const auto zone = midiChannel == 1 ? zoneLayout.getLowerZone() : zoneLayout.getUpperZone();
    // Runs backwards because letting the pedal go can remove notes from the list.
    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        if (! (legacyMode.isEnabled ? note.midiChannel == midiChannel : zone.isUsing (note.midiChannel)))
            continue;

        // Each note takes one step at most. A key down is marked as sustained when the pedal goes
        // down. When the pedal comes up, a key still down returns to keyDown and a key already
        // lifted ends.
        if (note.keyState == juce::MPENote::keyDown && isDown)
            note.keyState = juce::MPENote::keyDownAndSustained;
        else if (note.keyState == juce::MPENote::sustained && ! isDown)
            note.keyState = juce::MPENote::off;
        else if (note.keyState == juce::MPENote::keyDownAndSustained && ! isDown)
            note.keyState = juce::MPENote::keyDown;

        // Each note in the pedal's reach is told, also one whose state stayed the same.
        const auto changed = note;
        if (changed.keyState == juce::MPENote::off)
        {
            tell ([&] (Listener& l) { l.noteReleased (changed); });
            removeNoteAt (i);
        }
        else
        {
            tell ([&] (Listener& l) { l.noteKeyStateChanged (changed); });
        }
    }

    // Sostenuto holds the keys that are down when it is pressed and nothing later, so it leaves no
    // mark on the channels for new notes to pick up.
    if (isSostenuto)
        return;

    // startNote reads the flag of the note's own channel. In MPE the pedal arrives on the master
    // channel while the notes come on member channels, so the state is copied to the members too.
    isMemberChannelSustained[(size_t) midiChannel - 1] = isDown;
    if (legacyMode.isEnabled)
        return;
    // Member channels of the lower zone count up from 2 and those of the upper count down from 15.
    // With five members that is 2 to 6 and 15 to 11, hence the two loop directions.
    if (zone.isLowerZone())
        for (int ch = zone.getFirstMemberChannel(); ch <= zone.getLastMemberChannel(); ++ch)
            isMemberChannelSustained[(size_t) ch - 1] = isDown;
    else
        for (int ch = zone.getFirstMemberChannel(); ch >= zone.getLastMemberChannel(); --ch)
            isMemberChannelSustained[(size_t) ch - 1] = isDown;
}

//==================================================================================================
int Quintara_MPEInstrument::findNote (int midiChannel, int midiNoteNumber) const noexcept
{
    // Finds notes in any key state, so a note that only a pedal holds is found and restarted when
    // its key is struck again.
    for (int i = 0; i < numNotes; ++i)
        if (notes[(size_t) i].midiChannel == midiChannel && notes[(size_t) i].initialNote == midiNoteNumber)
            return i;
    return -1;
}

int Quintara_MPEInstrument::findLastNotePlayed (int midiChannel) const noexcept
{
    // Scanning from the end meets the newest key first. A channel whose notes are all held by a
    // pedal gives -1 and counts as free.
    for (int i = numNotes; --i >= 0;)
        if (notes[(size_t) i].midiChannel == midiChannel && isHeld (notes[(size_t) i]))
            return i;
    return -1;
}

int Quintara_MPEInstrument::findTrackedNote (int midiChannel, TrackingMode mode) const noexcept
{
    if (mode == lastNotePlayedOnChannel)
        return findLastNotePlayed (midiChannel);

    // The highest or lowest key down; among equal keys the newest.
    int found = -1;
    for (int i = numNotes; --i >= 0;)
    {
        const auto& note = notes[(size_t) i];
        if (note.midiChannel != midiChannel || ! isHeld (note))
            continue;
        // With 60, 67 and 64 down, the scan starts at 64, moves to 67 for the highest mode and
        // stays there past 60. Any mode other than highest is taken as lowest; tracking all notes
        // is dealt with by the caller.
        if (found < 0
            || (mode == highestNoteOnChannel ? note.initialNote > notes[(size_t) found].initialNote
                                             : note.initialNote < notes[(size_t) found].initialNote))
            found = i;
    }
    return found;
}

juce::MPENote Quintara_MPEInstrument::getNote (int index) const noexcept
{
    // Index 0 is the oldest note. An index out of range gives a default note, whose isValid() is
    // false.
    return juce::isPositiveAndBelow (index, numNotes) ? notes[(size_t) index] : juce::MPENote();
}

juce::MPENote Quintara_MPEInstrument::getNote (int midiChannel, int midiNoteNumber) const noexcept
{
    const int index = findNote (midiChannel, midiNoteNumber);
    return index >= 0 ? notes[(size_t) index] : juce::MPENote();
}

juce::MPENote Quintara_MPEInstrument::getNoteWithID (juce::uint16 noteID) const noexcept
{
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < numNotes; ++i)
        if (notes[(size_t) i].noteID == noteID)
            return notes[(size_t) i];
    return {};
}

juce::MPENote Quintara_MPEInstrument::getMostRecentNote (int midiChannel) const noexcept
{
    const int index = findLastNotePlayed (midiChannel);
    return index >= 0 ? notes[(size_t) index] : juce::MPENote();
}

juce::MPENote Quintara_MPEInstrument::getMostRecentNoteOtherThan (juce::MPENote otherThanThisNote) const noexcept
{
    // MPENote compares by note ID, which stands for channel and key, so a changed bend or pressure
    // does not make it another note. Notes of every channel and key state are considered, the
    // newest first.
    for (int i = numNotes; --i >= 0;)
        if (notes[(size_t) i] != otherThanThisNote)
            return notes[(size_t) i];
    return {};
}

void Quintara_MPEInstrument::clearNoteStack()
{
    const juce::ScopedLock sl (lock);
    // Forgets the order of the held keys only; notes that are playing stay in the note list until
    // they are released.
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
    // Index 0 is the key held longest, and the last index is the one that sounds. Out of range
    // gives a default entry.
    return juce::isPositiveAndBelow (indexFromBottom, stackSize) ? noteStack[(size_t) indexFromBottom] : HeldNote{};
}

void Quintara_MPEInstrument::publishNotes() noexcept
{
    publishedNotes.write (
        [this] (NoteSnapshot& snapshot)
        {
            // When more notes play than a snapshot has room for, the oldest ones are shown.
            // Entries past the count are not written, so readers must go by the count.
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
Quintara_Synthesiser::Quintara_Synthesiser (Quintara_MPEInstrument& instrumentToUse, QuintaraSynthAP& owner)
    : juce::MPESynthesiser (instrumentToUse)
    , ownInstrument (instrumentToUse)
    , processor (owner)
{
    // JUCE's base listens to the base's notes, which stay empty: the instrument's own notes are told here.
    ownInstrument.addListener (this);
    // JUCE splits a block at MIDI events, but not into pieces shorter than 32 samples: an event 10
    // samples after the last split is played at that split. The false lets the first piece of a
    // block be shorter, so the first event keeps its exact place.
    setMinimumRenderingSubdivisionSize (32, false);
}

Quintara_Synthesiser::~Quintara_Synthesiser()
{
    // The processor declares the instrument before the synthesiser, so the instrument outlives it
    // and must not be left with a pointer to it.
    ownInstrument.removeListener (this);
}

void Quintara_Synthesiser::noteAdded (juce::MPENote newNote)
{
    const bool polyPlaying = ownInstrument.isPoly();
    if (polyPlaying)
    {
        // Takes the first idle voice or steals one. The result is null when there are no voices,
        // and then no voice counts as the last triggered.
        auto* voice = dynamic_cast<AddSynthVoice*> (findFreeVoice (newNote, true));
        if (voice == nullptr)
        {
            processor.setLastVoiceTriggered (nullptr);
            return;
        }
        // The bend is handed over before the voice starts. startVoice also stamps the voice's
        // noteOnTime, by which findVoiceToSteal later orders the voices.
        voice->resetPitch ((float) newNote.totalPitchbendInSemitones);
        startVoice (voice, newNote);
        processor.setLastVoiceTriggered (voice);
        return;
    }

    // Mono playing uses voice 0 alone, and a new note restarts it even while it sounds.
    auto* voice = voices.isEmpty() ? nullptr : dynamic_cast<AddSynthVoice*> (voices.getUnchecked (0));
    if (voice == nullptr)
        return;

    // A voice without a note holds a default MPENote, whose key is 0. Any other key means that the
    // earlier note is still sounding or fading, so the pitch slides to the new one.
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
                // The voice's callbacks take no argument and read the note stored in the voice, so
                // the changed note has to be put there first.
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
    // Voices are matched by note. In mono playing, lifting a key under the top one therefore finds
    // no voice, since voice 0 already carries the later key, and the sound goes on.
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
    // The idle voice with the lowest index wins. Without permission to steal, a full set of voices
    // gives null.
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
        // A released voice is already fading, so its note should not take the protection meant for
        // the outermost notes still held.
        if (voice->isPlayingButReleased())
            continue;
        const auto note = voice->getCurrentlyPlayingNote().initialNote;
        if (low == nullptr || note < low->getCurrentlyPlayingNote().initialNote)
            low = voice;
        if (top == nullptr || note > top->getCurrentlyPlayingNote().initialNote)
            top = voice;
    }
    // When one voice is both the lowest and the highest, it is protected once, as the low note,
    // and the final fallback returns it.
    if (top == low)
        top = nullptr;
    // Oldest first; an insertion sort, in place (a library's stable sort may take a buffer from the heap).
    for (int i = 1; i < count; ++i)
        for (int k = i; k > 0 && stealOrder[(size_t) k]->noteOnTime < stealOrder[(size_t) k - 1]->noteOnTime; --k)
            std::swap (stealOrder[(size_t) k], stealOrder[(size_t) k - 1]);
    // Walks the voices from the oldest on and gives the first that passes the test, so within each
    // of the steps below the longest-playing voice goes first.
    const auto oldest = [&] (auto&& usable) -> juce::MPESynthesiserVoice*
    {
        for (int i = 0; i < count; ++i)
            if (usable (stealOrder[(size_t) i]))
                return stealOrder[(size_t) i];
        return nullptr;
    };
    const auto unprotected = [&] (const juce::MPESynthesiserVoice* v) { return v != low && v != top; };

    // The same key comes first, even on a protected voice. Take 48, 60 and 72 held from oldest to
    // newest, and 64 released: a new 72 takes the voice of 72, and a new 67 takes the released 64.
    // Were 64 not there, 67 would take 60, the oldest between the protected 48 and 72.
    if (noteToStealVoiceFor.isValid())
        if (auto* same = oldest ([&] (const juce::MPESynthesiserVoice* v)
                                 { return v->getCurrentlyPlayingNote().initialNote == noteToStealVoiceFor.initialNote; }))
            return same;
    if (auto* released = oldest ([&] (const juce::MPESynthesiserVoice* v) { return unprotected (v) && v->isPlayingButReleased(); }))
        return released;
    // Released voices were dealt with in the step before, so what is found here is a note whose
    // key is up and which a pedal still holds.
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
    // Takes no voice lock: the block holds the processor's voice-edit lock, and the list of voices
    // does not change under it.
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
    // The voices stop at once, without a tail, before they get the new rate, so no note carries on
    // across the change.
    turnOffAllVoices (false);
    for (auto* voice : voices)
        voice->setCurrentSampleRate (newRate);
}

void Quintara_Synthesiser::turnOffAllVoices (bool allowTailOff)
{
    for (auto* voice : voices)
    {
        // Each voice is stopped with a copy of its own note, marked as off, since the voice reads
        // the key state and the release velocity from the note it is given.
        auto note = voice->getCurrentlyPlayingNote();
        note.noteOffVelocity = juce::MPEValue::from7BitInt (64);
        note.keyState = juce::MPENote::off;
        stopVoice (voice, note, allowTailOff);
    }
    // Comes after the voices are stopped. In the other order, noteReleased would first give each
    // playing voice a tail, whatever the caller asked for.
    ownInstrument.releaseAllNotes();
}

void Quintara_Synthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    // The base passes the event to the instrument, so the notes are already bent when the
    // parameter follows below.
    juce::MPESynthesiser::handleMidiEvent (message);

    if (! message.isPitchWheel())
        return;
    // In MPE mode a bend on a member channel belongs to single notes and must not move the main
    // wheel's parameter.
    if (! ownInstrument.isLegacyModeEnabled() && ! ownInstrument.isMasterChannel (message.getChannel()))
        return;

    auto* bend = processor.getControlParameter (QuintaraSynthAP::pitchBendIndex);
    if (bend == nullptr)
        return;
    // Maps the wheel's 0 to 16383 onto the parameter's 0 to 1; position 12288 gives about 0.75. A
    // difference smaller than one wheel step leaves the parameter alone.
    const float x = (float) message.getPitchWheelValue() / 16383.0f;
    if (std::abs (x - bend->getValue()) >= 1.0f / 16383.0f)
        bend->updateValue (x, false, 0.0);
}

bool Quintara_Synthesiser::postPitchWheel (int midiChannel, int position) noexcept
{
    // The FIFO takes one writer and one reader at a time. The entry becomes readable when the
    // scope ends, on return, by which time the slot has been filled. When the queue is full,
    // nothing is stored and the caller gets false.
    const auto scope = postedFifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;
    // One entry lies in one of the two parts, the second being used when the write position has
    // wrapped to the start.
    auto& slot = posted[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    slot.channel = juce::jlimit (1, 16, midiChannel);
    slot.position = juce::jlimit (0, 16383, position);
    return true;
}

void Quintara_Synthesiser::drainPostedMidi() noexcept
{
    // The number is read once, so entries posted while these are played wait for the next call.
    const int ready = postedFifo.getNumReady();
    if (ready == 0)
        return;
    const auto scope = postedFifo.read (ready);
    auto play = [this] (int start, int count)
    {
        // Goes through handleMidiEvent like wheel events from the host, so a posted move bends the
        // notes and moves the parameter as well.
        for (int i = start; i < start + count; ++i)
            handleMidiEvent (juce::MidiMessage::pitchWheel (posted[(size_t) i].channel, posted[(size_t) i].position));
    };
    // The part up to the end of the storage comes first, then the part from its start. With 8
    // slots and 4 entries from index 6, that is 6, 7, then 0, 1, the order in which they were
    // posted.
    play (scope.startIndex1, scope.blockSize1);
    play (scope.startIndex2, scope.blockSize2);
}
