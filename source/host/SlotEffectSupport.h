#pragma once

class InternalPlugin;

/** Makes an effect in a chain slot run its own modulators, and its parameters take their modulation:
    without it the LFO its editor adds (and its own built-in sweeps) would move nothing. Called when the
    slot takes the effect, before it runs. */
void runOwnModulatorsInSlot (InternalPlugin& effect);

/** Reports a master processor's delay to its host: its oversampler's way down plus what its chain's slots
    delay (at the host's rate). From the master's constructor on, when it is prepared and whenever the
    chain's sum changes; never on the audio thread. Nothing for a processor that is not a master (an effect
    reports its own delay). */
void reportMasterLatency (InternalPlugin& processor);

/** The delay, in host samples, of a master's oversampler of that factor (0 below 2; measured once per
    process, allocating). */
int oversamplerLatency (int oversamplingFactor);
