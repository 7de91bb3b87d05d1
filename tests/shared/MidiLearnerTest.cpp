/*
 * Checks how incoming MIDI is parsed into mapping entries and how a learner arms, learns, matches,
 * stores and reloads them. Most tests follow one path: arm with mapNextMidi, feed a block through
 * runBlock, let handlePendingLearn or the message thread's poll store what was heard, then feed
 * more blocks and read the values that RecordingLearner collected. Learning has two halves: the
 * processing call picks the message and disarms, and the entry appears in midiMap and the settings
 * tree only in a later step on the message thread. A settings tree is filled only where a test
 * calls loadMap or, for a parameter, loadSettings. The remaining tests cover the menu, the glow,
 * identifiers and a parameter's own save and restore.
 */
#include <gtest/gtest.h>

#include "shared/MidiLearners.h"
#include "shared/ParamTestProcessor.h"
#include "support/MessagePump.h"
#include "ui/DisplayWindow.h"

using namespace quintara::test;

namespace
{
using juce::MidiMessage;

// Pins the number each message kind yields. Notes are scaled by 127, while controllers and
// programs keep their raw number, so code that wants 0 to 1 must still divide those.
TEST (MidiMessageParsed, ValueRules)
{
    const auto cc3 = MidiMessage::controllerEvent (1, 7, 3);
    // The cast picks the constructor that takes a device pointer. With no device the same
    // controller message reads 0, while the constructor taking a device name keeps its 3.
    EXPECT_EQ (MidiMessageParsed (cc3, static_cast<juce::MidiInput*> (nullptr)).value, 0.0f);
    EXPECT_EQ (MidiMessageParsed (cc3, juce::String ("Keys")).value, 3.0f);
    EXPECT_EQ (MidiMessageParsed (cc3, juce::String ("Keys")).device, "Keys");

    // The same entry is updated twice: a controller value of 3 is taken as it is, but 2 reads as
    // 0, so the lowest controller values count as fully off.
    MidiMessageParsed entry;
    entry.setValueFromIncomingMidi (cc3);
    EXPECT_EQ (entry.value, 3.0f);
    entry.setValueFromIncomingMidi (MidiMessage::controllerEvent (1, 7, 2));
    EXPECT_EQ (entry.value, 0.0f);

    // A note-off shares the type name "NoteOn", which lets one entry serve both press and release.
    // A full pitch wheel gives 16383 / 16129, about 1.016, so this value can pass 1. A kind
    // without a mapping, such as channel pressure, has an empty type and the value 0.
    const struct
    {
        MidiMessage message;
        float value;
        const char* type;
    } cases[] = {
        {MidiMessage::noteOn (1, 60, (juce::uint8) 127), 1.0f, "NoteOn"},
        {MidiMessage::noteOff (1, 60), 0.0f, "NoteOn"},
        {MidiMessage::programChange (1, 12), 12.0f, "Program"},
        {MidiMessage::pitchWheel (1, 16383), 16383.0f / 16129.0f, "PitchWheel"},
        {MidiMessage::channelPressureChange (1, 90), 0.0f, ""},
        {MidiMessage::controllerEvent (2, 1, 100), 100.0f, "Control"},
    };
    for (const auto& c : cases)
    {
        const MidiMessageParsed parsed (c.message, juce::String());
        EXPECT_NEAR (parsed.value, c.value, 1e-6f) << c.message.getDescription();
        EXPECT_EQ (parsed.getType(), c.type) << c.message.getDescription();
    }

    // Built from a controller number and a device name instead of a message: the entry makes its
    // own controller message for number 21 and is flagged as an encoder.
    const MidiMessageParsed encoder (21, "Knobs");
    EXPECT_TRUE (encoder.encoder);
    EXPECT_TRUE (encoder.message.isControllerOfType (21));
}

// The flag asks for equal values as well, but it only bites on controllers: 10 against 99 fails
// with it, while notes of velocity 100 and 20 stay equal. Channel and message kind count either
// way.
TEST (MidiMessageParsed, Equality)
{
    const MidiMessageParsed note (MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::String());
    EXPECT_TRUE (note.isEqualTo (MidiMessage::noteOff (1, 60), false));
    EXPECT_TRUE (note.isEqualTo (MidiMessage::noteOn (1, 60, (juce::uint8) 20), true));
    EXPECT_FALSE (note.isEqualTo (MidiMessage::noteOn (2, 60, (juce::uint8) 100), false));

    const MidiMessageParsed cc (MidiMessage::controllerEvent (1, 7, 10), juce::String());
    EXPECT_TRUE (cc.isEqualTo (MidiMessage::controllerEvent (1, 7, 99), false));
    EXPECT_FALSE (cc.isEqualTo (MidiMessage::controllerEvent (1, 7, 99), true));
    EXPECT_TRUE (cc.isEqualTo (MidiMessage::controllerEvent (1, 7, 10), true));
    EXPECT_FALSE (cc.isEqualTo (MidiMessage::programChange (1, 7), false));

    // Device matching runs one way. An entry without a device name accepts the message from
    // "Keys", but an entry bound to "Keys" refuses one whose device is unknown, so swapping the
    // two sides changes the result.
    const MidiMessageParsed anyDevice (MidiMessage::controllerEvent (1, 7, 0), juce::String());
    const MidiMessageParsed keys (MidiMessage::controllerEvent (1, 7, 0), juce::String ("Keys"));
    EXPECT_TRUE (anyDevice.isEqualTo (keys));
    EXPECT_FALSE (keys.isEqualTo (anyDevice));
    EXPECT_TRUE (keys.isEqualTo (keys));
}

/** A learner that records what matched. */
struct RecordingLearner : public MidiLearner
{
    // The name also decides the settings node: the tests below look for "CutoffFreq", the name
    // without its space.
    RecordingLearner() { setName ("Cutoff Freq"); }
    // Runs on whichever thread processes the block and appends without a lock, so a test may read
    // matches only once that block has finished.
    void onMidiMatched (float value, double time) override { matches.push_back ({value, time}); }
    std::vector<std::pair<float, double>> matches;
};

// Places the messages at samples 0, 1, 2 and so on, so the time recorded for a match is the
// message's index in the list. The last argument is the value handed to the block, which matters
// when a fine controller has to refine it. Returns whether something matched; learning a message
// does not count as a match.
bool runBlock (MidiLearner& learner, std::initializer_list<MidiMessage> messages, float value = -1.0f)
{
    juce::MidiBuffer block, unused;
    int position = 0;
    for (const auto& m : messages)
        block.addEvent (m, position++);
    return learner.processMidi (block, unused, {}, value);
}

/** Runs a block on a thread of its own, as the host's audio thread would. */
bool runBlockOnAudioThread (MidiLearner& learner, std::initializer_list<MidiMessage> messages)
{
    bool result = false;
    // The lambda writes a local of this function, so this relies on the call returning only after
    // the other thread is done.
    runOnOtherThread ([&] { result = runBlock (learner, messages); });
    return result;
}

struct Learning : public ::testing::Test
{
    // Runs before the fixture's members are destroyed, so messages still queued are delivered
    // while the learner exists.
    void TearDown() override { pumpMessages (10); }
    RecordingLearner learner;
};

TEST_F (Learning, LearnsAControllerNotAProgramChangeAndStoresItOnTheMessageThread)
{
    juce::ValueTree settings ("settings");
    learner.loadMap (settings);
    learner.mapNextMidi();
    EXPECT_TRUE (learner.isMidiLearnEnabled());

    // The program change at sample 0 is passed over without disarming, and the controller at
    // sample 1 is learned. The result is false because a message that is being learned does not
    // also match.
    EXPECT_FALSE (
        runBlockOnAudioThread (learner, {MidiMessage::programChange (1, 5), MidiMessage::controllerEvent (1, 1, 64)}));
    EXPECT_FALSE (learner.isMidiLearnEnabled());
    EXPECT_FALSE (learner.isMappedToMidi()); // the message thread has not stored it yet
    EXPECT_TRUE (learner.matches.empty());

    // The learned controller already answers before the message thread stores it.
    EXPECT_TRUE (runBlockOnAudioThread (learner, {MidiMessage::controllerEvent (1, 1, 127)}));

    // The message thread stores it on its next poll.
    ASSERT_TRUE (pumpUntil ([this] { return learner.isMappedToMidi(); }));
    EXPECT_TRUE (learner.midiMap[0]->message.isControllerOfType (1));
    // The stored path is settings, then the learner's identifier, then "midiMap", then one
    // "mapEntry" for each mapping.
    const auto entry = settings.getChildWithName ("CutoffFreq").getChildWithName ("midiMap").getChild (0);
    EXPECT_EQ (entry.getType().toString(), "mapEntry");
    EXPECT_EQ (entry["type"].toString(), "Control");
    EXPECT_EQ ((int) entry["channel"], 1);
    EXPECT_EQ ((int) entry["number"], 1);
    EXPECT_EQ ((int) entry["controllerNumber"], 1);
    EXPECT_EQ ((int) entry["controllerValue"], 64);
    // Despite the property's name, this is the raw controller value 64, not 64 / 127.
    EXPECT_DOUBLE_EQ ((double) entry["midiValueNormalized"], 64.0);
    EXPECT_FALSE ((bool) entry["fine"]);

    // Drops the match made by the block that ran before the entry was stored, so the count below
    // covers the next block alone.
    learner.matches.clear();
    EXPECT_TRUE (runBlockOnAudioThread (learner, {MidiMessage::controllerEvent (1, 1, 127)}));
    ASSERT_EQ (learner.matches.size(), 1u);
    EXPECT_FLOAT_EQ (learner.matches[0].first, 1.0f);
    EXPECT_EQ (learner.matches[0].second, 0.0);
}

// One learned note answers to both its note-on and its note-off, on its own channel only.
TEST_F (Learning, NotesMatchWithVelocityAndNoteOffGivesZero)
{
    learner.mapNextMidi();
    EXPECT_TRUE (runBlock (learner, {MidiMessage::noteOn (1, 60, (juce::uint8) 90), MidiMessage::noteOff (1, 60)}));
    ASSERT_EQ (learner.matches.size(), 1u); // the note-off of the same block already matches
    EXPECT_EQ (learner.matches[0].first, 0.0f);
    EXPECT_EQ (learner.matches[0].second, 1.0);
    // Stores the learned message directly instead of waiting for the poll, which the test may do
    // because it runs on the message thread itself.
    learner.handlePendingLearn();
    ASSERT_EQ (learner.midiMap.size(), 1);

    learner.matches.clear();
    EXPECT_TRUE (runBlock (learner, {MidiMessage::noteOn (1, 60, (juce::uint8) 100),
                                     MidiMessage::noteOn (2, 60, (juce::uint8) 100), MidiMessage::noteOff (1, 60)}));
    // Three messages but two matches: the note on channel 2 at sample 1 is not the learned one.
    // The velocity 100 gives 100 / 127, about 0.787, and the release at sample 2 gives 0.
    ASSERT_EQ (learner.matches.size(), 2u);
    EXPECT_NEAR (learner.matches[0].first, 0.787f, 0.001f);
    EXPECT_EQ (learner.matches[1].first, 0.0f);
    EXPECT_EQ (learner.matches[1].second, 2.0);
}

TEST_F (Learning, UnknownMessagesAreIgnored)
{
    learner.mapNextMidi();
    const juce::uint8 sysex[] = {0xf0, 0x7e, 0x00, 0x06, 0x01, 0xf7};
    EXPECT_FALSE (
        runBlock (learner, {MidiMessage::midiClock(), MidiMessage (sysex, 6), MidiMessage::channelPressureChange (1, 3),
                            MidiMessage::pitchWheel (1, 100), MidiMessage::allNotesOff (1)}));
    // All notes off is a controller message: it is what gets learned.
    learner.handlePendingLearn();
    // Five messages went by while armed, yet a single entry results: learning ends with the first
    // message it takes.
    ASSERT_EQ (learner.midiMap.size(), 1);

    EXPECT_FALSE (runBlock (learner, {MidiMessage::midiClock(), MidiMessage (sysex, 6)}));
    EXPECT_TRUE (learner.matches.empty());
}

TEST_F (Learning, FineControllerRefinesTheCoarseOne)
{
    // In the MIDI standard controllers 32 to 63 carry the fine part of controllers 0 to 31, so 39
    // is the fine partner of 7.
    for (int number : {7, 39})
    {
        MidiMessageParsed entry (MidiMessage::controllerEvent (1, number, 0), juce::String());
        learner.mapMidiCommand (entry);
    }
    // The message is on channel 3 while the entry was mapped on channel 1, and the entry is still
    // marked: the controller number decides here, not the channel.
    learner.setAsFineMessage (MidiMessage::controllerEvent (3, 39, 0), true);
    EXPECT_TRUE (learner.midiMap[1]->fine);
    EXPECT_FALSE (learner.midiMap[0]->fine);

    EXPECT_TRUE (
        runBlock (learner, {MidiMessage::controllerEvent (1, 7, 64), MidiMessage::controllerEvent (1, 39, 127)}));
    ASSERT_EQ (learner.matches.size(), 2u);
    const auto coarse = 64.0f / 127.0f;
    EXPECT_FLOAT_EQ (learner.matches[0].first, coarse);
    // The value is cut down to a whole coarse step of 1 / 127, then the fine part adds up to one
    // more step. Here 64 / 127 is already whole, so a fine value of 127 gives 65 / 127, about
    // 0.512.
    EXPECT_NEAR (learner.matches[1].first, (1.0f / 127.0f) + (coarse - std::fmod (coarse, 0.007874016f)), 1e-6f);

    // Without a coarse message in the block, the value handed to the block is refined.
    learner.matches.clear();
    runBlock (learner, {MidiMessage::controllerEvent (1, 39, 0)}, 0.5f);
    ASSERT_EQ (learner.matches.size(), 1u);
    // 0.5 lies 63.5 steps up; the half step is cut off and a fine value of 0 adds nothing, which
    // leaves 63 / 127, about 0.496.
    EXPECT_NEAR (learner.matches[0].first, 0.5f - std::fmod (0.5f, 0.007874016f), 1e-6f);
}

TEST_F (Learning, ClearingKeepsAnEmptyMapNode)
{
    juce::ValueTree settings ("settings");
    learner.loadMap (settings);
    MidiMessageParsed entry (MidiMessage::controllerEvent (1, 7, 0), juce::String());
    learner.mapMidiCommand (entry);
    // Armed on top of an existing entry, so that one clearMap has to undo both states.
    learner.mapNextMidi();
    learner.clearMap();
    EXPECT_FALSE (learner.isMappedToMidi());
    EXPECT_FALSE (learner.isMidiLearnEnabled());
    const auto map = settings.getChildWithName ("CutoffFreq").getChildWithName ("midiMap");
    EXPECT_TRUE (map.isValid());
    EXPECT_EQ (map.getNumChildren(), 0);
    EXPECT_FALSE (runBlock (learner, {MidiMessage::controllerEvent (1, 7, 10)}));
}

TEST_F (Learning, MapsReloadNewestFirstSkippingDuplicatesWithoutStopping)
{
    juce::ValueTree settings ("settings");
    learner.loadMap (settings);
    for (auto m : {MidiMessage::controllerEvent (1, 7, 5), MidiMessage::noteOn (2, 64, 0.5f)})
    {
        MidiMessageParsed entry (m, juce::String());
        learner.mapMidiCommand (entry);
    }

    // A duplicate in the middle of a stored map, with an entry after it.
    auto map = settings.getChildWithName ("CutoffFreq").getChildWithName ("midiMap");
    // Settings hold the newest entry first, so child 0 is the note. The tree becomes note, note,
    // controller, program, unknown node; loading must skip the second note and the unknown node
    // and still reach the program, which leaves three entries.
    map.addChild (map.getChild (0).createCopy(), 1, nullptr);
    juce::ValueTree extra ("mapEntry");
    extra.setProperty ("type", "Program", nullptr);
    extra.setProperty ("channel", 3, nullptr);
    extra.setProperty ("number", 9, nullptr);
    map.appendChild (extra, nullptr);
    map.appendChild (juce::ValueTree ("somethingElse"), nullptr);

    RecordingLearner reloaded;
    reloaded.loadMap (settings);
    ASSERT_EQ (reloaded.midiMap.size(), 3);
    EXPECT_TRUE (reloaded.midiMap[0]->message.isNoteOn());
    EXPECT_EQ (reloaded.midiMap[0]->message.getChannel(), 2);
    EXPECT_TRUE (reloaded.midiMap[1]->message.isControllerOfType (7));
    EXPECT_EQ (reloaded.midiMap[1]->message.getControllerValue(), 5);
    EXPECT_TRUE (reloaded.midiMap[2]->message.isProgramChange());

    // Loading the same settings again must not add to the entries already there.
    reloaded.loadMap (settings);
    EXPECT_EQ (reloaded.midiMap.size(), 3);
    EXPECT_TRUE (runBlock (reloaded, {MidiMessage::noteOff (2, 64)}));
}

TEST_F (Learning, BadStoredEntriesAreHarmless)
{
    juce::ValueTree settings ("settings");
    auto map = settings.getOrCreateChildWithName ("CutoffFreq", nullptr).getOrCreateChildWithName ("midiMap", nullptr);
    // Each of these goes into all the properties of one entry: text, a negative number, a huge one
    // and no value at all.
    const juce::var values[] = {juce::var ("x"), juce::var (-40), juce::var (1e9), juce::var()};
    for (auto& v : values)
    {
        juce::ValueTree e ("mapEntry");
        for (auto* key : {"type", "channel", "number", "controllerValue", "midiValueNormalized", "fine"})
            e.setProperty (key, v, nullptr);
        map.appendChild (e, nullptr);
    }
    // Its type is valid, so loading gets as far as the numbers, which lie outside MIDI's limits of
    // channel 1 to 16 and data 0 to 127.
    juce::ValueTree wild ("mapEntry");
    wild.setProperty ("type", "Control", nullptr);
    wild.setProperty ("channel", 99, nullptr);
    wild.setProperty ("number", 300, nullptr);
    wild.setProperty ("controllerValue", -3, nullptr);
    map.appendChild (wild, nullptr);

    learner.loadMap (settings);
    // No number of matches is expected: entries like these may be dropped or kept, but a value
    // that does reach the learner must be finite.
    runBlock (learner, {MidiMessage::controllerEvent (16, 127, 3), MidiMessage::noteOn (1, 1, 0.5f)});
    for (auto& m : learner.matches)
        EXPECT_TRUE (std::isfinite (m.first));
}

TEST_F (Learning, MenuListsEntriesNewestFirst)
{
    for (int cc : {1, 2, 3})
    {
        MidiMessageParsed entry (MidiMessage::controllerEvent (1, cc, 0), juce::String());
        learner.mapMidiCommand (entry);
    }
    std::vector<int> ids;
    std::vector<juce::String> texts;
    const auto menu = learner.getMidiLearnMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        ids.push_back (it.getItem().itemID);
        texts.push_back (it.getItem().text);
    }
    ASSERT_EQ (ids.size(), 6u);
    EXPECT_EQ (ids[0], 221);
    EXPECT_EQ (texts[0], "Add Midi Trigger");
    EXPECT_EQ (ids[1], 222);
    EXPECT_EQ (texts[1], "Clear Shortcuts");
    EXPECT_EQ (texts[2], "Mapped:");
    // An entry's item identifier is firstMappedEntryItem plus its index in midiMap. The map grows
    // at its end while the menu shows the newest at the top, so the identifiers run downwards.
    EXPECT_EQ ((std::vector<int>{ids[3], ids[4], ids[5]}), (std::vector<int>{MidiLearner::firstMappedEntryItem + 2, MidiLearner::firstMappedEntryItem + 1,
                                                                MidiLearner::firstMappedEntryItem}));

