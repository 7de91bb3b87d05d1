/*
 * Checks FilterBand's cascades against closed formulas, against its own design function and
 * against juce's filters and ramps. Tests set the type and stage count, call reset for the glide
 * length, then rebuildFilterCascades for new targets; the coefficients then glide as audio is
 * processed, so settle() plays silence until they have arrived. DesignedBand does all of this in
 * its constructor, and stageCoefficients() reads where a stage stands. Later tests run two bands,
 * or a band and a sample-by-sample model, over the same random input, to show that equal channels
 * and long glides give the result of the plain way.
 */
#include "dsp/FilterBand.h"
#include "shared/ParameterReferencer.h"

#include "SignalProbes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace quintara::test;

namespace
{
constexpr float rate = 44100.0f;
constexpr float butterworthQ = 0.70710677f;

// 2000 samples outlast a glide, which takes a hundredth of a second (441 samples at 44.1 kHz), and
// leave time for the filters' tails to fade. The twin is run as well so that it settles too.
void settle (FilterBand& band, int samples = 2000)
{
    juce::AudioBuffer<float> silence (2, samples);
    silence.clear();
    band.process (silence);
    band.process_phaseOnly (silence);
}

// Returns a copy of the values now in use, read from the left channel's filter, in the order b0,
// b1, b2, a1, a2; a0 is already divided out.
FilterBand::Coefficients stageCoefficients (FilterBand& band, int stage = 0)
{
    const double* c = band.filters[(size_t) stage][0].coefficients->coefficients.getRawDataPointer();
    return {c[0], c[1], c[2], c[3], c[4]};
}

void expectCoefficientsNear (const FilterBand::Coefficients& actual, const FilterBand::Coefficients& expected)
{
    for (size_t k = 0; k < actual.size(); ++k)
        EXPECT_NEAR (actual[k], expected[k], 1.0e-9) << "coefficient " << k;
}

/** Gain in dB of the band (or its twin) for a stereo sine, measured once the filter has settled. */
double gainDb (FilterBand& band, double frequency, bool twin = false, int channel = 0)
{
    // One second is run and its second half measured. Half a second holds whole periods of an even
    // frequency in Hz, and dividing by the input's amplitude leaves the band's gain alone. The
    // band keeps its state afterwards, so a following measurement starts on the tail of this one.
    const int length = 44100;
    const auto input = makeSine (2, length, frequency, rate);
    auto output = input;
    if (twin)
        band.process_phaseOnly (output);
    else
        band.process (output);
    return toDb (amplitudeAt (output, channel, 22050, 22050, frequency, rate) /
                 amplitudeAt (input, channel, 22050, 22050, frequency, rate));
}

// A band that already stands on its design. Type and stage count are set before the rebuild, which
// works from them, and settle() ends the glide. The gain is a linear factor, not decibels.
struct DesignedBand : FilterBand
{
    DesignedBand (int type, int stages, float frequency, float q = butterworthQ, float gain = 1.0f)
    {
        filterType = type;
        numStages = stages;
        reset (rate);
        rebuildFilterCascades (rate, frequency, q, gain);
        settle (*this);
    }
};
} // namespace

TEST (FilterBand, NewBandPassesAudioAndItsTwinIsSilent)
{
    FilterBand band;
    const auto input = makeSine (2, 1024, 440.0, rate);
    auto buffer = input;
    band.process (buffer);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));

    band.process_phaseOnly (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 1024), 0.0f);
}

TEST (FilterBand, LowPassFollowsTheAnalyticResponse)
{
    DesignedBand band (1, 1, 1000.0f);
    // The bilinear transform bends the frequency axis by this tangent. At 4 kHz the ratio is
    // 4.105, not 4, and the response -24.55 dB, not -24.10: a difference well above the 0.1 dB
    // allowed.
    const auto warped = [] (double f) { return std::tan (juce::MathConstants<double>::pi * f / rate); };
    for (double f : {100.0, 1000.0, 4000.0})
    {
        const double ratio = warped (f) / warped (1000.0);
        const double analytic = toDb (1.0 / std::sqrt (1.0 + std::pow (ratio, 4.0)));
        EXPECT_NEAR (gainDb (band, f), analytic, 0.1) << f << " Hz";
    }
}

