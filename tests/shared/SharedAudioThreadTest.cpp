// What the audio thread does with the shared state each block must not touch the heap.
#include "support/AllocationCounter.h"
#include "shared/HostPlayHeadStub.h"
#include "shared/SharedDataFixture.h"

TEST_F (SharedDataTest, PerBlockWorkDoesNotAllocate)
{
    juce::SharedResourcePointer<MySharedData> data;
    CustomPlayHead playHead;
    RecentMidi recentMidi;
    HostPlayHeadStub host;
    host.position = HostPlayHeadStub::at (3.5, 128.0, 7);
    const auto noteOn = juce::MidiMessage::noteOn (3, 60, 0.5f);
    const auto bend = juce::MidiMessage::pitchWheel (3, 9000);
    int sink = 0;

    // The counter opens after the shared object, the ring and both messages exist, so whatever
    // those allocate is left out and the expected zero covers the hundred blocks alone.
    quintara::test::ScopedAllocationCounter counter;
    for (int block = 0; block < 100; ++block)
    {
        data->setAudioSetup (96000.0, 1024);
        playHead.updateFromDAW (&host);
        playHead.moveMarkers (1024, 96000.0f);
        recentMidi.addRecentMidi (noteOn);
        // Two messages a block make 200 in a ring that holds twenty, so overwriting old slots is
        // measured too.
        recentMidi.addRecentMidi (bend);
        // The results go into sink, checked at the end, so the calls cannot be optimised away.
        sink += MySharedData::getMeasureLengthSamples (playHead, data->getSampleRate()) + playHead.getCurrentBeat() +
                (playHead.isCrossingSixteenthNote() ? 1 : 0) + (data->noAudioProcessing ? 1 : 0);
    }

    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_GT (sink, 0);
}
