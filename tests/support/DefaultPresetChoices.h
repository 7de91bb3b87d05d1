#pragma once

// The default preset each processor ships with: every parameter at its reset value (the value a reset
// of the control gives), except where that value is not what the effect needs to be heard as itself.
// The writer of the shipped files (support/default_presets) and the tests of an offline start take the
// same table.

#include "effects/character/DozozoZeziziz.h"
#include "host/InternalPlugin.h"

#include <cmath>
#include <limits>
#include <vector>

namespace quintara::test
{
struct DefaultPresetValue
{
    const char* parameter; // the parameter's name
    float plain;           // its plain value in the shipped preset, or asBuilt
};

/** The value the processor's constructor gives the parameter. */
constexpr float asBuilt = std::numeric_limits<float>::quiet_NaN();

struct DefaultPresetChoice
{
    int type; // the effect's type number; 0 for the synthesizer
    std::vector<DefaultPresetValue> values;
    /** Sets what the preset holds beyond the parameters (a pattern kept in the scene), or nullptr. */
    void (*beyondParameters) (InternalPlugin&) = nullptr;
};

/** The values that differ from the reset values, and why. */
inline const std::vector<DefaultPresetChoice>& defaultPresetChoices()
{
    static const std::vector<DefaultPresetChoice> choices{
        // The synthesizer's reset values are the middles of ranges never given a default of their own: a
        // 250 ms glide on every note, a filter envelope opening over 1.2 s, a resonance of 6 at 10 kHz, three
        // unison voices (a quiet chord peaks at -3 dBFS). Its voice, envelopes and filter start as built.
        {0, {{"Voice Gain", asBuilt}, {"Attack", asBuilt}, {"Decay", asBuilt}, {"Release", asBuilt},
             {"Attack Slope", asBuilt}, {"Decay Slope", asBuilt}, {"Release Slope", asBuilt}, {"Filter Freq", asBuilt},
             {"Filter Res", asBuilt}, {"LFO Freq", asBuilt}, {"LFO Phase", asBuilt}, {"Filter Attack", asBuilt},
             {"Filter Decay", asBuilt}, {"Filter Sustain", asBuilt}, {"Filter Release", asBuilt},
             {"Filter Attack Slope", asBuilt}, {"Filter Decay Slope", asBuilt}, {"Filter Release Slope", asBuilt},
             {"Voices", asBuilt}, {"Slide", asBuilt}}},
        // Both crossovers reset to 20 Hz, which leaves one band of three: they stay at 200 Hz and 8 kHz.
        {5, {{"Freq Lo", asBuilt}, {"Freq Hi", asBuilt}}},
        // Every band resets to 20 Hz: they stay spread over the spectrum. The first four bands' Q resets within
        // the range a band has before its type narrows it: they take the Q the equaliser gives every band.
        {6, {{"Freq 1", asBuilt}, {"Freq 2", asBuilt}, {"Freq 3", asBuilt}, {"Freq 4", asBuilt}, {"Freq 5", asBuilt},
             {"Freq 6", asBuilt}, {"Freq 7", asBuilt}, {"Freq 8", asBuilt}, {"Freq 9", asBuilt}, {"Freq 10", asBuilt},
             {"Q 1", 0.70710677f}, {"Q 2", 0.70710677f}, {"Q 3", 0.70710677f}, {"Q 4", 0.70710677f}}},
        // A rate of 1/256 measure is an amplitude modulation at audio rate, not a tremolo: 1/8 measure as built.
        {37, {{"Freq", asBuilt}}},
        // A depth of 0 is no vibrato at all, and 1/64 measure no vibrato's rate: 50 % at 1/4 measure as built.
        {38, {{"Depth", asBuilt}, {"Freq", asBuilt}}},
        // At its reset values it crushes nothing a musician hears (16 bits, every sample kept, half of it dry, its hiss
        // the only change): 8 bits with every fourth sample held (12 kHz at 48 kHz), all of it crushed, is the grainy,
        // aliased sound a crusher is picked for, heard as it is without hiss over it.
        {17, {{"Mix", 100.0f}, {"Noise", -100.0f}, {"Bits", 8.0f}, {"Rate Redux", 4.0f}}},
        // At its reset values (a 2-pole low-pass at 10 kHz, its LFO aimed at nothing) a chord passes as it came: closed
        // to 1.2 kHz with a little resonance at its corner it takes the edge off the chord's upper harmonics, the
        // filter a musician listens for.
        {2, {{"Freq", 1200.0f}, {"Res", 1.5f}}},
        // Its reset threshold (-12 dB, peaks detected) and ratio (1.1:1) leave a synthesizer's chord untouched: at
        // -24 dB and 4:1, within the soft knee as reset, acting in 10 ms and letting go over 150 ms, a chord is held
        // some 4 dB down, its notes' attacks evened out.
        {40, {{"Threshold", -24.0f}, {"Ratio", 0.75f}, {"Attack", 10.0f}, {"Release", 150.0f}}},
        // Switched on at its reset pre-gain it is 15 dB louder than what goes in: 0 dB. With that, and everything else
        // off, it only colours a chord faintly (34 dB below it): "Fatten" at half drives it into the soft
        // saturation (seven times its level at zero, rounded off towards full scale), and the compressor within,
        // limiting from -24 dB, brings what the drive adds back near the level that went in.
        {18, {{"Pre Gain", 0.0f}, {"Fatten", 50.0f}, {"Threshold", -24.0f}, {"Ratio", 1.0f}}},
        // Its pattern resets to no chance on any step: it never glitches, and what it plays is what comes in. Every
        // measure's last beat repeated instead (the sixteenth on it, four times: a stutter that a musician hears at
        // once and that keeps time), forward and at pitch, and through the whole band (its filter, a band-pass at
        // 10 kHz with a resonance of 6, would leave a whistle of it).
        {11, {{"Length", 0.0625f}, {"Repeats", 4.0f}, {"Reverse Chance", 0.0f}, {"Pitch Chance", 0.0f}, {"Filter Enabled", 0.0f}},
         [] (InternalPlugin& processor) {
             if (auto* glitch = dynamic_cast<GlitchProcessor*> (&processor))
                 glitch->sequencer.setChance (12, 1.0f);
         }},
        // Its reset "Wet" puts the echo some 29 dB below the dry sound, where nobody hears it, and its lines' filters
        // reset to 10 kHz with a resonance of 6, which leave little of it: at -3 dB the echo comes some 8 dB below
        // the dry, through the filters as built (line 1 darker at 3 kHz, line 2 open at 18 kHz, little resonance),
        // and line 1 feeds a third of it back, so that a few ever darker repeats follow. The lines' filter sweeps stay
        // still (their reset depth moves the echoes' tone by octaves): each echo sounds like the one before.
        {4, {{"Wet", -3.0f}, {"Feedback 1", 33.0f}, {"Freq 1", asBuilt}, {"Res 1", asBuilt}, {"Freq 2", asBuilt},
             {"Res 2", asBuilt}, {"LFO Amt 1", 0.0f}, {"LFO Amt 2", 0.0f}}},
    };
    return choices;
}

/** The value a choice gives the parameter, or nullptr where it takes its reset value. */
inline const DefaultPresetValue* chosenValueOf (int type, MidiParam& p)
{
    for (const auto& choice : defaultPresetChoices())
        if (choice.type == type)
            for (const auto& v : choice.values)
                if (p.getName (64) == v.parameter)
                    return &v;
    return nullptr;
}

/** Sets every parameter to its shipped default: a host's reset (its default value), or the chosen value. */
inline void setShippedDefaults (int type, InternalPlugin& processor)
{
    for (auto* p : processor.params)
    {
        if (const auto* chosen = chosenValueOf (type, *p))
        {
            if (! std::isnan (chosen->plain))
                p->setParamValue (chosen->plain);
        }
        else
            p->setValueNotifyingHost (p->getDefaultValue());
    }
    for (const auto& choice : defaultPresetChoices())
        if (choice.type == type && choice.beyondParameters != nullptr)
            choice.beyondParameters (processor);
}

/** The type numbers of every processor that ships a default preset: the synthesizer and the picker's effects but
    Sablewick, whose default preset is a room of the store that only its impulse makes (its constructor's values
    are its reset values: it starts as a shipped preset would have it). */
inline const std::vector<int>& processorsWithDefaultPresets()
{
    static const std::vector<int> types{0, 2, 5, 40, 10, 8, 37, 38, 17, 15, 16, 4, 11, 35, 18, 43, 42, 6, 41, 52, 54};
    return types;
}
} // namespace quintara::test
