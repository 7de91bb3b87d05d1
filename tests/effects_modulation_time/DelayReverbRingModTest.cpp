// What the delay, the reverb and the ring modulator do to audio, measured in what they render through the
// host interface, and what their states keep.

#include "TimeEffectTestSupport.h"

#include "modulation/WaveGenMod.h"

#include <thread>

using namespace quintara::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

/** Where the test impulses come: after a new processor's 100 ms input level ramp. */
constexpr int at = 9600;

juce::AudioBuffer<float> impulse (int length, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    for (int c = 0; c < channels; ++c)
        b.setSample (c, at, 1.0f);
    return b;
}

std::vector<int> after (std::vector<int> v)
{
    for (auto& x : v)
        x += at;
    return v;
}

float peak (const juce::AudioBuffer<float>& b, int channel, int start, int end)
{
    return b.getMagnitude (channel, start, end - start);
}

float decibels (float ratio) { return 20.0f * std::log10 (ratio); }

/** Sample positions where echoes start: the first sample above threshold, then the next one at least
    `gap` samples later, and so on, from `from` on. */
std::vector<int> echoOnsets (const juce::AudioBuffer<float>& b, int from, float threshold, int gap = 4000)
{
    std::vector<int> onsets;
    for (int i = from; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > threshold)
        {
            onsets.push_back (i);
            i += gap;
        }
    return onsets;
}

struct TimeEffects : public ::testing::Test
{
    TimeEffects() { setSharedPosition (0.0, 120.0, 4, true); }
    ~TimeEffects() override { setSharedPosition (0.0, 120.0, 4, true); }
};

/** A new delay with only line `line` (0 or 1) heard (the other at its lowest level), feedback 50 %. */
std::unique_ptr<InternalPlugin> delayWithOneLine (int line)
{
    auto p = makeEffect (DelayProcessor::typeNumber, rate, block);
    hostSetPlain (*p, DelayProcessor::lineParamIndex (1 - line, DelayProcessor::gainParam), -80.0f);
    hostSetPlain (*p, DelayProcessor::lineParamIndex (line, DelayProcessor::feedbackParam), 50.0f);
    return p;
}
} // namespace

//==================================================================================================
TEST_F (TimeEffects, DelayEchoesFallAtTimePlusOffsetAndRepeatEveryTime)
{
    // 120 bpm in 4/4: a measure is 96000 samples. Line 1: half a measure plus the offset's 1/64 measure,
    // then every half measure; line 2 a quarter measure plus 1/64.
    const struct
    {
        int line;
        std::vector<int> onsets;
    } rows[] = {{0, {49500, 97500}}, {1, {25500, 49500, 73500, 97500}}};

    for (const auto& row : rows)
    {
        auto p = delayWithOneLine (row.line);
        const auto out = render (*p, impulse (110000), {block});
        const float loudest = peak (out, 0, at + 1000, out.getNumSamples());
        ASSERT_GT (loudest, 0.01f);
        const auto onsets = echoOnsets (out, at + 1000, 0.01f * loudest);
        EXPECT_EQ (onsets, after (row.onsets)) << "line " << row.line + 1;
        ASSERT_EQ (onsets.size(), row.onsets.size());

        // Each repeat at the feedback's level (the filter shapes every echo alike).
        EXPECT_NEAR (peak (out, 0, onsets[1], onsets[1] + 2000) / peak (out, 0, onsets[0], onsets[0] + 2000), 0.5f, 0.01f);
    }
}

