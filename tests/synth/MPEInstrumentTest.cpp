// The synthesizer's MPE instrument plays as JUCE's does: the same notes, with the same values, and the same calls
// to its listeners after every event, in every layout and tracking mode the synthesizer uses and a few more.
#include <gtest/gtest.h>

#include "synth/Quintara_MPE.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Plays the same MIDI into juce::MPEInstrument and Quintara_MPEInstrument and requires both to
// behave alike. A Pair owns the two instruments with a call log on each, and its play hands a
// message to both and then calls compare, which checks the logged calls and the sounding notes as
// text and empties the logs for the next event. The set-ups are written once as generic lambdas
// and applied to either type. Written sequences, seeded random streams and direct layout changes
// drive the pair. The last test runs the synthesizer's instrument alone, on a note that play
// leaves out.
std::string describe (const juce::MPENote& n)
{
    std::ostringstream s;
    // The total bend is printed with the stream's default six significant digits, so two totals
    // that differ only beyond those count as equal. The other values are whole numbers and compare
    // exactly.
    s << "id " << n.noteID << " ch " << (int) n.midiChannel << " note " << (int) n.initialNote << " vel "
      << n.noteOnVelocity.as14BitInt() << " bend " << n.pitchbend.as14BitInt() << " pressure " << n.pressure.as14BitInt()
      << " timbre " << n.timbre.as14BitInt() << " initialTimbre " << n.initialTimbre.as14BitInt() << " off "
      << n.noteOffVelocity.as14BitInt() << " total " << n.totalPitchbendInSemitones << " key " << (int) n.keyState;
    return s.str();
}

/** Every call an instrument makes to its listeners, in order, with the note it hands over. */
struct CallLog : juce::MPEInstrument::Listener
{
    void noteAdded (juce::MPENote n) override { add ("added", n); }
    void notePressureChanged (juce::MPENote n) override { add ("pressure", n); }
    void notePitchbendChanged (juce::MPENote n) override { add ("bend", n); }
    void noteTimbreChanged (juce::MPENote n) override { add ("timbre", n); }
    void noteKeyStateChanged (juce::MPENote n) override { add ("key", n); }
    void noteReleased (juce::MPENote n) override { add ("released", n); }
    // No note comes with this call, so the bare word marks its place among the others.
    void zoneLayoutChanged() override { calls.push_back ("layout"); }

    // The note is turned into text during the call, so the log keeps the values it had at that
    // moment, whatever later events do to it.
    void add (const char* what, const juce::MPENote& n) { calls.push_back (std::string (what) + ": " + describe (n)); }
    // Holds the calls since the last successful compare, which empties it.
    std::vector<std::string> calls;
};

// A template, so that one body reads both instrument types. The notes keep the instrument's own
// index order, so the same notes held in another order count as a difference.
template <typename Instrument>
std::vector<std::string> notesOf (const Instrument& instrument)
{
    std::vector<std::string> notes;
    for (int i = 0; i < instrument.getNumPlayingNotes(); ++i)
        notes.push_back (describe (instrument.getNote (i)));
    return notes;
}

/** A layout and tracking set-up, applied alike to either instrument. */
struct Setup
{
    // Shown in failure traces. Its length also goes into the seed of the random test, so renaming
    // a set-up can change the stream it is tested with.
    const char* name;
    std::function<void (juce::MPEInstrument&)> reference;
    std::function<void (Quintara_MPEInstrument&)> own;
};

// The callable is copied into two std::function objects, one for each instrument type, so its body
// has to compile for both. The copies let the Setup outlive the argument.
template <typename Configure>
Setup setup (const char* name, Configure configure)
{
    return {name, [=] (juce::MPEInstrument& i) { configure (i); }, [=] (Quintara_MPEInstrument& i) { configure (i); }};
}

