/*
 * Runs sines and noise through an AutoFilterProcessor and checks its level, response curve,
 * parameter ranges, saved state and built-in sweep. Most tests go through PreparedFilter, which
 * sets the shared rate and block size before it makes the filter; a test then sets type, order and
 * parameters, prepares, and runs blocks. Expected levels come from the filter's own coefficient
 * design, evaluated at a single frequency. Some changes arrive through the message thread or a
 * loading thread, so those tests run the message loop before they look at the result.
 */
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "dsp/SignalProbes.h"
#include "modulation/WaveGenMod.h"
#include "shared/globals.h"
#include "synth/AutoFilter.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace quintara::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void pump (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A filter prepared at 48 kHz in a process running at 48 kHz. */
struct PreparedFilter
{
    PreparedFilter()
    {
        // The shared setup comes first, so the filter is constructed with the rate already known.
        sharedData->setAudioSetup (rate, blockSize);
        filter = std::make_unique<AutoFilterProcessor>();
    }

    // Kept apart from the constructor so that a test can set type, order and parameters, or swap
    // the filter object, before preparation.
    void prepare() { filter->prepareToPlay (rate, blockSize); }

    MidiParam& param (int i) { return *filter->getControlParameter (i); }

    /** Runs a signal through in blocks and returns the output. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
    {
        // Works on a copy, so the caller can still compare the result with its untouched input.
        auto output = input;
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            // The last block may be short: 48000 samples make 93 blocks of 512 and one of 384.
            const int n = juce::jmin (blockSize, output.getNumSamples() - start);
            // This buffer only refers to the samples of the output, so filtering it in place fills
            // the result without copying back.
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            filter->processBlock_internal (block, midi);
        }
        return output;
    }

    // Plays one second of a sine and compares output with input over the second half only. The
    // first half second lets glides and the state left by an earlier call die away, so one filter
    // can be measured at several frequencies in turn. Dividing by the input's amplitude removes
    // the 0.25 level from the result.
    double gainDbAt (double frequency)
    {
        const int length = (int) rate;
        const auto input = makeSine (2, length, frequency, rate, 0.25f);
        const auto output = run (input);
        EXPECT_TRUE (allFinite (output));
        return toDb (amplitudeAt (output, 0, length / 2, length / 2, frequency, rate) /
                     amplitudeAt (input, 0, length / 2, length / 2, frequency, rate));
    }

    // Declared before the filter, so it is destroyed after it and the shared data outlives the
    // filter.
    juce::SharedResourcePointer<MySharedData> sharedData;
    std::unique_ptr<AutoFilterProcessor> filter;
};

// Evaluates one stage's transfer function on the unit circle at the given frequency, with the
// coefficients in the order b0, b1, b2, a1, a2 and a0 taken as 1. The stages are identical, so
// their decibels add: a magnitude of 0.5 is about -6.02 dB, and four stages give about -24.08 dB.
double cascadeDb (int type, double frequency, double cutoff, double q, double stageGain, int order)
{
    const auto c = FilterBand::designCoefficients (type, rate, cutoff, q, stageGain);
    const double w = juce::MathConstants<double>::twoPi * frequency / rate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    const double magnitude = std::abs ((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2));
    return order * 20.0 * std::log10 (magnitude);
}
} // namespace

TEST (AutoFilterParameters, NineParametersInOrderWithTheSweepReExported)
{
    PreparedFilter p;
    auto& filter = *p.filter;
    EXPECT_EQ (filter.getName(), "AutoFilter");
    // Fatal on a mismatch, because the loop below dereferences nine parameters by index.
    ASSERT_EQ (filter.getNumParams(), 9);

    const char* ids[] = {"intPlugEnabled", "Mix", "Freq", "Res", "Gain", "LFOFreq", "LFOAmp", "LFOWarp", "LFOPhase"};
    const char* names[] = {"Enabled", "Mix", "Freq", "Res", "Gain", "LFO Freq", "LFO %", "LFO Skew", "LFO Phase"};
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (p.param (i).getId().toString(), ids[i]) << i;
        EXPECT_EQ (p.param (i).getName (100), names[i]) << i;
    }
    EXPECT_EQ (filter.getParameters().size(), 9);

    // "Freq" runs on the mel scale: the middle of the control is 800 Hz.
    EXPECT_NEAR (p.param (AutoFilterProcessor::freqIndex).getNormalisableRange().convertFrom0to1 (0.5f), 800.0f, 0.01f);
    EXPECT_NEAR (p.param (AutoFilterProcessor::freqIndex).getParamValue(), 8000.1f, 0.1f);
    EXPECT_NEAR (p.param (AutoFilterProcessor::resIndex).getParamValue(), 1.0f, 1.0e-4f);
    EXPECT_NEAR (p.param (AutoFilterProcessor::gainIndex).getParamValue(), 0.0f, 1.0e-4f);
    EXPECT_FALSE (p.param (AutoFilterProcessor::gainIndex).isEnabled()); // a low-pass has no gain

    auto lfo = filter.getLFOAutomator();
    ASSERT_NE (lfo, nullptr);
    EXPECT_EQ (lfo->type, AutoMod::LFO);
    EXPECT_TRUE (lfo->isFixed);
    EXPECT_TRUE (lfo->enabled);
    auto* wave = dynamic_cast<WaveGenMod*> (lfo.get());
    ASSERT_NE (wave, nullptr);
    // Comparing the underlying objects, not their values, shows that the filter's control and the
    // LFO's own depth are one parameter.
    EXPECT_EQ (p.param (AutoFilterProcessor::lfoAmpIndex).getParam(),
               wave->ampParam.getParam()); // linked
    EXPECT_EQ (p.param (AutoFilterProcessor::enabledIndex).getParam(), filter.enabledParam.getParam());

    // The user cannot retype the built-in sweep.
    filter.setMod (0, AutoMod::ADSR);
    // The same object must still be there; a replaced modulator would have another address.
    EXPECT_EQ (filter.getLFOAutomator().get(), lfo.get());
}

TEST (AutoFilterResponse, LowPassCascadeAttenuatesAsDesigned)
{
    PreparedFilter p;
    p.filter->setFilterOrder (4);
    p.filter->setFilterType (1);
    // Type and order are set before the resonance, because they decide the range the resonance may
    // take.
    p.param (AutoFilterProcessor::freqIndex).setParamValue (1000.0f);
    p.param (AutoFilterProcessor::resIndex).setParamValue (0.7071f);
    p.prepare();

    const double expected = cascadeDb (1, 4000.0, 1000.0, 0.7071, 1.0, 4);
    EXPECT_NEAR (p.gainDbAt (4000.0), expected, 1.0);
    EXPECT_NEAR (p.gainDbAt (100.0), 0.0, 0.5);

    // The graph's curve holds the same attenuation, positive downwards.
    p.filter->refreshResponseCurve (1000);
    // Column k holds the point at (k + 1) / 1000 of the displayed range, so a frequency at 0.75 of
    // it is read from column 749. Rounding to a column shifts the frequency slightly, hence the
    // wider tolerance below.
    const int column = juce::roundToInt (spectrumRange.convertTo0to1 (4000.0f) * 1000.0f) - 1;
    EXPECT_NEAR (p.filter->band.magnitudes[column], -expected, 1.5);
}

TEST (AutoFilterResponse, ASwitchedOffAnalyserLeavesTheFirstBlocksAtFullLevel)
{
    // Inside a voice the analyser is off; the filtered audio must not pass through its nodes' ramps.
    PreparedFilter p;
    p.filter->setFilterType (1);
    p.param (AutoFilterProcessor::freqIndex).setParamValue (20000.0f);
    p.filter->getAnalyser().enabledParam.setParamValue (0.0f);
    p.prepare();

    // Past the filter's own 10 ms design glide from rest, the second block is at full level.
    const auto input = makeSine (2, blockSize * 2, 200.0, rate, 0.5f);
    // A block of 512 samples lasts about 10.7 ms, just longer than the 10 ms glide, so the glide
    // ends within the first block. With the cutoff at 20 kHz the 200 Hz sine should then pass
    // almost unchanged.
    const auto output = p.run (input);
    EXPECT_NEAR (output.getRMSLevel (0, blockSize, blockSize), input.getRMSLevel (0, blockSize, blockSize), 0.02f);
}

// A voice's filter has no shown spectrum: it makes no analyser. It filters exactly as a filter with one, and
// blocks still reach it safely if its analyser is asked for and switched on after all.
TEST (AutoFilterResponse, WithoutAShownSpectrumTheFilterSoundsTheSameAndTakesBlocksSafely)
{
    PreparedFilter shown, hidden;
    hidden.filter = std::make_unique<AutoFilterProcessor> (false);
    EXPECT_EQ (hidden.filter->findAnalyser(), nullptr);
    for (auto* p : {&shown, &hidden})
    {
        p->filter->setFilterType (1);
        p->param (AutoFilterProcessor::freqIndex).setParamValue (1200.0f);
        // Only the shown filter has an analyser here; switching it off keeps its ramps out of the
        // sample-by-sample comparison.
        if (auto* analyser = p->filter->findAnalyser())
            analyser->enabledParam.setParamValue (0.0f);
        p->prepare();
    }

    const auto input = makeSine (2, blockSize * 4, 3000.0, rate, 0.5f);
    const auto a = shown.run (input);
    const auto b = hidden.run (input);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;

    // Running blocks must not have created an analyser. findAnalyser only looks for one, while
    // getAnalyser on the next line has to supply one.
    EXPECT_EQ (hidden.filter->findAnalyser(), nullptr);
    hidden.filter->getAnalyser().enabledParam.setParamValue (1.0f);
    EXPECT_TRUE (allFinite (hidden.run (input)));
}

TEST (AutoFilterResponse, ShelfGainIsSpreadOverTheStages)
{
    PreparedFilter p;
    p.filter->setFilterType (5);
    // Two stages share the 12 dB, 6 dB each, which is the 10^(12/40) used for the expected value
    // below.
    p.filter->setFilterOrder (2);
    EXPECT_TRUE (p.param (AutoFilterProcessor::gainIndex).isEnabled());
    p.param (AutoFilterProcessor::freqIndex).setParamValue (2000.0f);
    p.param (AutoFilterProcessor::resIndex).setParamValue (0.7071f);
    p.param (AutoFilterProcessor::gainIndex).setParamValue (12.0f);
    p.prepare();

    // Each stage gets 10^(12/40) (about 1.995), so the cascade reaches +12 dB
    // below the shelf.
    EXPECT_NEAR (cascadeDb (5, 50.0, 2000.0, 0.7071, std::pow (10.0, 12.0 / 40.0), 2), 12.0, 0.1);
    EXPECT_NEAR (p.gainDbAt (50.0), 12.0, 0.5);
    // Far above the 2 kHz cutoff the level must stay put: this type lifts only the low end.
    EXPECT_NEAR (p.gainDbAt (18000.0), 0.0, 0.5);
}

TEST (AutoFilterTypes, TypeAndOrderSetTheResonanceRangeAndGain)
{
    PreparedFilter p;
    auto& res = p.param (AutoFilterProcessor::resIndex);
    auto& gain = p.param (AutoFilterProcessor::gainIndex);

    // The expected upper ends follow two patterns. Types 1 and 5 get 12 divided by the order, here
    // 12 / 4 = 3, while types 3 and 7 keep 12 whatever the order of 4 would make of it.
    p.filter->setFilterOrder (4);
    p.filter->setFilterType (3);
    EXPECT_FLOAT_EQ (res.getMaxRange().end, 12.0f);
    p.filter->setFilterType (1);
    EXPECT_FLOAT_EQ (res.getMaxRange().start, 0.1f);
    EXPECT_FLOAT_EQ (res.getMaxRange().end, 3.0f);
    EXPECT_FLOAT_EQ (res.getNormalisableRange().end, 3.0f);
    EXPECT_FALSE (gain.isEnabled());
    p.filter->setFilterType (5);
    EXPECT_TRUE (gain.isEnabled());
    EXPECT_FLOAT_EQ (res.getMaxRange().end, 3.0f);
    p.filter->setFilterType (7);
    EXPECT_FLOAT_EQ (res.getMaxRange().end, 12.0f);

    p.filter->setFilterType (0);
    EXPECT_EQ (p.filter->getFilterType(),
               1); // a known rate turns 0 into a low-pass
    // Orders are clamped to 1 to 8, so 0 becomes 1 and 99 becomes 8.
    p.filter->setFilterOrder (0);
    EXPECT_EQ (p.filter->getFilterOrder(), 1);
    p.filter->setFilterOrder (99);
    EXPECT_EQ (p.filter->getFilterOrder(), 8);
}

TEST (AutoFilterResponse, CurveIsRecomputedOnlyAfterAChange)
{
    PreparedFilter p;
    p.prepare();
    p.run (makeSine (2, blockSize, 300.0, rate)); // the glide values exist once a block ran
    p.filter->setFilterType (2);
    // Asking for zero points uses up the pending change and leaves an empty curve, so a later
    // recomputation would show by its size.
    p.filter->refreshResponseCurve (0);
    pump();
    EXPECT_TRUE (p.filter->getFreqResponse().isEmpty());
    EXPECT_TRUE (p.filter->band.magnitudes.isEmpty());

    // Without a change in between (the range change above reaches the filter through the message thread), the
    // curve is not recomputed.
    p.filter->refreshResponseCurve (0);
    p.filter->refreshResponseCurve (100);
    EXPECT_TRUE (p.filter->band.magnitudes.isEmpty());

    // A real change makes the same request for 100 points produce them.
    p.filter->setFilterType (1);
    p.filter->refreshResponseCurve (100);
    pump();
    EXPECT_EQ (p.filter->band.magnitudes.size(), 100);
    EXPECT_FALSE (p.filter->getFreqResponse().isEmpty());
}

TEST (AutoFilterScene, TypeAndOrderRoundTripAndBadValuesAreBounded)
{
    PreparedFilter p;
    p.filter->setFilterType (6);
    p.filter->setFilterOrder (4);
    juce::ValueTree scene ("scene");
    p.filter->saveScene (scene);
    EXPECT_EQ ((int) scene["filterType"], 6);
    EXPECT_EQ ((int) scene["order"], 4);

    PreparedFilter other;
    other.filter->loadScene (scene);
    EXPECT_EQ (other.filter->getFilterType(), 6);
    EXPECT_EQ (other.filter->getFilterOrder(), 4);

    // A scene without the two properties resets both to 1; it does not keep the 6 and 4 loaded
    // before.
    other.filter->loadScene (juce::ValueTree ("empty"));
    EXPECT_EQ (other.filter->getFilterType(), 1);
    EXPECT_EQ (other.filter->getFilterOrder(), 1);

    // An unknown type and an order beyond the band's stages still filter and keep
    // passing sound.
    juce::ValueTree hostile ("scene");
    hostile.setProperty ("filterType", 42, nullptr).setProperty ("order", 1000, nullptr);
    other.filter->loadScene (hostile);
    EXPECT_EQ (other.filter->getFilterOrder(), 8);
    // The cutoff is opened wide so that a low frequency should pass, and less than 3 dB of loss
    // shows that the filter still lets sound through.
    other.param (AutoFilterProcessor::freqIndex).setParamValue (20000.0f);
    other.prepare();
    EXPECT_GT (other.gainDbAt (200.0), -3.0);
}

TEST (AutoFilterLimiter, OnlyTheMasterLimits)
{
    PreparedFilter p;
    p.param (AutoFilterProcessor::freqIndex).setParamValue (20000.0f);
    p.prepare();
    // The peak of 3.0 is far above full scale. Coming out above 2.5, less than about 1.6 dB down,
    // it cannot have been held to 1.0. Only the second half is measured, after the filter has
    // settled.
    const auto loud = makeSine (2, 48000, 200.0, rate, 3.0f);
    const auto output = p.run (loud);
    EXPECT_GT (output.getMagnitude (0, 24000, 24000), 2.5f);
}

TEST (AutoFilterThreads, DesignsFromTheMessageThreadReachARunningFilter)
{
    PreparedFilter p;
    p.prepare();
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    // The thread uses the filter and both flags by reference, so it has to be joined before any of
    // them leaves scope.
    std::thread audio (
        [&]
        {
            auto block = makeSine (2, blockSize, 300.0, rate, 0.5f);
            juce::MidiBuffer midi;
            while (!stop)
            {
                p.filter->processBlock_internal (block, midi);
                // Once false this stays false, so a single bad block is remembered until the check
                // after the join.
                finite = finite && allFinite (block);
                // Processing overwrites the block, so a fresh sine is made each time; otherwise
                // the filter would be fed its own output.
                block = makeSine (2, blockSize, 300.0, rate, 0.5f);
            }
        });

    for (int i = 0; i < 2000; ++i)
    {
        // Type and order step together through 1 to 8 while the resonance cycles through five
        // values, 0.5 to 4.5. The combinations repeat every 40 passes, so 2000 passes go through
        // them 50 times against the running audio thread.
        p.filter->setFilterType (1 + i % 8);
        p.filter->setFilterOrder (1 + i % 8);
        p.param (AutoFilterProcessor::resIndex).setParamValue (0.5f + (float) (i % 5));
        p.filter->refreshResponseCurve (64);
    }
    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
}

namespace
{
juce::String readTreeText (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize()).toXmlString();
}

juce::MemoryBlock stateOf (AutoFilterProcessor& filter)
{
    juce::MemoryBlock block;
    filter.getStateInformation (block);
    return block;
}

/** Waits for the load-save thread to apply a restore. */
bool waitUntil (std::function<bool()> done, int ms = 3000)
{
    // Polls the condition and runs the message loop between polls, so callbacks queued for this
    // thread can finish the restore; a plain sleep would hold them up.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (done())
            return true;
        pump (10);
    }
    // One last look after the deadline counts a condition that came true during the final pump.
    return done();
}
} // namespace

