/*
 * Maps incoming MIDI messages to a control, learns new mappings and keeps them in a settings tree.
 * The mappings live twice: midiMap holds the full entries, and matchTable holds the same messages
 * packed into atomic words at the same index, which processMidi and processMidiMessage scan
 * without a lock. Learning goes the other way: the audio thread parks one message in pendingLearn
 * and wakes the poller, and handlePendingLearn stores it on the message thread. A slot is filled
 * before the count that exposes it is raised, and pendingLearn is cleared last, so a learned
 * message keeps matching throughout.
 */
#include "shared/MidiLearners.h"

#include "ui/DisplayWindow.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace
{
// A message packs into one word: status in bits 0 to 7, the data bytes in 8 to 15 and 16 to 23,
// the size in 24 and 25, then the fine flag and the in-use flag. Note-on 90 3C 64 becomes
// 0x83643C90, or 0x87643C90 as a fine entry. A word of 0 means an empty slot or no message.
constexpr uint32_t inUseBit = 1u << 31;
constexpr uint32_t fineBit = 1u << 26;

inline uint8_t statusOf (uint32_t w)
{
    return (uint8_t) (w & 0xff);
}
inline uint8_t data1Of (uint32_t w)
{
    return (uint8_t) ((w >> 8) & 0xff);
}
inline uint8_t data2Of (uint32_t w)
{
    return (uint8_t) ((w >> 16) & 0xff);
}
inline int sizeOf (uint32_t w)
{
    return (int) ((w >> 24) & 0x3);
}
inline bool isNoteStatus (uint8_t s)
{
    return (s & 0xe0) == 0x80;
} // 0x8n or 0x9n
inline bool isNoteOrController (uint8_t s)
{
    return isNoteStatus (s) || (s & 0xf0) == 0xb0;
}

bool isIdentifierCharacter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Drops whatever is not an ASCII letter, digit or underscore: "Osc 1 Level" becomes "Osc1Level",
// and a text with none of these becomes empty.
juce::String keepIdentifierCharacters (const juce::String& s)
{
    // Most names are identifiers already: they are kept as they are without building a copy.
    bool allKept = true;
    for (auto p = s.getCharPointer(); allKept && ! p.isEmpty(); ++p)
        allKept = isIdentifierCharacter (*p);
    if (allKept)
        return s;

    // Identifier characters are ASCII: gathered as bytes and made into a string once (a character at a time,
    // a thousand-odd names of every instance grew their strings once per character).
    std::string kept;
    kept.reserve (s.getNumBytesAsUTF8());
    for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
        if (isIdentifierCharacter (*p))
            kept.push_back ((char) *p);
    return juce::String (kept.data(), kept.size());
}

/** The identifier setId and setName make of a name (its identifier characters; invalid when it has none),
    remembered for the process. Every instance builds a thousand-odd handles whose names repeat from voice to
    voice and from instance to instance, and making an identifier from text is a locked search of the process's
    string pool, which here becomes one hash look-up. The names are few (those of the code's own controls), and
    the pool keeps every identifier's text for the process anyway. Any thread but the audio thread. */
juce::Identifier identifierOf (const juce::String& text)
{
    // Hash and equality both work on the UTF-8 bytes, so equal texts give equal hashes, as the map
    // requires.
    struct Bytes
    {
        size_t operator() (const juce::String& s) const noexcept
        {
            return std::hash<std::string_view>() (std::string_view (s.toRawUTF8(), s.getNumBytesAsUTF8()));
        }
        bool operator() (const juce::String& a, const juce::String& b) const noexcept
        {
            const auto n = a.getNumBytesAsUTF8();
            return n == b.getNumBytesAsUTF8() && std::memcmp (a.toRawUTF8(), b.toRawUTF8(), n) == 0;
        }
    };
    static juce::SpinLock lock;
    static std::unordered_map<juce::String, juce::Identifier, Bytes, Bytes> known;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (auto found = known.find (text); found != known.end())
            return found->second;
    }
    // The identifier is made without the spin lock held, because that takes the string pool's own
    // lock and may allocate. Two threads may therefore make the same one at once; emplace keeps
    // the first, and both results compare equal because they come from the same pooled text.
    const auto kept = keepIdentifierCharacters (text);
    const auto made = kept.isNotEmpty() ? juce::Identifier (kept) : juce::Identifier();
    const juce::SpinLock::ScopedLockType sl (lock);
    known.emplace (text, made);
    return made;
}