// A count of 0 leaves that zone as a new MPEZoneLayout has it, which is off.
juce::MPEZoneLayout layout (int lowerMembers, int upperMembers, int perNote = 48, int master = 2)
{
    juce::MPEZoneLayout l;
    if (lowerMembers > 0)
        l.setLowerZone (lowerMembers, perNote, master);
    // The upper zone is set last, so it wins when the two do not fit into 16 channels. With (9,
    // 6), the members and two master channels would need 17, and JUCE cuts the lower zone to 8
    // members.
    if (upperMembers > 0)
        l.setUpperZone (upperMembers, perNote, master);
    return l;
}

std::vector<Setup> setups()
{
    using I = juce::MPEInstrument;
    return {
        // As the synthesizer plays MPE (a bend range of 2 semitones on its master channel) and plain MIDI.
        setup ("lower zone of 15", [] (auto& i) { i.setZoneLayout (layout (15, 0, 48, 4)); }),
        setup ("legacy, all channels, every note tracked",
               [] (auto& i)
               {
                   // The end of a juce::Range is exclusive, so {1, 17} means channels 1 to 16.
                   i.enableLegacyMode (24, {1, 17});
                   i.setPressureTrackingMode (I::allNotesOnChannel);
                   i.setPitchbendTrackingMode (I::allNotesOnChannel);
                   i.setTimbreTrackingMode (I::allNotesOnChannel);
                   // Replaces the range of 24 given when legacy mode was enabled, so this set-up
                   // also covers a range changed afterwards.
                   i.setLegacyModePitchbendRange (2);
               }),
        setup ("lower and upper zones of 7", [] (auto& i) { i.setZoneLayout (layout (7, 7, 24, 12)); }),
        setup ("upper zone of 5, lowest and highest tracked",
               [] (auto& i)
               {
                   i.setZoneLayout (layout (0, 5));
                   // Pressure and timbre follow different notes here, so with several notes on one
                   // channel a mix-up of the two modes shows up in the comparison.
                   i.setPressureTrackingMode (I::lowestNoteOnChannel);
                   i.setTimbreTrackingMode (I::highestNoteOnChannel);
               }),
        setup ("lower zone of 3, highest bent, every note pressed",
               [] (auto& i)
               {
                   // With a master range of 0, bends on channel 1 must add nothing to a note's
                   // total, while a member channel bends by up to 96 semitones.
                   i.setZoneLayout (layout (3, 0, 96, 0));
                   i.setPitchbendTrackingMode (I::highestNoteOnChannel);
                   i.setPressureTrackingMode (I::allNotesOnChannel);
               }),
        setup ("legacy, channels 3 to 9", [] (auto& i) { i.enableLegacyMode (12, {3, 10}); }),
        setup ("no zone", [] (auto&) {}),
    };
}

/** Plays messages into both instruments and compares after each one. */
struct Pair
{
    explicit Pair (const Setup& s)
    {
        // The logs are attached before the set-up runs, so the calls that configuring makes are
        // compared too.
        reference.addListener (&referenceLog);
        own.addListener (&ownLog);
        s.reference (reference);
        s.own (own);
        compare ("set-up");
    }

    void play (const juce::MidiMessage& m)
    {
        // JUCE takes a note on the first channel while the lower zone is off (or the last while the upper is) and
        // leaves its total bend unset: such notes are checked on their own (ANoteOutsideEveryZoneSoundsUnbent).
        if (m.isNoteOn() && ! reference.isLegacyModeEnabled() && ! inActiveZone (m.getChannel()))
            return;
        reference.processNextMidiEvent (m);
        own.processNextMidiEvent (m);
        compare (m.getDescription().toStdString());
    }

    bool inActiveZone (int channel) const
    {
        // Read from the reference for each note-on, because earlier messages may have changed the
        // layout.
        const auto l = reference.getZoneLayout();
        // A zone that is off still counts its master channel as its own in isUsing, so without the
        // isActive checks channels 1 and 16 would pass as belonging to a zone.
        return (l.getLowerZone().isActive() && l.getLowerZone().isUsing (channel))
               || (l.getUpperZone().isActive() && l.getUpperZone().isUsing (channel));
    }

