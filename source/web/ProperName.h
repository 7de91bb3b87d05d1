#pragma once

#include <juce_core/juce_core.h>

/** The display name of a file name: underscores and white space become single blanks, a blank goes
    between a lower-case and a following upper-case letter, and the first character and every
    character after a run of separators become upper case; nothing else changes.
    "my_drum loop" and "myDrumLoop" both give "My Drum Loop". */
juce::String toProperName (const juce::String& text);
