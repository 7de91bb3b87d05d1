/*
 * Checks that the calls made on the audio thread neither allocate nor free heap memory. Objects
 * are made and registered before a scoped counter opens, and only the work inside its scope is
 * counted. The last test covers lifetime: a state dropped by another thread during a pass is
 * parked when the pass ends and freed by a later call to releasePendingStates.
 */
#include "ModTestSupport.h"
#include "modulation/ADSRMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/MetaMod.h"
#include "modulation/WaveGenMod.h"
#include "support/AllocationCounter.h"

#include <thread>

using namespace quintara::test;

namespace
{
// Holds a factory rather than a modulator, so that each one is built in the test body, after the
// fixture has set the sample rate.
struct RealTimeCase
{
    const char* name;
    std::function<AutoMod*()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo (const RealTimeCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class AudioThreadPaths : public ModulatorTest, public ::testing::WithParamInterface<RealTimeCase>
{
};

TEST_P (AudioThreadPaths, ProcessingAndTheDisplayStepNeverAllocate)
{
    AutoMod::Ptr mod (GetParam().make());
    // An LFO renders its table in the background, so it must be in place before counting starts.
    waitForTables ({mod.get()});

    // Made and registered off the audio thread, as the callers do.
    auto shown = makeState (512, 1.0f, true);
    auto hidden = makeState (512, 1.0f);
    auto oversized = makeState (5000, 1.0f);
    for (auto& s : {shown, hidden, oversized})
        mod->addState (s);

    ScopedAllocationCounter counter;
    for (int block = 0; block < 64; ++block)
    {
        // High for blocks 0 to 7, low for 8 to 15 and so on: four rounds of opening and closing in
        // 64 blocks.
        const float level = (block / 8) % 2 == 0 ? 1.0f : 0.0f; // opens and closes the gated types
        for (auto& s : {shown, hidden, oversized})
        {
            s->inputLevel = level;
            // Block sizes go through 64, 192, 320 and 448, all within the room of 512; the
            // oversized state runs 5000 each time.
            s->numSamples = s == oversized ? 5000 : 64 + (block % 4) * 128;
            mod->processAutomation (s.get());
        }
    }
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.frees(), 0);
}

// The last argument turns each case's name into part of the test's name, so the names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P (EveryType, AudioThreadPaths,
                          ::testing::Values (RealTimeCase{"LFO", [] { return (AutoMod*) new WaveGenMod(); }},
                                             RealTimeCase{"ADSR", [] { return (AutoMod*) new ADSRMod(); }},
                                             RealTimeCase{"Meta", [] { return (AutoMod*) new MetaMod(); }},
                                             RealTimeCase{"EnvFollower", [] { return (AutoMod*) new EnvFollMod(); }}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class EnvelopeOnTheAudioThread : public ModulatorTest
{
};

TEST_F (EnvelopeOnTheAudioThread, DirectOperationsNeverAllocate)
{
    juce::ReferenceCountedObjectPtr<ADSRMod> env (new ADSRMod());
    env->setSampleRate (48000);
    juce::AudioBuffer<float> buffer (2, 512);

    ScopedAllocationCounter counter;
    for (int block = 0; block < 32; ++block)
    {
        // Starts at blocks 0, 8, 16 and 24 with the flag alternating, and stops five blocks after
        // each start, so the counted calls cover both flags and several restarts.
        if (block % 8 == 0)
            env->startPlaying (block % 16 == 0);
        if (block % 8 == 5)
            env->stopPlaying (true);
        buffer.clear();
        env->applyToBlock (buffer);
        env->getValueAfter (16);
    }
    env->stopPlaying (false);
    EXPECT_EQ (counter.allocations(), 0);
}

// A modulator removed while a pass runs: the message thread takes its state out of the array, the pass still
// holds it. Letting it go at the end of the pass must not free it on the audio thread; the message thread
// frees it later.
TEST (ModulationPass, AStateRemovedDuringThePassIsFreedOffTheAudioThread)
{
    // Clears states left pending by earlier tests; otherwise the count of 1 below could be too
    // high.
    AutoMod::releasePendingStates();
    // Index room + 1 lies past the first PassStates::room entries, so a pass larger than that is
    // covered as well.
    for (const int slot : {1, AutoMod::PassStates::room + 1})
    {
        SCOPED_TRACE (slot);
        AutoMod::PassStates::StateArray states;
        for (int k = 0; k <= slot; ++k)
            states.add (new AutoMod::ModState());

        {
            ScopedAllocationCounter counter;
            {
                // The pass ends inside the counter's scope, so letting go of its states is part of
                // what is counted.
                AutoMod::PassStates pass (states, slot + 1);
                auto* held = pass.at (slot);
                ASSERT_NE (held, nullptr);
                // Joined at once, so the array has certainly dropped its reference before the
                // state is used again.
                std::thread ([&states, slot] { states.remove (slot); }).join();
                held->setLastValue (0.5f); // still alive: the pass holds it
                EXPECT_EQ (held->getLastValue(), 0.5f);
            }
            EXPECT_EQ (counter.frees(), 0);
        }
        // The parked state is handed back exactly once: the first call frees it and the second
        // finds nothing.
        EXPECT_EQ (AutoMod::releasePendingStates(), 1);
        EXPECT_EQ (AutoMod::releasePendingStates(), 0);
    }
}
