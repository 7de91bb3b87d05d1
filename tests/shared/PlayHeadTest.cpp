/*
 * Checks the musical position kept by a play head, which gets it from two sources: moveMarkers
 * advances it by a block's length at the current tempo, and updateFromDAW takes over what a host
 * reports. Tests set up a head, feed it through one or both, then read a snapshot with getPosition
 * or the derived beat, measure and crossing getters. Position is counted in quarter notes, so at
 * 120 beats per minute one second is 2. HostPlayHeadStub plays the host, and one test reads from a
 * second thread while the first writes.
 */
#include <gtest/gtest.h>

#include "shared/CustomPlayHead.h"
#include "shared/HostPlayHeadStub.h"

#include <atomic>
#include <thread>

namespace
{
// Dereferences both optionals unchecked, so the head must hold a quarter-note position. These
// tests rely on a new head having one, 0.0, before any host or block arrives.
double ppqOf (const CustomPlayHead& head)
{
    return *head.getPosition()->getPpqPosition();
}
} // namespace

TEST (CustomPlayHead, StartsAtBarOneInFourFourAt120)
{
    CustomPlayHead head;
    const auto position = *head.getPosition();

    ASSERT_TRUE (position.getTimeSignature().hasValue());
    EXPECT_EQ (position.getTimeSignature()->numerator, 4);
    EXPECT_EQ (position.getTimeSignature()->denominator, 4);
    EXPECT_EQ (*position.getBpm(), 120.0);
    EXPECT_EQ (*position.getPpqPosition(), 0.0);
    EXPECT_EQ (*position.getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_EQ (position.getFrameRate()->getBaseRate(), 30);
    EXPECT_TRUE (position.getIsPlaying());
    // The sample and second counts stay empty until a block or a host supplies them, while the
    // quarter-note position starts at 0.
    EXPECT_FALSE (position.getTimeInSamples().hasValue());
    EXPECT_FALSE (position.getTimeInSeconds().hasValue());
    EXPECT_FALSE (position.getLoopPoints().hasValue());
    EXPECT_FALSE (position.getBarCount().hasValue());
    // Beats are numbered from 1 but measures from 0.
    EXPECT_EQ (head.getCurrentBeat(), 1);
    EXPECT_EQ (head.getCurrentMeasure(), 0);
    EXPECT_EQ (head.getBeatsPerMeasure(), 4);
}

TEST (CustomPlayHead, OwnClockAdvancesAtTheTempo)
{
    CustomPlayHead head;
    head.moveMarkers (44100, 44100.0f);

    auto position = *head.getPosition();
    EXPECT_NEAR (*position.getPpqPosition(), 2.0, 1.0e-5);
    EXPECT_EQ (*position.getTimeInSamples(), 44100);
    EXPECT_NEAR (*position.getTimeInSeconds(), 1.0, 1.0e-9);

    // The new tempo applies from here on and leaves the distance already covered alone: 22050
    // samples are half a second, at 60 beats per minute 0.5 quarter notes, so 2.0 becomes 2.5.
    head.setBpm (60.0f);
    head.moveMarkers (22050, 44100.0f);
    position = *head.getPosition();
    EXPECT_NEAR (*position.getPpqPosition(), 2.5, 1.0e-5);
    EXPECT_EQ (*position.getTimeInSamples(), 66150);

    // A rate of 0 would make the step infinite: the position holds instead.
    head.moveMarkers (512, 0.0f);
    EXPECT_NEAR (ppqOf (head), 2.5, 1.0e-5);
    EXPECT_TRUE (std::isfinite (ppqOf (head)));
}

// 2^31 is one more than a 32-bit int holds, and a float near it can only step by 256, so a count
// kept in either would miss the exact sum after 1000 blocks of 441.
TEST (CustomPlayHead, SampleCountStaysExactOverHoursOfPlayback)
{
    CustomPlayHead head;
    HostPlayHeadStub host;
    auto start = HostPlayHeadStub::at (0.0);
    start.setTimeInSamples ((std::int64_t) 1 << 31); // about 13.5 hours at 44.1 kHz
    host.position = start;
    head.updateFromDAW (&host);

    for (int i = 0; i < 1000; ++i)
        head.moveMarkers (441, 44100.0f);

    EXPECT_EQ (*head.getPosition()->getTimeInSamples(), ((std::int64_t) 1 << 31) + 441000);
}

TEST (CustomPlayHead, FollowsTheHostWhereItGivesValues)
{
    CustomPlayHead head;
    HostPlayHeadStub host;

    // No host, or a host without a position: nothing changes.
    head.moveMarkers (4410, 44100.0f);
    const auto before = ppqOf (head);
    head.updateFromDAW (nullptr);
    head.updateFromDAW (&host);
    EXPECT_EQ (ppqOf (head), before);

    // A time signature but no tempo keeps the tempo set by setBpm.
    head.setBpm (90.0f);
    host.position = HostPlayHeadStub::at (8.0, juce::nullopt, 3);
    head.updateFromDAW (&host);
    auto position = *head.getPosition();
    EXPECT_EQ (*position.getBpm(), 90.0);
    EXPECT_EQ (position.getTimeSignature()->numerator, 3);
    EXPECT_EQ (*position.getPpqPosition(), 8.0);
    EXPECT_EQ (*position.getPpqPositionOfLastBarStart(), 0.0);
    // The earlier block had given the head a sample count. A host position without one clears it,
    // unlike a missing tempo or quarter-note value, where the last one is kept.
    EXPECT_FALSE (position.getTimeInSamples().hasValue());

    // The host's tempo wins; a position without a quarter-note value keeps the last one.
    auto withoutPpq = HostPlayHeadStub::at (0.0, 140.0, 7);
    withoutPpq.setPpqPosition (juce::nullopt);
    withoutPpq.setIsPlaying (false);
    host.position = withoutPpq;
    head.updateFromDAW (&host);
    position = *head.getPosition();
    EXPECT_EQ (*position.getBpm(), 140.0);
    EXPECT_EQ (*position.getPpqPosition(), 8.0);
    EXPECT_FALSE (position.getIsPlaying());
    EXPECT_FALSE (head.isCrossingEigthNote());
}

TEST (CustomPlayHead, GettersAtKnownPositions)
{
    struct Case
    {
        double ppq;
        int numerator, beat, measure, eighth, sixteenth;
        double meter;
    };
    // Worked for 5.75 in 4/4: beat 5 mod 4 + 1 = 2, measure 5.75 / 4 = 1, eighth 11 mod 8 = 3,
    // sixteenth 23 mod 16 = 7, meter 1.75 / 4 = 0.4375. Eighths, sixteenths and meter wrap every
    // four quarter notes whatever the numerator: 7.99 in 3/4 gives 3.99 / 4 = 0.9975. Before zero,
    // values round towards zero, so -0.75 gives eighth -1, not -2.
    const Case cases[] = {
        {5.75, 4, 2, 1, 3, 7, 0.4375}, {0.0, 4, 1, 0, 0, 0, 0.0},         {7.99, 3, 2, 2, 7, 15, 0.9975},
        {16.5, 4, 1, 4, 1, 2, 0.125},  {-0.75, 4, 1, 0, -1, -3, -0.1875},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ppq);
        CustomPlayHead head;
        HostPlayHeadStub host;
        host.position = HostPlayHeadStub::at (c.ppq, 120.0, c.numerator);
        head.updateFromDAW (&host);

        EXPECT_EQ (head.getCurrentBeat(), c.beat);
        EXPECT_EQ (head.getCurrentMeasure(), c.measure);
        EXPECT_EQ (head.getCurrentEigth(), c.eighth);
        EXPECT_EQ (head.getCurrentSixteenth(), c.sixteenth);
        EXPECT_NEAR (head.getMeterPercentage(), c.meter, 1.0e-5);
    }
}