TEST_F (TimeEffects, DelayPanAndWetSetTheEchoLevels)
{
    // Line 2's first echo, at 25500, through both sides.
    auto echo = [] (float panNormalised, float wetDb)
    {
        auto p = delayWithOneLine (1);
        hostSet (*p, DelayProcessor::lineParamIndex (1, DelayProcessor::panParam), panNormalised);
        hostSetPlain (*p, DelayProcessor::wetIndex, wetDb);
        const auto out = render (*p, impulse (30000 + at), {block});
        return std::make_pair (peak (out, 0, 25000 + at, 30000 + at), peak (out, 1, 25000 + at, 30000 + at));
    };

    const auto centre = echo (0.5f, 0.0f);
    EXPECT_NEAR (decibels (centre.first / centre.second), 0.0f, 0.01f);
    const auto left = echo (0.0f, 0.0f);
    EXPECT_NEAR (decibels (left.first / left.second), 24.0f, 0.05f);
    // Centre is -3 dB on each side, far left 0 dB.
    EXPECT_NEAR (decibels (left.first / centre.first), 3.0f, 0.05f);

    // "Wet" scales the lines once.
    const auto lower = echo (0.5f, -6.0f);
    EXPECT_NEAR (decibels (lower.first / centre.first), -6.0f, 0.05f);
    EXPECT_NEAR (decibels (lower.second / centre.second), -6.0f, 0.05f);
}

TEST_F (TimeEffects, DelayTimeBeyondTheLineIsHeldOneBlockShortOfIt)
{
    // At 60 bpm four measures are 16 s, beyond the 10-second line: the echo comes as late as the line
    // allows (its length less one block), never early from a wrapped read.
    setSharedPosition (0.0, 60.0, 4, true);
    auto p = delayWithOneLine (0);
    hostSetPlain (*p, DelayProcessor::lineParamIndex (0, DelayProcessor::timeParam), 4.0f);
    hostSetPlain (*p, DelayProcessor::lineParamIndex (0, DelayProcessor::offsetParam), 1.0f);
    const auto out = render (*p, impulse (490000 + at), {block});
    const float loudest = peak (out, 0, at + 1000, out.getNumSamples());
    ASSERT_GT (loudest, 0.01f);
    EXPECT_EQ (echoOnsets (out, at + 1000, 0.01f * loudest), after ({480000 - block}));
}

TEST_F (TimeEffects, DelayLinesEmptyOnTransportRestartAndRealTimeGapsOnly)
{
    enum Pause
    {
        none,
        gapRealTime,
        gapOffline,
        transportRestart
    };
    const struct
    {
        Pause pause;
        bool echoHeard;
    } rows[] = {{none, true}, {gapRealTime, false}, {gapOffline, true}, {transportRestart, false}};

    for (const auto& row : rows)
    {
        auto p = delayWithOneLine (1);
        p->setNonRealtime (row.pause == gapOffline);
        const auto out = render (*p, impulse (30000 + at), {block},
                                 [&] (int start)
                                 {
                                     // After the impulse went in, before its echo comes out.
                                     if (start != 30 * block)
                                         return;
                                     if (row.pause == gapRealTime || row.pause == gapOffline)
                                         std::this_thread::sleep_for (std::chrono::milliseconds (600));
                                     if (row.pause == transportRestart)
                                     {
                                         setSharedPosition (0.0, 120.0, 4, false);
                                         juce::AudioBuffer<float> silence (2, block);
                                         silence.clear();
                                         juce::MidiBuffer midi;
                                         p->processBlock (silence, midi);
                                         setSharedPosition (0.0, 120.0, 4, true);
                                     }
                                 });
        const bool heard = peak (out, 0, 25000 + at, 30000 + at) > 1.0e-4f;
        EXPECT_EQ (heard, row.echoHeard) << (int) row.pause;
    }
}

