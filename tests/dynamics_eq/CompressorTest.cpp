// The compressor measured through its host interface: gain computer, static curve, timing, lookahead, side-chain,
// audition and make-up.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/Compressor.h"
#include "support/SimdLevels.h"

using namespace quintara::test;
using Mode = CompressorProcessor::CompressorMode;

namespace
{
struct PreparedCompressor : EffectUnderTest
{
    PreparedCompressor (double r = 48000.0, int b = 512)
        : EffectUnderTest (CompressorProcessor::internalType, r, b),
          compressor (dynamic_cast<CompressorProcessor&> (*effect))
    {
        settle();
    }

    /** A hard-knee curve: threshold in dB, ratio as the fraction of the excess removed. */
    void hardKnee (float threshold, float ratio)
    {
        set (CompressorProcessor::thresholdIndex, threshold);
        set (CompressorProcessor::ratioIndex, ratio);
        set (CompressorProcessor::kneeIndex, 0.0f);
    }

    CompressorProcessor& compressor;
};

/** A square wave: its magnitude is the same at every sample, so detector and gain settle to constants. */
juce::AudioBuffer<float> square (int channels, int length, float amplitude, int period = 480, int start = 0)
{
    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    for (int c = 0; c < channels; ++c)
        for (int i = start; i < length; ++i)
            b.setSample (c, i, ((i / (period / 2)) % 2 == 0) ? amplitude : -amplitude);
    return b;
}

float gainDbAt (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int channel, int i)
{
    return (float) toDb (std::abs (out.getSample (channel, i)) / std::abs (in.getSample (channel, i)));
}

float dbToLinear (float dB)
{
    return std::pow (10.0f, dB / 20.0f);
}
} // namespace

TEST (CompressorGainComputer, AttenuationByModeKneeAndLevel)
{
    struct Case
    {
        Mode mode;
        float threshold, ratio, knee, level, expectedDb;
    };
    const Case cases[] = {
        {Mode::CompressDown, -12.0f, 0.5f, 0.0f, -20.0f, 0.0f},
        {Mode::CompressDown, -12.0f, 0.5f, 0.0f, -12.0f, 0.0f},
        {Mode::CompressDown, -12.0f, 0.5f, 0.0f, -6.0f, 3.0f},
        {Mode::CompressDown, -12.0f, 1.0f, 0.0f, 0.0f, 12.0f},
        {Mode::CompressDown, -12.0f, 1.0f, 0.5f, -12.0f, 3.0f},   // a quarter of ratio x half-width
        {Mode::CompressDown, -12.0f, 1.0f, 0.5f, -40.0f, 0.0f},   // below the knee
        {Mode::CompressDown, -12.0f, 0.5f, 0.5f, 6.0f, 9.0f},     // above the knee
        {Mode::CompressUp, -12.0f, 0.5f, 0.0f, -24.0f, -6.0f},
        {Mode::CompressUp, -12.0f, 0.5f, 0.0f, -6.0f, 0.0f},
        {Mode::ExpandDown, -12.0f, 0.5f, 0.0f, -24.0f, 6.0f},
        {Mode::ExpandDown, -12.0f, 0.5f, 0.0f, 0.0f, 0.0f},
        {Mode::ExpandUp, -12.0f, 0.5f, 0.0f, -6.0f, -3.0f},
        {Mode::ExpandUp, -12.0f, 0.5f, 0.0f, -20.0f, 0.0f},
        {Mode::ExpandUp, -30.0f, 0.25f, 0.25f, -30.0f, -0.375f},  // knee 6 dB: -M f / 4
    };

    PreparedCompressor p;
    for (const auto& c : cases)
    {
        p.compressor.setMode (c.mode);
        p.set (CompressorProcessor::thresholdIndex, c.threshold);
        p.set (CompressorProcessor::ratioIndex, c.ratio);
        p.set (CompressorProcessor::kneeIndex, c.knee);
        EXPECT_NEAR (p.compressor.getGainTargetFor (dbToLinear (c.level)), c.expectedDb, 2.0e-3f)
            << "mode " << (int) c.mode << " T " << c.threshold << " M " << c.ratio << " knee " << c.knee << " level "
            << c.level;
    }

    // Silence reads as -100 dB; no mode boosts or cuts where it must not, anywhere along the level axis.
    for (int m = 0; m < 4; ++m)
    {
        p.compressor.setMode ((Mode) m);
        p.set (CompressorProcessor::kneeIndex, 0.5f);
        float previous = p.compressor.getGainTargetFor (dbToLinear (-100.0f));
        EXPECT_FLOAT_EQ (p.compressor.getGainTargetFor (0.0f), previous);
        for (float level = -99.0f; level <= 20.0f; level += 0.25f)
        {
            const float a = p.compressor.getGainTargetFor (dbToLinear (level));
            if (m == Mode::CompressUp || m == Mode::ExpandUp)
                EXPECT_LE (a, 1.0e-4f) << m << " " << level;
            else
                EXPECT_GE (a, -1.0e-4f) << m << " " << level;
            // The knee joins the straight parts without a step.
            EXPECT_LT (std::abs (a - previous), 0.5f) << m << " " << level;
            previous = a;
        }
    }
}

