#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The engine's side of the editors that show a processor inside components of their own (a chain
    slot's row showing its effect's editor). Such views must let go of a processor before it is
    deleted; the editor code registers the function that does it, so the engine needs no editor
    header.

    Message thread only: the registered function is called on the message thread or by a thread
    that holds the message-manager lock. */
class ProcessorViews
{
public:
    using Clearer = void (*) (juce::AudioPluginInstance*);

    /** Registers the function that clears every view of a processor (one per process; the last
        registration holds). */
    static void setClearer (Clearer clearer) noexcept;

    /** Clears every view of the processor. The caller is on the message thread or holds the
        message-manager lock; a caller on another thread gets false and must not delete the
        processor there. True without a message manager (no view can exist). */
    static bool clearViewsOf (juce::AudioPluginInstance* processor);
};