TEST_F (TimeEffects, DelayLinesEmptyWithoutAClickNowOrOneDelayTimeLater)
{
    // A sine through line 1 with its echoes fed back when the lines are emptied (a real-time block after a pause, as
    // when a busy machine holds the audio thread; the transport started again): the echoes fade out rather than
    // stop, and what goes into the emptied line fades in, so that neither the moment nor its echo one delay time
    // later holds a step. As in the test of moved controls, every sound here is a sine of one frequency, whose step
    // from one sample to the next is at most 2 pi f / rate of its peak.
    constexpr double hz = 700.0;
    constexpr int pauseAt = 480 * block, length = pauseAt + 2 * 52000;
    for (const bool restart : {false, true})
    {
        auto p = delayWithOneLine (0);
        const auto out = render (*p, sine (length, hz, rate, 0.25f), {block},
                                 [&] (int start)
                                 {
                                     // The transport stopped for the block before.
                                     if (restart && (start == pauseAt - block || start == pauseAt))
                                         setSharedPosition (0.0, 120.0, 4, start == pauseAt);
                                     if (! restart && start == pauseAt)
                                         std::this_thread::sleep_for (std::chrono::milliseconds (600));
                                 });
        const float loudest = peak (out, 0, pauseAt - 52000, length);
        const float bound = 1.1f * (float) (juce::MathConstants<double>::twoPi * hz / rate) * loudest;
        float largest = 0.0f;
        int where = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = pauseAt - 52000; i < length; ++i)
                if (const auto step = std::abs (out.getSample (c, i) - out.getSample (c, i - 1)); step > largest)
                    largest = step, where = i;
        EXPECT_LE (largest, bound) << (restart ? "transport restarted" : "real-time pause") << ": at " << where - pauseAt
                                   << " samples after it (peak " << loudest << ")";
    }
}

TEST_F (TimeEffects, DelayLineTurnedDownUnheardComesBackWithoutEchoesOfNotesLongGone)
{
    // Line 2 (echoes 25500 samples after a sound, then every 24000, each at half the last) hears an impulse and
    // plays its first echo; then "Wet" and its "Mix" go to their lowest (below hearing: the line is left out of the
    // output) for 8 s, long enough for every echo of it to die away (16 repeats, -96 dB); then they come back and a
    // second impulse goes in. Until that one's own echo, nothing: no echo of the first impulse from what the line
    // held when it was turned down.
    using P = DelayProcessor;
    auto p = delayWithOneLine (1);
    // Rendered as offline: a busy machine's pause between two blocks does not empty the lines.
    p->setNonRealtime (true);
    const int turnedDown = 80 * block, turnedUp = turnedDown + 750 * block, second = turnedUp + 10 * block;
    const int secondEcho = second + 25500, length = secondEcho + 5000;
    auto input = impulse (length);
    for (int c = 0; c < 2; ++c)
        input.setSample (c, second, 1.0f);
    const auto wetDb = p->params[P::wetIndex]->getParamValue();
    const auto mixDb = p->params[P::lineParamIndex (1, P::gainParam)]->getParamValue();
    const auto out = render (*p, input, {block},
                             [&] (int start)
                             {
                                 if (start == turnedDown || start == turnedUp)
                                 {
                                     hostSetPlain (*p, P::wetIndex, start == turnedDown ? -80.0f : wetDb);
                                     hostSetPlain (*p, P::lineParamIndex (1, P::gainParam), start == turnedDown ? -80.0f : mixDb);
                                 }
                             });
    const float firstEcho = peak (out, 0, at + 25000, at + 30000);
    ASSERT_GT (firstEcho, 0.01f);
    EXPECT_LT (peak (out, 0, turnedUp, second), 1.0e-3f * firstEcho) << "before the second impulse";
    EXPECT_LT (peak (out, 0, second + 1000, secondEcho - 500), 1.0e-3f * firstEcho) << "before the second impulse's echo";
    EXPECT_GT (peak (out, 0, secondEcho - 500, length), 0.5f * firstEcho) << "the second impulse's echo";
}

