#pragma once

#include <juce_events/juce_events.h>

/** Deletes an object whose notifications run on the message thread: at once on the message thread
    (or when there is none), otherwise on the message thread later, so that a notification of it in
    progress there is never cut short. Used as the delete policy of reference-counted objects whose
    last reference may go on another thread (a restore that re-links handles or replaces modulators
    on its own thread). */
template <typename Object>
void deleteOnMessageThread (Object* object)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        delete object;
        return;
    }

    // The message loop may have stopped for good (shutting down): then it goes here after all.
    if (!juce::MessageManager::callAsync ([object] { delete object; }))
        delete object;
}
