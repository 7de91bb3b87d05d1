#pragma once

#include <juce_core/juce_core.h>

namespace quintara::probe
{
struct ThreadedHostOptions
{
    juce::String plugin;
    int rounds = 24;            ///< host actions, each followed by blocksPerRound blocks of every instance
    int blocksPerRound = 300;
    juce::uint32 seed = 1;
    bool editors = false;       ///< open and close editors on the host's thread (needs a display)
};

/** Drives the built plug-in as a Linux DAW does, all threads at once: this thread (the host's message
    thread) makes and destroys instances, prepares them, sets and gets their state and opens their editors;
    each instance plays on an audio thread of its own at its own rate, with random block sizes (larger ones
    only after a setup that allows them, but for a cycle that comes before its setup, as Ardour's runs) and
    random MIDI; a parameter thread moves parameters; the plug-in's own message thread runs beside. Setups
    also come straight through the VST3 interfaces while the instance's audio thread goes on playing. Every
    amount of work is a count of blocks or calls. Returns 0 when every block was finite, some sounded, and
    no note stayed held after every note-off; a fault of the plug-in ends the process. Runs the message
    loop until done. */
int runThreadedHost (const ThreadedHostOptions& options);
} // namespace quintara::probe
