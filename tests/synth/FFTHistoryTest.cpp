#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <juce_events/juce_events.h>

#include "dsp/SignalProbes.h"
#include "support/AllocationCounter.h"
#include "support/LoadFreeClock.h"
#include "shared/HostPlayHeadStub.h"
#include "support/MessagePump.h"
#include "synth/FFT.h"
#include "synth/FFTHistory.h"

namespace
{
/** An analyser recording a 4/4 measure at 120 bpm and 48 kHz (96000 samples) with its history. */
struct FFTHistoryFixture : ::testing::Test
{
    void SetUp() override
    {
        sharedData->setAudioSetup (48000.0, 512);
        setHost (0.0, true);
        analyser.setResolution (1024, true);
        analyser.stftEnabled = true;
        analyser.setPlayHead (&host);
        analyser.prepareToPlay (48000.0, 512);
        history = std::make_unique<FFT_History> (&analyser);
    }

    void TearDown() override
    {
        history.reset();
        analyser.setPlayHead (nullptr);
    }

    void setHost (double ppq, bool playing, int numerator = 4)
    {
        auto info = HostPlayHeadStub::at (ppq, 120.0, numerator);
        info.setIsPlaying (playing);
        info.setTimeInSamples ((juce::int64) (ppq * 24000.0));
        host.position = info;
        analyser.getInstancePlayHead().updateFromDAW (&host);
    }

    /** Records one block of a sine at the host's present position. */
    void record (int length = 512)
    {
        auto block = quintara::test::makeSine (2, length, 3000.0, 48000.0, 0.5f);
        juce::MidiBuffer midi;
        analyser.processBlock_internal (block, midi);
    }

    juce::SharedResourcePointer<MySharedData> sharedData;
    HostPlayHeadStub host;
    FFTProcessor analyser;
    std::unique_ptr<FFT_History> history;
};
} // namespace

TEST_F (FFTHistoryFixture, HoldsOneFramePerHundredTwentyEighthOfAMeasure)
{
    ASSERT_EQ (history->getNumFrames(), 128);
    EXPECT_EQ (history->frameSize, 1024.0f);
    EXPECT_EQ (history->getFrame (127)->spectrum.size(), 1024);
    EXPECT_FALSE (history->isThreadRunning());
}

TEST_F (FFTHistoryFixture, FrameTenStartsAtSample7500)
{
    ASSERT_EQ (analyser.getMeasureLengthSamples(), 96000);
    setHost (0.0, true);
    record (16384);

    history->readFrame (10);
    auto* frame = history->getFrame (10);
    EXPECT_FLOAT_EQ (frame->startPosition, 7500.0f / 96000.0f);
    EXPECT_NEAR (frame->timeData[0], 0.5f * std::sin (juce::MathConstants<float>::twoPi * 3000.0f * 7500.0f / 48000.0f),
                 1.0e-4f);
    EXPECT_FLOAT_EQ (frame->spectrumStats.maximumIndex, 64.0f); // 3 kHz in a 1024-point transform at 48 kHz
    EXPECT_GT (frame->melStats.maximum, 0.0f);
    EXPECT_NE (frame->mfccStats.maximumIndex, -1.0f);

    // A sinusoid centred on its bin advances by exactly the expected phase over the hop of 750 samples.
    history->readFrame (9);
    history->readFrame (10);
    EXPECT_NEAR (history->getFrame (10)->bins[64].phaseDeviation, 0.0f, 1.0e-2f);
}

TEST_F (FFTHistoryFixture, StoppedTransportRewindsAndClearsTheRingOnce)
{
    setHost (2.0, true);
    record();
    history->currentFrame = 40;
    setHost (2.0, false);

    history->process_frames();
    EXPECT_EQ (history->currentFrame.load(), 0);
    EXPECT_EQ (analyser.stftWritePosition.load(), 0);
    EXPECT_EQ (analyser.stftBuffer.getSample (0, 48000 + 100), 0.0f);

    history->process_frames();
    EXPECT_EQ (history->currentFrame.load(), 0);
}

TEST_F (FFTHistoryFixture, JumpBackToTheBarStartReadsTheRestOfTheMeasure)
{
    setHost (0.0, true);
    record(); // write head at 512
    history->currentFrame = 100;

    history->process_frames();
    EXPECT_EQ (history->currentFrame.load(), 0);
    EXPECT_FLOAT_EQ (history->getFrame (100)->startPosition, 75000.0f / 96000.0f);
    EXPECT_FLOAT_EQ (history->getFrame (127)->startPosition, 95250.0f / 96000.0f);
    EXPECT_EQ (history->getFrame (0)->startPosition, 0.0f); // not read
    EXPECT_EQ (history->getFrame (99)->startPosition, 0.0f);
}