TEST_F (TimeEffects, DelayTimeOffsetAndFeedbackMovedUnderFeedbackLeaveNoClickInTheEchoes)
{
    // A sine through line 1 with its echoes fed back, one control moved (as automation or a preset's load moves
    // it): the old tap fades out as the new one fades in, and what the line feeds back moves the same way, so no
    // echo of the move, however many delay times later, holds a step. Every sound here is a sine of one frequency
    // (echoes of a sine, summed), whose step from one sample to the next is at most 2 pi f / rate of its peak.
    constexpr double hz = 700.0;
    // The move comes five delay times in: the echoes of the sine's own start, each of which sets the line's filter
    // ringing, have faded by then.
    constexpr int moveAt = 480 * block, length = moveAt + 3 * 52000;
    using P = DelayProcessor;
    const struct
    {
        const char* what;
        std::vector<std::pair<P::LineParam, float>> from, to;
    } rows[] = {
        {"Offset longer", {}, {{P::offsetParam, 0.125f}}},
        {"Offset shorter", {{P::offsetParam, 0.125f}}, {{P::offsetParam, 0.015625f}}},
        {"Time shorter", {}, {{P::timeParam, 0.25f}}},
        {"Feedback off", {}, {{P::feedbackParam, 0.0f}}},
        {"Time, Offset and Feedback at once", {{P::feedbackParam, 30.0f}}, {{P::timeParam, 0.375f}, {P::offsetParam, 0.0625f}, {P::feedbackParam, 60.0f}}},
    };
    for (const auto& row : rows)
    {
        auto p = delayWithOneLine (0);
        for (const auto& [index, plain] : row.from)
            hostSetPlain (*p, P::lineParamIndex (0, index), plain);
        const auto out = render (*p, sine (length, hz, rate, 0.25f), {block},
                                 [&] (int start)
                                 {
                                     if (start == moveAt)
                                         for (const auto& [index, plain] : row.to)
                                             hostSetPlain (*p, P::lineParamIndex (0, index), plain);
                                 });
        const float loudest = peak (out, 0, moveAt, length);
        const float bound = 1.1f * (float) (juce::MathConstants<double>::twoPi * hz / rate) * loudest;
        float largest = 0.0f;
        int where = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = moveAt; i < length; ++i)
                if (const auto step = std::abs (out.getSample (c, i) - out.getSample (c, i - 1)); step > largest)
                    largest = step, where = i;
        EXPECT_LE (largest, bound) << row.what << ": at " << where - moveAt << " samples after the move (peak " << loudest << ")";
    }
}

TEST_F (TimeEffects, DelayMonoBlocksAndEmptyBlocks)
{
    auto p = delayWithOneLine (1);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);
    p->processBlock (empty, midi);

    // One channel: the line is heard on it at the left gain, as a stereo input of two equal sides is.
    const auto mono = render (*p, impulse (30000 + at, 1), {block});
    auto q = delayWithOneLine (1);
    const auto stereo = render (*q, impulse (30000 + at, 2), {block});
    ASSERT_GT (peak (stereo, 0, 25000 + at, 30000 + at), 0.01f);
    EXPECT_NEAR (peak (mono, 0, 25000 + at, 30000 + at), peak (stereo, 0, 25000 + at, 30000 + at), 1.0e-6f);
}

TEST_F (TimeEffects, DelayLinesHaveFixedLfosOnTheirOwnSweep)
{
    DelayProcessor delay;
    ASSERT_GE (delay.getNumMods(), 2);
    for (int k = 0; k < 2; ++k)
    {
        auto mod = delay.getMod (k);
        ASSERT_NE (dynamic_cast<WaveGenMod*> (mod.get()), nullptr);
        EXPECT_TRUE (mod->isFixed);
        auto* sweep = delay.params[DelayProcessor::lineParamIndex (k, DelayProcessor::sweepParam)]->getParam();
        EXPECT_EQ (sweep, delay.lines[k]->filter.params[AutoFilterProcessor::freqIndex]->getParam());
        EXPECT_EQ (sweep->getModScalar (k), 0.5f);
        EXPECT_EQ (sweep->getModScalar (1 - k), 0.0f);
        EXPECT_EQ (delay.lines[k]->filter.getFilterType(), 3);
        // "LFO F k" is the LFO's own rate, in measures.
        auto* lfo = dynamic_cast<WaveGenMod*> (mod.get());
        EXPECT_EQ (delay.params[DelayProcessor::lineParamIndex (k, DelayProcessor::lfoFreqParam)]->getParam(), lfo->freqParam.getParam());
        EXPECT_EQ (lfo->freqParam.getUnits(), "meas");
    }
    EXPECT_NEAR (delay.params[DelayProcessor::lineParamIndex (0, DelayProcessor::sweepParam)]->getParamValue(), 3000.0f, 0.5f);
    EXPECT_NEAR (delay.params[DelayProcessor::lineParamIndex (1, DelayProcessor::sweepParam)]->getParamValue(), 18000.0f, 2.0f);
    EXPECT_FLOAT_EQ (delay.params[DelayProcessor::lineParamIndex (0, DelayProcessor::offsetParam)]->getParamValue(), 0.015625f);
    EXPECT_FLOAT_EQ (delay.mixParam.getParamValue(), 100.0f);
}