juce::MidiMessage messageFromPacked (uint32_t w)
{
    // The fine and in-use flags are left behind; the size picks how many of the three bytes count.
    const uint8_t bytes[3] = {statusOf (w), data1Of (w), data2Of (w)};
    return juce::MidiMessage (bytes, juce::jlimit (1, 3, sizeOf (w)));
}
} // namespace

//==============================================================================================
MidiGlowEffect::MidiGlowEffect()
{
    setGlow (2.0f, juce::Colours::transparentBlack);
}

// Radius and colour are kept here as well as passed to the base class, since applyEffect decides
// by them.
void MidiGlowEffect::setGlow (float newRadius, juce::Colour newColour)
{
    radius = newRadius;
    colour = newColour;
    setGlowProperties (newRadius, newColour);
}

void MidiGlowEffect::applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha)
{
    if (radius > 0.0f)
        juce::GlowEffect::applyEffect (image, g, scaleFactor, alpha);
    else
    {
        // With no radius the component's image is drawn unblurred, still honouring the opacity it
        // was given.
        g.setOpacity (alpha);
        g.drawImageAt (image, 0, 0);
    }

    // The tint over the component is capped at 0.2 opacity so that the control stays readable:
    // opaque orange is laid on at 0.2, and a transparent colour adds nothing.
    const auto fillAlpha = juce::jmin (colour.getFloatAlpha(), 0.2f);
    if (fillAlpha > 0.0f)
    {
        g.setColour (colour.withAlpha (fillAlpha));
        g.fillAll();
    }
}

//==============================================================================================
const juce::Identifier& MidiLearner::noneIdentifier()
{
    static const juce::Identifier none ("none");
    return none;
}

const juce::Identifier& MidiLearner::settingsIdentifier()
{
    static const juce::Identifier settingsId ("settings");
    return settingsId;
}

MidiLearner::MidiLearner()
{
    // The match table and device hashes start zeroed by their initialisers. Nothing else can see the learner
    // before it is built, so the last values need no ordering: fenced stores here cost more than the rest of
    // the learner, and every instance builds over a thousand of them.
    for (auto& v : matchLastValue)
        v.store (-1.0f, std::memory_order_relaxed);
}

MidiLearner::~MidiLearner()
{
    // Removal waits for a poll of this learner running on another thread, so the members are not
    // destroyed under it.
    stopPolling();
}

// Called when a mapping is published or learning starts, so a learner that has done neither does
// not burden the poller. Repeated calls change nothing.
void MidiLearner::startPolling()
{
    if (poller != nullptr)
        return;
    poller = std::make_unique<juce::SharedResourcePointer<MessageThreadPoller>>();
    (*poller)->add (this);
}

// The poller handle is kept after the removal, so that wakeMessageThread still has a valid object
// to call. A second call is harmless, as remove then finds no entry.
void MidiLearner::stopPolling()
{
    if (poller != nullptr)
        (*poller)->remove (this);
}

void MidiLearner::wakeMessageThread() noexcept
{
    // Set before anything can reach the learner on the audio thread, and kept to its end.
    if (poller != nullptr)
        (*poller)->wake();
}

void MidiLearner::pollFromMessageThread()
{
    // A learned message is stored first, so what follows in this poll already sees its entry.
    handlePendingLearn();
    deliverAudioThreadChanges();
}

void MidiLearner::onMidiMatched (float, double) {}