TEST (FFTHistoryPhase, BeatsPerBarAreLimitedLikeTheMeasure)
{
    struct Case
    {
        double ppq;
        juce::Optional<double> bpm;
        int numerator;
        float phase;
    };
    for (auto c : {Case{1.0, 120.0, 1, 0.5f}, Case{10.0, 120.0, 32, 0.5f}, Case{6.0, 120.0, 4, 0.5f},
                   Case{4.0, 120.0, 4, 0.0f}, Case{3.0, 0.0, 4, 0.0f}, Case{-1.0, 120.0, 4, 0.0f}})
        EXPECT_FLOAT_EQ (FFT_History::measurePhase (HostPlayHeadStub::at (c.ppq, c.bpm, c.numerator)), c.phase)
            << c.ppq << " " << c.numerator;

    juce::AudioPlayHead::PositionInfo noSignature;
    noSignature.setPpqPosition (1.0);
    EXPECT_FLOAT_EQ (FFT_History::measurePhase (noSignature), 0.5f); // two beats per bar
}

TEST_F (FFTHistoryFixture, ResolutionChangeResizesTheFramesBeforeTheNextRead)
{
    setHost (0.0, false);
    history->startThread();
    analyser.setResolution (2048, true);
    // The change message reaches the history on the message thread; its frame thread then resizes the frames
    // (on a busy machine a fixed second was not always enough for both).
    quintara::test::pumpUntil ([&] { return history->frameSize == 2048.0f && ! history->refreshPending.load(); }, 30000);
    EXPECT_FALSE (history->refreshPending.load());
    EXPECT_TRUE (history->isThreadRunning());
    EXPECT_EQ (history->frameSize, 2048.0f);
    for (int k = 0; k < history->getNumFrames(); ++k)
        ASSERT_EQ (history->getFrame (k)->spectrum.size(), 2048) << k;

    // A frame whose size differs from the analyser's is skipped.
    history->stopFrameThread();
    history->getFrame (5)->set_FFT_Res (512, 128);
    history->getFrame (5)->startPosition = -1.0f;
    history->readFrame (5);
    EXPECT_EQ (history->getFrame (5)->startPosition, -1.0f);
}

TEST_F (FFTHistoryFixture, FramesAreResizedWithoutHoldingTheAnalysersLockWhileTheyAreMade)
{
    // The audio thread only tries the analyser's callback lock and plays its block unanalysed when it finds it
    // held: a re-size of the frame ring may hold it to hand the new frames over, never while it allocates them
    // (the whole ring at 2048 bins is megabytes). At each allocation of the re-size, another thread tries the lock
    // as the audio thread does.
    struct Watch
    {
        std::atomic<int> asked{0}, answered{0}, foundHeld{0};
        std::atomic<bool> done{false};
        int allocations = 0;
    } watch;
    std::thread audio (
        [&]
        {
            for (int seen = 0; ! watch.done.load();)
            {
                const int asked = watch.asked.load();
                if (asked == seen)
                {
                    std::this_thread::yield();
                    continue;
                }
                if (analyser.getCallbackLock().tryEnter())
                    analyser.getCallbackLock().exit();
                else
                    ++watch.foundHeld;
                seen = asked;
                watch.answered = asked;
            }
        });
    auto* fifth = history->getFrame (5);
    analyser.setResolution (2048, true);
    {
        const quintara::test::ScopedAllocationObserver observer (
            [] (void* context)
            {
                auto& w = *static_cast<Watch*> (context);
                const int asked = ++w.asked;
                while (w.answered.load() != asked)
                    std::this_thread::yield();
                ++w.allocations;
            },
            &watch);
        history->refreshFrames();
    }
    watch.done = true;
    audio.join();

    EXPECT_GT (watch.allocations, 128);
    EXPECT_EQ (watch.foundHeld.load(), 0) << "of " << watch.allocations << " allocations";
    // The frames keep their places (the message thread draws them by pointer) with the new size.
    EXPECT_EQ (history->getFrame (5), fifth);
    ASSERT_EQ (history->getNumFrames(), 128);
    for (int k = 0; k < history->getNumFrames(); ++k)
        ASSERT_EQ (history->getFrame (k)->spectrum.size(), 2048) << k;
    EXPECT_EQ (history->frameSize, 2048.0f);
}

TEST_F (FFTHistoryFixture, StopsPromptlyWhileWaitingForTheWriteHead)
{
    setHost (0.0, true);
    record();
    history->currentFrame = 0; // frame 0 covers the write head at 512: the thread waits for it
    setHost (3.0, true);
    history->startThread();
    juce::Thread::sleep (20);

    // The time the process's threads waited for a processor on a busy machine is left out.
    const quintara::test::ProcessLoadFreeClock clock;
    const auto started = clock.nowMs();
    history->stopFrameThread();
    EXPECT_FALSE (history->isThreadRunning());
    EXPECT_LT (clock.nowMs() - started, 1000.0);
    EXPECT_EQ (history->currentFrame.load(), 0);
}
