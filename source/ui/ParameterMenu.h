#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/ParameterReferencer.h"
#include "shared/Quantization.h"

/** Ids of the parameter menu, shared by the knob's menu and the graph handles' menu. */
namespace ParameterMenuIds
{
constexpr int mixMods = 11;
constexpr int invert = 12;
constexpr int firstScale = 40000;   // + the scale's 12-bit note mask
constexpr int firstDivision = 50000; // + the beat division
constexpr int firstKey = 60000;      // + the base key 0..11
} // namespace ParameterMenuIds

/** The right-click menu of a parameter shown as a graph handle: MIDI learn, beat or pitch
    quantisation with the base key, the modulation mixer and inversion. The flag does not change
    the menu. */
juce::PopupMenu getMidiParamMenu (MidiParam* param, bool);

/** Carries out a choice of the parameter menu. origin is the component the menu was opened from:
    "Mix Mods" opens the mixer of the processor of the editor frame above it. */
void midiParamMenuCallback (int id, MidiParam* param, juce::Component* origin);

namespace Q_Functions
{
/** The pitch-scale menu (current is the scale mask) or the beat-division menu (current is the
    division), with the current choice ticked. */
juce::PopupMenu getMenu (int current, bool pitch);

/** Texts of the base keys 0..11, as the menu shows them. */
extern const char* const keyNames[12];
} // namespace Q_Functions
