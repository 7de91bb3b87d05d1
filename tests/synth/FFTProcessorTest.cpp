/*
 * Drives an FFTProcessor with known blocks and checks what comes out at each stage: the resolution
 * and its window, the sample queue behind the live spectrum, the ring that holds one measure of
 * audio, and the mel curves. PreparedAnalyser sets up sample rate, tempo and play head before
 * prepareToPlay, and runAt then moves the host to a sample position and processes one block there.
 * The ring tests follow that position through wrapping, availability and frame reads. The mel
 * tests bypass the host and hand two blocks to process_difference before asking for a curve.
 */
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "dsp/SignalProbes.h"
#include "shared/HostPlayHeadStub.h"
#include "synth/FFT.h"

#include <cmath>

namespace
{
// Counts change callbacks. JUCE delivers change messages asynchronously on the message thread, so
// count is meaningful only after pump has run the loop.
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

void pump (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** An analyser prepared at 48 kHz with the process at 48 kHz, 4/4 and 120 bpm (a measure of 96000 samples). */
struct PreparedAnalyser
{
    explicit PreparedAnalyser (bool recordRing = false, int blockSize = 512)
    {
        // Host position, audio setup and the recording flag are all in place before prepareToPlay,
        // which therefore sees the 96000-sample measure. With recordRing false the ring stays
        // empty.
        host.position = HostPlayHeadStub::at (0.0);
        sharedData->setAudioSetup (48000.0, blockSize);
        analyser.getInstancePlayHead().updateFromDAW (&host);
        analyser.stftEnabled = recordRing;
        analyser.setPlayHead (&host);
        analyser.prepareToPlay (48000.0, blockSize);
    }

    // The processor keeps a plain pointer to the host, which is taken back before either object
    // goes away.
    ~PreparedAnalyser() { analyser.setPlayHead (nullptr); }

    // Only the time in samples moves, while the musical position stays at 0. A block's place in
    // the ring is therefore decided by samplePosition alone.
    void runAt (juce::int64 samplePosition, juce::AudioBuffer<float>& block)
    {
        auto info = HostPlayHeadStub::at (0.0);
        info.setTimeInSamples (samplePosition);
        host.position = info;
        juce::MidiBuffer midi;
        analyser.processBlock_internal (block, midi);
    }

    juce::SharedResourcePointer<MySharedData> sharedData;
    // Declared before the analyser, so the host is destroyed after it and outlives the pointer the
    // analyser was given.
    HostPlayHeadStub host;
    FFTProcessor analyser;
};
} // namespace

TEST (FFTProcessorResolution, RoundsUpToAPowerOfTwoWithAPeriodicHannWindow)
{
    FFTProcessor analyser;
    EXPECT_EQ (analyser.fftSize.load(), 2048);
    EXPECT_EQ (analyser.frameSpacing, 1024.0f);

    ChangeCounter counter;
    analyser.addChangeListener (&counter);
    analyser.setResolution (4000, true);
    // The listener is called from the message loop, so the count is read after pumping.
    pump();
    EXPECT_EQ (counter.count, 1);
    EXPECT_EQ (analyser.fftSize.load(), 4096);
    ASSERT_EQ (analyser.window.size(), 4096);
    EXPECT_EQ (analyser.window[0], 0.0f);
    // The window is 0.5 - 0.5 cos (2 pi n / 4096), which reaches 1 at n = 2048.
    EXPECT_FLOAT_EQ (analyser.window[2048], 1.0f);
    EXPECT_NEAR (analyser.window[4095], analyser.window[1], 1.0e-6f); // periodic: no second zero
    // The queues hold twice the transform size, 2 * 4096.
    EXPECT_EQ (analyser.pipe.queue->getTotalSize(), 8192);
    EXPECT_EQ (analyser.secondPipe.queue->getTotalSize(), 8192);
    EXPECT_EQ (analyser.outputSpectrum.size(), 4096);

    // 3000 also rounds up to 4096, so the size stays as it was and no second message arrives. Only
    // the flag changes.
    analyser.setResolution (3000, false);
    pump();
    EXPECT_EQ (counter.count, 1);
    EXPECT_EQ (analyser.fftSize.load(), 4096);
    EXPECT_FALSE (analyser.resolutionFlag);
    analyser.removeChangeListener (&counter);

    // 4410 lies just above 4096 and goes to the next power, 8192. Exact powers stay as they are,
    // down to 1.
    for (auto [asked, expected] : {std::pair{4410, 8192}, {1, 1}, {2048, 2048}})
    {
        analyser.setResolution (asked, true);
        EXPECT_EQ (analyser.fftSize.load(), expected) << asked;
    }
}

TEST (FFTProcessorFeed, SinePeaksInItsBin)
{
    PreparedAnalyser p;
    p.analyser.setResolution (4096, true);
    auto sine = quintara::test::makeSine (2, 4096, 1000.0, 48000.0, 0.5f);
    p.runAt (0, sine);

    auto& magnitudes = p.analyser.getCurrentFFT();
    int peak = 0;
    // The spectrum of a real signal mirrors above half the transform size, so the search covers
    // bins 0 to 2047.
    for (int i = 1; i < 2048; ++i)
        if (magnitudes[i] > magnitudes[peak])
            peak = i;
    // Bins are 48000 / 4096, about 11.7 Hz, apart, so 1000 Hz lies at 85.33 and peaks in bin 85.
    EXPECT_EQ (peak, juce::roundToInt (1000.0 * 4096 / 48000.0));
    EXPECT_TRUE (p.analyser.signalPresent.load());
}

TEST (FFTProcessorFeed, OnlyTheNewestSamplesOfALongBlockEnterTheQueue)
{
    PreparedAnalyser p;
    p.analyser.setResolution (8192, true);
    juce::AudioBuffer<float> block (1, 16384);
    // Each sample holds its own index, which floats represent exactly at this size, so a value
    // read back tells where in the block it came from.
    for (int i = 0; i < block.getNumSamples(); ++i)
        block.setSample (0, i, (float) i);
    p.runAt (0, block);

    ASSERT_EQ (p.analyser.getNumReadyInQueue(), 8191);
    std::vector<float> read (8191);
    p.analyser.pipe.queue->readFrom (read.data(), 8191);
    // The oldest sample kept is number 8193. The 8193 samples before it, 0 to 8192, were dropped.
    EXPECT_EQ (read.front(), 16384.0f - 8191.0f);
    EXPECT_EQ (read.back(), 16383.0f);
}

TEST (FFTProcessorFeed, OppositeChannelsMixToSilenceButCountAsSignal)
{
    PreparedAnalyser p;
    auto block = quintara::test::makeSine (2, 256, 440.0, 48000.0);
    // Channel 1 becomes the exact negative of channel 0, so their mix is zero sample for sample.
    juce::FloatVectorOperations::negate (block.getWritePointer (1), block.getReadPointer (0), 256);
    p.runAt (0, block);

    // The presence check must look at the channels themselves, since the mix that enters the queue
    // is silent.
    EXPECT_TRUE (p.analyser.signalPresent.load());
    // Filled with ones, so that the zeros below can only have come from the queue.
    std::vector<float> read (256, 1.0f);
    ASSERT_EQ (p.analyser.getNumReadyInQueue(), 256);
    p.analyser.pipe.queue->readFrom (read.data(), 256);
    for (float v : read)
        EXPECT_EQ (v, 0.0f);

    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    p.runAt (256, silence);
    EXPECT_FALSE (p.analyser.signalPresent.load());
}

TEST (FFTProcessorRing, BlocksLandAtTheHostPositionWithinTheMeasure)
{
    PreparedAnalyser p (true);
    const int measure = p.analyser.getMeasureLengthSamples();
    // Four beats at 120 bpm last 2 seconds, or 96000 samples at 48 kHz.
    ASSERT_EQ (measure, 96000);

    juce::AudioBuffer<float> block (2, 100);
    for (int i = 0; i < 100; ++i)
    {
        // A ramp on one channel and a constant on the other show both the sample order and that
        // the ring keeps the channels apart.
        block.setSample (0, i, 1.0f + (float) i);
        block.setSample (1, i, -1.0f);
    }
    // Three whole measures drop out and leave position 10, so the 100 samples fill 10 to 109 and
    // the write head stops at 110.
    p.runAt (3 * (juce::int64) measure + 10, block);
    EXPECT_EQ (p.analyser.getSTFTLength(), measure);
    EXPECT_EQ (p.analyser.stftWritePosition.load(), 110);
    EXPECT_EQ (p.analyser.stftBuffer.getSample (0, 10), 1.0f);
    EXPECT_EQ (p.analyser.stftBuffer.getSample (1, 109), -1.0f);

    // A block that runs past the end continues at the start.
    p.runAt (measure - 40, block);
    // The block starts 40 samples before the end: ramp values 1 to 40 go there, 41 lands at index
    // 0, and the head ends at 100 - 40 = 60.
    EXPECT_EQ (p.analyser.stftWritePosition.load(), 60);
    EXPECT_EQ (p.analyser.stftBuffer.getSample (0, measure - 40), 1.0f);
    EXPECT_EQ (p.analyser.stftBuffer.getSample (0, 0), 41.0f);

    // Availability: a region that wraps is busy while the write head lies in it.
    p.analyser.stftWritePosition = 50;
    // The region covers the last 100 samples and then 0 to 99, so a head at 50 is inside it.
    EXPECT_FALSE (p.analyser.is_STFT_available (measure - 100, 200));
    p.analyser.stftWritePosition = 150;
    EXPECT_TRUE (p.analyser.is_STFT_available (measure - 100, 200));
    // A head at 150 is outside the wrapped region but inside 100 to 199, which makes this plain
    // region busy.
    EXPECT_FALSE (p.analyser.is_STFT_available (100, 100));
    EXPECT_TRUE (p.analyser.is_STFT_available (200, 100));

    p.analyser.resetSTFT();
    EXPECT_EQ (p.analyser.stftWritePosition.load(), 0);
    EXPECT_EQ (p.analyser.stftBuffer.getSample (0, 10), 0.0f);
}

TEST (FFTProcessorRing, NoRingWithoutRecordingAndNoPositionMeansZero)
{
    PreparedAnalyser p (false);
    EXPECT_EQ (p.analyser.stftBuffer.getNumSamples(), 0);
    auto block = quintara::test::makeSine (2, 64, 440.0, 48000.0);
    p.runAt (500, block);
    EXPECT_EQ (p.analyser.getSTFTLength(), 0);

    // Recording can be switched on after prepareToPlay. The head then ends at 64, the block
    // length, with nothing carried over from the earlier position 500.
    p.analyser.setSTFTEnabled (true);
    p.host.position = {}; // the host gives no position: recording starts at 0
    juce::MidiBuffer midi;
    p.analyser.processBlock_internal (block, midi);
    EXPECT_EQ (p.analyser.stftWritePosition.load(), 64);
}

TEST (FFTProcessorRing, FrameReadMixesTheSliceAndTransformsIt)
{
    PreparedAnalyser p (true);
    p.analyser.setResolution (1024, true);
    auto sine = quintara::test::makeSine (2, 4096, 1500.0, 48000.0);
    p.runAt (0, sine);

    // The frame starts with 256 bins, and read_STFT brings it to the analyser's 1024.
    FFT_Frame frame (256);
    p.analyser.read_STFT (1000, 1024, &frame);
    EXPECT_EQ (frame.bins.size(), 1024);
    EXPECT_FLOAT_EQ (frame.startPosition, 1000.0f / 96000.0f);
    EXPECT_FLOAT_EQ (frame.lengthFraction, 1024.0f / 96000.0f);
    EXPECT_EQ (frame.timeData[1500], 0.0f); // the second half is zero padding
    // Both channels carry the same sine, so the mix equals either one. It is an average, as a sum
    // would be twice as large.
    EXPECT_NEAR (frame.timeData[0], sine.getSample (0, 1000), 1.0e-6f);

    int peak = 0;
    for (int i = 1; i < 512; ++i)
        if (frame.bins[i].magnitude > frame.bins[peak].magnitude)
            peak = i;
    // 1500 Hz is exactly bin 32 at a spacing of 46.875 Hz.
    EXPECT_EQ (peak, juce::roundToInt (1500.0 * 1024 / 48000.0));
}

TEST (FFTProcessorMel, BandsWithoutBinsAreMarkedAndSilenceIsZero)
{
    juce::Array<std::complex<float>> spectrum;
    spectrum.insertMultiple (0, {}, 16);
    // The preset 5 is neither the empty mark nor silence, so a band that was not written fails the
    // check below.
    std::vector<float> out (128, 5.0f);
    FFTProcessor::buildMelSpec (spectrum, out.data(), 128, 48000.0f, 0.0f, 0.0f, nullptr, true);

    int empty = 0;
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_TRUE (out[(size_t) i] == -1.0f || out[(size_t) i] == 0.0f) << i;
        // Bands marked -1 have no bin to read, while 0 means that bins were read and were silent.
        empty += out[(size_t) i] == -1.0f ? 1 : 0;
    }
    // 8 bins 3 kHz apart: only bands whose triangle reaches a bin hold a value.
    EXPECT_GT (empty, 100);
    EXPECT_LT (empty, 128);
    EXPECT_EQ (out[0], -1.0f);
}

