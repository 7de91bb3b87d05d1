#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>

/** Audio thread: appends the events of source from start to start + length (all of it for a length below
    zero) to dest, moved by shift samples, as far as room (the bytes reserved in dest with ensureSize) holds
    them: never allocates.
    A block bringing more than was reserved loses its last events rather than growing the buffer on the
    audio thread. Returns the number of events left out. Events are appended in order, so dest should hold
    nothing later than the first one copied. */
inline int addMidiWithinRoom (juce::MidiBuffer& dest, int room, const juce::MidiBuffer& source, int start,
                              int length, int shift) noexcept
{
    // A stored event: its position, its size and its bytes (the layout MidiBuffer keeps them in).
    constexpr int header = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
    const int end = length < 0 ? std::numeric_limits<int>::max() : start + length;
    int dropped = 0;
    for (auto it = source.findNextSamplePosition (start); it != source.cend(); ++it)
    {
        const auto event = *it;
        if (event.samplePosition >= end)
            break;
        if (dest.data.size() + header + event.numBytes > room)
        {
            ++dropped;
            continue;
        }
        dest.addEvent (event.data, event.numBytes, event.samplePosition + shift);
    }
    return dropped;
}