int MidiLearner::getMidiValue()
{
    return 0;
}

void MidiLearner::setName (juce::String text)
{
    name = text;
    // A name supplies the id only while the id is still the none identifier; an id set explicitly
    // is not overwritten. A text without identifier characters gives an invalid id here, and
    // getMapTree then returns no tree.
    if (text.isNotEmpty() && id == noneIdentifier())
        id = identifierOf (text);
}

void MidiLearner::setId (juce::String s)
{
    // Unlike setName, a text without identifier characters is refused outright and the old id
    // stays. The name takes the unfiltered text, but only if it was empty.
    auto made = identifierOf (s);
    if (! made.isValid())
        return;
    id = std::move (made);
    if (name.isEmpty())
        name = s;
}

//==============================================================================================
uint32_t MidiLearner::packMessage (const uint8_t* data, int size)
{
    // Longer messages such as system exclusive do not fit the word and give 0, which callers treat
    // as unmatchable.
    if (data == nullptr || size < 1 || size > 3)
        return 0;
    uint32_t w = data[0];
    if (size >= 2)
        w |= (uint32_t) data[1] << 8;
    if (size >= 3)
        w |= (uint32_t) data[2] << 16;
    return w | ((uint32_t) size << 24) | inUseBit;
}

uint32_t MidiLearner::packEntry (const juce::MidiMessage& m, bool fine)
{
    const auto w = packMessage (m.getRawData(), m.getRawDataSize());
    return w == 0 ? 0 : (fine ? (w | fineBit) : w);
}

bool MidiLearner::packedEquals (uint32_t entry, uint32_t message)
{
    if (entry == 0 || message == 0 || sizeOf (entry) != sizeOf (message))
        return false;

    // Note-on and note-off count as the same message, so that a mapping learned from a press also
    // gets the release: 90 3C 64 matches 80 3C 00. Channel and note have to agree; velocity is
    // ignored.
    const auto a = statusOf (entry), b = statusOf (message);
    if (isNoteStatus (a) && isNoteStatus (b))
        return (a & 0x0f) == (b & 0x0f) && data1Of (entry) == data1Of (message);

    if (a != b)
        return false;
    // The second data byte is the value and is not compared: controller message B0 07 20 matches
    // B0 07 7F, but not B0 08 20 or B1 07 20.
    return sizeOf (entry) < 2 || data1Of (entry) == data1Of (message);
}

