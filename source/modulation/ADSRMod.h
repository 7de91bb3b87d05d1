#pragma once

#include "modulation/AutoMod.h"

#include <array>
#include <atomic>

/** The ADSR envelope modulator (type 3), with a bendable curve for each moving stage.

    As a modulator it is gated by each state's input level against `triggerLevel`. Effects that own one drive
    it directly instead (startPlaying, stopPlaying, getValueAfter, applyToBlock); those operations act on
    `currentState`.
*/
class ADSRMod : public AutoMod, public juce::ChangeListener, public juce::ChangeBroadcaster
{
public:
    enum EnvPhase
    {
        idle = 0,
        attackPhase = 1,
        decayPhase = 2,
        sustainPhase = 3,
        releasePhase = 4
    };

    ADSRMod();
    ~ADSRMod() override;

    void processAutomation (AutoMod::ModState* state) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    juce::Component* getEditor() override;
    /** Message thread: see attack. */
    void changeListenerCallback (juce::ChangeBroadcaster* b) override;

    /** Recomputes the times and the sustain level from the parameters and their units (not on the audio
        thread: it reads the units texts). */
    void refreshAllParams();
    /** Takes the times and the sustain level from the parameters with the units last seen by
        refreshAllParams (any thread, the audio thread included: no text is read). */
    void refreshTimes() { applyParams(); }

    // Direct operations on the current state -------------------------------------------------
    void setSampleRate (int r);
    void startPlaying (bool restart);
    void stopPlaying (bool release);
    float getValueAfter (int n);
    /** Applies the envelope to the first two channels of a block as a linear gain. */
    void applyToBlock (juce::AudioBuffer<float>& buffer);
    bool isPlaying() const;
    bool isInRelease() const;
    float getCurrentEnvelopValue() const;

    /** What the editors draw of the envelope they follow (the current state): its stage, its time in that stage and
        its value, as the thread that runs the state left them after its last step (idle and 0 while the current
        state has published none). Any thread: the state's own fields belong to the thread that runs it. */
    int getShownStage() const noexcept;
    float getShownTime() const noexcept;
    float getShownValue() const noexcept;
    /** The thread that runs s, after each step: publishes what getShownStage and the others give when s is the
        current state. */
    void showState (const ModState& s) noexcept;
    void reset();
    float calculatePhaseTimeFromEnv();
    float getEnvelopeAtTime (juce::ReferenceCountedObjectPtr<AutoMod::ModState> state);
    float getEnvelopeAtTime (EnvPhase stage, float time);
    void setAttack (float ms);
    void setDecay (float ms);
    void setRelease (float ms);
    void setSustain (float level);

    /** The bend law of every stage: a quadratic Bézier from 0 to 1 whose middle control value is k. */
    static float bend (float k, float x) noexcept { return x * x + 2.0f * k * (x - x * x); }

    juce::SharedResourcePointer<MySharedData> sharedData;
    /** The times (ms) and the sustain level the envelope runs with. The thread that runs it (followParams) has the
        last word: a change message or a load sets them for an envelope no block runs, then asks the next pass to
        apply its parameter again. Atomics: several threads set and read them. */
    std::atomic<float> attack{1000.0f};
    std::atomic<float> decay{1000.0f};
    std::atomic<float> release{1000.0f};
    /** The input level of the last block, written by the audio thread for the editor's meter. */
    std::atomic<float> lastInputLevel{0.0f};
    /** The gate's threshold, set by the editor and read by the audio thread. */
    std::atomic<float> triggerLevel{0.5f};
    std::atomic<float> sustain{0.1f};
    /** Set by a prepare (setSampleRate), read by the blocks and change messages. */
    std::atomic<float> sampleRate{44100.0f};
    bool decayEnabled = true;
    MidiParam attackParam;
    MidiParam decayParam;
    MidiParam sustainParam;
    MidiParam releaseParam;
    MidiParam attackSlopeParam;
    MidiParam decaySlopeParam;
    MidiParam releaseSlopeParam;

    static constexpr float minTime = 0.1f;
    static constexpr float maxTime = 10000.0f;

private:
    enum class TimeUnits
    {
        milliseconds,
        measures,
        other
    };
    enum class LevelUnits
    {
        percent,
        decibels,
        plain
    };

    /** Reads the units texts (never on the audio thread) into flags the audio thread may read. */
    void updateUnitKinds();
    /** Recomputes the times and sustain from the parameters and the cached unit kinds (any thread). */
    void applyParams();
    /** Has the next pass apply the parameter at an index of appliedPositions again, or all of them (-1). Any
        thread: called last by a writer that is not the envelope's own thread. */
    void reapplyOnNextPass (int index = -1) noexcept;
    /** Applies the parameters whose positions moved since they were last applied (audio thread, every
        pass: a host's automation sends no change message). What the direct setters set stays until
        its parameter moves. */
    void followParams();
    float timeFromParam (const MidiParam& p, TimeUnits units, float current) const;
    float sustainFromParam() const;
    float envelopeAt (int stage, float time, float releaseLevel) const noexcept;
    void advanceStages (ModState& s, bool untilStable);
    void trigger (ModState& s);

    std::atomic<TimeUnits> attackUnits{TimeUnits::milliseconds};
    std::atomic<TimeUnits> decayUnits{TimeUnits::milliseconds};
    std::atomic<TimeUnits> releaseUnits{TimeUnits::milliseconds};
    std::atomic<LevelUnits> sustainUnits{LevelUnits::percent};
    /** Positions of attack, decay, release and sustain when they were last applied. */
    std::array<std::atomic<float>, 4> appliedPositions{};
    std::atomic<int> shownStage{idle};
    std::atomic<float> shownTime{0.0f}, shownValue{0.0f};
    /** The state the values above are of (compared, never read through). */
    std::atomic<const ModState*> shownOf{nullptr};
    bool showsCurrentState() const noexcept;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ADSRMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRMod)
};
