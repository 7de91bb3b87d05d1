/*
 * Checks that value trees survive being written and read back, and that damaged data is refused
 * whole. The sample tree is turned into bytes by JUCE's own writer, so the reader is measured
 * against the real format. The last test takes the same tree through a file and follows what
 * happens to unreadable ones.
 */
#include <gtest/gtest.h>

#include "shared/SafeFiles.h"

namespace
{
juce::MemoryBlock streamOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Holds many kinds of value as well as nested and empty children, so cutting its stream at every
// length also cuts inside each kind of encoding. A kind added here is covered by the round trip
// and the truncation test alike.
juce::ValueTree richTree()
{
    juce::ValueTree tree ("root");
    tree.setProperty ("int", 7, nullptr);
    tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("double", 2.5, nullptr);
    tree.setProperty ("bool", true, nullptr);
    tree.setProperty ("text", juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"), nullptr);
    // The length is given because the data begins with a zero byte, where a terminated string
    // would end.
    tree.setProperty ("binary", juce::var (juce::MemoryBlock ("\0\1\2", 3)), nullptr);
    tree.setProperty ("array", juce::Array<juce::var>{1, "two", juce::Array<juce::var>{3.0}}, nullptr);

    juce::ValueTree child ("child");
    child.appendChild (juce::ValueTree ("grandchild").setProperty ("x", 1, nullptr), nullptr);
    tree.appendChild (child, nullptr);
    tree.appendChild (juce::ValueTree ("empty"), nullptr);
    return tree;
}
} // namespace

TEST (SafeFiles, ReadsEveryKindOfValueJuceWrites)
{
    const auto tree = richTree();
    const auto bytes = streamOf (tree);
    const auto read = SafeFiles::readValueTree (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (tree));
}

TEST (SafeFiles, RefusesTruncatedOrHostileData)
{
    const auto bytes = streamOf (richTree());

    // Every truncation of a valid stream is refused, never half read.
    for (size_t size = 0; size < bytes.getSize(); ++size)
        EXPECT_FALSE (SafeFiles::readValueTree (bytes.getData(), size).isValid()) << size;

    // Trailing bytes mean the file is not what was written.
    auto longer = bytes;
    longer.append ("x", 1);
    EXPECT_FALSE (SafeFiles::readValueTree (longer.getData(), longer.getSize()).isValid());

    // An array claiming two billion entries inside a few bytes.
    const juce::uint8 hugeArray[] = {'r', 0, 1, 'a', 0, 6, 7, 0x04, 0xff, 0xff, 0xff, 0x7f, 0};
    EXPECT_FALSE (SafeFiles::readValueTree (hugeArray, sizeof (hugeArray)).isValid());

    // Nesting deep enough to exhaust the stack of a naive reader.
    juce::MemoryOutputStream deep;
    for (int i = 0; i < 100000; ++i)
    {
        // Each round writes a node without properties that claims one child, and the next round is
        // that child, which makes 100000 levels.
        deep.writeString ("n");
        deep.writeCompressedInt (0);
        deep.writeCompressedInt (1);
    }
    EXPECT_FALSE (SafeFiles::readValueTree (deep.getData(), deep.getDataSize()).isValid());
}

TEST (SafeFiles, ReplacesFilesWholeAndKeepsUnreadableOnesAside)
{
    const auto folder = juce::File::createTempFile ("safe-files");
    // Neither folder exists yet, since createTempFile only picks a name, so writing has to create
    // the parents.
    const auto target = folder.getChildFile ("nested/user");

    ASSERT_TRUE (SafeFiles::writeValueTree (target, richTree()));
    juce::ValueTree read;
    EXPECT_EQ (SafeFiles::readValueTreeFile (target, read), SafeFiles::ReadResult::ok);
    EXPECT_TRUE (read.isEquivalentTo (richTree()));
    // One file means that nothing temporary is left beside the target.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    target.replaceWithText ("garbage");
    EXPECT_EQ (SafeFiles::readValueTreeFile (target, read), SafeFiles::ReadResult::keptAside);
    // The bad file has been moved away, so the next text creates a new one under the same name.
    EXPECT_FALSE (target.exists());
    target.replaceWithText ("more garbage");
    EXPECT_EQ (SafeFiles::readValueTreeFile (target, read), SafeFiles::ReadResult::keptAside);

    // Both bad versions are kept, neither overwritten.
    const auto kept = target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "user.corrupt*");
    EXPECT_EQ (kept.size(), 2);
    // With the bad file set aside, a further read reports an absent file, which is a different
    // result from a damaged one.
    EXPECT_EQ (SafeFiles::readValueTreeFile (target, read), SafeFiles::ReadResult::missing);

    folder.deleteRecursively();
}