TEST (AutoFilterState, TypeOrderAndParametersSurviveARoundTrip)
{
    PreparedFilter a;
    a.filter->setFilterType (6);
    a.filter->setFilterOrder (2);
    a.param (AutoFilterProcessor::freqIndex).setParamValue (3000.0f);
    a.param (AutoFilterProcessor::gainIndex).setParamValue (5.0f);
    const auto saved = stateOf (*a.filter);

    PreparedFilter b;
    b.filter->setStateInformation (saved.getData(), (int) saved.getSize());
    // The type alone is not enough: the other values are compared only once loading has finished
    // too.
    const bool restored = waitUntil ([&] { return b.filter->getFilterType() == 6 && !b.filter->isLoading(); });
    ASSERT_TRUE (restored) << b.filter->getFilterType() << " " << b.filter->isLoading() << " " << readTreeText (saved);
    EXPECT_EQ (b.filter->getFilterOrder(), 2);
    EXPECT_NEAR (b.param (AutoFilterProcessor::freqIndex).getParamValue(), 3000.0f, 1.0f);
    EXPECT_NEAR (b.param (AutoFilterProcessor::gainIndex).getParamValue(), 5.0f, 1.0e-4f);
    const auto savedTree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    // The test never sets the resonance, so the expected value is read from the saved tree.
    EXPECT_NEAR (b.param (AutoFilterProcessor::resIndex).getParamValue(),
                 (float) savedTree.getChildWithName ("Res").getProperty ("value"), 1.0e-5f);
    // Type 6 with two stages allows a resonance up to 12 / 2 = 6, so the range was restored along
    // with the type and order.
    EXPECT_FLOAT_EQ (b.param (AutoFilterProcessor::resIndex).getMaxRange().end, 6.0f);

    // Saving what was restored gives back the very same bytes.
    const auto again = stateOf (*b.filter);
    EXPECT_EQ (again, saved) << readTreeText (saved) << "\n" << readTreeText (again);
}