TEST_F (TimeEffects, DelayReadsOlderScenes)
{
    auto fresh = makeEffect (DelayProcessor::typeNumber, rate, block);
    auto tree = juce::ValueTree::readFromData (stateOf (*fresh).getData(), stateOf (*fresh).getSize());
    ASSERT_TRUE (tree.isValid());

    // A 0 to 100 "Mix" where "Wet" is now, and sweep depths crossed between the lines.
    tree.getOrCreateChildWithName ("Mix", nullptr).setProperty ("value", 50.0, nullptr);
    juce::Array<juce::var> crossed{0.25, 0.75};
    tree.getChildWithName ("Sweep1").setProperty ("mod_scalars", crossed, nullptr);
    tree.getChildWithName ("filter0").getChildWithName ("AutoFilter").getChildWithName ("Freq").setProperty ("mod_scalars", crossed, nullptr);

    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    DelayProcessor delay;
    delay.setStateInformation (bytes.getData(), (int) bytes.getDataSize());
    ASSERT_TRUE (waitForRestore (delay));

    EXPECT_NEAR (delay.params[DelayProcessor::wetIndex]->getValue(), 0.5f, 1.0e-6f);
    auto* sweep = delay.params[DelayProcessor::lineParamIndex (0, DelayProcessor::sweepParam)]->getParam();
    EXPECT_EQ (sweep->getModScalar (0), 0.5f);
    EXPECT_EQ (sweep->getModScalar (1), 0.0f);
}

//==================================================================================================
namespace
{
/** Silence, then a burst of noise from `start` for `length` samples, then silence. */
juce::AudioBuffer<float> burst (int total, int start, int length, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, total);
    b.clear();
    const auto n = noise (length, 5, channels);
    for (int c = 0; c < channels; ++c)
        b.copyFrom (c, start, n, c, 0, length);
    return b;
}

juce::AudioBuffer<float> minus (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto d = a;
    for (int c = 0; c < d.getNumChannels(); ++c)
        d.addFrom (c, 0, b, c, 0, d.getNumSamples(), -1.0f);
    return d;
}

/** Seconds from `from` until the 10 ms energy falls 60 dB below that of the first 10 ms. */
double decaySeconds (const juce::AudioBuffer<float>& b, int from, double sampleRate)
{
    const int window = (int) (sampleRate / 100.0);
    auto energy = [&] (int start)
    {
        double e = 0.0;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = start; i < start + window; ++i)
                e += (double) b.getSample (c, i) * b.getSample (c, i);
        return e;
    };
    const double reference = energy (from);
    for (int start = from; start + window <= b.getNumSamples(); start += window / 4)
        if (energy (start) < reference * 1.0e-6)
            return (start - from) / sampleRate;
    return -1.0;
}
} // namespace

