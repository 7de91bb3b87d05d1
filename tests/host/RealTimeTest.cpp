/*
 * Runs a prepared master with modulators under steady audio and MIDI, and checks that processing
 * allocates no memory and that the output stays clean and bounded across rates and block sizes.
 * Warm-up blocks come first in the allocation test, so one-time work is over before counting
 * starts.
 */
#include "HostTestHelpers.h"
#include "support/AllocationCounter.h"

using namespace quintara::test;

namespace
{
struct RealTimeTest : public ::testing::Test
{
    void TearDown() override { shared->setAudioSetup (44100.0, 512); }
    juce::SharedResourcePointer<MySharedData> shared;
};

void addSomeMidi (juce::MidiBuffer& m, int n, int block)
{
    m.clear();
    // Events sit on the first, middle and last sample, for 512 samples at 0, 256 and 511. The
    // modulo keeps notes within 60 to 71 and controller values within 0 to 127.
    m.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, 0.8f), 0);
    m.addEvent (juce::MidiMessage::controllerEvent (1, 1, block % 128), n / 2);
    m.addEvent (juce::MidiMessage::noteOff (1, 60 + block % 12), n - 1);
}
} // namespace

TEST_F (RealTimeTest, PreparedMasterDoesNotAllocateWhileProcessing)
{
    TestProcessor p;
    prepareAsMaster (p, 48000.0, 512, 2);
    p.getOrCreateModFor (AutoMod::MOD_TYPE (1), p.drive);
    p.getOrCreateModFor (AutoMod::MOD_TYPE (3), p.steps);

    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer m;
    // Reserved up front so that MIDI storage need not grow inside a counted block.
    m.ensureSize (4096);
    for (int i = 0; i < 20; ++i)
    {
        fillSine (b);
        addSomeMidi (m, 512, i);
        p.processBlock (b, m);
    }
    pump (50);

    // Only this thread counts: the processor's own threads may allocate meanwhile.
    int allocations = 0;
    for (int i = 0; i < 200; ++i)
    {
        fillSine (b, 0.5f, i * 512.0);
        addSomeMidi (m, 512, i);
        // Created after the buffers are filled, so the test's own preparation is not counted.
        const ScopedAllocationCounter counter;
        p.processBlock (b, m);
        allocations += counter.allocations();
    }
    EXPECT_EQ (allocations, 0);

    // A host block longer than announced is run in pieces, still without allocating.
    juce::AudioBuffer<float> longer (2, 2048);
    fillSine (longer);
    // The events at 1024 and 2047 lie beyond the announced 512 samples, so later pieces carry MIDI
    // too.
    addSomeMidi (m, 2048, 1);
    {
        const ScopedAllocationCounter counter;
        p.processBlock (longer, m);
        EXPECT_EQ (counter.allocations(), 0);
    }
}

TEST_F (RealTimeTest, OutputIsCleanAtEveryRateAndBlockSize)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int block : {64, 100, 512, 1024})
        {
            TestProcessor p;
            prepareAsMaster (p, rate, block, 2);
            p.getOrCreateModFor (AutoMod::MOD_TYPE (1), p.drive);
            juce::AudioBuffer<float> b (2, block);
            juce::MidiBuffer m;
            for (int i = 0; i < 30; ++i)
            {
                fillSine (b, 1.4f, i * (double) block);
                if (i == 10)
                    b.setSample (0, 3, 1.0e-40f); // a subnormal on the way in
                addSomeMidi (m, block, i);
                p.processBlock (b, m);
                ASSERT_TRUE (isCleanAudio (b)) << rate << " Hz, " << block;
                // The input peaks near 1.4, so passing it through unchanged would break this
                // limit.
                ASSERT_LE (b.getMagnitude (0, block), 1.3f);
            }
        }
}