// Returns the first slot of the wanted kind, coarse or fine, or -1. Devices are compared by hash,
// so no string is touched in the scan, and without a given device an entry from whichever device
// matches.
int MidiLearner::findMatch (uint32_t packed, juce::int32 deviceHash, bool deviceGiven, bool fine) const noexcept
{
    // Pairs with the release store in publishEntry: a slot below this count has its device hash
    // and message already written.
    const auto n = numMatched.load (std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
    {
        const auto w = matchTable[(size_t) i].load (std::memory_order_acquire);
        if (((w & fineBit) != 0) != fine)
            continue;
        if (deviceGiven && matchDeviceHash[(size_t) i].load (std::memory_order_relaxed) != deviceHash)
            continue;
        if (packedEquals (w, packed))
            return i;
    }
    return -1;
}

bool MidiLearner::learnOnAudioThread (uint32_t packed, const juce::String& device)
{
    // One learned message at a time: a second one waits until the first has been stored.
    if (pendingLearn.load (std::memory_order_acquire) != 0 || !midiLearnEnabled.exchange (false))
        return false;

    pendingDevice = device; // shares the text; nothing is allocated
    pendingDeviceHash.store (device.hashCode(), std::memory_order_relaxed);
    // The slot the new entry will take may hold a value from an earlier mapping; -1 marks it as
    // having none, so isCurrentlyHeld is not misled.
    if (numMatched.load() < maxMatchedEntries)
        matchLastValue[(size_t) numMatched.load()].store (-1.0f);
    // The release store hands the device text over together with the message, so it has to follow
    // both writes above. From here until pendingLearn is 0 again, the audio thread leaves
    // pendingDevice alone.
    pendingLearn.store (packed, std::memory_order_release);
    wakeMessageThread();
    return true;
}

bool MidiLearner::matchEvent (const juce::MidiMessage& message, int samplePosition, juce::int32 deviceHash,
                              bool deviceGiven, bool allowFine)
{
    const auto packed = packMessage (message.getRawData(), message.getRawDataSize());
    if (packed == 0)
        return false;

    // Coarse entries are tried first; a fine one is considered only when neither a coarse entry
    // nor the pending message answers.
    auto index = findMatch (packed, deviceHash, deviceGiven, false);
    int lastValueSlot = index;

    if (index < 0)
    {
        // A message learned earlier in this block (or not yet stored) already answers.
        const auto pending = pendingLearn.load (std::memory_order_acquire);
        if (pending != 0 && packedEquals (pending, packed) &&
            (!deviceGiven || pendingDeviceHash.load (std::memory_order_relaxed) == deviceHash))
        {
            // One past the table serves merely as a found marker, since a pending message has no
            // slot yet.
            index = maxMatchedEntries;
            lastValueSlot = numMatched.load(); // where the entry will be stored
        }
    }

    const auto n = getNormalizedValue (message);

    if (index >= 0)
    {
        // With a full table the pending message still drives the control, but there is no slot to
        // note its value in.
        if (lastValueSlot < maxMatchedEntries)
            matchLastValue[(size_t) lastValueSlot].store (n, std::memory_order_relaxed);
        lastMidiValue = n;
        onMidiMatched (n, (double) samplePosition);
        return true;
    }

    if (!allowFine)
        return false;

    index = findMatch (packed, deviceHash, deviceGiven, true);
    if (index < 0)
        return false;

    matchLastValue[(size_t) index].store (n, std::memory_order_relaxed);
    const auto v = lastMidiValue;
    // The constant is 1/127, one coarse step. The current value is cut down to a whole number of
    // steps and the fine controller fills in the fraction of a step. With v = 0.5 the coarse part
    // is 63 steps, 0.49606; a fine controller at 64 adds 0.50394 / 127 = 0.00397, giving 0.50003.
    onMidiMatched (n / 127.0f + (v - std::fmod (v, 0.007874016f)), (double) samplePosition);
    return true;
}

bool MidiLearner::processMidi (juce::MidiBuffer& input, juce::MidiBuffer&, juce::String device, float value)
{
    // The value passed in is the base to which a fine message in this block is added, until a
    // coarse match replaces it. It is stored before the early return, so it stays current in
    // blocks without MIDI too.
    lastMidiValue = value;
    if ((!midiLearnEnabled.load() && numMatched.load() == 0 && pendingLearn.load() == 0) || input.isEmpty())
        return false;

    // The hash is taken once for the block rather than once per event.
    const bool deviceGiven = device.isNotEmpty();
    const auto deviceHash = device.hashCode();
    bool matched = false;

    for (const auto meta : input)
    {
        // Anything but notes and controllers is skipped here, pitch wheel and program changes
        // included.
        if (meta.numBytes < 1 || meta.numBytes > 3 || !isNoteOrController (meta.data[0]))
            continue;

        if (midiLearnEnabled.load())
        {
            // If an earlier learned message still waits to be stored, this one is refused and
            // falls through to normal matching.
            const auto packed = packMessage (meta.data, meta.numBytes);
            if (learnOnAudioThread (packed, device))
                continue; // the learned event itself matches nothing
        }

        if (matchEvent (meta.getMessage(), meta.samplePosition, deviceHash, deviceGiven,
                        true)) // small messages live inline: no allocation
            matched = true;
    }
    return matched;
}

// The single-message counterpart of processMidi: it can learn a pitch wheel message too, does not
// consider fine entries, and passes the message's time stamp on as the sample position.
bool MidiLearner::processMidiMessage (juce::MidiMessage& m, juce::String device)
{
    if (midiLearnEnabled.load())
    {
        // The first message to arrive ends the learning, whether or not it could be learned, and
        // is not matched itself. A note-off is not learnable here.
        const bool learnable = (m.isNoteOn() || m.isController() || m.isPitchWheel()) && m.getRawDataSize() <= 3;
        if (!learnable || !learnOnAudioThread (packMessage (m.getRawData(), m.getRawDataSize()), device))
            midiLearnEnabled.store (false);
        return false;
    }

    if (numMatched.load() == 0 && pendingLearn.load() == 0)
        return false;

    return matchEvent (m, (int) m.getTimeStamp(), device.hashCode(), device.isNotEmpty(), false);
}

void MidiLearner::handlePendingLearn()
{
    const auto w = pendingLearn.load (std::memory_order_acquire);
    if (w == 0)
        return;

    // Emptied while pendingLearn still keeps the audio thread away from it, so that the next
    // assignment there has no old text to free.
    const auto device = pendingDevice;
    pendingDevice = juce::String();

    MidiMessageParsed entry (messageFromPacked (w), device);
    midiMap.add (new MidiMessageParsed (entry));
    midiLearnEnabled.store (false);
    // The last value is kept because the audio thread may already have written it to this slot
    // while the message was pending.
    publishEntry (midiMap.size() - 1, entry, true);
    storeEntryInTree (entry);
    // Cleared after the entry is published: in between, the audio thread finds the message in the
    // table or as pending, and cleared earlier it could find it in neither. This also lets the
    // next message be learned.
    pendingLearn.store (0, std::memory_order_release);

    showMessage ("Mapped " + device + entry.message.getDescription());
    sendChangeMessage();
}

//==============================================================================================
void MidiLearner::publishEntry (int index, const MidiMessageParsed& entry, bool keepLastValue)
{
    // Entries beyond the table stay in midiMap and in the settings, but the audio thread does not
    // match them.
    if (index < 0 || index >= maxMatchedEntries)
        return;

    // The poller has to be in place before the entry is visible, since a match on the audio thread
    // may want to wake it.
    startPolling();
    matchDeviceHash[(size_t) index].store (entry.device.hashCode(), std::memory_order_relaxed);
    if (!keepLastValue)
        matchLastValue[(size_t) index].store (-1.0f, std::memory_order_relaxed);
    // The message word goes in after its device hash, and the count is raised after both, so a
    // reader that sees the count sees a complete slot. Republishing an existing index leaves the
    // count as it is.
    matchTable[(size_t) index].store (packEntry (entry.message, entry.fine), std::memory_order_release);
    if (numMatched.load() <= index)
        numMatched.store (index + 1, std::memory_order_release);
}

// Returns the node settings / id / midiMap, creating whatever level is absent, so even a mere
// look-up can add nodes. The returned tree shares its data with settings, and changes to it land
// there. Without a valid id the result is invalid, which callers check before use.
juce::ValueTree MidiLearner::getMapTree()
{
    if (!id.isValid())
        return {};
    if (!settings.isValid())
        settings = juce::ValueTree (settingsIdentifier());
    auto node = settings.getOrCreateChildWithName (id, nullptr);
    return node.getOrCreateChildWithName ("midiMap", nullptr);
}

void MidiLearner::storeEntryInTree (const MidiMessageParsed& entry)
{
    auto map = getMapTree();
    if (!map.isValid())
        return;

    const auto& m = entry.message;
    juce::ValueTree e ("mapEntry");
    e.setProperty ("device", entry.device, nullptr);
    e.setProperty ("type", entry.getType(), nullptr);
    e.setProperty ("channel", m.getChannel(), nullptr);
    // The first data byte: note, controller or program number, or the low seven bits of a pitch
    // wheel position. loadMap rebuilds the message from it.
    e.setProperty ("number", m.getRawDataSize() >= 2 ? (int) m.getRawData()[1] : 0, nullptr);
    e.setProperty ("midiValueNormalized", (double) entry.value, nullptr);
    e.setProperty ("deviceMode", entry.deviceMode, nullptr);
    e.setProperty ("fine", entry.fine, nullptr);
    if (m.isController())
    {
        e.setProperty ("controllerNumber", m.getControllerNumber(), nullptr);
        e.setProperty ("controllerValue", m.getControllerValue(), nullptr);
    }
    // Inserted at the front, so the tree lists the newest mapping first while midiMap has it last;
    // after a reload the order in midiMap is reversed.
    map.addChild (e, 0, nullptr);
}

// Adds a ready-made mapping without the audio thread's part in learning. midiMap owns a copy, so
// the caller keeps its entry, and the slot starts with no last value.
void MidiLearner::mapMidiCommand (MidiMessageParsed& entry)
{
    midiMap.add (new MidiMessageParsed (entry));
    midiLearnEnabled.store (false);
    publishEntry (midiMap.size() - 1, entry, false);
    storeEntryInTree (entry);
    sendChangeMessage();
}

void MidiLearner::clearMap()
{
    // Learning is switched off before the pending message is dropped, so that a new one is not
    // taken up in its place.
    midiLearnEnabled.store (false);
    if (pendingLearn.load() != 0)
    {
        pendingDevice = juce::String();
        pendingLearn.store (0, std::memory_order_release);
    }

    // The count goes to 0 before the slots are wiped, so that a new scan on the audio thread finds
    // nothing to look at.
    numMatched.store (0, std::memory_order_release);
    for (int i = 0; i < maxMatchedEntries; ++i)
    {
        matchTable[(size_t) i].store (0);
        matchLastValue[(size_t) i].store (-1.0f);
    }
    midiMap.clear();

    // The stored entries go too; otherwise the next loadMap of this tree would bring the mappings
    // back.
    auto map = getMapTree();
    if (map.isValid())
        map.removeAllChildren (nullptr);
}

bool MidiLearner::isCurrentlyHeld() const noexcept
{
    // A pending message counts as one more slot, because matchEvent already writes its value where
    // the entry will be stored.
    const auto n = juce::jmin (maxMatchedEntries, numMatched.load() + (pendingLearn.load() != 0 ? 1 : 0));
    // Held means exactly full value: a controller at 127 gives 127 / 127 = 1, while 126 gives
    // about 0.992 and does not count.
    for (int i = 0; i < n; ++i)
        if (matchLastValue[(size_t) i].load (std::memory_order_relaxed) == 1.0f)
            return true;
    return false;
}

float MidiLearner::getEntryLastValue (int i) const noexcept
{
    // -1 stands both for an index outside the table and for a slot that has received no value yet.
    return juce::isPositiveAndBelow (i, maxMatchedEntries) ? matchLastValue[(size_t) i].load() : -1.0f;
}

void MidiLearner::showMessage (const juce::String& text)
{
    displayMessageWindow (text);
}

void MidiLearner::mapNextMidi()
{
    // Polling starts before the flag is set: the audio thread may learn a message right after, and
    // its wake needs the poller.
    startPolling();
    midiLearnEnabled.store (true);
    showMessage (" Waiting for Midi ");
    sendChangeMessage();
}

//==============================================================================================
juce::PopupMenu MidiLearner::getMidiLearnMenu()
{
    return buildMenu (false);
}

juce::PopupMenu MidiLearner::buildMenu (bool colouredEntries)
{
    juce::PopupMenu menu;
    menu.addItem (addMidiTriggerItem, "Add Midi Trigger");
    menu.addItem (clearShortcutsItem, "Clear Shortcuts");
    if (!midiMap.isEmpty())
    {
        menu.addSectionHeader ("Mapped:");
        // Runs from the end, so the newest mapping is listed first. The item id still carries the
        // entry's index in midiMap.
        for (int i = midiMap.size(); --i >= 0;)
        {
            const auto text = midiMap[i]->message.getDescription();
            if (colouredEntries)
                menu.addColouredItem (firstMappedEntryItem + i, text, juce::Colours::green, true, false);
            else
                menu.addItem (firstMappedEntryItem + i, text, true, false);
        }
    }
    return menu;
}

void MidiLearner::midiMenuCallback (int result)
{
    // Another result, such as 0 when the menu is dismissed, changes nothing.
    if (result == clearShortcutsItem)
        clearMap();
    else if (result == addMidiTriggerItem)
        mapNextMidi();
}

// Returns true when it has shown something, either the reminder that learning is under way or the
// menu, and false for an ordinary click. The learning check comes first, so a click while waiting
// does not open the menu.
bool MidiLearner::displayMenuIfAppropriate (juce::Component* target)
{
    if (midiLearnEnabled.load())
    {
        showMessage (" Waiting for Midi ");
        sendChangeMessage();
        return true;
    }

    if (!juce::ModifierKeys::getCurrentModifiersRealtime().isPopupMenu())
        return false;

    auto menu = buildMenu (true);
    // The menu returns at once and its answer comes later, when the learner may be gone; the weak
    // reference is then null and the answer is dropped.
    juce::WeakReference<MidiLearner> weakThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target),
                        [weakThis] (int result)
                        {
                            if (auto* learner = weakThis.get())
                                learner->midiMenuCallback (result);
                        });
    return true;
}

