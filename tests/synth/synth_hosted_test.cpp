#include "SynthTestSupport.h"

#include "effects/character/Sablewick.h"
#include "effects/modulation_time/Chorus.h"
#include "effects/modulation_time/Delay.h"
#include "host/EffectHost.h"

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace synthtest;

#if defined(QUINTARA_SYNTH_VST3_PATH) && defined(QUINTARA_HOST_PROBE_PATH)
namespace
{
/** How a child process ended, and everything it printed. */
struct ChildRun
{
    bool exited = false; ///< it returned from main or called exit
    int exitCode = -1;
    int signal = 0; ///< the signal that ended it, if one did
    bool timedOut = false;
    juce::String output;
    double seconds = 0.0;
};

/** Runs a program with this process's environment, its output (both streams) into a file, and
    waits for it: a crash shows as the signal that ended it, at any point, also after its last line. */
ChildRun runChild (const juce::StringArray& arguments, int timeoutMs)
{
    ChildRun run;
    const auto log = juce::File::createTempFile (".log");
    std::vector<std::string> texts;
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t pid = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        run.output = "could not start " + arguments[0];
        return run;
    }

    int status = 0;
    for (;;)
    {
        const auto done = waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMs)
        {
            run.timedOut = true;
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            break;
        }
        juce::Thread::sleep (50);
    }
    run.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    run.exited = WIFEXITED (status);
    run.exitCode = run.exited ? WEXITSTATUS (status) : -1;
    run.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    run.output = log.loadFileAsString();
    log.deleteFile();
    return run;
}

/** The synthesizer's state with three effects in the chain's slots (a delay, a chorus and the
    Sablewick, which fetches its own preset and impulse), as a host has it in a saved session. */
juce::MemoryBlock sessionWithThreeEffects()
{
    auto synth = makeSynth();
    auto* chain = synth->getEffectsHost();
    while (chain->getNumSlots() < 3)
        chain->addSlot();
    const std::pair<const char*, int> effects[] = {{"Delay", DelayProcessor::typeNumber},
                                                   {"Chorus", ChorusProcessor::typeNumber},
                                                   {"Sablewick", SablewickProcessor::typeNumber}};
    for (int i = 0; i < 3; ++i)
    {
        auto description = nativeDescription (effects[i].first, effects[i].second);
        chain->getPluginRef (i)->loadPlugin (description, true);
    }
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            for (int i = 0; i < 3; ++i)
                if (chain->getPlugin (i) == nullptr)
                    return false;
            return true;
        },
        20000));
    return stateOf (*synth);
}

int countOf (const juce::String& text, const juce::String& part)
{
    int n = 0;
    for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + 1, part))
        ++n;
    return n;
}

struct HostCase
{
    const char* name;
    bool display;
};

class PluginInAHost : public ::testing::TestWithParam<HostCase>
{
};
} // namespace

// A host that never shows the editor (a render server, a headless session) with the store out of
// reach: the default preset is asked for once in the run, the failed download is only logged, no
// window is built and nothing is shown, and the process survives playing, saving, restoring and
// closing. Without a display a window would crash on the display list; on a display that no editor
// of ours has set up, it ends the process with an X error.
TEST_P (PluginInAHost, TwentySynthsWithThreeEffectsPlayRestoreAndCloseShowingNothing)
{
    if (GetParam().display && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display to run on";

    const auto state = juce::File::createTempFile (".state");
    const auto session = sessionWithThreeEffects();
    ASSERT_TRUE (state.replaceWithData (session.getData(), session.getSize()));

    constexpr int instances = 20;
    juce::StringArray arguments{QUINTARA_HOST_PROBE_PATH, "--plugin", QUINTARA_SYNTH_VST3_PATH, "--state",
                                state.getFullPathName(), "--instances", juce::String (instances), "--seconds", "2"};
    if (! GetParam().display)
        arguments.add ("--no-display");
    const auto run = runChild (arguments, 300000);
    state.deleteFile();

    std::cout << "[ child    ] " << GetParam().name << ": " << run.seconds << " s" << std::endl;
    EXPECT_FALSE (run.timedOut) << run.output;
    EXPECT_TRUE (run.exited) << "ended by signal " << run.signal << "\n" << run.output;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("probe finished: result 0")) << run.output;
    EXPECT_TRUE (run.output.contains ("non-finite samples 0")) << run.output;

    // Every instance started from the default preset built in; the store's copy was asked for once in the
    // run, whichever instance came first, and nobody was told; nothing was meant to show.
    EXPECT_EQ (countOf (run.output, "download of Dizidiraru.fx failed"), 1) << run.output;
    EXPECT_FALSE (run.output.contains ("not shown")) << run.output;
}

INSTANTIATE_TEST_SUITE_P (Hosts, PluginInAHost,
                          ::testing::Values (HostCase{"WithoutDisplay", false}, HostCase{"OnADisplayWithNoEditor", true}),
                          [] (const ::testing::TestParamInfo<HostCase>& tested) { return std::string (tested.param.name); });

// A host hands every editor the same run loop for the plug-in's window events (Ardour does, JUCE's own
// hosting does). Two editors open, the second over part of the first; the second is closed and its
// instance removed: the first editor's window still gets its events and paints again where the
// second lay, read back from the screen.
TEST (EditorsInAHost, ClosingOneInstancesEditorLeavesTheOtherPainting)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display to run on";
    const auto run = runChild ({QUINTARA_HOST_PROBE_PATH, "--plugin", QUINTARA_SYNTH_VST3_PATH, "--editors"}, 180000);
    std::cout << "[ child    ] " << run.seconds << " s" << std::endl;
    EXPECT_FALSE (run.timedOut) << run.output;
    EXPECT_TRUE (run.exited) << "ended by signal " << run.signal << "\n" << run.output;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("probe editors:")) << run.output;
}

// The built plug-in's editor open in a host, "OSC1 Tone" set to its top from the host's thread while it plays:
// the window shows the knob at its new place within a second (the screen is read back), not the old one.
TEST (EditorsInAHost, AValueTheHostSetsShowsOnTheEditor)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display to run on";
    const auto run = runChild ({QUINTARA_HOST_PROBE_PATH, "--plugin", QUINTARA_SYNTH_VST3_PATH, "--host-edit"}, 180000);
    std::cout << "[ child    ] " << run.seconds << " s" << std::endl;
    EXPECT_FALSE (run.timedOut) << run.output;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("probe host edit: value 1,")) << run.output;
}
#endif