    // A failed ASSERT returns from this function only, with the logs left uncleared. Callers
    // therefore have to look at HasFatalFailure themselves, or they would go on and report the
    // same difference again.
    void compare (const std::string& after)
    {
        // Counts comparisons, not messages: the set-up is event 1, and note-ons that play skips
        // are not counted.
        ++events;
        ASSERT_EQ (ownLog.calls, referenceLog.calls) << "after " << after << " (event " << events << ")";
        ASSERT_EQ (notesOf (own), notesOf (reference)) << "after " << after << " (event " << events << ")";
        referenceLog.calls.clear();
        ownLog.calls.clear();
    }

    juce::MPEInstrument reference;
    Quintara_MPEInstrument own;
    CallLog referenceLog, ownLog;
    int events = 0;
};

using juce::MidiMessage;

// In JUCE's instrument, controllers 64 and 66 are the pedals, 70 and 74 carry pressure and timbre,
// and 102 and 106 carry their low seven bits, which are sent first. For example, 102 with 5 and
// then 70 with 90 gives a pressure of 90 * 128 + 5 = 11525.
MidiMessage cc (int channel, int number, int value)
{
    return MidiMessage::controllerEvent (channel, number, value);
}
} // namespace

TEST (MPEInstrument, PlaysTheWrittenSequencesAsJucesDoes)
{
    // Each sequence is played in every set-up: notes the pedals hold past their note-offs, a key struck again while
    // it sounds, 14-bit pressure and timbre, bends on member and master channels, resets and a layout sent as MIDI.
    const std::vector<std::pair<const char*, std::vector<MidiMessage>>> sequences{
        {"sustain and sostenuto",
         {MidiMessage::noteOn (2, 60, (juce::uint8) 90), cc (1, 64, 127), MidiMessage::noteOn (3, 64, (juce::uint8) 80),
          MidiMessage::noteOff (2, 60), MidiMessage::noteOn (2, 60, (juce::uint8) 20), cc (2, 64, 127), cc (1, 66, 100),
          MidiMessage::noteOff (3, 64), cc (1, 64, 0), MidiMessage::noteOff (2, 60), cc (1, 66, 0), cc (2, 64, 0),
          cc (16, 64, 127), MidiMessage::noteOn (15, 70, (juce::uint8) 64), MidiMessage::noteOff (15, 70), cc (16, 64, 0)}},
        {"a key struck again, several notes on a channel",
         {MidiMessage::noteOn (2, 60, (juce::uint8) 90), MidiMessage::pitchWheel (2, 12000), MidiMessage::noteOn (2, 67, (juce::uint8) 90),
          MidiMessage::noteOn (2, 55, (juce::uint8) 90), MidiMessage::channelPressureChange (2, 77), cc (2, 74, 20),
          MidiMessage::pitchWheel (2, 3000), MidiMessage::noteOn (2, 67, (juce::uint8) 50), MidiMessage::noteOff (2, 55),
          MidiMessage::channelPressureChange (2, 10), MidiMessage::noteOff (2, 60), MidiMessage::noteOff (2, 67),
          MidiMessage::noteOn (2, 62, (juce::uint8) 1), MidiMessage::noteOn (2, 62, (juce::uint8) 0)}},
        {"14-bit pressure and timbre, poly aftertouch",
         {MidiMessage::noteOn (4, 50, (juce::uint8) 100), cc (4, 102, 5), cc (4, 70, 90), cc (4, 106, 77), cc (4, 74, 3),
          MidiMessage::aftertouchChange (1, 50, 44), MidiMessage::aftertouchChange (4, 50, 45),
          MidiMessage::aftertouchChange (16, 50, 46), cc (1, 70, 12), cc (1, 74, 99), cc (16, 74, 1)}},
        {"master bends, resets and a layout sent as MIDI",
         {MidiMessage::pitchWheel (1, 16383), MidiMessage::noteOn (3, 40, (juce::uint8) 100), MidiMessage::noteOn (14, 41, (juce::uint8) 100),
          MidiMessage::pitchWheel (16, 0), MidiMessage::pitchWheel (1, 8000), MidiMessage::pitchWheel (3, 100),
          MidiMessage::allNotesOff (3), MidiMessage::noteOn (5, 42, (juce::uint8) 100), MidiMessage::allNotesOff (1),
          MidiMessage::noteOn (6, 43, (juce::uint8) 100), MidiMessage::noteOn (15, 44, (juce::uint8) 100), cc (16, 121, 0),
          cc (6, 121, 0), MidiMessage::pitchWheel (7, 9000), MidiMessage::noteOn (7, 45, (juce::uint8) 100)}},
    };
    // Four member channels, 36 semitones of bend per note and 7 on the master channel, so the zone
    // covers channels 1 to 5.
    juce::MidiBuffer relayout = juce::MPEMessages::setLowerZone (4, 36, 7);

    for (const auto& s : setups())
        for (const auto& [name, messages] : sequences)
        {
            SCOPED_TRACE (std::string (s.name) + ": " + name);
            // A new pair for each sequence, so no pedal, bend or note carries over from the one
            // before.
            Pair pair (s);
            for (const auto& m : messages)
            {
                pair.play (m);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
            // The layout takes several messages, and each is compared, so the steps before it is
            // complete must match as well.
            for (const auto event : relayout)
                pair.play (event.getMessage());
            // The same pair plays the sequence again, starting from the pedals and bends the first
            // pass left. In the "no zone" set-up this is the first time note-ons get through, as
            // play skipped them until the layout arrived.
            for (const auto& m : messages)
                pair.play (m);
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

TEST (MPEInstrument, PlaysRandomStreamsAsJucesDoes)
{
    // Thousands of events per set-up, on every channel, from a few keys so that notes meet on a channel and
    // struck keys are struck again: notes, bends, pressures, timbres (some 14-bit), pedals, resets, and now and
    // then a new layout sent as MIDI.
    for (const auto& s : setups())
    {
        SCOPED_TRACE (s.name);
        Pair pair (s);
        // A fixed seed makes a failure repeatable.
        juce::Random random (0x5eed + (int) std::string (s.name).size());
        for (int k = 0; k < 3000; ++k)
        {
            const int channel = 1 + random.nextInt (16);
            const int note = 48 + random.nextInt (6);
            const int value = random.nextInt (128);
            // Read as a percentage: the thresholds below split 0 to 99 into shares, such as 25 in
            // 100 for note-ons. The last five add bends on channels 1 and 16, the master channels,
            // which would otherwise be bent only as often as the others.
            const int kind = random.nextInt (100);
            // Kinds 0 and 1 send velocity 0, which MIDI defines as a note-off. The rest stay
            // within 1 to 127: a value of 126 gives 127, and 127 wraps round to 1.
            if (kind < 25)
                pair.play (MidiMessage::noteOn (channel, note, (juce::uint8) (kind < 2 ? 0 : 1 + value % 127)));
            else if (kind < 45)
                pair.play (MidiMessage::noteOff (channel, note, (juce::uint8) value));
            else if (kind < 55)
                pair.play (MidiMessage::pitchWheel (channel, random.nextInt (16384)));
            else if (kind < 63)
                pair.play (MidiMessage::channelPressureChange (channel, value));
            else if (kind < 70)
                pair.play (cc (channel, 74, value));
            else if (kind < 73)
                pair.play (cc (channel, random.nextBool() ? 102 : 106, value));
            else if (kind < 76)
                pair.play (cc (channel, 70, value));
            else if (kind < 83)
                pair.play (cc (channel, 64, random.nextBool() ? 127 : 0));
            else if (kind < 88)
                pair.play (cc (channel, 66, random.nextBool() ? 127 : 0));
            else if (kind < 92)
                pair.play (MidiMessage::aftertouchChange (channel, note, value));
            else if (kind < 94)
                pair.play (random.nextBool() ? MidiMessage::allNotesOff (channel) : cc (channel, 121, 0));
            else if (kind < 95)
            {
                // The lower zone gets 1 to 15 members and is never switched off here, while the
                // upper one gets 0 to 14, where 0 switches it off.
                const auto layoutMessages = random.nextBool() ? juce::MPEMessages::setLowerZone (1 + random.nextInt (15), 1 + random.nextInt (96), random.nextInt (12))
                                                              : juce::MPEMessages::setUpperZone (random.nextInt (15), 48, 2);
                for (const auto event : layoutMessages)
                    pair.play (event.getMessage());
            }
            else
                pair.play (MidiMessage::pitchWheel (random.nextBool() ? 1 : 16, random.nextInt (16384)));
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST (MPEInstrument, ReleasesEveryNoteAsJucesDoesWhenItsLayoutChanges)
{
    // Layout, legacy range and bend range changes release every sounding note, each told once.
    for (const auto& s : setups())
    {
        SCOPED_TRACE (s.name);
        Pair pair (s);
        // Channel 1 gets key 41 and channel 16 key 56, so each note can be told apart by its key.
        // Note-ons outside the set-up's active zones are skipped by play.
        for (int channel = 1; channel <= 16; ++channel)
            pair.play (MidiMessage::noteOn (channel, 40 + channel, (juce::uint8) 100));
        pair.play (cc (1, 64, 127));
        // Lets go of channel 2's note while the pedal is down. Where channel 1 is the master
        // channel of channel 2, the note sounds on, so the first change also has to release a note
        // that only the pedal holds.
        pair.play (MidiMessage::noteOff (2, 42));
        const std::vector<std::function<void (juce::MPEInstrument&)>> reference{
            [] (auto& i) { i.setLegacyModePitchbendRange (7); }, [] (auto& i) { i.setLegacyModeChannelRange ({2, 12}); },
            [] (auto& i) { i.setZoneLayout (layout (9, 6)); }, [] (auto& i) { i.enableLegacyMode(); }};
        // Must list the same changes in the same order as the list above, since the loop pairs
        // them by index.
        const std::vector<std::function<void (Quintara_MPEInstrument&)>> own{
            [] (auto& i) { i.setLegacyModePitchbendRange (7); }, [] (auto& i) { i.setLegacyModeChannelRange ({2, 12}); },
            [] (auto& i) { i.setZoneLayout (layout (9, 6)); }, [] (auto& i) { i.enableLegacyMode(); }};
        for (size_t k = 0; k < reference.size(); ++k)
        {
            reference[k] (pair.reference);
            own[k] (pair.own);
            // The changes were made directly on the instruments and not through play, so the
            // comparison has to be asked for.
            pair.compare ("change " + std::to_string (k));
            // Starts new notes under the changed layout, so that the next change, or the final
            // releaseAllNotes, has something to release.
            for (int channel = 1; channel <= 16; ++channel)
                pair.play (MidiMessage::noteOn (channel, 60 - channel, (juce::uint8) 100));
            if (::testing::Test::HasFatalFailure())
                return;
        }
        pair.reference.releaseAllNotes();
        pair.own.releaseAllNotes();
        pair.compare ("releasing all");
    }
}

// Uses no Pair, because its play skips this very note-on and the reference has no defined total to
// compare with.
TEST (MPEInstrument, ANoteOutsideEveryZoneSoundsUnbent)
{
    // Only the upper zone is on: JUCE counts channel 1 as the lower zone's, which is off, and takes the note
    // without working out its bend; this instrument gives it none.
    Quintara_MPEInstrument own;
    CallLog log;
    own.addListener (&log);
    own.setZoneLayout (layout (0, 5, 48, 12));
    // Sent before the note, so channel 1 is already far from the wheel's centre of 8192 when the
    // note starts, and a bend taken over by mistake would show.
    own.processNextMidiEvent (MidiMessage::pitchWheel (1, 16000));
    own.processNextMidiEvent (MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    // Stops the test if no note sounds, since the next line reads note 0.
    ASSERT_EQ (own.getNumPlayingNotes(), 1);
    EXPECT_EQ (own.getNote (0).totalPitchbendInSemitones, 0.0);
}
