#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Writes zeros over every sample of a buffer, whatever the buffer believes of itself. A buffer sized while it
    is marked clear takes its memory from calloc, whose pages the system maps only as they are first written: a
    delay line left so faults a page in on the audio thread every few milliseconds until its write position has
    gone round once (seconds of dearer blocks right after a load). Where a line is prepared, this moves that cost
    to the preparing thread. */
template <typename SampleType>
void clearTouchingEveryPage (juce::AudioBuffer<SampleType>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), buffer.getNumSamples());
}
