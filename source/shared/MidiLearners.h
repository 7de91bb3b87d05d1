#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>

#include "shared/MessageThreadPoller.h"
#include "shared/MidiMessageParsed.h"

/** The glow that shows a control's MIDI-learn state. */
class MidiGlowEffect : public juce::GlowEffect
{
public:
    MidiGlowEffect();
    void setGlow (float newRadius, juce::Colour newColour);
    float getRadius() const noexcept { return radius; }
    juce::Colour getColour() const noexcept { return colour; }
    void applyEffect (juce::Image&, juce::Graphics&, float scaleFactor, float alpha) override;

private:
    float radius = 2.0f;
    juce::Colour colour = juce::Colours::transparentBlack;
};

/** MIDI learn of one control.

    The message thread owns the list of learned entries (midiMap) and the stored "midiMap" tree.
    The audio thread matches against a fixed table of packed atomic words that mirrors the list,
    and hands a learned message back through one atomic slot; the message thread then stores it,
    writes the tree and shows the pop-up. So nothing on the audio thread allocates, locks, posts, or
    reads memory the message thread may free: a learner that can answer MIDI (learning, or holding an
    entry) is polled by the process's message-thread poller, which picks up what the audio thread left. */
class MidiLearner : public juce::ChangeBroadcaster,
                    private MessageThreadPoller::Client
{
public:
    /** Entries the audio thread matches against; further entries are kept and saved but not matched. */
    static constexpr int maxMatchedEntries = 32;
    /** Menu ids. */
    static constexpr int addMidiTriggerItem = 221;
    static constexpr int clearShortcutsItem = 222;
    /** The mapped-message entries of the menu count up from here, clear of every id the parameter
        menus use (11, 12, 13, 221, 222, 1111.., 2000.., 30000.. to 69999). */
    static constexpr int firstMappedEntryItem = 70000;

    MidiLearner();
    ~MidiLearner() override;

    // Overridden by the control -------------------------------------------------------------
    virtual void onMidiMatched (float value, double time);
    virtual int getMidiValue();
    virtual void incrementEncoder() {}
    virtual void decrementEncoder() {}

    // Identity ------------------------------------------------------------------------------
    void setName (juce::String text);
    const juce::String& getLearnerName() const noexcept { return name; }
    void setId (juce::String s);
    const juce::Identifier& getId() const noexcept { return id; }

    // Learn state (message thread) ----------------------------------------------------------
    bool isMidiLearnEnabled() const noexcept { return midiLearnEnabled.load(); }
    bool isMappedToMidi() const noexcept { return midiMap.size() > 0; }
    bool isCurrentlyHeld() const noexcept;
    void mapNextMidi();
    void clearMap();
    juce::PopupMenu getMidiLearnMenu();
    void midiMenuCallback (int result);
    bool displayMenuIfAppropriate (juce::Component* target);
    void mapMidiCommand (MidiMessageParsed& entry);
    void setInverted (bool shouldInvert) { inverted = shouldInvert; }
    bool isInverted() const noexcept { return inverted; }
    void setAsFineMessage (const juce::MidiMessage& m, bool fine);
    void loadMap (juce::ValueTree settingsTree);
    MidiGlowEffect* getGlowEffect();

    // Audio thread --------------------------------------------------------------------------
    bool processMidi (juce::MidiBuffer& input, juce::MidiBuffer& unused, juce::String device, float value);
    bool processMidiMessage (juce::MidiMessage& m, juce::String device);

    // Helpers -------------------------------------------------------------------------------
    static float getNormalizedValue (const juce::MidiMessage& m);
    bool isMappedTo (const juce::MidiMessage& m, juce::String device, bool compareAllBytes, bool includeFine);
    bool isEncoder (juce::MidiMessage& m);
    void broadcastMidiFromChange (float x);

    /** Delivers a learned message now instead of waiting for the message loop (message thread). */
    void handlePendingLearn();

    /** The normalised value of the last matching message of entry i (-1 before any). */
    float getEntryLastValue (int i) const noexcept;

protected:
    /** Message thread: hands on what the audio thread changed through this learner (a derived
        control's value); called by the poller after a learned message was stored. */
    virtual void deliverAudioThreadChanges() {}
    /** Ends the polling; a derived class calls it first in its destructor, so that no poll reaches a
        half-destroyed control. Not from the audio thread. */
    void stopPolling();
    /** Any thread, the audio thread included: has the message thread poll this learner soon, after the audio
        thread left something for it (a learned message, a changed value). Lock-free. */
    void wakeMessageThread() noexcept;

public:

    static const juce::Identifier& noneIdentifier();
    static const juce::Identifier& settingsIdentifier();

    MidiGlowEffect glowEffect;
    juce::MidiBuffer outgoingMidi;
    juce::OwnedArray<MidiMessageParsed> midiMap;
    float lastMidiValue = -1.0f;
    // Copies of identifiers made once: thousands of learners are built with every instance, and each new
    // identifier from text is a locked lookup in the process's string pool.
    juce::Identifier id{noneIdentifier()};
    /** Made when a map is first asked for: most learners never hold one. */
    juce::ValueTree settings;
    juce::String name;
    /** Set from the machine's settings or a menu, read by whatever thread turns a position into a value. */
    std::atomic<bool> inverted{false};

private:
    // Packed entry: status byte, first data byte, raw size, fine flag, in-use flag.
    static uint32_t packEntry (const juce::MidiMessage& m, bool fine);
    static uint32_t packMessage (const uint8_t* data, int size);
    static bool packedEquals (uint32_t entry, uint32_t message);

    /** Joins the poller, before anything can reach the learner on the audio thread (not from it). */
    void startPolling();
    void pollFromMessageThread() override;
    bool isPolledOnlyWhenWoken() const override { return true; }

    int findMatch (uint32_t packed, juce::int32 deviceHash, bool deviceGiven, bool fine) const noexcept;
    bool learnOnAudioThread (uint32_t packed, const juce::String& device);
    bool matchEvent (const juce::MidiMessage& message, int samplePosition, juce::int32 deviceHash, bool deviceGiven,
                     bool allowFine);
    void publishEntry (int index, const MidiMessageParsed& entry, bool keepLastValue);
    void storeEntryInTree (const MidiMessageParsed& entry);
    juce::ValueTree getMapTree();
    juce::PopupMenu buildMenu (bool colouredEntries);
    void showMessage (const juce::String& text);

    std::atomic<bool> midiLearnEnabled{false};
    std::array<std::atomic<uint32_t>, maxMatchedEntries> matchTable{};
    std::array<std::atomic<juce::int32>, maxMatchedEntries> matchDeviceHash{};
    std::array<std::atomic<float>, maxMatchedEntries> matchLastValue{};
    std::atomic<int> numMatched{0};

    // A message learned on the audio thread, waiting for the message thread to store it.
    std::atomic<uint32_t> pendingLearn{0};
    std::atomic<juce::int32> pendingDeviceHash{0};
    juce::String pendingDevice; // written by the audio thread only while pendingLearn is 0

    /** The poller, held from the first time the learner can answer MIDI (most never do). */
    std::unique_ptr<juce::SharedResourcePointer<MessageThreadPoller>> poller;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearner)
    JUCE_DECLARE_NON_COPYABLE (MidiLearner)
};
