#pragma once

#include "modulation/AutoMod.h"

/** The envelope follower modulator (type 2): maps each target's input level in decibels through a window
    (`envRange_min` to `envRange_max`) onto 0 to 1, holds peaks for "Hold" and smooths the result with the
    "Attack" and "Release" time constants. */
class EnvFollMod : public AutoMod
{
public:
    EnvFollMod();
    ~EnvFollMod() override;

    void processAutomation (AutoMod::ModState* state) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    juce::Component* getEditor() override;

    /** Sets the window, moving equal or crossed ends apart so the top stays at least 1 dB above the bottom. */
    void setEnvRange (float minDb, float maxDb);

    /** The place of a level in dB in the window, 0 to 1 (never a non-number). */
    float mapLevel (float db) const noexcept;

    static constexpr float defaultMinDb = -60.0f;
    static constexpr float defaultMaxDb = 0.0f;
    static constexpr float minWindowDb = 1.0f;

    float envRange_min = defaultMinDb;
    float envRange_max = defaultMaxDb;
    MidiParam attackParam;
    MidiParam releaseParam;
    MidiParam attackSlopeParam;
    MidiParam releaseSlopeParam;
    MidiParam holdParam;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (EnvFollMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollMod)
};
