#pragma once

#include "synth/FFT.h"

// An analyser that another processor owns to show the spectrum of its audio (a filter's, an equaliser's).

/** Its gain stages stop metering: no view shows their levels, and measuring them cost more than the owner's own
    filtering. Call once, from the owner's constructor. */
void becomeOwnersAnalyser (FFTProcessor& analyser);

/** True when p's processBlock would hand back a block of numSamples exactly as its processBlock_internal leaves
    it: prepared, not loading, its load fade settled at full level, both gain stages at rest at unity and not
    metering, no chain, no mix of its own, not a master (audio thread). */
bool passesBlockAsItIs (InternalPlugin& p, int numSamples);

/** Looks at one block of the owner's audio (audio thread). While the analyser's processor base would hand the
    block back as it is, only the analysis runs; until then (its fade-in after a prepare) the whole pass does. */
void analyseOwnersBlock (FFTProcessor& analyser, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