TEST (FFTProcessorMel, MelCurvePeaksAtTheToneAndDifferenceShowsTheGain)
{
    PreparedAnalyser p;
    p.analyser.setResolution (2048, true);
    auto quiet = quintara::test::makeSine (1, 2048, 800.0, 48000.0, 0.1f);
    auto loud = quintara::test::makeSine (1, 2048, 800.0, 48000.0, 0.8f);
    p.analyser.process_difference (quiet, loud);

    // The difference is the second block against the first: positive at the tone when the second
    // is louder, negative at the same band once the blocks are swapped.
    auto difference = p.analyser.getMelDiffSpec (128);
    int peak = 0;
    for (int i = 1; i < 128; ++i)
        if (difference[i] > difference[peak])
            peak = i;
    EXPECT_NEAR (peak, 64, 2); // 800 Hz sits in the middle of the mel range
    EXPECT_GT (difference[peak], 0.0f);

    p.analyser.process_difference (loud, quiet);
    auto reversed = p.analyser.getMelDiffSpec (128);
    EXPECT_LT (reversed[peak], 0.0f);
}

TEST (FFTProcessorNames, NoteNames)
{
    FFTProcessor analyser;
    EXPECT_EQ (analyser.getNoteName(), "");
    analyser.detectedNote = 61;
    // The octave is the note number divided by 12, so 60 and 61 both give 5. A natural gets a
    // space in place of the sharp, which keeps the names equally long.
    EXPECT_EQ (analyser.getNoteName(), "C# 5");
    analyser.detectedNote = 60;
    EXPECT_EQ (analyser.getNoteName(), "C  5");
    EXPECT_EQ (analyser.getName(), "FFT Processor");
}