//==============================================================================================
void MidiLearner::setAsFineMessage (const juce::MidiMessage& m, bool fine)
{
    auto map = getMapTree();

    auto markStored = [&map, fine] (const char* key, int number)
    {
        if (!map.isValid())
            return;
        // Stops at the first stored entry with this number. The controllerNumber property is
        // written for controllers alone.
        for (auto child : map)
            if (child.hasType ("mapEntry") && child.hasProperty (key) && (int) child[key] == number)
            {
                child.setProperty ("fine", fine, nullptr);
                return;
            }
    };

    for (int i = 0; i < midiMap.size(); ++i)
    {
        auto& entry = *midiMap[i];
        const auto& e = entry.message;
        if (e.isController() && m.isController() && e.getControllerNumber() == m.getControllerNumber())
        {
            entry.fine = fine;
            markStored ("controllerNumber", m.getControllerNumber());
        }
        else if (e.isNoteOnOrOff() && m.isNoteOnOrOff() && e.getNoteNumber() == m.getNoteNumber())
        {
            entry.fine = fine;
            markStored ("number", m.getNoteNumber());
        }
        else
            continue;

        // Same index, same message, new fine bit: one atomic store, so a scan sees either the old
        // kind or the new one.
        if (i < maxMatchedEntries)
            matchTable[(size_t) i].store (packEntry (entry.message, fine), std::memory_order_release);
    }
}

