#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace TreeBytes
{
/** Markers of a value's kind in juce::var's binary form (the bytes after a value's length). */
enum Marker : juce::uint8
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
    markerUndefined = 9
};
} // namespace TreeBytes

/** Appends a tree to a block in the binary form juce::ValueTree::writeToStream gives, byte for byte (the form hosts
    keep in their projects), written straight into the block. Through an output stream every field is a call of its
    own and every array a stream of its own; a processor's state has some two thousand fields and a hundred and fifty
    arrays, and a host asks every new instance for it. */
void appendTreeBytes (const juce::ValueTree& tree, juce::MemoryBlock& block);