// 1.0e300 fits no integer type, so converting it directly would be undefined, and a numerator of 0
// would divide by zero. The results need only stay in range.
TEST (CustomPlayHead, AbsurdHostValuesGiveNoUndefinedResults)
{
    CustomPlayHead head;
    HostPlayHeadStub host;
    host.position = HostPlayHeadStub::at (1.0e300, 120.0, 0);
    head.updateFromDAW (&host);

    EXPECT_EQ (head.getCurrentBeat(), 1); // numerator 0
    EXPECT_GE (head.getCurrentMeasure(), 0);
    EXPECT_GE (head.getCurrentEigth(), 0);
    EXPECT_LT (head.getCurrentEigth(), 8);
}

TEST (CustomPlayHead, CrossingDetection)
{
    struct Case
    {
        double from, to;
        bool eighth, sixteenth;
    };
    // Eighths fall on multiples of 0.5 and sixteenths on multiples of 0.25. 1.4 to 1.6 passes 1.5,
    // which is both; 1.2 to 1.3 passes 1.25, a sixteenth only.
    const Case cases[] = {{1.4, 1.6, true, true}, {1.4, 1.45, false, false}, {1.2, 1.3, false, true}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.from);
        CustomPlayHead head;
        HostPlayHeadStub host;
        host.position = HostPlayHeadStub::at (c.from);
        head.updateFromDAW (&host);
        // The host's jump from 0 to the start position passes several boundaries, yet does not
        // count as a crossing.
        EXPECT_FALSE (head.isCrossingEigthNote());
        EXPECT_FALSE (head.isCrossingSixteenthNote());

        // 120 beats per minute: 2 quarter notes per second.
        head.moveMarkers ((int) std::lround ((c.to - c.from) / 2.0 * 44100.0), 44100.0f);
        EXPECT_EQ (head.isCrossingEigthNote(), c.eighth);
        EXPECT_EQ (head.isCrossingSixteenthNote(), c.sixteenth);
    }
}

