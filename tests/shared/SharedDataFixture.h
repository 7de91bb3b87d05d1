#pragma once

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "shared/MySharedData.h"
#include "support/TestEnvironment.h"

/** Every test starts from an empty per-user tree and a machine-wide root inside the test's home. */
class SharedDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        userRootFolder->deleteRecursively();
        ContentFolder::setSharedRoot (home().getChildFile ("machine"));
    }

    void TearDown() override { ContentFolder::setSharedRoot ({}); }

    static juce::File home() { return juce::File (juce::String (quintara::test::temporaryHome())); }

    static void pumpMessages (int milliseconds = 50)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    static void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        file.create(); // replaceWithData would delete the file for an empty block
        file.appendData (bytes.getData(), bytes.getSize());
    }

    static juce::MemoryBlock streamOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }
};
