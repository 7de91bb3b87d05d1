#pragma once

// The default preset each processor ships with: every parameter at its reset value (the value a reset
// of the control gives), except where that value is not what the effect needs to be heard as itself.
// The writer of the shipped files (support/default_presets) and the tests of an offline start take the
// same table.

#include "host/InternalPlugin.h"

#include <cmath>
#include <vector>

namespace quintara::test
{
struct DefaultPresetValue
{
    const char* parameter; // the parameter's name
    float plain;           // its plain value in the shipped preset
};

struct DefaultPresetChoice
{
    int type; // the effect's type number; 0 for the synthesizer
    std::vector<DefaultPresetValue> values;
};

/** The values that differ from the reset values, and why. */
inline const std::vector<DefaultPresetChoice>& defaultPresetChoices()
{
    static const std::vector<DefaultPresetChoice> choices{
        // Both crossovers reset to 20 Hz, which leaves one band of three.
        {5, {{"Freq Lo", 200.0f}, {"Freq Hi", 8000.0f}}},
        // Every band resets to 20 Hz: they start spread over the spectrum instead. The first four bands' Q resets
        // within the range a band has before its type narrows it: they take the Q the equaliser gives every band.
        {6, {{"Freq 1", 94.3733f}, {"Freq 2", 428.993f}, {"Freq 3", 1452.18f}, {"Freq 4", 4940.19f}, {"Freq 5", 800.0f},
             {"Freq 6", 800.0f}, {"Freq 7", 800.0f}, {"Freq 8", 800.0f}, {"Freq 9", 800.0f}, {"Freq 10", 800.0f},
             {"Q 1", 0.70710677f}, {"Q 2", 0.70710677f}, {"Q 3", 0.70710677f}, {"Q 4", 0.70710677f}}},
        // A rate of 1/256 measure is an amplitude modulation at audio rate, not a tremolo.
        {37, {{"Freq", 0.125f}}},
        // A depth of 0 is no vibrato at all, and 1/64 measure no vibrato's rate.
        {38, {{"Depth", 50.0f}, {"Freq", 0.25f}}},
        // Switched on at its reset pre-gain it is 15 dB louder than what goes in.
        {18, {{"Pre Gain", 0.0f}}},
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
            p->setParamValue (chosen->plain);
        else
            p->setValueNotifyingHost (p->getDefaultValue());
    }
}

/** The type numbers of every processor that ships a default preset: the picker's effects and the synthesizer. */
inline const std::vector<int>& processorsWithDefaultPresets()
{
    static const std::vector<int> types{0, 2, 5, 40, 10, 8, 37, 38, 39, 17, 15, 16, 4, 11, 35, 18, 43, 42, 6, 41, 52, 54};
    return types;
}
} // namespace quintara::test