// Readers on other threads must never see half of an update: the time in samples and the
// quarter-note position written in one block must always match each other.
TEST (CustomPlayHead, ReadersSeeConsistentSnapshotsWhileTheAudioThreadWrites)
{
    CustomPlayHead head;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};

    std::thread reader (
        [&]
        {
            while (!done)
            {
                const auto position = *head.getPosition();
                const auto samples = (double) position.getTimeInSamples().orFallback (0);
                const auto ppq = position.getPpqPosition().orFallback (0.0);
                // At 120 beats per minute the samples give the quarter notes directly. The
                // tolerance grows with the position, leaving room for rounding that adds up; near
                // the start it is 0.001, below the 0.0029 quarter notes of one 64-sample block.
                if (std::abs (samples / 44100.0 * 2.0 - ppq) > 1.0e-3 * (1.0 + ppq))
                    ++torn;
                ++reads;
            }
        });

    // Keep writing until the reader has overlapped the writes many times, however the threads are scheduled.
    for (int i = 0; i < 200000 || reads.load() < 1000; ++i)
        head.moveMarkers (64, 44100.0f);

    // Must come before the join, as the reader loops until it sees this.
    done = true;
    reader.join();
    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (reads.load(), 0);
}

// A tempo set without a host shows in getPosition before any block has run, and the next block
// both advances by it and keeps it.
TEST (CustomPlayHead, TempoSetOnTheMessageThreadIsVisibleAtOnceAndTakenOver)
{
    CustomPlayHead head;
    head.setBpm (100.0f);
    EXPECT_EQ (*head.getPosition()->getBpm(), 100.0);

    head.moveMarkers (44100, 44100.0f); // 100 bpm: 5/3 quarter notes per second
    EXPECT_NEAR (ppqOf (head), 100.0 / 60.0, 1.0e-4);
    EXPECT_EQ (*head.getPosition()->getBpm(), 100.0);
}