TEST_F (TimeEffects, ReverbPreDelayShiftsTheWetPartOnly)
{
    // At "Mix" 100 % the output is the input plus half the wet signal.
    const auto input = burst (40000, 12000, 4000);
    auto wetFor = [&] (float ms)
    {
        auto p = makeEffect (ReverbProcessor::typeNumber, rate, block);
        hostSetPlain (*p, ReverbProcessor::preDelayIndex, ms);
        return minus (render (*p, input, {block}), input);
    };
    const auto undelayed = wetFor (0.0f);
    const auto delayed = wetFor (200.0f);
    ASSERT_GT (peak (undelayed, 0, 12000, 20000), 0.01f);
    EXPECT_EQ (peak (delayed, 0, 0, 12000 + 9600), 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 12000 + 9600; i < 40000; ++i)
            ASSERT_NEAR (delayed.getSample (c, i), undelayed.getSample (c, i - 9600), 1.0e-5f) << i;
}

TEST_F (TimeEffects, ReverbMixZeroGivesTheInputExactly)
{
    auto p = makeEffect (ReverbProcessor::typeNumber, rate, block);
    hostSetPlain (*p, ReverbProcessor::mixIndex, 0.0f);
    const auto input = burst (30000, 6000, 10000);
    const auto out = render (*p, input, {block, 100, 64});
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << i;
}

TEST_F (TimeEffects, ReverbDecaysInTheSameTimeAtEveryRate)
{
    std::vector<double> times;
    for (const double r : {48000.0, 96000.0})
    {
        auto p = makeEffect (ReverbProcessor::typeNumber, r, block);
        auto* reverb = dynamic_cast<ReverbProcessor*> (p.get());
        EXPECT_EQ (reverb->getEngineRate(), r);
        const int start = (int) (r * 0.1), length = (int) (r * 0.3);
        auto input = sine ((int) (r * 4.0), 200.0, r, 0.5f);
        for (int c = 0; c < 2; ++c)
        {
            input.clear (c, 0, start);
            input.clear (c, start + length, input.getNumSamples() - start - length);
        }
        const auto out = render (*p, input, {block});
        times.push_back (decaySeconds (out, start + length, r));
        EXPECT_GT (times.back(), 0.2) << r;
    }
    EXPECT_NEAR (times[1] / times[0], 1.0, 0.1);
}

TEST_F (TimeEffects, ReverbFreezeHoldsTheTailAndControlsReachTheEngine)
{
    // A burst, then "Freeze" switched on (or not) once the burst is over: 1 holds the tail.
    auto tailLevels = [] (float freeze)
    {
        auto p = makeEffect (ReverbProcessor::typeNumber, rate, block);
        hostSetPlain (*p, ReverbProcessor::sizeIndex, 80.0f);
        const auto out = render (*p, burst ((int) rate * 3, 1000, 20000), {block},
                                 [&] (int start)
                                 {
                                     if (start == 48 * block)
                                         hostSetPlain (*p, ReverbProcessor::freezeIndex, freeze);
                                 });
        auto* reverb = dynamic_cast<ReverbProcessor*> (p.get());
        EXPECT_NEAR (reverb->getEngineParameters().roomSize, 0.8f, 1.0e-6f);
        EXPECT_EQ (reverb->getEngineParameters().freezeMode, freeze);
        EXPECT_EQ (reverb->getEngineParameters().wetLevel, 1.0f);
        EXPECT_EQ (reverb->getEngineParameters().dryLevel, 0.0f);
        return std::make_pair (out.getRMSLevel (0, 30000, 4800), out.getRMSLevel (0, (int) rate * 3 - 4800, 4800));
    };
    const auto frozen = tailLevels (1.0f);
    ASSERT_GT (frozen.first, 1.0e-3f);
    EXPECT_NEAR (decibels (frozen.second / frozen.first), 0.0f, 3.0f);
    const auto free = tailLevels (0.0f);
    EXPECT_LT (decibels (free.second / free.first), -30.0f);
}