// A running instrument that plays nothing feeds its display silent windows; the spectrum it shows must
// still follow every change between sound and silence, whichever getter ran in between.
TEST (FFTProcessorMel, SilenceAfterAToneShowsSilenceAndTheToneComesBack)
{
    const auto tone = quintara::test::makeSine (1, 2048, 800.0, 48000.0, 0.5f);
    juce::AudioBuffer<float> silence (1, 2048);
    silence.clear();

    const auto melOf = [] (PreparedAnalyser& p, const juce::AudioBuffer<float>& block)
    {
        // The same block goes in on both sides, as the plain mel curve is wanted here. The casts
        // are needed because process_difference takes non-const references.
        p.analyser.process_difference (const_cast<juce::AudioBuffer<float>&> (block),
                                       const_cast<juce::AudioBuffer<float>&> (block));
        const auto& mel = p.analyser.getMelSpectrum (128, true);
        // Copied out, because getMelSpectrum's result is held by reference and a later call may
        // write over it.
        return std::vector<float> (mel.begin(), mel.begin() + 128);
    };
    // Compares exactly, with two NaNs counted as equal, and names the first band that differs. It
    // expects b to be at least as long as a.
    const auto same = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        for (size_t i = 0; i < a.size(); ++i)
            if (! (a[i] == b[i] || (std::isnan (a[i]) && std::isnan (b[i]))))
                return ::testing::AssertionFailure() << "band " << i << ": " << a[i] << " against " << b[i];
        return ::testing::AssertionSuccess();
    };

    std::vector<float> silent, toneMel;
    {
        // The reference curves come from a separate analyser, so the sequence below starts without
        // any earlier window behind it.
        PreparedAnalyser fresh;
        fresh.analyser.setResolution (2048, true);
        silent = melOf (fresh, silence);
        toneMel = melOf (fresh, tone);
    }
    // If silence and tone gave the same curve, the comparisons below would pass without showing
    // anything.
    ASSERT_FALSE (same (silent, toneMel));

    PreparedAnalyser p;
    p.analyser.setResolution (2048, true);
    EXPECT_TRUE (same (melOf (p, tone), toneMel));
    EXPECT_TRUE (same (melOf (p, silence), silent));
    // A second silent window in a row must give the same curve as the first.
    EXPECT_TRUE (same (melOf (p, silence), silent));
    // The difference view writes the same output between two silent windows of the plain view.
    p.analyser.process_difference (const_cast<juce::AudioBuffer<float>&> (tone), silence);
    // Called for what it writes, not for its result. The next plain view must give the silent
    // curve again, although the last plain window was silent too.
    p.analyser.getMelDiffSpec (128);
    EXPECT_TRUE (same (melOf (p, silence), silent));
    EXPECT_TRUE (same (melOf (p, tone), toneMel));
}