    // A JUCE pop-up menu reports 0 when it is dismissed without a choice, so this must change
    // nothing.
    learner.midiMenuCallback (0);
    EXPECT_FALSE (learner.isMidiLearnEnabled());
    learner.midiMenuCallback (221);
    EXPECT_TRUE (learner.isMidiLearnEnabled());
    // Armed with three entries already mapped, the glow is orange; the next test arms an empty map
    // and gets green.
    EXPECT_EQ (learner.getGlowEffect()->getColour(), juce::Colours::orange);
    learner.midiMenuCallback (222);
    EXPECT_FALSE (learner.isMappedToMidi());
    EXPECT_EQ (learner.getGlowEffect()->getRadius(), 0.0f);
}

TEST_F (Learning, GlowShowsTheLearnStateAndArmedMenuStaysArmed)
{
    juce::Component target;
    EXPECT_FALSE (learner.displayMenuIfAppropriate (&target)); // no pop-up click
    learner.mapNextMidi();
    // While armed, the call reports the click as handled even without a pop-up click, and it
    // leaves learning switched on.
    EXPECT_TRUE (learner.displayMenuIfAppropriate (&target));
    EXPECT_TRUE (learner.isMidiLearnEnabled());

    auto* glow = learner.getGlowEffect();
    EXPECT_EQ (glow->getColour(), juce::Colours::green);
    EXPECT_EQ (glow->getRadius(), 3.0f);

    juce::Image source (juce::Image::ARGB, 24, 24, true), result (juce::Image::ARGB, 24, 24, true);
    juce::Graphics (source).fillEllipse (6, 6, 12, 12);
    {
        juce::Graphics g (result);
        glow->applyEffect (source, g, 1.0f, 1.0f);
    }
    const auto corner = result.getPixelAt (0, 0); // outside the ellipse: only the tint
    EXPECT_GT (corner.getAlpha(), 0);
    EXPECT_GT (corner.getGreen(), corner.getRed());

    learner.clearMap();
    glow = learner.getGlowEffect();
    juce::Image plain (juce::Image::ARGB, 24, 24, true);
    {
        juce::Graphics g (plain);
        glow->applyEffect (source, g, 1.0f, 1.0f);
    }
    // Neither armed nor mapped, the effect passes the source through: the corner stays transparent
    // and the centre keeps its colour.
    EXPECT_EQ (plain.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (plain.getPixelAt (12, 12), source.getPixelAt (12, 12));
}

// Identifiers keep letters and digits only. The first name sets one in place of "none", and a new
// identifier with nothing usable in it, such as "***", leaves the old one standing.
TEST_F (Learning, IdentityHelpers)
{
    MidiLearner l;
    EXPECT_EQ (l.getId().toString(), "none");
    l.setName ("Filter Q!");
    EXPECT_EQ (l.getId().toString(), "FilterQ");
    l.setName ("Other");
    EXPECT_EQ (l.getId().toString(), "FilterQ"); // later names leave the identifier alone
    l.setId ("***");
    EXPECT_EQ (l.getId().toString(), "FilterQ");
    l.setId ("New-Id");
    EXPECT_EQ (l.getId().toString(), "NewId");

    MidiMessageParsed cc (MidiMessage::controllerEvent (1, 7, 0), juce::String());
    l.mapMidiCommand (cc);
    EXPECT_TRUE (l.isMappedTo (MidiMessage::controllerEvent (1, 7, 127), {}, false, false));
    // After the query above, the entry's lastValue reads 127 / 127 = 1, although it was mapped
    // with a controller value of 0.
    EXPECT_FLOAT_EQ (l.midiMap[0]->lastValue, 1.0f);
    EXPECT_FALSE (l.isMappedTo (MidiMessage::controllerEvent (1, 7, 127), {}, true, false));
    EXPECT_FALSE (l.isEncoder (cc.message));

    l.broadcastMidiFromChange (0.5f);
    EXPECT_EQ (l.outgoingMidi.getNumEvents(), 1);
    for (const auto meta : l.outgoingMidi)
    {
        EXPECT_EQ (meta.samplePosition, 1);
        // 0.5 of 127 is 63.5 and goes out as 63: the fraction is cut, not rounded.
        EXPECT_EQ (meta.getMessage().getControllerValue(), 63);
    }
}

// Single messages differ from blocks in two ways: a program change ends learning here, whereas a
// block passes over it and stays armed, and a match takes its time from the message's time stamp
// instead of a sample position.
TEST_F (Learning, SingleMessageFormLearnsAndMatches)
{
    learner.mapNextMidi();
    auto program = MidiMessage::programChange (1, 3);
    EXPECT_FALSE (learner.processMidiMessage (program, {})); // not learnable: disarms
    EXPECT_FALSE (learner.isMidiLearnEnabled());

    learner.mapNextMidi();
    auto wheel = MidiMessage::pitchWheel (1, 8192);
    EXPECT_FALSE (learner.processMidiMessage (wheel, {}));
    learner.handlePendingLearn();
    ASSERT_EQ (learner.midiMap.size(), 1);
    EXPECT_TRUE (learner.midiMap[0]->message.isPitchWheel());

    auto again = MidiMessage::pitchWheel (1, 8192);
    again.setTimeStamp (17);
    EXPECT_TRUE (learner.processMidiMessage (again, {}));
    ASSERT_EQ (learner.matches.size(), 1u);
    EXPECT_EQ (learner.matches[0].second, 17.0);
}

TEST_F (Learning, ParameterRestoresItsMapFromSettingsWithoutDuplicates)
{
    juce::ValueTree settings ("settings");
    {
        MidiParam p ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
        p.loadSettings (settings);
        MidiMessageParsed entry (MidiMessage::controllerEvent (1, 74, 0), juce::String());
        p.mapMidiCommand (entry);
        p.saveSettings (settings);
    }
    MidiParam restored ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    restored.loadSettings (settings);
    restored.loadSettings (settings);
    EXPECT_EQ (restored.midiMap.size(), 1);
    // The name appears twice in the path: the parameter has its own node, and the learner keeps
    // its node, under the same identifier, inside that one.
    EXPECT_TRUE (
        settings.getChildWithName ("Cutoff").getChildWithName ("Cutoff").getChildWithName ("midiMap").isValid());

    juce::MidiBuffer block, unused;
    block.addEvent (MidiMessage::controllerEvent (1, 74, 127), 0);
    // The value can be read straight after the block, with no messages pumped: 127 / 127 lands on
    // the top of the 0 to 1 range.
    restored.processMidi (block, unused, {}, restored.getValue());
    EXPECT_FLOAT_EQ (restored.getParamValue(), 1.0f);
}
} // namespace