TEST_F (TimeEffects, ReverbMonoBlocksFeedTheOneChannelToBothSides)
{
    auto mono = makeEffect (ReverbProcessor::typeNumber, rate, block);
    auto stereo = makeEffect (ReverbProcessor::typeNumber, rate, block);
    const auto inMono = burst (20000, 1000, 3000, 1);
    auto inStereo = juce::AudioBuffer<float> (2, 20000);
    inStereo.copyFrom (0, 0, inMono, 0, 0, 20000);
    inStereo.copyFrom (1, 0, inMono, 0, 0, 20000);
    const auto a = render (*mono, inMono, {block});
    const auto b = render (*stereo, inStereo, {block});
    ASSERT_GT (peak (b, 0, 5000, 20000), 0.001f);
    for (int i = 0; i < 20000; ++i)
        ASSERT_NEAR (a.getSample (0, i), b.getSample (0, i), 1.0e-6f) << i;
}

//==================================================================================================
namespace
{
std::unique_ptr<RingModProcessor> makeRingMod()
{
    auto p = makeEffect (RingModProcessor::typeNumber, rate, block);
    return std::unique_ptr<RingModProcessor> (dynamic_cast<RingModProcessor*> (p.release()));
}

/** Rising zero crossings of a channel from `from` on. */
std::vector<int> risingCrossings (const juce::AudioBuffer<float>& b, int channel, int from)
{
    std::vector<int> crossings;
    for (int i = from + 1; i < b.getNumSamples(); ++i)
        if (b.getSample (channel, i - 1) < 0.0f && b.getSample (channel, i) >= 0.0f)
            crossings.push_back (i);
    return crossings;
}
} // namespace

TEST_F (TimeEffects, RingModMultipliesByAStereoCarrierOfOneCyclePerMeasure)
{
    auto p = makeRingMod();
    EXPECT_NEAR (p->carrier.getRateHz(), 0.5f, 1.0e-6f);
    EXPECT_EQ (p->params[RingModProcessor::toneDepthIndex]->getParamValue(), 8.0f);
    EXPECT_EQ (p->carrier.waveGenerator->blepOvertoneDepth.load(), 8.0f);

    // 0.5 in: 2 × 0.5 × carrier is the carrier itself, at unit amplitude once its 50 ms ramp has settled.
    const auto out = render (*p, constant ((int) (rate * 5), 0.5f), {block});
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (out.getMagnitude (c, 4800, out.getNumSamples() - 4800), 1.0f, 1.0e-3f) << c;
        const auto crossings = risingCrossings (out, c, 4800);
        ASSERT_GE (crossings.size(), 2u) << c;
        EXPECT_NEAR (crossings[1] - crossings[0], 96000, 50) << c;
    }
    // The right side a quarter cycle (half a second) ahead.
    const auto left = risingCrossings (out, 0, 4800), right = risingCrossings (out, 1, 4800);
    const int lead = (left[0] - right[0] + 96000) % 96000;
    EXPECT_NEAR (lead, 24000, 100);
}

TEST_F (TimeEffects, RingModSilenceGivesSilenceWhateverTheMembers)
{
    for (const bool membersOn : {false, true})
    {
        auto p = makeRingMod();
        for (auto index : {RingModProcessor::flangerEnableIndex, RingModProcessor::chorusEnableIndex, RingModProcessor::stereoEnableIndex})
            hostSet (*p, index, membersOn ? 1.0f : 0.0f);
        const auto out = render (*p, constant (48000, 0.0f), {block, 100});
        EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f) << membersOn;
    }
}