TEST (CompressorProcessing, StaticCurveFollowsThresholdAndRatio)
{
    struct Case
    {
        float threshold, ratio, inputDb;
    };
    for (const auto& c : {Case{-20.0f, 0.5f, -6.0f}, Case{-20.0f, 0.75f, -6.0f}, Case{-10.0f, 0.5f, -6.0f},
                          Case{-30.0f, 1.0f, -3.0f}, Case{-3.0f, 0.5f, -6.0f}})
    {
        PreparedCompressor p;
        p.hardKnee (c.threshold, c.ratio);
        const auto in = square (2, 24000, dbToLinear (c.inputDb));
        const auto out = p.render (in);
        const float expected = c.inputDb > c.threshold ? -c.ratio * (c.inputDb - c.threshold) : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (gainDbAt (out, in, ch, 20000), expected, 0.05f) << c.threshold << " " << c.ratio;
    }
}

TEST (CompressorProcessing, AttackSetsHowFastTheReductionArrives)
{
    for (float attackMs : {1.0f, 10.0f, 40.0f})
    {
        PreparedCompressor p;
        p.hardKnee (-30.0f, 1.0f);
        p.set (CompressorProcessor::attackIndex, attackMs);
        p.set (CompressorProcessor::releaseIndex, 1000.0f);

        const int onset = 1000;
        const auto in = square (2, 12000, 0.5f, 480, onset);
        const auto out = p.render (in);

        // One attack time after the onset the envelope has covered 1 - 1/e of the way: 3.98 dB short of the level.
        const float level = (float) toDb (0.5);
        const int at = onset + (int) std::round (attackMs * 48.0f);
        EXPECT_NEAR (gainDbAt (out, in, 0, at + 2), -(level - 3.98f - -30.0f), 0.35f) << attackMs;
        EXPECT_NEAR (gainDbAt (out, in, 0, 11999), -(level + 30.0f), 0.05f) << attackMs;
    }
}

TEST (CompressorProcessing, DetectionDoesNotDependOnTheBlockSize)
{
    juce::AudioBuffer<float> in (2, 19200);
    juce::Random random (3);
    for (int i = 0; i < in.getNumSamples(); ++i)
    {
        // Short bursts: a per-block detector would miss or smear them differently for each block size.
        const float burst = (i % 1200) < 40 ? 0.9f : 0.05f;
        for (int c = 0; c < 2; ++c)
            in.setSample (c, i, burst * (random.nextFloat() * 2.0f - 1.0f));
    }

    juce::AudioBuffer<float> reference;
    for (int block : {1024, 64, 100})
    {
        PreparedCompressor p (48000.0, 1024);
        p.set (CompressorProcessor::thresholdIndex, -24.0f);
        p.set (CompressorProcessor::attackIndex, 0.5f);
        const auto out = p.render (in, block);
        if (reference.getNumSamples() == 0)
            reference = out;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (c, i), reference.getSample (c, i), 1.0e-5f) << block << " " << i;
    }
}

