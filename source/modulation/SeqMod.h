#pragma once

#include "modulation/AutoMod.h"

#include <array>
#include <atomic>

/**
    Step sequencer modulator (type 4): loops a sequence of values between -1 and 1 over a length in measures, by
    its own sample clock or locked to the host position. Key cells hold the step values; the cells between them
    are shaped towards a destination. It is also the processor's automation recorder: armed on a parameter, it
    draws the parameter's moves into its steps and plays them back while the parameter is held still.

    The audio thread never waits for the sequence lock: when the editor holds it, the block plays the cells as
    they were last rebuilt, and a recorded point of that block is skipped.
*/
class SeqMod : public AutoMod, public juce::ChangeListener
{
public:
    static constexpr int numCells = 128;

    SeqMod();
    ~SeqMod() override;

    void processAutomation (AutoMod::ModState* state) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    juce::Component* getEditor() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Position 0..1 of the state in the sequence; 0 for a null state. */
    float getCurrentPercentage (juce::ReferenceCountedObjectPtr<AutoMod::ModState> state);
    /** The same for currentState (the editor's). */
    float getCurrentPercentage();

    /** The sequence's value at position p, interpolated between neighbouring cells (the last runs into the first). */
    float getAutoVal (float p);

    /** Writes value into the key cell of p, filling the skipped steps while the user draws, then rebuilds. */
    void setAutomationData (float p, float value);

    /** Recomputes every cell that is not a key cell from the key cells. */
    void rebuildAutomation();

    int getKeyIndexForPerc (float p);

    /** Sets every cell to value; does not rebuild. */
    void clearAutomation (float value);

    void setGesturing (bool isGesturing);

    /** Arms recording on param, or disarms it with nullptr. */
    void setRecording (MidiParam* param);
    void setWasRecorded (bool was) { wasRecorded = was; }

    bool isRecording() const noexcept { return recording; }
    MidiParam* getRecordedParam();

    MidiParam steps{"Steps", {0.0f, 1.0f}};
    MidiParam shape{"Shape", {0.0f, 1.0f}};
    MidiParam skew{"Skew", {0.0f, 1.0f}};
    MidiParam dest{"Dest", {0.0f, 1.0f}};
    MidiParam amt{"Amt", {0.0f, 1.0f}};
    MidiParam len{"Len", {0.0f, 1.0f}};

    std::atomic<bool> recording{false};
    std::atomic<bool> wasRecorded{false};
    juce::Array<float> autoData;
    std::atomic<bool> gesturing{false};
    int lastKeyIndex = -1;
    juce::CriticalSection lock;
    juce::WeakReference<MidiParam> recordedParam;
    float recordBase = -1.0f;

private:
    /** What a block needs to place its samples in the sequence. */
    struct Clock
    {
        bool synced = false;
        double syncedPosition = 0.0; // in measures of four quarter notes
        double length = 1.0;         // in measures
        double period = 0.0;         // in samples; 0 when the sample rate is unknown
    };

    Clock makeClock();
    static float positionOf (const Clock& clock, juce::int64 sampleCount) noexcept;
    int keyIndex (float p) const noexcept;
    float stepWidth() const noexcept;
    void publishCells() noexcept;
    void recordBlock (AutoMod::ModState& state);

    /** The cells as last rebuilt, for blocks that find the lock taken. */
    std::array<std::atomic<float>, numCells> playbackCells;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SeqMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqMod)
};
