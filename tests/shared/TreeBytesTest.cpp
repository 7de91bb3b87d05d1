// A processor's state is written without the framework's stream, and must come out as the framework writes it: hosts
// keep those bytes in their projects, and read them back with the framework's reader.
#include <gtest/gtest.h>

#include "shared/TreeBytes.h"

namespace
{
// Gives the reference bytes: the stream appends to a copy of before, so what the block held stays
// in front of the tree.
juce::MemoryBlock frameworkBytes (const juce::ValueTree& tree, const juce::MemoryBlock& before = {})
{
    juce::MemoryBlock block (before);
    juce::MemoryOutputStream out (block, true);
    tree.writeToStream (out);
    // The stream grows its block ahead of what is written; the flush cuts it back to the bytes
    // used, without which spare bytes at the end would break the comparison.
    out.flush();
    return block;
}

juce::MemoryBlock ourBytes (const juce::ValueTree& tree, const juce::MemoryBlock& before = {})
{
    juce::MemoryBlock block (before);
    appendTreeBytes (tree, block);
    return block;
}

/** A value of any kind the binary form has, arrays nested inside arrays. */
juce::var randomValue (juce::Random& random, int depth)
{
    // An array (a draw of 10) can come up only below depth 3: at depth 3 the draw ends at 9, so
    // the recursion stops after three arrays inside one another.
    switch (random.nextInt (depth < 3 ? 11 : 10))
    {
        case 0: return {};
        case 1: return juce::var::undefined();
        case 2: return random.nextInt();
        case 3: return random.nextInt (3) == 0 ? random.nextInt (300) - 150 : 0;
        case 4: return random.nextBool();
        case 5: return random.nextDouble() * std::pow (10.0, random.nextInt (40) - 20) * (random.nextBool() ? 1.0 : -1.0);
        case 6: return (juce::int64) random.nextInt64();
        case 7:
        {
            juce::String s;
            const auto length = random.nextInt (300);
            // The characters are 32 to 126 or 160 to 8351, which take one to three bytes in UTF-8,
            // so a length counted in characters instead of bytes would show up as a difference.
            for (int i = 0; i < length; ++i)
                s << juce::String::charToString ((juce::juce_wchar) (random.nextBool() ? 32 + random.nextInt (95)
                                                                                      : 160 + random.nextInt (0x2000)));
            return s;
        }
        case 8:
        {
            juce::MemoryBlock data ((size_t) random.nextInt (400));
            random.fillBitsRandomly (data.getData(), data.getSize());
            return data;
        }
        case 9: return juce::String(); // the empty text
        default:
        {
            juce::Array<juce::var> array;
            const auto size = random.nextInt (random.nextBool() ? 9 : 70);
            for (int i = 0; i < size; ++i)
                array.add (randomValue (random, depth + 1));
            return array;
        }
    }
}

// Keys are drawn from 60 names and may repeat; a later value then replaces the earlier, so a node
// can hold fewer properties than were drawn. Nodes at depth 3 get no children, which ends the
// recursion.
juce::ValueTree randomTree (juce::Random& random, int depth)
{
    juce::ValueTree tree ("node" + juce::String (random.nextInt (5)) + (random.nextBool() ? "_π" : ""));
    const auto properties = random.nextInt (depth == 0 ? 40 : 12);
    for (int i = 0; i < properties; ++i)
        tree.setProperty ("key" + juce::String (random.nextInt (60)), randomValue (random, 0), nullptr);
    if (depth < 3)
    {
        const auto children = random.nextInt (depth == 0 ? 20 : 4);
        for (int i = 0; i < children; ++i)
            tree.appendChild (randomTree (random, depth + 1), nullptr);
    }
    return tree;
}
} // namespace

TEST (TreeBytes, WritesWhatTheFrameworkWritesForEveryKindOfValue)
{
    // The fixed seed gives the same trees on each run, so the round in a failure's trace is enough
    // to find its tree again.
    juce::Random random (62);
    for (int round = 0; round < 150; ++round)
    {
        SCOPED_TRACE (round);
        const auto tree = randomTree (random, 0);
        const auto expected = frameworkBytes (tree);
        ASSERT_EQ (ourBytes (tree), expected);
        // Read back by the framework as the same tree.
        EXPECT_TRUE (juce::ValueTree::readFromData (expected.getData(), expected.getSize()).isEquivalentTo (tree));
    }
}

TEST (TreeBytes, EdgeCases)
{
    // No tree, an empty one, lengths at the edges of the length prefix, and an append after what a block held.
    EXPECT_EQ (ourBytes (juce::ValueTree()), frameworkBytes (juce::ValueTree()));
    EXPECT_EQ (ourBytes (juce::ValueTree ("empty")), frameworkBytes (juce::ValueTree ("empty")));

    juce::ValueTree edges ("edges");
    // A text is counted with its closing zero and a type byte: 253 letters make 255, the last
    // count a one-byte prefix can hold, and 254 make 256, which needs two. The lengths around
    // 65535 do the same for two bytes and three.
    for (const int length : {0, 1, 252, 253, 254, 255, 256, 65533, 65534, 65535, 65536, 70000})
    {
        edges.setProperty ("text" + juce::String (length), juce::String::repeatedString ("a", length), nullptr);
        edges.setProperty ("binary" + juce::String (length), juce::MemoryBlock ((size_t) length, true), nullptr);
        juce::Array<juce::var> array;
        for (int i = 0; i < length / 10; ++i)
            array.add (i % 2 == 0 ? juce::var (1.5) : juce::var (i));
        edges.setProperty ("array" + juce::String (length), array, nullptr);
    }
    for (const int number : {0, 1, -1, 255, 256, -256, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
        edges.setProperty ("int" + juce::String (number).replace ("-", "minus"), number, nullptr);
    // NaN is unequal to itself, so this test compares bytes and not trees.
    edges.setProperty ("nan", std::numeric_limits<double>::quiet_NaN(), nullptr);
    edges.setProperty ("infinity", -std::numeric_limits<double>::infinity(), nullptr);
    // The property's value shares ownership of the counted object, so nothing here has to delete
    // it.
    edges.setProperty ("object", new juce::DynamicObject(), nullptr);
    EXPECT_EQ (ourBytes (edges), frameworkBytes (edges));

    const juce::MemoryBlock before ("held", 4);
    EXPECT_EQ (ourBytes (edges, before), frameworkBytes (edges, before));
}
