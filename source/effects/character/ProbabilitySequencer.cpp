/*
 * Holds a pattern of step chances and decides by random draw whether a step fires. The chances are
 * atomics that the editor, a restore and the draw share without a lock.
 */
#include "effects/character/ProbabilitySequencer.h"

ProbabilitySequencer::ProbabilitySequencer()
{
    for (auto& s : steps)
        s.store (0.0f);
    random.setSeed ((juce::int64) juce::Time::getCurrentTime().getMilliseconds());
}

float ProbabilitySequencer::getChance (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, numSteps) ? steps[index].load (std::memory_order_relaxed) : 0.0f;
}

void ProbabilitySequencer::setChance (int index, float chance) noexcept
{
    // Indices outside the pattern and NaN or infinite chances are dropped, leaving the old value.
    if (juce::isPositiveAndBelow (index, numSteps) && std::isfinite (chance))
        steps[index].store (chance, std::memory_order_relaxed);
}

bool ProbabilitySequencer::drawStep (int s) noexcept
{
    // The remainder keeps the sign of s, so a step before the song's start reads chance 0.
    const int index = s % numSteps;
    const float chance = getChance (index);
    // nextFloat lies in 0 to just under 1, so with the strict comparison chance 1 fires on every
    // draw and chance 0 on none.
    const float draw = random.nextFloat();
    if (! (chance > draw))
        return false;
    currentStep.store (index, std::memory_order_relaxed);
    return true;
}

juce::Identifier ProbabilitySequencer::keyFor (int index)
{
    static const juce::Identifier keys[numSteps] = {"prob0", "prob1", "prob2",  "prob3",  "prob4",  "prob5",
                                                    "prob6", "prob7", "prob8",  "prob9",  "prob10", "prob11",
                                                    "prob12", "prob13", "prob14", "prob15"};
    // Out-of-range indices are clamped: 20 gives "prob15".
    return keys[juce::jlimit (0, numSteps - 1, index)];
}

void ProbabilitySequencer::loadScene (juce::ValueTree tree)
{
    for (int i = 0; i < numSteps; ++i)
    {
        const auto v = (float) (double) tree.getProperty (keyFor (i), 0.0);
        // A stored value that is not finite becomes 0 here, whereas setChance would keep the old
        // one.
        steps[i].store (std::isfinite (v) ? v : 0.0f, std::memory_order_relaxed);
    }
}

void ProbabilitySequencer::saveScene (juce::ValueTree tree) const
{
    for (int i = 0; i < numSteps; ++i)
        tree.setProperty (keyFor (i), (double) steps[i].load (std::memory_order_relaxed), nullptr);
}