// Adds the tree's mappings to those already present, without clearing them first. The tree becomes
// the learner's settings, shared rather than copied, so later mappings are written into it.
void MidiLearner::loadMap (juce::ValueTree tree)
{
    if (!id.isValid() || id.toString().isEmpty())
        return;

    settings = tree;
    auto map = getMapTree();

    for (auto child : map)
    {
        if (!child.hasType ("mapEntry"))
            continue;

        const auto type = child["type"].toString();
        // Stored numbers are forced into MIDI's ranges before a message is built from them: a
        // channel of 0 becomes 1, a number of 200 becomes 127, and a value that is not finite
        // becomes 0.
        const auto channel = juce::jlimit (1, 16, (int) child["channel"]);
        const auto number = juce::jlimit (0, 127, (int) child["number"]);
        auto value = (float) (double) child["midiValueNormalized"];
        if (!std::isfinite (value))
            value = 0.0f;

        auto entry = std::make_unique<MidiMessageParsed>();
        entry->device = child.getProperty ("device", juce::String()).toString();
        entry->value = value;
        entry->deviceMode = (int) child.getProperty ("deviceMode", 0);

        if (type == "NoteOn")
            entry->message = juce::MidiMessage::noteOn (channel, number, juce::jlimit (0.0f, 1.0f, value));
        else if (type == "Control")
            entry->message = juce::MidiMessage::controllerEvent (
                channel, number, juce::jlimit (0, 127, (int) child.getProperty ("controllerValue", 0)));
        else if (type == "Program")
            entry->message = juce::MidiMessage::programChange (channel, number);
        else if (type == "PitchWheel")
            entry->message = juce::MidiMessage::pitchWheel (channel, number); // matches the same first two bytes

        // A duplicate of an entry already known is skipped; the entries after it are still read.
        bool duplicate = false;
        for (auto* existing : midiMap)
            if (existing->isEqualTo (*entry))
                duplicate = true;
        if (duplicate)
            continue;

        entry->fine = (bool) child.getProperty ("fine", false);
        // The current size is the index that the add below gives the entry, which keeps table and
        // list in step. Publishing first also reads the entry before its ownership passes to
        // midiMap.
        publishEntry (midiMap.size(), *entry, false);
        midiMap.add (entry.release());
    }
}