TEST (FilterBand, DesignFrequencyIsKeptInTheAudibleRange)
{
    struct Case
    {
        float asked, used;
    };
    for (const auto& c : {Case{10.0f, 20.0f}, Case{30000.0f, 20000.0f}, Case{440.0f, 440.0f}})
    {
        DesignedBand band (2, 1, c.asked, 2.0f);
        expectCoefficientsNear (stageCoefficients (band), FilterBand::designCoefficients (2, rate, c.used, 2.0, 1.0));
    }
}

TEST (FilterBand, FrequencyChangeGlidesInTenSamplePiecesOver441Samples)
{
    DesignedBand band (1, 1, 1000.0f);
    const auto from = FilterBand::designCoefficients (1, rate, 1000.0, butterworthQ, 1.0);
    const auto to = FilterBand::designCoefficients (1, rate, 2000.0, butterworthQ, 1.0);
    expectCoefficientsNear (stageCoefficients (band), from);

    // A glide takes 441 samples, 44100 / 100. The blocks of 10, 430 and 1 add up to exactly that,
    // so the coefficients must still be short of the target at 440 and on it one sample later.
    band.rebuildFilterCascades (rate, 2000.0f, butterworthQ, 1.0f);
    juce::AudioBuffer<float> block (2, 10);
    block.clear();
    band.process (block);
    // After ten samples the coefficients stand ten steps of 441 along the way.
    EXPECT_NEAR (stageCoefficients (band)[0], from[0] + (to[0] - from[0]) * 10.0 / 441.0, 1.0e-9);

    juce::AudioBuffer<float> rest (2, 430);
    rest.clear();
    band.process (rest);
    EXPECT_NE (stageCoefficients (band)[0], to[0]);

    juce::AudioBuffer<float> last (2, 1);
    last.clear();
    band.process (last);
    expectCoefficientsNear (stageCoefficients (band), to);
}

TEST (FilterBand, ShelfGainIsSharedAmongTheStages)
{
    // Stages multiply, so a total gain of 4 over two stages is its square root, 2, for each one; 2
    // * 2 brings back the 12 dB checked below.
    DesignedBand band (5, 2, 200.0f, butterworthQ, 4.0f);
    expectCoefficientsNear (stageCoefficients (band, 0),
                            FilterBand::designCoefficients (5, rate, 200.0, butterworthQ, 2.0));
    expectCoefficientsNear (stageCoefficients (band, 1),
                            FilterBand::designCoefficients (5, rate, 200.0, butterworthQ, 2.0));
    EXPECT_NEAR (gainDb (band, 20.0), toDb (4.0), 0.2);
    EXPECT_NEAR (gainDb (band, 10000.0), 0.0, 0.1);
}

TEST (FilterBand, TwoStageCrossoverSumsToAFlatResponse)
{
    // Two Butterworth stages make a Linkwitz-Riley crossover: low and high band add up to an all-pass.
    DesignedBand low (1, 2, 1000.0f);
    DesignedBand high (2, 2, 1000.0f);
    for (double f : {100.0, 700.0, 1000.0, 1500.0, 8000.0})
    {
        const auto input = makeSine (2, 44100, f, rate);
        auto lowOut = input, highOut = input;
        low.process (lowOut);
        high.process (highOut);
        lowOut.addFrom (0, 0, highOut, 0, 0, 44100);
        EXPECT_NEAR (toDb (amplitudeAt (lowOut, 0, 22050, 22050, f, rate)), 0.0, 0.05) << f << " Hz";
        // Each Butterworth stage is 3.01 dB down at its corner, so two give -6.02 dB, half the
        // amplitude; low and high are in phase there and add up to one.
        EXPECT_NEAR (gainDb (low, 1000.0), -6.02, 0.1);
    }
}

TEST (FilterBand, TwinIsAnAllPass)
{
    // The gain of 8 gives about 18 dB at 800 Hz in the band itself and must not show in the twin's
    // level.
    DesignedBand band (7, 3, 800.0f, 2.0f, 8.0f);
    for (double f : {50.0, 800.0, 12000.0})
        EXPECT_NEAR (gainDb (band, f, true), 0.0, 0.05) << f << " Hz";
    EXPECT_NEAR (gainDb (band, 800.0), toDb (8.0), 0.1);
}

