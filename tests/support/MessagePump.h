#pragma once

#include <juce_events/juce_events.h>

namespace quintara::test
{
/** Runs the message loop until condition() holds or timeoutMs have passed; returns condition().

    Tests that wait for posted work use this instead of a fixed wait, so that a loaded machine
    only makes them slower, never wrong. */
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace quintara::test