TEST (CompressorProcessing, EveryLoopWidthGivesThePlainLoopsSamples)
{
    // The gains and the detector's levels are worked out eight, four or one at a time, by what the processor
    // runs: each lane as a float on its own, so every width gives the plain loop's samples to the bit. Blocks
    // of odd lengths make every loop end in a part-filled step.
    juce::AudioBuffer<float> in (2, 9600);
    juce::Random random (13);
    for (int i = 0; i < in.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            in.setSample (c, i, ((i % 2400) < 600 ? 0.9f : 0.08f) * (random.nextFloat() * 2.0f - 1.0f));

    for (const float peak : {0.0f, 1.0f})
    {
        auto renderAt = [&] (SimdLevel level)
        {
            ScopedSimdLimit limit (level);
            PreparedCompressor p (48000.0, 512);
            p.set (CompressorProcessor::thresholdIndex, -30.0f);
            p.set (CompressorProcessor::kneeIndex, 6.0f);
            p.set (CompressorProcessor::usePeakIndex, peak);
            return p.render (in, 509);
        };
        const auto plain = renderAt (SimdLevel::scalar);
        for (const auto level : everySimdLevel)
        {
            const auto out = renderAt (level);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < in.getNumSamples(); ++i)
                    ASSERT_EQ (out.getSample (c, i), plain.getSample (c, i))
                        << nameOf (level) << (peak > 0.0f ? " peak " : " RMS ") << c << " " << i;
        }
        // The detector acted: the loud bursts were turned down.
        EXPECT_LT (plain.getMagnitude (0, 100, 500), 0.8f * in.getMagnitude (0, 100, 500));
    }
}

TEST (CompressorProcessing, DisplaysLeftOutKeepTheSoundAndFillNoHistory)
{
    // A compressor built into another effect keeps none of its own editor's histories and analysers: the sound
    // stays the same to the bit, its level and gain histories stay empty while the transport plays, and the
    // transfer curve's trail is still fed.
    juce::SharedResourcePointer<MySharedData> shared;
    struct PlayingHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            return info;
        }
    } head;

    juce::AudioBuffer<float> in (2, 9600);
    juce::Random random (21);
    for (int i = 0; i < in.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            in.setSample (c, i, ((i % 2400) < 600 ? 0.9f : 0.08f) * (random.nextFloat() * 2.0f - 1.0f));

    PreparedCompressor shown (48000.0, 512), leftOut (48000.0, 512);
    leftOut.compressor.leaveOutOwnEditorsDisplays();
    for (auto* p : {&shown, &leftOut})
    {
        p->compressor.getInstancePlayHead().updateFromDAW (&head);
        p->set (CompressorProcessor::thresholdIndex, -30.0f);
        p->set (CompressorProcessor::kneeIndex, 6.0f);
    }
    // What each history held before (settling may have run blocks).
    auto counts = [] (CompressorProcessor& c)
    {
        return std::vector<int>{c.gainQueue->getNumReady(), c.inputLevelQueue->getNumReady(),
                                c.outputLevelQueue->getNumReady(), c.envelopeQueue->getNumReady()};
    };
    const auto shownBefore = counts (shown.compressor), leftOutBefore = counts (leftOut.compressor);
    const auto expected = shown.render (in, 509);
    const auto out = leftOut.render (in, 509);
    const auto shownAfter = counts (shown.compressor), leftOutAfter = counts (leftOut.compressor);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << c << " " << i;
    EXPECT_LT (expected.getMagnitude (0, 100, 500), 0.8f * in.getMagnitude (0, 100, 500)) << "the detector did not act";

    for (size_t k = 0; k < 3; ++k) // gains, input and output levels
    {
        EXPECT_GT (shownAfter[k], shownBefore[k]) << k;
        EXPECT_EQ (leftOutAfter[k], leftOutBefore[k]) << k;
    }
    EXPECT_EQ (leftOutAfter[3] - leftOutBefore[3], shownAfter[3] - shownBefore[3]) << "the trail";
    EXPECT_GT (leftOutAfter[3], leftOutBefore[3]) << "the trail";
}