TEST (FilterBand, ChannelSwitchesLeaveTheirChannelUntouched)
{
    DesignedBand band (1, 4, 500.0f);
    band.rightEnabled = false;
    const auto input = makeSine (2, 2048, 5000.0, rate);
    auto buffer = input;
    band.process (buffer);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (buffer.getSample (1, i), input.getSample (1, i));
    // The first half still holds the onset of the filters; after it, a tone ten times above the
    // corner is all but gone through four stages.
    EXPECT_LT (buffer.getMagnitude (0, 1024, 1024), 0.01f);

    band.enabled = false;
    buffer = input;
    band.process (buffer);
    EXPECT_EQ (buffer.getSample (0, 100), input.getSample (0, 100));
}

TEST (FilterBand, UnusableDesignsKeepTheLastOne)
{
    DesignedBand band (1, 1, 1000.0f);
    const auto designed = stageCoefficients (band);

    // A sample rate of zero is turned down before the frequency is stored, so its target stays at
    // 1000.
    band.rebuildFilterCascades (0.0f, 3000.0f, 1.0f, 1.0f);
    EXPECT_EQ (band.frequencyValue.getTargetValue(), 1000.0f);

    for (auto [f, q] : {std::pair{0.0f, 1.0f}, std::pair{3000.0f, 0.0f}, std::pair{-5.0f, 1.0f},
                        std::pair{std::numeric_limits<float>::quiet_NaN(), 1.0f}})
    {
        band.rebuildFilterCascades (rate, f, q, 1.0f);
        settle (band);
        expectCoefficientsNear (stageCoefficients (band), designed);
    }
    // The Q target has moved from 0.7071 to 1 although no design was taken: a refused design can
    // still leave its Q behind.
    EXPECT_EQ (band.qValue.getTargetValue(), 1.0f);
    EXPECT_TRUE (band.enabled.load() && band.inUse.load());

    band.filterType = 5;
    // A root of a negative gain is NaN, and a NaN that reached the filter states would stay in
    // them, so finite output is all that is asked for here.
    band.rebuildFilterCascades (rate, 1000.0f, 1.0f, -3.0f); // a negative shelf gain
    auto buffer = makeSine (2, 4096, 100.0, rate);
    band.process (buffer);
    EXPECT_TRUE (allFinite (buffer));
}