TEST (AutoFilterState, AnyBytesLeaveAWorkingFilter)
{
    // A fixed seed gives the same junk, 1 to 300 bytes per attempt, on every run, so a failure can
    // be repeated.
    juce::Random random (12);
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        PreparedFilter p;
        juce::MemoryBlock junk ((size_t) (1 + random.nextInt (300)));
        random.fillBitsRandomly (junk.getData(), junk.getSize());
        p.filter->setStateInformation (junk.getData(), (int) junk.getSize());
        // The result is not checked: this only gives a load up to half a second to end before the
        // filter is prepared.
        waitUntil ([&] { return !p.filter->isLoading(); }, 500);
        p.prepare();
        const auto output = p.run (makeSine (2, 4096, 300.0, rate, 0.5f));
        EXPECT_TRUE (allFinite (output));
    }
}

TEST (AutoFilterSweep, TheBuiltInLfoMovesTheCutoffWhereItHasADepth)
{
    PreparedFilter p;
    auto& freq = p.param (AutoFilterProcessor::freqIndex);
    freq.setParamValue (800.0f);
    p.filter->runsOwnModulators = true;
    p.prepare();

    // Plays 200 blocks, about 2.1 seconds, and gathers the distinct cutoff targets, rounded to
    // whole hertz. It reads the target and not the gliding value, so the glide's intermediate
    // steps do not count as movement. Blocks go through processBlock here, not
    // processBlock_internal as in most other tests.
    auto targets = [&]
    {
        juce::Array<float> seen;
        juce::MidiBuffer midi;
        for (int i = 0; i < 200; ++i)
        {
            auto block = makeSine (2, blockSize, 300.0, rate, 0.1f);
            p.filter->processBlock (block, midi);
            seen.addIfNotAlreadyThere (juce::roundToInt (p.filter->band.frequencyValue.getTargetValue()));
        }
        return seen;
    };

    EXPECT_EQ (targets().size(), 1); // no depth: the LFO drives nothing

    // Opens the cutoff to modulation and gives slot 0, where the built-in LFO sits, a depth of
    // 0.5.
    freq.acceptsModulation = true;
    freq.getParam()->setModScalar (0, 0.5f);
    const auto swept = targets();
    // The sweep's default wave steps between its levels: the cutoff takes a few far-apart values (more
    // appeared only while modulation piled up from block to block).
    EXPECT_GT (swept.size(), 1);
    // More than one value could still be tiny jitter, so the highest and lowest targets must also
    // lie over 200 Hz apart.
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (swept.getRawDataPointer(), swept.size()) -
                   juce::FloatVectorOperations::findMinimum (swept.getRawDataPointer(), swept.size()),
               200.0f);
}