TEST (CompressorProcessing, LookaheadDelaysByTheLatencyItReports)
{
    PreparedCompressor p;
    p.set (CompressorProcessor::thresholdIndex, 0.0f);
    p.set (CompressorProcessor::kneeIndex, 0.0f);
    EXPECT_EQ (p.compressor.getLatencySamples(), 0);

    p.set (CompressorProcessor::lookaheadIndex, 10.0f);
    EXPECT_EQ (p.compressor.getLatencySamples(), 480);

    juce::AudioBuffer<float> impulse (2, 4096);
    impulse.clear();
    impulse.setSample (0, 1000, 0.5f);
    impulse.setSample (1, 1000, -0.5f);
    const auto out = p.render (impulse);
    for (int c = 0; c < 2; ++c)
    {
        const auto range = out.findMinMax (c, 0, out.getNumSamples());
        EXPECT_NEAR (out.getSample (c, 1480), c == 0 ? 0.5f : -0.5f, 1.0e-4f);
        EXPECT_NEAR (juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd())), 0.5f, 1.0e-4f);
    }

    p.set (CompressorProcessor::lookaheadIndex, 0.0f);
    EXPECT_EQ (p.compressor.getLatencySamples(), 0);
}

TEST (CompressorProcessing, SwitchedOffPassesTheBlockBitForBit)
{
    PreparedCompressor p;
    p.set (CompressorProcessor::thresholdIndex, -40.0f);
    p.set (CompressorProcessor::lookaheadIndex, 5.0f);
    p.set (CompressorProcessor::enabledIndex, 0.0f);
    const int writeBefore = p.compressor.lookaheadWritePos;
    const auto in = makeSine (2, 4096, 440.0, p.rate, 0.9f);
    const auto out = p.render (in);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << i;
    EXPECT_EQ (p.compressor.lookaheadWritePos, writeBefore);
}

TEST (CompressorProcessing, SidechainNeedsFourChannels)
{
    const float quiet = 0.05f, loud = 0.7f;
    for (bool sidechainOn : {false, true})
    {
        PreparedCompressor p;
        p.hardKnee (-20.0f, 1.0f);
        p.set (CompressorProcessor::sidechainIndex, sidechainOn ? 1.0f : 0.0f);

        auto in = square (4, 24000, quiet);
        const auto key = square (2, 24000, loud, 96);
        for (int c = 2; c < 4; ++c)
            in.copyFrom (c, 0, key, c - 2, 0, in.getNumSamples());
        const auto out = p.render (in);
        const float expected = sidechainOn ? -(float) (toDb (loud) + 20.0) : 0.0f;
        EXPECT_NEAR (gainDbAt (out, in, 0, 20000), expected, 0.05f) << sidechainOn;
        EXPECT_NEAR (gainDbAt (out, in, 1, 20000), expected, 0.05f) << sidechainOn;
    }

    // Switched on with a plain stereo block, the detector reads the main channels.
    PreparedCompressor p;
    p.hardKnee (-20.0f, 1.0f);
    p.set (CompressorProcessor::sidechainIndex, 1.0f);
    const auto in = square (2, 24000, loud);
    const auto out = p.render (in);
    EXPECT_NEAR (gainDbAt (out, in, 0, 20000), -(float) (toDb (loud) + 20.0), 0.05f);
}

TEST (CompressorProcessing, AuditionPlaysTheDetectorSignal)
{
    PreparedCompressor p;
    p.set (CompressorProcessor::thresholdIndex, -40.0f);
    p.set (CompressorProcessor::preGainIndex, 6.0f);
    p.set (CompressorProcessor::stereoLinkIndex, 100.0f);
    p.compressor.audition = true;

    auto in = makeSine (2, 8192, 300.0, p.rate, 0.2f);
    in.applyGain (1, 0, in.getNumSamples(), 0.5f);
    const auto out = p.render (in);
    // Pre-gain and the full stereo link are in it (both channels carry the mid), the gain reduction is not.
    const float pre = dbToLinear (6.0f);
    for (int i = 6000; i < 8192; ++i)
    {
        const float mid = 0.5f * (in.getSample (0, i) + in.getSample (1, i)) * pre;
        ASSERT_NEAR (out.getSample (0, i), mid, 1.0e-3f) << i;
        ASSERT_NEAR (out.getSample (1, i), mid, 1.0e-3f) << i;
    }
}