TEST (FilterBand, LongBlocksMatchShortOnes)
{
    DesignedBand whole (3, 8, 1500.0f, 1.0f);
    DesignedBand pieces (3, 8, 1500.0f, 1.0f);
    const auto input = makeSine (2, 10000, 1400.0, rate);
    auto a = input, b = input;
    whole.process (a);
    for (int start = 0; start < 10000; start += 1000)
    {
        juce::AudioBuffer<float> piece (b.getArrayOfWritePointers(), 2, start, 1000);
        pieces.process (piece);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << i;
}

TEST (FilterBand, DesignsFromAnotherThreadArriveWhole)
{
    FilterBand band;
    band.filterType = 1;
    band.numStages = 2;
    band.reset (rate);
    band.rebuildFilterCascades (rate, 1000.0f, butterworthQ, 1.0f);

    std::atomic<bool> done{false};
    std::thread designer (
        [&]
        {
            for (int i = 0; !done; ++i)
                band.rebuildFilterCascades (rate, 200.0f + (float) (i % 50) * 300.0f, 0.5f + (float) (i % 7), 1.0f);
            // The last design comes after the loop, so once join() has returned it is known which
            // one the band must end on, whatever got through before.
            band.rebuildFilterCascades (rate, 3000.0f, butterworthQ, 1.0f);
        });

    bool finite = true;
    for (int block = 0; block < 3000; ++block)
    {
        auto buffer = makeSine (2, 128, 440.0, rate);
        band.process (buffer);
        // Two stages at Q up to 6.5 ring up to about 45 while designs glide into one another (a glide between
        // stable designs stays stable); a torn design can put the poles outside the unit circle, where the
        // output grows without bound within a block.
        finite = finite && allFinite (buffer) && buffer.getMagnitude (0, 128) < 100.0f;
    }
    done = true;
    designer.join();
    EXPECT_TRUE (finite);

    settle (band);
    expectCoefficientsNear (stageCoefficients (band, 1),
                            FilterBand::designCoefficients (1, rate, 3000.0, butterworthQ, 1.0));
}

TEST (FilterBand, ResetKeepsAGlideGoingOverTheNewLength)
{
    DesignedBand band (1, 1, 1000.0f);
    band.rebuildFilterCascades (rate, 2000.0f, butterworthQ, 1.0f);
    // At 96 kHz a glide takes 960 samples, so 959 leave it one short and the next one ends it. The
    // target stays the 44.1 kHz design, since reset does not design anew.
    band.reset (96000.0f);
    juce::AudioBuffer<float> block (2, 959);
    block.clear();
    band.process (block);
    EXPECT_NE (stageCoefficients (band)[0], FilterBand::designCoefficients (1, rate, 2000.0, butterworthQ, 1.0)[0]);
    juce::AudioBuffer<float> last (2, 1);
    last.clear();
    band.process (last);
    expectCoefficientsNear (stageCoefficients (band),
                            FilterBand::designCoefficients (1, rate, 2000.0, butterworthQ, 1.0));
}

TEST (FilterBand, QRangeFollowsTypeAndStageCount)
{
    FilterBand band;
    band.refreshRanges(); // nothing linked: nothing to do

    MidiParam q ("Q", juce::NormalisableRange<float> (0.1f, 12.0f));
    band.qParam = &q;

    struct Case
    {
        int type, stages;
        float top;
    };
    // For types 1 and 2 the top is 12 divided by the stage count: 12 / 3 = 4, 12 / 2 = 6. Type 7
    // keeps 12 at four stages. As 4 is followed by 6, the limit has to come from the full range
    // and not from the one last set.
    for (const auto& c : {Case{2, 3, 4.0f}, Case{1, 2, 6.0f}, Case{1, 1, 12.0f}, Case{7, 4, 12.0f}})
    {
        band.filterType = c.type;
        band.numStages = c.stages;
        band.refreshRanges();
        EXPECT_FLOAT_EQ (q.getMaxRange().start, 0.1f);
        EXPECT_FLOAT_EQ (q.getMaxRange().end, c.top) << "type " << c.type << ", " << c.stages << " stages";
    }
}

TEST (FilterBand, OwnTargetsPassWhileTheBandIsLocked)
{
    // An owner that designs its own coefficients on the audio thread must not wait for a display holding bandLock.
    DesignedBand band (1, 1, 1000.0f);
    const auto target = FilterBand::designCoefficients (2, rate, 500.0, 1.0, 1.0);
    {
        // The hand-over runs on another thread because a juce lock is re-entrant: on this thread
        // it would get through even if it took bandLock.
        const juce::ScopedLock displayLock (band.bandLock);
        auto handOver = std::async (std::launch::async, [&] { band.setCoefficientTargets (target, target); });
        ASSERT_EQ (handOver.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    }
    settle (band);
    expectCoefficientsNear (stageCoefficients (band), target);
}

// The band runs its own biquad loop over both channels and advances its coefficient glides piece by piece; it
// must give what juce's biquads give (to the rounding of its regrouped recursion) when the glides are stepped
// sample by sample and the filters run whenever a ten-sample piece of gliding is complete.
TEST (FilterBand, GlidingCascadeFollowsJuceBiquadsSteppedSampleBySample)
{
    // One stage reads and writes the float buffer itself; the first and last of longer cascades do.
    for (const int stages : {1, 2, 3})
    {
        SCOPED_TRACE (stages);
        FilterBand band;
        band.filterType = 1;
        band.numStages = stages;
        band.reset (rate);

        using Ramp = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;
        std::array<std::array<juce::dsp::IIR::Filter<double>, 2>, FilterBand::maxStages> reference;
        std::array<std::array<Ramp, FilterBand::numCoefficients>, FilterBand::maxStages> ramps;
        std::array<juce::dsp::IIR::Coefficients<double>::Ptr, FilterBand::maxStages> shared;
        for (int s = 0; s < stages; ++s)
        {
            // a0 is 1 because the constructor divides by it. The other five start at zero, as do
            // the ramps, so the first design glides in from silence.
            shared[(size_t) s] = new juce::dsp::IIR::Coefficients<double> (0.0, 0.0, 0.0, 1.0, 0.0, 0.0);
            for (auto& filter : reference[(size_t) s])
            {
                // Both channels point at one coefficient object, so a value written once reaches
                // both. It is set before reset(), which sizes the filter's memory by the
                // coefficients' order.
                filter.coefficients = shared[(size_t) s];
                filter.reset();
            }
            for (auto& ramp : ramps[(size_t) s])
            {
                ramp.reset ((int) (rate / 100.0f));
                ramp.setCurrentAndTargetValue (0.0);
            }
        }

        auto design = [&] (float frequency, float q)
        {
            // Band and model get each design at the same sample. The gain is 1, so each stage has
            // the same coefficients however many there are.
            band.rebuildFilterCascades (rate, frequency, q, 1.0f);
            const auto c = FilterBand::designCoefficients (1, rate, frequency, q, 1.0);
            for (int s = 0; s < stages; ++s)
                for (size_t k = 0; k < c.size(); ++k)
                    ramps[(size_t) s][k].setTargetValue (c[k]);
        };

        auto runReference = [&] (juce::AudioBuffer<float>& buffer)
        {
            const int n = buffer.getNumSamples();
            juce::AudioBuffer<double> work (2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    work.setSample (c, i, buffer.getSample (c, i));
            for (int s = 0; s < stages; ++s)
            {
                double* coefficients = shared[(size_t) s]->coefficients.getRawDataPointer();
                int runStart = 0;
                for (int i = 0; i < n; ++i)
                {
                    bool changed = false;
                    for (size_t k = 0; k < FilterBand::numCoefficients; ++k)
                    {
                        auto& ramp = ramps[(size_t) s][k];
                        // A ramp that has stopped can leave the coefficient off its target, as a
                        // target set with no steps does; one more getNextValue() then brings it
                        // in.
                        if (ramp.isSmoothing() || coefficients[k] != ramp.getTargetValue())
                        {
                            coefficients[k] = ramp.getNextValue();
                            changed = true;
                        }
                    }
                    const int length = i + 1 - runStart;
                    // The coefficients move at each sample but the filter runs in pieces, so a
                    // whole piece uses the values of its last sample. A block of 64 inside a glide
                    // gives six pieces of ten and one of four; without a glide it goes through in
                    // one.
                    if ((changed && length >= FilterBand::glidePiece) || i == n - 1)
                    {
                        for (int c = 0; c < 2; ++c)
                        {
                            juce::dsp::AudioBlock<double> block (work);
                            auto channel = block.getSubBlock ((size_t) runStart, (size_t) length).getSingleChannelBlock ((size_t) c);
                            reference[(size_t) s][(size_t) c].process (juce::dsp::ProcessContextReplacing<double> (channel));
                        }
                        runStart = i + 1;
                    }
                }
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, (float) work.getSample (c, i));
        };

        juce::Random random (41);
        design (800.0f, 2.0f);
        // Blocks of uneven lengths, new designs arriving in the middle of glides and after they have ended.
        const int blockLengths[] = {7, 64, 333, 10, 1, 512, 19, 1024, 250, 90};
        // {0, 0} means no new design in that round. The first change comes after 7 + 64 + 333 =
        // 404 samples, 37 short of the end of the opening glide; later ones find the coefficients
        // at rest, as a round has 2310 samples.
        const float designs[][2] = {{3000.0f, 0.7f}, {150.0f, 4.0f}, {0.0f, 0.0f}, {9000.0f, 1.0f}, {0.0f, 0.0f}};
        for (int round = 0; round < 5; ++round)
            for (int length : blockLengths)
            {
                juce::AudioBuffer<float> ours (2, length);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < length; ++i)
                        ours.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
                auto theirs = ours;
                band.process (ours);
                runReference (theirs);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < length; ++i)
                        ASSERT_NEAR (ours.getSample (c, i), theirs.getSample (c, i), 1.0e-6f * (1.0f + std::abs (theirs.getSample (c, i))))
                            << "round " << round << ", block of " << length << ", sample " << i;
                if (length == 333 && designs[round][0] > 0.0f)
                    design (designs[round][0], designs[round][1]);
            }
    }
}

TEST (FilterBand, ChannelsAlikeGiveWhatEachChannelFilteredAloneGives)
{
    // A centred voice hands the band two equal channels, of which it filters one for both: each channel must come
    // out as it does beside a different one (the two-channel loop), also in the blocks after the channels part and
    // after they meet again, and while a new design glides in.
    DesignedBand alike (1, 3, 3000.0f, 2.0f);
    DesignedBand apart (1, 3, 3000.0f, 2.0f);
    juce::Random random (62);
    // Longer than the 441 samples of a glide and not a multiple of ten, so the block with the new
    // design holds the whole glide, its end and some samples at rest.
    const int block = 515;
    for (int b = 0; b < 8; ++b)
    {
        if (b == 5)
            for (auto* band : {&alike, &apart})
                band->rebuildFilterCascades (rate, 900.0f, 1.5f, 1.0f);
        const bool channelsEqual = b != 2;
        juce::AudioBuffer<float> same (2, block), different (2, block);
        for (int i = 0; i < block; ++i)
        {
            const float x = random.nextFloat() * 2.0f - 1.0f;
            const float other = random.nextFloat() * 2.0f - 1.0f;
            same.setSample (0, i, x);
            same.setSample (1, i, channelsEqual ? x : other);
            different.setSample (0, i, x);
            // Minus x keeps this band's channels apart while its left input stays that of the
            // other band, so the left outputs can be compared.
            different.setSample (1, i, -x);
        }
        alike.process (same);
        apart.process (different);
        for (int i = 0; i < block; ++i)
        {
            ASSERT_NEAR (same.getSample (0, i), different.getSample (0, i), 1.0e-6f) << "block " << b << " sample " << i;
            // Block 3 has equal input again, but its states still carry the different channels of
            // block 2, so the outputs may differ a little; in the other equal blocks they must
            // match to the bit.
            if (channelsEqual && b != 3)
            {
                ASSERT_EQ (same.getSample (1, i), same.getSample (0, i)) << "block " << b << " sample " << i;
            }
        }
    }
}

TEST (FilterBand, ARightChannelFollowingTheLeftIsWrittenAsACopyWouldHaveBeen)
{
    // A centred voice leaves its right channel unwritten and says so: the band must give both channels exactly
    // what it gives when the right holds a copy of the left, also when the stages' two states have parted (a
    // block of different channels before), while a design glides in, with the right channel switched off, and
    // with the band off.
    DesignedBand copied (1, 3, 3000.0f, 2.0f);
    DesignedBand following (1, 3, 3000.0f, 2.0f);
    juce::Random random (6262);
    const int block = 515;
    for (int b = 0; b < 9; ++b)
    {
        for (auto* band : {&copied, &following})
        {
            if (b == 5)
                band->rebuildFilterCascades (rate, 900.0f, 1.5f, 1.0f);
            // Set anew for each block, so the right channel is off in block 7 alone and the whole
            // band in block 8 alone.
            band->rightEnabled = b != 7;
            band->enabled = b != 8;
        }
        const bool follows = b != 2;
        juce::AudioBuffer<float> a (2, block), c (2, block);
        for (int i = 0; i < block; ++i)
        {
            const float x = random.nextFloat() * 2.0f - 1.0f;
            const float other = random.nextFloat() * 2.0f - 1.0f;
            a.setSample (0, i, x);
            a.setSample (1, i, follows ? x : other);
            c.setSample (0, i, x);
            c.setSample (1, i, follows ? 1.0e3f : other); // left unwritten: whatever the last block left there
        }
        copied.process (a);
        // While follows is true the right channel's 1000 must not be read, as it would show in the
        // output. Even with the band off it has to be replaced by the left channel, which the
        // copied band simply passes through.
        following.process (c, follows);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (a.getSample (ch, i), c.getSample (ch, i)) << "block " << b << " channel " << ch << " sample " << i;
    }
}

TEST (FilterBand, CoefficientRampsStepAsJuceLinearSmoothedValuesDo)
{
    // The band's glides move their coefficients many pieces at a time from the ramps' open step and countdown: the
    // values must be juce's, bit for bit, whatever mix of resets, new targets and skips arrives.
    FilterBand::Ramp ours;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> theirs;
    juce::Random random (6262);
    for (int i = 0; i < 4000; ++i)
    {
        const int what = random.nextInt (10);
        if (what == 0)
        {
            // Zero steps make the ramp jump to its next target. They are drawn on purpose a third
            // of the time, being rare in nextInt (1000).
            const int steps = random.nextInt (3) == 0 ? 0 : random.nextInt (1000);
            ours.reset (steps);
            theirs.reset (steps);
        }
        else if (what < 3)
        {
            // A quarter of the targets repeat the one in force, for which juce leaves a running
            // ramp untouched.
            const double target = random.nextInt (4) == 0 ? theirs.getTargetValue() : random.nextDouble() * 4.0 - 2.0;
            ours.setTargetValue (target);
            theirs.setTargetValue (target);
        }
        else if (what == 3)
        {
            const double value = random.nextDouble();
            ours.setCurrentAndTargetValue (value);
            theirs.setCurrentAndTargetValue (value);
        }
        else
        {
            const int n = random.nextInt (40);
            ASSERT_EQ (ours.skip (n), theirs.skip (n)) << i;
        }
        ASSERT_EQ (ours.getCurrentValue(), theirs.getCurrentValue()) << i;
        ASSERT_EQ (ours.getTargetValue(), theirs.getTargetValue()) << i;
        ASSERT_EQ (ours.isSmoothing(), theirs.isSmoothing()) << i;
    }
}

TEST (FilterBand, AGlideOfAlikeChannelsMovesTheCoefficientsAsPieceByPieceSkipsDo)
{
    // A centred voice's glide moves its coefficients many ten-sample pieces at a time: after blocks of every length
    // they must stand where juce's ramps skipped piece by piece stand, bit for bit.
    DesignedBand band (1, 1, 1000.0f);
    const auto from = FilterBand::designCoefficients (1, rate, 1000.0, butterworthQ, 1.0);
    const auto to = FilterBand::designCoefficients (1, rate, 5000.0, 3.0, 1.0);
    std::array<juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>, FilterBand::numCoefficients> ramps;
    for (size_t k = 0; k < ramps.size(); ++k)
    {
        ramps[k].reset ((int) (rate / 100.0f));
        ramps[k].setCurrentAndTargetValue (from[k]);
        ramps[k].setTargetValue (to[k]);
    }
    band.rebuildFilterCascades (rate, 5000.0f, 3.0f, 1.0f);
    // The lengths add up to 450, so the last block of 250, starting at 200, passes the end of the
    // glide at its 241st sample.
    for (const int length : {3, 10, 57, 100, 1, 29, 250})
    {
        juce::AudioBuffer<float> block (2, length);
        for (int i = 0; i < length; ++i)
            block.setSample (0, i, std::sin (0.1f * (float) i));
        block.copyFrom (1, 0, block, 0, 0, length);
        band.process (block);
        FilterBand::Coefficients expected{};
        for (int start = 0; start < length; start += FilterBand::glidePiece)
        {
            bool moving = false;
            for (size_t k = 0; k < ramps.size(); ++k)
            {
                // Each block begins a new piece, so 57 samples are skipped as five tens and a
                // seven. The split matters to the last bit, since a linear skip adds the step
                // times the length in one rounded sum.
                expected[k] = ramps[k].skip (juce::jmin (FilterBand::glidePiece, length - start));
                moving = moving || ramps[k].isSmoothing();
            }
            if (! moving)
                break;
        }
        const auto ours = stageCoefficients (band);
        for (size_t k = 0; k < ours.size(); ++k)
            ASSERT_EQ (ours[k], expected[k]) << "block of " << length << ", coefficient " << k;
        ASSERT_EQ (block.getSample (1, length - 1), block.getSample (0, length - 1));
    }
}