// A centred voice hands its filter a right channel it has not written: the filter writes it, bit for bit as from a
// copy of the left, through the input node and into the output; an input node that parts the channels (off
// centre) gets the copy first.
TEST (AutoFilterVoice, ARightChannelFollowingTheLeftComesOutAsACopyWould)
{
    PreparedFilter copied, following;
    for (auto* p : {&copied, &following})
    {
        // Replaces the default filter before anything is set on it; false builds it without an
        // analyser, as in a voice.
        p->filter = std::make_unique<AutoFilterProcessor> (false);
        p->filter->setFilterType (1);
        p->param (AutoFilterProcessor::freqIndex).setParamValue (1200.0f);
        p->prepare();
    }

    juce::Random random (62);
    juce::MidiBuffer noMidi;
    // Both filters carry their state from block to block, so they need the same changes at the
    // same blocks: four blocks steady, four after the cutoff jump and four with the input off
    // centre.
    for (int b = 0; b < 12; ++b)
    {
        if (b == 4)
            for (auto* p : {&copied, &following})
                p->param (AutoFilterProcessor::freqIndex).setParamValue (5000.0f); // a glide
        if (b == 8)
            for (auto* p : {&copied, &following})
                p->filter->inNode.pan.setParamValue (0.3f);
        juce::AudioBuffer<float> a (2, blockSize), c (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const float x = random.nextFloat() - 0.5f;
            a.setSample (0, i, x);
            a.setSample (1, i, x);
            c.setSample (0, i, x);
            // The constant 0.75 stands for stale content in the right channel. Random samples stay
            // between -0.5 and 0.5, so if the filter used this channel as input, the comparison
            // below would fail.
            c.setSample (1, i, 0.75f);
        }
        copied.filter->processVoiceBlock (a, noMidi);
        // The true tells the filter that the right channel follows the left, so both calls must
        // give identical samples in both channels.
        following.filter->processVoiceBlock (c, noMidi, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (a.getSample (ch, i), c.getSample (ch, i)) << "block " << b << " channel " << ch << " sample " << i;
    }
}
