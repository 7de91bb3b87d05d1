#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "support/TestEnvironment.h"

// Every test process must run inside its own temporary home: nothing may touch a real user's files.
TEST (TestEnvironment, UserFoldersAreTemporary)
{
    const auto home = juce::File (juce::String (quintara::test::temporaryHome()));
    ASSERT_TRUE (home.isDirectory());
    EXPECT_TRUE (juce::File::getSpecialLocation (juce::File::userHomeDirectory) == home);
    EXPECT_TRUE (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).isAChildOf (home));
}
