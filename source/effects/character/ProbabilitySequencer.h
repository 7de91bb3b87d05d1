#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

/** A one-measure pattern of sixteen chances (0 never, 1 always) that a step fires, with the random
    source of its draws. Its owner decides when a new step begins and calls drawStep.

    Threads: the audio thread draws and writes currentStep; the editor reads both and writes single
    chances; a restore writes all chances. Each chance and the step index are single atomic words,
    so a reader sees a whole old or a whole new value. */
class ProbabilitySequencer
{
public:
    static constexpr int numSteps = 16;

    ProbabilitySequencer();

    /** The chance of a step; 0 for an index outside the pattern. */
    float getChance (int index) const noexcept;
    void setChance (int index, float chance) noexcept;

    /** One step draw for the step number s: true when the step fires (currentStep then holds its
        index). Every call consumes one draw, fired or not; a negative s reads chance 0. */
    bool drawStep (int s) noexcept;

    /** Reads "prob0".."prob15" from the owner's own tree; a missing key sets that step to 0. */
    void loadScene (juce::ValueTree tree);
    /** Writes "prob0".."prob15" (doubles) onto the owner's own tree. */
    void saveScene (juce::ValueTree tree) const;

    static juce::Identifier keyFor (int index);

    std::atomic<float> steps[numSteps];
    juce::Random random;
    std::atomic<int> currentStep{-1};
};