TEST_F (TimeEffects, RingModMembersAtNoMixPassTheirInputBlockByBlock)
{
    // A member stage switched on with its "Mix" at 0 % passes what reaches it: the ring modulator then
    // sounds as with the stage switched off, block after block (a dry copy kept from an earlier block
    // would repeat that block instead).
    const auto input = constant ((int) (rate * 2), 0.5f);
    auto reference = makeRingMod();
    const auto expected = render (*reference, input, {block});
    for (const auto& [enable, mix] : {std::pair{RingModProcessor::flangerEnableIndex, RingModProcessor::flangerMixIndex},
                                      std::pair{RingModProcessor::chorusEnableIndex, RingModProcessor::chorusMixIndex},
                                      std::pair{RingModProcessor::stereoEnableIndex, RingModProcessor::stereoMixIndex}})
    {
        auto p = makeRingMod();
        hostSet (*p, enable, 1.0f);
        hostSet (*p, mix, 0.0f);
        const auto out = render (*p, input, {block});
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = (int) (rate * 0.5); i < out.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (out.getSample (c, i) - expected.getSample (c, i)));
        EXPECT_LT (worst, 1.0e-3f) << "stage " << enable;
    }
}

TEST_F (TimeEffects, RingModScopeGetsEverySixteenthSample)
{
    auto p = makeRingMod();
    juce::MidiBuffer midi;
    auto b = constant (100, 0.5f);
    p->processBlock (b, midi);
    EXPECT_EQ (p->scopeQueue->getNumReady(), 6);
    EXPECT_EQ (p->scopePhase, 4);

    auto q = makeRingMod();
    for (int i = 0; i < 3; ++i)
    {
        auto c = constant (512, 0.5f);
        q->processBlock (c, midi);
        EXPECT_EQ (q->scopeQueue->getNumReady(), 32 * (i + 1));
        EXPECT_EQ (q->scopePhase, 0);
    }
}

TEST_F (TimeEffects, RingModOneChannelBlocksStayBoundedWithMembersOn)
{
    auto p = makeRingMod();
    hostSet (*p, RingModProcessor::flangerEnableIndex, 1.0f);
    hostSet (*p, RingModProcessor::chorusEnableIndex, 1.0f);
    const auto out = render (*p, noise (block * 200, 4, 1), {block});
    EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 4.0f);
    EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.01f);
}

//==================================================================================================
TEST_F (TimeEffects, RingModKeepsEachMembersLfoAndReadsTheSharedOne)
{
    auto a = makeRingMod();
    a->flanger.lfo.waveGenerator->waveType = waveTriangle;
    a->chorus.lfo.waveGenerator->waveType = waveSquare;
    const auto saved = stateOf (*a);

    RingModProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitForRestore (b));
    EXPECT_EQ (b.flanger.lfo.waveGenerator->waveType.load(), (int) waveTriangle);
    EXPECT_EQ (b.chorus.lfo.waveGenerator->waveType.load(), (int) waveSquare);
    EXPECT_EQ (stateOf (b), saved);

    // An older state with the one shared child: both members take it.
    auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    for (auto* name : {"Flanger", "Chorus"})
        tree.removeChild (tree.getChildWithName (name), nullptr);
    tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr).setProperty ("waveType", (int) waveRisingSaw, nullptr);
    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    RingModProcessor c;
    c.setStateInformation (bytes.getData(), (int) bytes.getDataSize());
    ASSERT_TRUE (waitForRestore (c));
    EXPECT_EQ (c.flanger.lfo.waveGenerator->waveType.load(), (int) waveRisingSaw);
    EXPECT_EQ (c.chorus.lfo.waveGenerator->waveType.load(), (int) waveRisingSaw);
}

TEST_F (TimeEffects, MembersStatesLeaveTheOwnersModulatorCountAlone)
{
    for (const int type : {DelayProcessor::typeNumber, ReverbProcessor::typeNumber, RingModProcessor::typeNumber})
    {
        auto a = makeEffect (type, rate, block);
        const auto saved = stateOf (*a);
        std::unique_ptr<InternalPlugin> b (createInternalEffect (type));
        b->setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (waitForRestore (*b));

        // A modulator added after the load is counted in the next save.
        const int before = b->getNumMods();
        b->addMod (AutoMod::LFO);
        const auto tree = juce::ValueTree::readFromData (stateOf (*b).getData(), stateOf (*b).getSize());
        EXPECT_EQ ((int) tree.getProperty ("numOfMods"), before + 1) << b->getName();
    }
}