//==============================================================================================
float MidiLearner::getNormalizedValue (const juce::MidiMessage& m)
{
    // As an entry reads its value, with controllers scaled to 0..1.
    return m.isController() ? (float) m.getControllerValue() / 127.0f : MidiMessageParsed::readValue (m, 0);
}

// Searches the full entries rather than the packed table, and notes the value on the first one
// that matches. An empty device accepts entries of whichever device; fine entries take part only
// on request.
bool MidiLearner::isMappedTo (const juce::MidiMessage& m, juce::String device, bool compareAllBytes, bool includeFine)
{
    for (auto* entry : midiMap)
    {
        if (entry->fine && !includeFine)
            continue;
        if (device.isNotEmpty() && device != entry->device)
            continue;
        if (entry->isEqualTo (m, compareAllBytes))
        {
            entry->lastValue = getNormalizedValue (m);
            return true;
        }
    }
    return false;
}

bool MidiLearner::isEncoder (juce::MidiMessage& m)
{
    // The first matching entry decides, even if a later one is marked differently.
    for (auto* entry : midiMap)
        if (entry->isEqualTo (m, false))
            return entry->encoder;
    return false;
}

// Sends a change of the control back out as the messages mapped to it, gathered in outgoingMidi. x
// is expected in 0..1: a note takes it as velocity, and a controller gets it times 127, cut to a
// whole number, so 0.5 goes out as 63.
void MidiLearner::broadcastMidiFromChange (float x)
{
    for (auto* entry : midiMap)
    {
        entry->value = x;
        auto& m = entry->message;
        if (m.isNoteOnOrOff())
        {
            m.setVelocity (x);
            outgoingMidi.addEvent (m, 1);
        }
        else if (m.isController())
            outgoingMidi.addEvent (
                juce::MidiMessage::controllerEvent (m.getChannel(), m.getControllerNumber(), (int) (x * 127.0f)), 1);
        else
            outgoingMidi.addEvent (juce::MidiMessage(), 1);
    }
}

// While learning, the glow is orange if a mapping exists already and green if not; otherwise the
// zero radius and clear colour leave the component's look unchanged. The effect is a member of the
// learner, so a component using the pointer has to let go of it before the learner is destroyed.
MidiGlowEffect* MidiLearner::getGlowEffect()
{
    if (midiLearnEnabled.load())
        glowEffect.setGlow (3.0f, isMappedToMidi() ? juce::Colours::orange : juce::Colours::green);
    else
        glowEffect.setGlow (0.0f, juce::Colours::transparentBlack);
    return &glowEffect;
}