TEST (CompressorProcessing, AutomaticMakeupIsBoundedAndSurvivesSilence)
{
    PreparedCompressor p;
    p.hardKnee (-60.0f, 1.0f);
    p.set (CompressorProcessor::autoMakeupIndex, 1.0f);

    const auto in = square (2, 96000, 0.5f);
    const auto out = p.render (in);
    // Held at -60 dB, from -6 dB: restoring half the 54 dB would be 27 dB, the bound is 24 dB.
    EXPECT_NEAR (gainDbAt (out, in, 0, 95000), -54.0f + 24.0f, 0.2f);

    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    const auto quiet = p.render (silence);
    EXPECT_EQ (quiet.getMagnitude (0, quiet.getNumSamples()), 0.0f);

    // Afterwards a signal is made up again from where the make-up stood, not from an undefined value.
    const auto again = p.render (in);
    EXPECT_NEAR (gainDbAt (again, in, 0, 95000), -54.0f + 24.0f, 0.2f);
}

TEST (CompressorProcessing, MidSideRoutingCompressesTheChosenComponent)
{
    PreparedCompressor p;
    p.hardKnee (-30.0f, 1.0f);
    p.compressor.useMidSideMode = true;
    p.compressor.midCompBy = 0;  // mid by the mid detector
    p.compressor.sideCompBy = 2; // side untouched

    // Left = mid + side... with a loud mid and a quiet side.
    const auto mid = square (1, 24000, 0.5f);
    const auto side = square (1, 24000, 0.01f, 96);
    juce::AudioBuffer<float> in (2, 24000);
    for (int i = 0; i < 24000; ++i)
    {
        in.setSample (0, i, mid.getSample (0, i) - side.getSample (0, i));
        in.setSample (1, i, mid.getSample (0, i) + side.getSample (0, i));
    }
    const auto out = p.render (in);
    const float g = dbToLinear (-(float) (toDb (0.5) + 30.0));
    for (int i = 20000; i < 20100; ++i)
    {
        const float outMid = 0.5f * (out.getSample (0, i) + out.getSample (1, i));
        const float outSide = 0.5f * (out.getSample (1, i) - out.getSample (0, i));
        ASSERT_NEAR (outMid, mid.getSample (0, i) * g, 1.0e-4f) << i;
        ASSERT_NEAR (outSide, side.getSample (0, i), 1.0e-5f) << i;
    }
}

TEST (CompressorScene, MissingKeysReadAsZero)
{
    PreparedCompressor p;
    p.compressor.sideCompBy = 2;
    p.compressor.setMode (Mode::ExpandUp);
    juce::ValueTree scene ("Compressor");
    p.compressor.loadScene (scene);
    EXPECT_EQ (p.compressor.sideCompBy.load(), 0); // the side is compressed by the mid gain
    EXPECT_EQ (p.compressor.mode.load(), Mode::CompressDown);

    // A mode from a damaged scene stays one of the four.
    scene.setProperty ("compressorMode", 77, nullptr);
    p.compressor.loadScene (scene);
    EXPECT_EQ (p.compressor.mode.load(), Mode::ExpandUp);
}

TEST (CopyFromCircularBuffer, WrapsAtTheRingsEnd)
{
    juce::AudioBuffer<float> ring (2, 8), dest (2, 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
            ring.setSample (c, i, (float) (10 * c + i));
    CopyFromCircularBuffer (&dest, &ring, 7, 1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (dest.getSample (c, 0), (float) (10 * c + 7));
        EXPECT_EQ (dest.getSample (c, 1), (float) (10 * c + 0));
        EXPECT_EQ (dest.getSample (c, 3), (float) (10 * c + 2));
    }

    // A ramp runs across the wrap as one line; positions outside the ring change nothing.
    CopyFromCircularBuffer (&dest, &ring, 6, 0.0f, 1.0f);
    EXPECT_NEAR (dest.getSample (0, 1), 7.0f * 0.25f, 1.0e-6f);
    EXPECT_NEAR (dest.getSample (0, 2), 0.0f, 1.0e-6f);
    EXPECT_NEAR (dest.getSample (0, 3), 1.0f * 0.75f, 1.0e-6f);
    const auto before = dest;
    CopyFromCircularBuffer (&dest, &ring, 8, 1.0f, 1.0f);
    CopyFromCircularBuffer (&dest, &ring, -1, 1.0f, 1.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (dest.getSample (0, i), before.getSample (0, i));
}
