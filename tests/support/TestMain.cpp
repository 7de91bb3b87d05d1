// Test entry point shared by every test program.
//
// Each test process runs with its own temporary HOME and XDG_CONFIG_HOME so that no test ever
// reads or writes a real user's folders, and holds the JUCE GUI initialiser for its whole run.

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>

#include "shared/ScreenAccess.h"
#include "support/StandInService.h"
#include "support/TestEnvironment.h"
#include "web/API_Adaptor.h"

int main (int argc, char** argv)
{
    quintara::test::installTemporaryHome();
    quintara::test::installXErrorHandler();

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // This program handles X errors itself (above) and puts windows on the screen as an app does.
        ScreenAccess::noteWindowSystemReady();
        // No test reaches the real service: processors ask it for missing presets on their own.
        API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
        // The same for the built plug-in that tests load as a host does, and for its child processes.
        ::setenv ("QUINTARA_SERVICE_ADDRESS", quintara::test::StandInService::refusedAddress().toRawUTF8(), 1);
        result = RUN_ALL_TESTS();
    }
    quintara::test::removeTemporaryHome();
    return result;
}
